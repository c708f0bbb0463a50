#pragma once
#include <cstdint>

struct LineState {
    bool raw = false;
    int dataBits = 0;
    bool parity = false;
    bool twoStopBits = false;
    bool hardwareFlow = false;
    uint32_t baud = 0;
};
// The line state of the slave, read through the pty's master.
bool ReadLineState(int masterFd, LineState& st);
