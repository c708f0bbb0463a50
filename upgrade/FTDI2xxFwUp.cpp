/*
 * Implements the USB link over the FTDI D2XX library, plus a plain device list. EnumUsbDevices and
 * RefreshDeviceList fill a DeviceListView with serial numbers. OpenUsbPort opens one device by
 * serial through the FT_W32 calls and keeps its handle in U.UsbHandle, which SendSlipFrame,
 * ReadPortData and CloseUsbPort use. Each send first purges both directions, so any bytes still
 * waiting from before are lost. A read takes all waiting bytes and then purges receive, and
 * DecodeReplyFrame unpacks the first SLIP frame into U.FrameBuf.
 */
#include "FTDI2xxFwUp.h"

#include <algorithm>
#include <cstring>

#include "common/FrameCodec.h"

// ---- device list model ----

void DeviceListModel::Clear() {
    items_.clear();
    // The shown text is kept; only the items and the selection go.
    selected_ = -1;
}

void DeviceListModel::AddSorted(const std::string& item) {
    // upper_bound puts a duplicate after the items equal to it. A selection at or past the
    // insertion point moves up one so it still names the same item: with items {A, C} and C
    // selected at 1, adding B inserts at 1 and the selection becomes 2.
    auto at = std::upper_bound(items_.begin(), items_.end(), item);
    int index = static_cast<int>(at - items_.begin());
    items_.insert(at, item);
    if (selected_ >= index) ++selected_;
}

std::string DeviceListModel::Item(int index) const {
    if (index < 0 || index >= Count()) return {};
    return items_[index];
}

void DeviceListModel::Select(int index) {
    if (index < 0 || index >= Count()) {
        selected_ = -1;
        return;
    }
    selected_ = index;
    // Selecting copies the item into the text. An index out of range clears the selection but
    // leaves the text.
    text_ = items_[index];
}

void DeviceListModel::SetText(const std::string& text) {
    selected_ = -1;
    text_ = text;
}

// ---- link ----

void EnumUsbDevices(UpgradeState& U, DeviceListView& list) {
    uint32_t count = 0;
    if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK) {
        // The i <= 0x7FFFFFFF bound keeps the index within the int that FT_Open takes.
        for (uint32_t i = 0; i < count && i <= 0x7FFFFFFF; ++i) {
            FT_HANDLE h = nullptr;
            // A device that fails to open is left out of the list.
            if (FT_Open(static_cast<int>(i), &h) != FT_OK) continue;
            uint32_t type = 0, id = 0;
            char serial[16] = {};
            char description[64] = {};
            if (FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr) == FT_OK)
                list.AddSorted(std::string(serial, strnlen(serial, sizeof serial)));
            FT_Close(h);
        }
    }
    // The text is set after all inserts and leaves no item selected.
    if (list.Count() == 0)
        list.SetText("无可用的USB设备");
    else
        list.SetText(list.Item(0));
}

uint8_t RefreshDeviceList(UpgradeState& U, DeviceListView& list) {
    CloseUsbPort(U);
    list.Clear();
    EnumUsbDevices(U, list);
    // On an empty list PortName becomes empty, the open is still attempted with it, and its status
    // is returned.
    U.PortName = list.Count() > 0 ? list.Item(0) : std::string();
    return OpenUsbPort(U, U.PortName);
}

