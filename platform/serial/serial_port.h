// The serial ports of the console on Linux: open, line settings, modem lines,
// purge, wait (with a wake-up descriptor), read and write on a tty device,
// and the list of the FTDI virtual serial ports of the PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace serial {

// Opens a tty device for reading and writing: non-blocking, not as the
// controlling terminal, closed on exec, and held exclusively (TIOCEXCL and an
// flock that another open of the device cannot take). Returns the descriptor,
// or -1 with errno set (ENOTTY when the path is no terminal, EBUSY when another
// open holds it). The descriptor is never 0, so that 0 can stand for "no port".
int OpenPort(const std::string& path);

// Releases the exclusive hold and closes the descriptor. Output still queued
// in the driver is discarded first, so that closing never waits for it.
void ClosePort(int fd);

// Line settings, in the terms of the console's serial-port component.
struct LineSettings {
    uint32_t baudRate = 9600;
    int dataBits = 8; // 5 to 8
    int parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0; // 0 one, 1 one and a half, 2 two
    bool parityCheck = false;
    bool ctsFlow = false; // CTS output flow control (RTS/CTS hardware handshake)
    bool xonXoffOut = false;
    bool xonXoffIn = false;
    uint8_t xonChar = 17;
    uint8_t xoffChar = 19;
};

// Puts the line into raw mode (no echo, no line editing, no CR/LF or XON/XOFF
// translation other than the flow control asked for) with the given rate
// (any rate, through termios2), data bits, parity, stop bits and flow control.
// Returns 0, or the errno of the refused call.
int ApplyLineSettings(int fd, const LineSettings& s);

// Raises or clears DTR and RTS. A device without modem lines (a
// pseudo-terminal) refuses the call; that is not an error. Returns 0, or the
// errno of a real failure.
int SetModemLines(int fd, bool dtr, bool rts);

// Asks the driver to pass received bytes on at once (ASYNC_LOW_LATENCY through
// TIOCGSERIAL and TIOCSSERIAL; ftdi_sio then runs its latency timer at 1 ms
// instead of 16 ms). Returns 0 when set, ENOTTY or EINVAL when the device has
// no such setting (a pseudo-terminal), or the errno of the refused call.
int SetLowLatency(int fd);

// How long the device's bridge may hold received bytes before the reader can
// see them, in microseconds: 0 for a pseudo-terminal (no bridge); the latency
// timer that ftdi_sio shows (/sys/class/tty/NAME/device/latency_timer, in
// ms) where it can be read; otherwise that of the slowest usual bridge, 16 ms.
// sysTty is where the tty folders are.
int64_t BridgeLatencyMicros(int fd, const std::string& path,
                            const std::string& sysTty = "/sys/class/tty");
// The parts of it: whether the descriptor is a pseudo-terminal, and the
// latency timer (ms) of the tty NAME under a sysfs tty folder, or -1.
bool IsPseudoTerminal(int fd);
int LatencyTimerMs(const std::string& ttyName, const std::string& sysTty = "/sys/class/tty");
constexpr int64_t UnknownBridgeLatencyMicros = 16000;
enum PurgeWhat { PurgeInput = 1, PurgeOutput = 2, PurgeBoth = 3 };
// Discards received and/or unsent bytes held by the driver. Returns 0 or errno.
int Purge(int fd, PurgeWhat what);

// Counters of line errors, modem-line changes and received bytes, where the
// device keeps them (a USB serial adapter does; a pseudo-terminal does not).
// rx counts every byte the driver has received, also those the kernel has
// not yet handed to the terminal's buffer.
struct LineCounters {
    uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    uint32_t dcd = 0, ring = 0;
    uint32_t rx = 0;
};
// False when the device keeps no counters.
bool ReadLineCounters(int fd, LineCounters& c);

// A wake-up descriptor (eventfd): once signalled, it stays signalled until it
// is closed, so every thread that waits on it stops at once.
class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Signal();
    bool IsSignalled() const;

  private:
    int fd_;
};

// A counting wake-up for a queue (eventfd): Notify from any thread, Drain
// before looking at the queue again.
class Notifier {
  public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Notify();
    void Drain();

  private:
    int fd_;
};

enum class WaitResult {
    Ready,   // the port is ready for what was asked
    Woken,   // a wake-up descriptor is signalled
    Timeout, // the time-out passed
    Hangup,  // the device is gone or the peer closed (POLLHUP, POLLERR, POLLNVAL)
    Failed,  // the wait itself failed
};
// Waits until the port is readable (or writable, with forWrite), one of the
// wake-up descriptors (-1 for none) is readable, or timeoutMs passes (-1: no
// limit). A wake-up comes first; then readiness; then a hang-up. Readable data
// that is still held when the device hangs up reports Ready, so that it is
// read before the hang-up is seen.
WaitResult Wait(int fd, bool forWrite, int wakeFd1, int wakeFd2, int timeoutMs);
// The same with the time-out in microseconds (-1: no limit).
WaitResult WaitMicros(int fd, bool forWrite, int wakeFd1, int wakeFd2, int64_t timeoutUs);

// How many received bytes the driver holds that have not been read yet (0
// when none, or when the device cannot tell).
size_t InputWaiting(int fd);

// Non-blocking read and write; the results and errno of read(2) and write(2),
// with EINTR retried.
ssize_t Read(int fd, void* buf, size_t n);
ssize_t Write(int fd, const void* buf, size_t n);

// The FTDI virtual serial ports: every tty device whose driver is ftdi_sio
// (/sys/class/tty/NAME/device/driver), as /dev/NAME. When the environment
// variable TORVEK_PORTS is set, its paths (separated by ":") replace that list.
// A port that cannot be opened exclusively (another program holds it) is left
// out. The order is that of the directory; the caller sorts.
std::vector<std::string> ListSerialPorts();

} // namespace serial
