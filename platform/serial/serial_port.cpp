// Open, modem lines, counters, waits, reads, writes and the port list.
#include "serial/serial_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial {

namespace {

// Opens the device and takes the flock; shared by OpenPort and the port list.
int OpenLocked(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for the carrier line, and keeps later reads and
    // writes from blocking; Wait is what blocks.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fd == 0) {
        // 0 means "no port" to the callers: move the descriptor up.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        // Saved before close, which may change errno.
        int err = errno;
        ::close(fd);
        if (moved < 0) {
            errno = err;
            return -1;
        }
        fd = moved;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    // With LOCK_NB, a lock held elsewhere fails at once. EWOULDBLOCK becomes EBUSY, so callers see
    // one code for "held by another".
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        errno = err == EWOULDBLOCK ? EBUSY : err;
        return -1;
    }
    return fd;
}

} // namespace

int OpenPort(const std::string& path) {
    int fd = OpenLocked(path);
    if (fd < 0) return -1;
    // Only OpenPort sets TIOCEXCL. The port list probes through OpenLocked alone, so a probe never
    // leaves the tty marked exclusive.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void ClosePort(int fd) {
    // 0 and negative descriptors mean no port and are ignored.
    if (fd <= 0) return;
    Purge(fd, PurgeBoth);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd); // also releases the flock
}

// For example, dtr true and rts false give on = DTR and off = RTS: TIOCMBIS raises DTR and
// TIOCMBIC clears RTS. A zero mask skips its call.
int SetModemLines(int fd, bool dtr, bool rts) {
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    for (auto [req, bits] : {std::pair<unsigned long, int>{TIOCMBIS, on}, {TIOCMBIC, off}}) {
        if (!bits) continue;
        int r;
        do
            r = ::ioctl(fd, req, &bits);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            // No modem lines on this device (a pseudo-terminal): nothing to set.
            if (errno == ENOTTY || errno == EINVAL) return 0;
            return errno;
        }
    }
    return 0;
}

int SetLowLatency(int fd) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return errno;
    // When the flag is already set, nothing is written, so a driver that refuses TIOCSSERIAL still
    // succeeds here.
    if (ss.flags & ASYNC_LOW_LATENCY) return 0;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
}

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

int LatencyTimerMs(const std::string& ttyName, const std::string& sysTty) {
    // Names with a separator or a leading dot are refused so that the path stays under sysTty. A
    // missing file, a non-number or a value outside 0 to 255 gives -1.
    if (ttyName.empty() || ttyName.find('/') != std::string::npos || ttyName[0] == '.') return -1;
    std::ifstream in(sysTty + "/" + ttyName + "/device/latency_timer");
    long ms = -1;
    if (!(in >> ms) || ms < 0 || ms > 255) return -1;
    return static_cast<int>(ms);
}

int64_t BridgeLatencyMicros(int fd, const std::string& path, const std::string& sysTty) {
    if (IsPseudoTerminal(fd)) return 0;
    // The tty's own name, through any link to it.
    char real[PATH_MAX];
    // realpath turns a link such as a by-id name into the tty it points to; if it fails, the given
    // path is used. For example, /dev/ttyUSB0 reads ttyUSB0/device/latency_timer, and a value of
    // 16 gives 16000.
    const std::string device = ::realpath(path.c_str(), real) ? std::string(real) : path;
    const size_t slash = device.rfind('/');
    const int ms =
        LatencyTimerMs(slash == std::string::npos ? device : device.substr(slash + 1), sysTty);
    return ms >= 0 ? int64_t(ms) * 1000 : UnknownBridgeLatencyMicros;
}

bool ReadLineCounters(int fd, LineCounters& c) {
    serial_icounter_struct ic{};
    // Fails when the driver keeps no counters, and c is left unchanged in that case.
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    c.frame = uint32_t(ic.frame);
    c.overrun = uint32_t(ic.overrun);
    c.parity = uint32_t(ic.parity);
    c.brk = uint32_t(ic.brk);
    c.bufOverrun = uint32_t(ic.buf_overrun);
    c.dcd = uint32_t(ic.dcd);
    c.ring = uint32_t(ic.rng);
    c.rx = uint32_t(ic.rx);
    return true;
}

