// Simulated devices: every Unix-domain socket in one folder is a device whose
// serial number is the socket's file name. Opening a device by serial number
// connects to its socket; the bytes waiting are the socket's FIONREAD count.
#include "ftd2xx/backend.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace ftd2xx {
namespace {

// A name that stays inside the folder: no separators, not "." or "..".
bool SafeName(const std::string& name) {
    // Rejects empty names and the two directory entries, and any name with a separator or zero
    // byte. OpenSerial applies the same test to the serial it is given, so folder + "/" + serial
    // is always a direct entry of the folder.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

// Names of the sockets in the folder, in readdir order. A missing or unreadable folder gives an
// empty list, which Count reports as zero devices. Because stat follows links, a link to a socket
// is listed too.
std::vector<std::string> ListSockets(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!SafeName(name)) continue;
        struct stat st {};
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Owns the connected descriptor and closes it on destruction. DCB and queue settings are only
// stored; the stored time-outs are the only settings that change behaviour, in Read.
class SocketDevice : public Device {
  public:
    SocketDevice(int fd, std::string serial) : fd_(fd), serial_(std::move(serial)) {}
    ~SocketDevice() override { close(fd_); }

    bool Info(std::string& serial, std::string& description) override {
        serial = serial_;
        description = "Simulated USB serial bridge";
        return true;
    }
    bool SetupQueues(uint32_t rx, uint32_t tx) override { return rx > 0 && tx > 0; }
    bool SetTimeouts(const FTTIMEOUTS& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }
    bool GetState(FTDCB& dcb) override {
        dcb = dcb_;
        return true;
    }
    bool SetState(const FTDCB& dcb) override {
        dcb_ = dcb;
        return true;
    }
    bool Purge(uint32_t flags) override {
        // Only the receive-side flags discard anything. Write sends at once, so no transmit queue
        // is ever held here.
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) Drain();
        return true;
    }
    bool Escape(uint32_t function) override {
        // Accepts only the four modem-line functions, and they change nothing on the socket.
        return function == SETRTS || function == CLRRTS || function == SETDTR || function == CLRDTR;
    }
    bool QueueStatus(uint32_t& waiting) override {
        int n = 0;
        if (ioctl(fd_, FIONREAD, &n) != 0) return false;
        // A negative count is reported as 0 bytes waiting.
        waiting = n > 0 ? static_cast<uint32_t>(n) : 0;
        return true;
    }
    // Reads up to toRead bytes; waits at most the read total time-out for them
    // and returns early when the interval time-out passes after some bytes.
    bool Read(uint8_t* buffer, uint32_t toRead, uint32_t& read) override {
        using Clock = std::chrono::steady_clock;
        read = 0;
        // For example, a constant of 100 ms and a multiplier of 2 ms with toRead 50 give a 200 ms
        // limit. The product is widened to 64 bits so that it cannot wrap.
        auto total =
            std::chrono::milliseconds(timeouts_.ReadTotalTimeoutConstant +
                                      uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * toRead);
        auto deadline = Clock::now() + total;
        while (read < toRead) {
            // MSG_DONTWAIT keeps recv from blocking; all waiting happens in the poll below, which
            // is bounded by the deadline.
            ssize_t n = recv(fd_, buffer + read, toRead - read, MSG_DONTWAIT);
            if (n > 0) {
                read += static_cast<uint32_t>(n);
                continue;
            }
            if (n == 0) break; // the unit went away
            if (errno == EINTR) continue;
            // Any other error ends the read, and counts as success only if some bytes were already
            // read.
            if (errno != EAGAIN && errno != EWOULDBLOCK) return read > 0;
            auto now = Clock::now();
            if (now >= deadline) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            int wait = static_cast<int>(left.count());
            // Once bytes have arrived, poll waits at most the interval time-out. For example, with
            // 150 ms left and an interval of 20 ms it waits 20 ms, and if nothing comes the loop
            // ends.
            if (read > 0 && timeouts_.ReadIntervalTimeout > 0)
                wait = std::min<int>(wait, static_cast<int>(timeouts_.ReadIntervalTimeout));
            pollfd p{fd_, POLLIN, 0};
            // When less than a millisecond is left, wait is 0; 1 ms keeps the loop from spinning.
            int r = poll(&p, 1, std::max(wait, 1));
            if (r == 0 && read > 0) break;
        }
        // A time-out is not a failure: read may be 0 here.
        return true;
    }
    bool Write(const uint8_t* buffer, uint32_t toWrite, uint32_t& written) override {
        written = 0;
        while (written < toWrite) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. Partial
            // sends loop until everything is sent, and on failure written holds what went out.
            ssize_t n = send(fd_, buffer + written, toWrite - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<uint32_t>(n);
        }
        return true;
    }
    bool Flush() override { return true; }

  private:
    void Drain() {
        uint8_t scratch[4096];
        while (recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
    }

    int fd_;
    std::string serial_;
    // Zeroed time-outs put the deadline at the call itself, so before SetTimeouts a Read returns
    // only the bytes already queued.
    FTTIMEOUTS timeouts_{};
    FTDCB dcb_{};
};

class SimBackend : public Backend {
  public:
    explicit SimBackend(std::string folder) : folder_(std::move(folder)) {}
    bool Simulated() const override { return true; }

    bool Count(uint32_t& count) override {
        count = static_cast<uint32_t>(ListSockets(folder_).size());
        return true;
    }
    // The folder is listed again on each call, so an index matches a Count only while the folder
    // is unchanged. No socket is connected here; talking to the device needs OpenSerial with the
    // name.
    std::unique_ptr<Device> OpenIndex(int index) override {
        auto names = ListSockets(folder_);
        if (index < 0 || static_cast<size_t>(index) >= names.size()) return nullptr;
        return std::make_unique<InfoDevice>(names[index], "Simulated USB serial bridge");
    }
    std::unique_ptr<Device> OpenSerial(const std::string& serial) override {
        if (!SafeName(serial)) return nullptr;
        std::string path = folder_ + "/" + serial;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path must hold the path and its terminating zero. A longer path is refused rather
        // than cut short, and the memcpy copies the terminator.
        if (path.size() >= sizeof addr.sun_path) return nullptr;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        // Fails, for instance, for a socket file that no one is listening on; the descriptor is
        // closed so it does not leak.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<SocketDevice>(fd, serial);
    }

  private:
    std::string folder_;
};

} // namespace

// The folder is not checked here; a missing folder shows up later as zero devices.
std::unique_ptr<Backend> MakeSimBackend(const std::string& folder) {
    return std::make_unique<SimBackend>(folder);
}

} // namespace ftd2xx
