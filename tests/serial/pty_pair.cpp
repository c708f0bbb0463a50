/*
 * Opens a pseudo-terminal pair and keeps only the nonblocking master, leaving the slave's path for
 * the port under test. WriteAll and Read both poll the master whenever it would block.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

bool PtyPair::Open() {
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    ::close(slave);
    slavePath = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    return true;
}

void PtyPair::CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
}

PtyPair::~PtyPair() {
    CloseMaster();
}

bool PtyPair::WriteAll(const uint8_t* data, size_t n) const {
    size_t off = 0;
    while (off < n) {
        ssize_t w = ::write(master, data + off, n - off);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{master, POLLOUT, 0};
        // Waits up to 20 s for room; a timeout or poll error gives false.
        if (::poll(&p, 1, 20000) <= 0) return false;
    }
    return true;
}

std::vector<uint8_t> PtyPair::Read(size_t n, int timeoutMs, size_t chunk, int pauseUs) const {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(chunk);
    while (out.size() < n) {
        pollfd p{master, POLLIN, 0};
        // The timeout restarts after each read, so it bounds a silence, not the whole call.
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        // Never asks for more than n in all.
        ssize_t r = ::read(master, buf.data(), std::min(chunk, n - out.size()));
        if (r > 0) {
            out.insert(out.end(), buf.begin(), buf.begin() + r);
            if (pauseUs) ::usleep(useconds_t(pauseUs));
        } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            // End of file or any other error ends the read with what came so far.
            break;
        }
    }
    return out;
}