// If eventfd fails, fd_ is -1 and Valid reports false.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}
void WakeEvent::Signal() {
    uint64_t one = 1;
    // Never read back: the descriptor stays readable from now on.
    [[maybe_unused]] ssize_t r = ::write(fd_, &one, sizeof one);
}
bool WakeEvent::IsSignalled() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero time-out only looks at the state; it does not consume the signal.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Notifier::Notifier() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Notifier::~Notifier() {
    if (fd_ >= 0) ::close(fd_);
}
void Notifier::Notify() {
    uint64_t one = 1;
    // Notifications add to the eventfd counter, so several Notify calls before a Drain wake a
    // waiter once.
    [[maybe_unused]] ssize_t r = ::write(fd_, &one, sizeof one);
}
void Notifier::Drain() {
    uint64_t v;
    // One read resets the counter to zero. When nothing is pending, the non-blocking read fails
    // with EAGAIN, and that is ignored.
    [[maybe_unused]] ssize_t r = ::read(fd_, &v, sizeof v);
}

WaitResult Wait(int fd, bool forWrite, int wakeFd1, int wakeFd2, int timeoutMs) {
    // Any negative time-out means no limit.
    return WaitMicros(fd, forWrite, wakeFd1, wakeFd2,
                      timeoutMs < 0 ? -1 : int64_t(timeoutMs) * 1000);
}

WaitResult WaitMicros(int fd, bool forWrite, int wakeFd1, int wakeFd2, int64_t timeoutUs) {
    pollfd p[3];
    nfds_t n = 0;
    // The port is always slot 0 and the wake-up descriptors follow, so the loop from 1 below
    // checks wake-ups before readiness.
    p[n++] = pollfd{fd, short(forWrite ? POLLOUT : POLLIN), 0};
    if (wakeFd1 >= 0) p[n++] = pollfd{wakeFd1, POLLIN, 0};
    if (wakeFd2 >= 0) p[n++] = pollfd{wakeFd2, POLLIN, 0};
    timespec limit{};
    if (timeoutUs >= 0) {
        // For example, 1500000 µs becomes 1 s and 500000000 ns.
        limit.tv_sec = time_t(timeoutUs / 1000000);
        limit.tv_nsec = long(timeoutUs % 1000000) * 1000;
    }
    int r;
    do
        r = ::ppoll(p, n, timeoutUs < 0 ? nullptr : &limit, nullptr);
    while (r < 0 && errno == EINTR);
    if (r < 0) return WaitResult::Failed;
    if (r == 0) return WaitResult::Timeout;
    for (nfds_t i = 1; i < n; ++i)
        if (p[i].revents) return WaitResult::Woken;
    // Readiness is checked before hang-up, so POLLIN together with POLLHUP still reports Ready.
    if (p[0].revents & (forWrite ? POLLOUT : POLLIN)) return WaitResult::Ready;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return WaitResult::Hangup;
    return WaitResult::Timeout;
}

size_t InputWaiting(int fd) {
    int n = 0;
    // A failed call or a negative count reports 0.
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

ssize_t Read(int fd, void* buf, size_t n) {
    ssize_t r;
    do
        r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t Write(int fd, const void* buf, size_t n) {
    ssize_t r;
    do
        r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("TORVEK_PORTS")) {
        std::string all(env);
        size_t start = 0;
        // The test uses <= so that the last piece is taken. For example, "/dev/a::/dev/b" gives
        // /dev/a and /dev/b, because empty pieces are skipped.
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) candidates.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    } else if (DIR* d = ::opendir("/sys/class/tty")) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            std::string link = "/sys/class/tty/" + name + "/device/driver";
            char target[512];
            // readlink does not add a terminator; one byte is kept free for it. Entries without a
            // driver link are skipped.
            ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
            if (len <= 0) continue;
            target[len] = 0;
            const char* slash = std::strrchr(target, '/');
            // Only the last component of the driver link is compared.
            if (std::strcmp(slash ? slash + 1 : target, "ftdi_sio") == 0)
                candidates.push_back("/dev/" + name);
        }
        ::closedir(d);
    }

    // Only the ports that no other program holds.
    std::vector<std::string> ports;
    for (const std::string& path : candidates) {
        // A failed probe, including a port held elsewhere, leaves the port out. The descriptor is
        // closed at once, which drops the lock, so the port can still be taken by someone else
        // before the caller opens it.
        int fd = OpenLocked(path);
        if (fd < 0) continue;
        ::close(fd);
        ports.push_back(path);
    }
    return ports;
}

} // namespace serial
