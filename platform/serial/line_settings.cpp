// Line settings through termios2, which takes any baud rate (BOTHER). This
// file includes the kernel's termios definitions and so must not include
// <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

#include "serial/serial_port.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace serial {

namespace {
int Ioctl(int fd, unsigned long req, void* arg) {
    for (;;) {
        if (ioctl(fd, req, arg) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}
} // namespace

int ApplyLineSettings(int fd, const LineSettings& s) {
    struct termios2 t {};
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;

    // Raw: every byte passes as it came, in both directions.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL | INPCK | IGNPAR | IUCLC);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    if (s.parityCheck) t.c_iflag |= INPCK;
    if (s.xonXoffOut) t.c_iflag |= IXON;
    if (s.xonXoffIn) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;

    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CBAUD | CIBAUD);
    t.c_cflag |= CREAD | CLOCAL;
    switch (s.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    switch (s.parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // One and a half stop bits exist only with 5 data bits, where CSTOPB gives them.
    if (s.stopBits != 0) t.c_cflag |= CSTOPB;
    if (s.ctsFlow) t.c_cflag |= CRTSCTS;

    t.c_cflag |= BOTHER;
    t.c_ispeed = s.baudRate;
    t.c_ospeed = s.baudRate;
    return Ioctl(fd, TCSETS2, &t);
}

int Purge(int fd, PurgeWhat what) {
    long sel = what == PurgeInput ? TCIFLUSH : what == PurgeOutput ? TCOFLUSH : TCIOFLUSH;
    for (;;) {
        if (ioctl(fd, TCFLSH, sel) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

} // namespace serial