uint8_t OpenUsbPort(UpgradeState& U, const std::string& serial) {
    // Any open device is closed first, so at most one handle is held at a time.
    if (U.UsbHandle) CloseUsbPort(U);
    FT_HANDLE h =
        FT_W32_CreateFile(serial.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return UpgOpenFailed;

    uint8_t status = UpgOk;
    // Each step runs only if every earlier one succeeded, and the first failure's code is kept.
    if (!FT_W32_SetupComm(h, 600, 600)) status = UpgSetupFailed;
    if (status == UpgOk) {
        FTTIMEOUTS t{};
        // Read timeouts: 10 ms between bytes, and a total of 50 ms plus 10 ms per requested byte.
        t.ReadIntervalTimeout = 10;
        t.ReadTotalTimeoutMultiplier = 10;
        t.ReadTotalTimeoutConstant = 50;
        if (!FT_W32_SetCommTimeouts(h, &t)) status = UpgSetupFailed;
    }
    FTDCB dcb{};
    if (status == UpgOk && !FT_W32_GetCommState(h, &dcb)) status = UpgStateReadFailed;
    if (status == UpgOk) {
        // 1,000,000 baud, 8 data bits, no parity, two stop bits.
        dcb.BaudRate = 1000000;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = TWOSTOPBITS;
        if (!FT_W32_SetCommState(h, &dcb)) status = UpgSetupFailed;
    }
    if (status == UpgOk &&
        !FT_W32_PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        status = UpgPurgeFailed;

    // The handle is stored even on failure so that CloseUsbPort releases it, leaving UsbHandle
    // null and OpenSerial empty.
    U.UsbHandle = h;
    U.OpenSerial = serial;
    if (status != UpgOk) CloseUsbPort(U);
    return status;
}

void CloseUsbPort(UpgradeState& U) {
    if (!U.UsbHandle) return;
    FT_W32_PurgeComm(U.UsbHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    // RTS and DTR are lowered before the handle closes.
    FT_W32_EscapeCommFunction(U.UsbHandle, CLRRTS);
    FT_W32_EscapeCommFunction(U.UsbHandle, CLRDTR);
    FT_W32_CloseHandle(U.UsbHandle);
    U.UsbHandle = nullptr;
    U.OpenSerial.clear();
}

bool SendSlipFrame(UpgradeState& U, const uint8_t* frame, uint32_t count) {
    // TxBuf is sized for MaxFrameLength frames, so longer ones are refused.
    if (count == 0 || count > MaxFrameLength) return false;
    uint8_t* out = U.TxBuf.data();
    const size_t k = SlipEncode(frame, count, out, U.TxBuf.size(), UpgradeTrailerLength);

    uint32_t errors = 0;
    FTCOMSTAT stat{};
    // Clears any pending line error and drops unsent and unread bytes, so the next read sees only
    // what arrives after this frame.
    FT_W32_ClearCommError(U.UsbHandle, &errors, &stat);
    FT_W32_PurgeComm(U.UsbHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    uint32_t written = 0;
    FT_W32_WriteFile(U.UsbHandle, out, static_cast<uint32_t>(k), &written, nullptr);
    FlushFileBuffers(U.UsbHandle);
    return written == k;
}

void ReadPortData(UpgradeState& U, uint32_t& count, uint8_t* dest) {
    uint32_t errors = 0;
    FTCOMSTAT stat{};
    uint32_t waiting = 0;
    // If the status query fails, waiting stays 0. Example: a count of 12 with 8 bytes waiting
    // returns 0 without reading, and those bytes stay for the next call.
    if (FT_W32_ClearCommError(U.UsbHandle, &errors, &stat)) waiting = stat.cbInQue;
    if (waiting < count) {
        count = 0;
        return;
    }
    // Reads everything waiting, capped at RxBufSize, rather than only count bytes.
    uint32_t toRead = std::min<uint32_t>(waiting, RxBufSize);
    uint32_t read = 0;
    if (toRead > 0 && FT_W32_ReadFile(U.UsbHandle, dest, toRead, &read, nullptr) && read > 0) {
        // Bytes that arrive during the read are discarded with the receive purge.
        FT_W32_PurgeComm(U.UsbHandle, PURGE_RXABORT | PURGE_RXCLEAR);
        count = read;
    } else {
        count = 0;
    }
}

uint8_t DecodeReplyFrame(UpgradeState& U, const uint8_t* source, uint32_t count, uint16_t& length) {
    uint32_t start = 0;
    // Bytes before the first 0xC0 are skipped.
    while (start < count && source[start] != 0xC0)
        ++start;
    // No 0xC0, or a 0xC0 only in the last byte, gives no frame and length 0.
    if (start + 1 >= count) {
        length = 0;
        return UpgNoFrame;
    }
    uint8_t status = UpgOk;
    size_t d = 0;
    uint8_t* frame = U.FrameBuf.data();
    // Decoding stops at the next 0xC0, at the end of the input, or after FrameBufSize bytes. A
    // frame with no closing 0xC0 keeps what was decoded.
    for (uint32_t i = start + 1; i < count && d < FrameBufSize; ++i) {
        uint8_t b = source[i];
        if (b == 0xC0) break;
        if (b == 0xDB) {
            if (i + 1 >= count || source[i + 1] == 0xC0) break; // a last 0xDB is dropped
            uint8_t next = source[++i];
            // 0xDB 0xDC becomes 0xC0 and 0xDB 0xDD becomes 0xDB. Any other escaped byte is kept as
            // it is and marks the frame UpgBadEscape, but decoding goes on.
            if (next == 0xDC)
                frame[d++] = 0xC0;
            else if (next == 0xDD)
                frame[d++] = 0xDB;
            else {
                frame[d++] = next;
                status = UpgBadEscape;
            }
            continue;
        }
        frame[d++] = b;
    }
    // d is at most FrameBufSize (4001), so it fits in uint16_t.
    length = static_cast<uint16_t>(d);
    return status;
}
