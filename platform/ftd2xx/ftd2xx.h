// Direct-access interface of the USB serial bridge: the device list, open by
// index or by serial number, and the Win32-style serial calls on an open
// device. Two back-ends serve it: libftdi1 for real devices, and simulated
// devices as Unix-domain sockets in the folder named by TORVEK_D2XX_SIM (the
// file name is the serial number). Every call is safe on handle 0, on an
// invalid handle and on a handle that has been closed.
#pragma once

#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INVALID_PARAMETER = 6,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flags.
constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;
// FT_W32_CreateFile flags (besides FILE_ATTRIBUTE_NORMAL).
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 0x00000001u;
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 0x00000002u;

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline FT_HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<FT_HANDLE>(~uintptr_t{0});

// FT_W32_PurgeComm flags.
constexpr uint32_t PURGE_TXABORT = 0x01;
constexpr uint32_t PURGE_RXABORT = 0x02;
constexpr uint32_t PURGE_TXCLEAR = 0x04;
constexpr uint32_t PURGE_RXCLEAR = 0x08;

// FT_W32_EscapeCommFunction functions.
constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;

// Line-state record values.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t TWOSTOPBITS = 2;

// Line state of an open device.
struct FTDCB {
    uint32_t DCBlength = sizeof(FTDCB);
    uint32_t BaudRate = 9600;
    uint32_t Flags = 1; // bit 0: binary mode; the other bits (flow control) stay 0 here
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

// Read and write time-outs in milliseconds.
struct FTTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// Queue status: cbInQue is the number of received bytes waiting.
struct FTCOMSTAT {
    uint32_t Flags = 0;
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

// Device list. With FT_LIST_NUMBER_ONLY, arg1 points to a 32-bit count.
FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags);
// Opens the device at a list index (for its information).
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
// Information of a device opened with FT_Open: the serial number field holds
// 16 bytes, the description 64; each ends at its first zero byte when shorter.
FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serialNumber,
                           char* description, void* dummy);
FT_STATUS FT_Close(FT_HANDLE handle);

// Opens the device whose serial number is exactly name (flags with
// FT_OPEN_BY_SERIAL_NUMBER); INVALID_HANDLE_VALUE when there is none. An empty
// serial number opens nothing.
FT_HANDLE FT_W32_CreateFile(const char* name, uint32_t access, uint32_t share, void* security,
                            uint32_t create, uint32_t flags, void* templateFile);
// The W32 calls return nonzero on success.
int FT_W32_SetupComm(FT_HANDLE handle, uint32_t readBufferSize, uint32_t writeBufferSize);
int FT_W32_SetCommTimeouts(FT_HANDLE handle, const FTTIMEOUTS* timeouts);
int FT_W32_GetCommState(FT_HANDLE handle, FTDCB* dcb);
int FT_W32_SetCommState(FT_HANDLE handle, const FTDCB* dcb);
int FT_W32_PurgeComm(FT_HANDLE handle, uint32_t flags);
int FT_W32_EscapeCommFunction(FT_HANDLE handle, uint32_t function);
int FT_W32_ClearCommError(FT_HANDLE handle, uint32_t* errors, FTCOMSTAT* status);
int FT_W32_ReadFile(FT_HANDLE handle, void* buffer, uint32_t toRead, uint32_t* read,
                    void* overlapped);
int FT_W32_WriteFile(FT_HANDLE handle, const void* buffer, uint32_t toWrite, uint32_t* written,
                     void* overlapped);
int FT_W32_CloseHandle(FT_HANDLE handle);
// Pushes out what a write left queued in the device (a write here already
// returns only once its bytes are handed to the device).
int FlushFileBuffers(FT_HANDLE handle);

namespace ftd2xx {
// True when these calls reach simulated devices (TORVEK_D2XX_SIM names a
// folder, or a test's back-end says so), false for real bridges.
bool DevicesAreSimulated();
} // namespace ftd2xx
