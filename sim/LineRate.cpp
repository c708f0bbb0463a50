// Reads the line settings through termios2, which carries any rate; this file
// includes the kernel's termios definitions and so must not include <termios.h>.
#include "sim/LineRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace sim {

std::chrono::nanoseconds ByteLineTime(int ptyFd) {
    struct termios2 t {};
    if (ioctl(ptyFd, TCGETS2, &t) != 0 || t.c_ospeed == 0) return {};
    int bits = 1; // start bit
    switch (t.c_cflag & CSIZE) {
    case CS5:
        bits += 5;
        break;
    case CS6:
        bits += 6;
        break;
    case CS7:
        bits += 7;
        break;
    default:
        bits += 8;
        break;
    }
    if (t.c_cflag & PARENB) bits += 1;
    bits += (t.c_cflag & CSTOPB) ? 2 : 1;
    return std::chrono::nanoseconds(1000000000LL * bits / t.c_ospeed);
}

} // namespace sim
