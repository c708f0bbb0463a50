// A private folder of simulated D2XX devices for one test, and a raw socket
// peer that records the bytes the tool writes and sends bytes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "poll_until.h"
#include "scratch_dir.h"

struct SimFolder {
    // Under /tmp whatever TMPDIR says: the devices' socket paths must stay short.
    testsupport::ScratchDir scratch{"tvkup", "/tmp"};
    const std::string dir = scratch.str();
    SimFolder() { setenv("TORVEK_D2XX_SIM", dir.c_str(), 1); }
    ~SimFolder() { unsetenv("TORVEK_D2XX_SIM"); }
};

using testsupport::PollUntil;

// A device that is nothing but a socket: the test reads what the tool wrote
// and writes what the tool shall read.
class RawPeer {
  public:
    RawPeer(const std::string& folder, const std::string& serial) {
        path_ = folder + "/" + serial;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_, 4);
    }
    ~RawPeer() {
        if (conn_ >= 0) close(conn_);
        close(listen_);
        unlink(path_.c_str());
    }
    bool Accept() {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        if (conn_ >= 0) close(conn_);
        conn_ = accept(listen_, nullptr, nullptr);
        return conn_ >= 0;
    }
    // Reads until n bytes have come (or ten seconds passed).
    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{conn_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[8192];
            ssize_t r = recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

  private:
    std::string path_;
    int listen_ = -1;
    int conn_ = -1;
};

inline std::vector<uint8_t> Hex(const std::string& s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < s.size();) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size()) break;
        v.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}
