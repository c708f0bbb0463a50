/*
 * Turns each end signal into one byte on a non-blocking pipe that a QSocketNotifier watches, so
 * the closing work runs in the message loop rather than in the signal handler.
 */
#include "SignalClose.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int EndSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe of the one SignalClose, -1 when there is none.
volatile sig_atomic_t WriteEnd = -1;

// Makes a single write and restores errno for the interrupted code. Because the pipe is
// non-blocking, a full pipe drops the byte instead of blocking the handler.
void OnEndSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    if (WriteEnd >= 0) {
        ssize_t r = write(WriteEnd, &b, 1);
        (void)r; // a full pipe already holds a signal to act on
    }
    errno = saved;
}

} // namespace

SignalClose::SignalClose(QWidget& window) : window_(window) {
    // If the pipe fails, no handler is installed and the signals keep their earlier actions.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    WriteEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Received(); });
    struct sigaction sa = {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls that the signal interrupted resume.
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        if (sigaction(EndSignals[i], nullptr, &before_[i]) != 0) continue;
        if (before_[i].sa_handler == SIG_IGN) continue; // started under nohup, say
        installed_[i] = sigaction(EndSignals[i], &sa, nullptr) == 0;
    }
}

SignalClose::~SignalClose() {
    // The earlier actions come back before WriteEnd is cleared and the pipe is closed.
    for (int i = 0; i < 3; ++i)
        if (installed_[i]) sigaction(EndSignals[i], &before_[i], nullptr);
    if (pipe_[1] < 0) return;
    WriteEnd = -1;
    delete notifier_;
    close(pipe_[0]);
    close(pipe_[1]);
}

void SignalClose::Received() {
    unsigned char b = 0;
    int got = 0;
    // Drains every queued byte; the last signal number wins.
    while (read(pipe_[0], &b, 1) == 1)
        got = b;
    if (got == 0 || signal_ != 0) return; // already ending
    signal_ = got;
    window_.close();
    // Exits with 128 plus the signal number, as shells report a death by signal.
    QCoreApplication::exit(128 + got);
}
