// A pseudo-terminal pair whose master side the test plays as the far end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PtyPair {
    int master = -1;
    std::string slavePath;
    // Opens a pair; the slave is left closed for the port under test to open.
    bool Open();
    void CloseMaster();
    ~PtyPair();

    // Writes every byte, waiting while the pty is full. False on error.
    bool WriteAll(const uint8_t* data, size_t n) const;
    bool WriteAll(const std::vector<uint8_t>& v) const { return WriteAll(v.data(), v.size()); }
    // Reads until n bytes have come or timeoutMs passed without any; at most
    // chunk bytes a read, sleeping pauseUs after each (a slow far side).
    std::vector<uint8_t> Read(size_t n, int timeoutMs, size_t chunk = 65536, int pauseUs = 0) const;
};
