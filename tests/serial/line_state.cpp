// Reads the line state of a pty's slave through its master (termios2).
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "line_state.h"

// ioctl is declared here directly, so termios2 and TCGETS2 come only from the asm headers.
extern "C" int ioctl(int fd, unsigned long request, ...);

bool ReadLineState(int masterFd, LineState& st) {
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0) return false;
    // The line counts as raw only when no input translation, software flow control, output
    // processing, echo, canonical mode or signal keys are set.
    st.raw = !(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | PARMRK)) &&
             !(t.c_oflag & OPOST) && !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
    st.dataBits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
    st.parity = (t.c_cflag & PARENB) != 0;
    st.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    st.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    // The rate is read only when the speed field says BOTHER; a standard B-constant reads as 0.
    st.baud = (t.c_cflag & CBAUD) == BOTHER ? t.c_ospeed : 0;
    return true;
}
