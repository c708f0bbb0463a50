// The line time of one byte on a pseudo-terminal, from the line settings that
// the far side (the console) gave it.
#pragma once

#include <chrono>

namespace sim {

// Start bit, data bits, parity bit and stop bits at the line's rate, read
// from a descriptor of the pty; zero when the rate is unknown or zero.
std::chrono::nanoseconds ByteLineTime(int ptyFd);

} // namespace sim
