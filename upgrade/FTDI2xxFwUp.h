// Link of the upgrade tool: the device list, open and close of one device by
// serial number, send of one SLIP-encoded frame, read of the waiting bytes and
// decode of the first received frame.
#pragma once

#include "DefinFwUgX.h"

#include <cstdint>
#include <string>
#include <vector>

// The device list: the item list and text of the window's device combo box.
class DeviceListView {
  public:
    virtual ~DeviceListView() = default;
    virtual void Clear() = 0;
    // Inserts keeping the items in string order.
    virtual void AddSorted(const std::string& item) = 0;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
    virtual int SelectedIndex() const = 0; // -1: none
    virtual void Select(int index) = 0;
    virtual std::string Text() const = 0;
    // Shows a text with no item selected.
    virtual void SetText(const std::string& text) = 0;
};

// A plain list (tests, and the model behind the window's combo box).
class DeviceListModel : public DeviceListView {
  public:
    void Clear() override;
    void AddSorted(const std::string& item) override;
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int index) const override;
    int SelectedIndex() const override { return selected_; }
    void Select(int index) override;
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override;

  private:
    std::vector<std::string> items_;
    int selected_ = -1;
    std::string text_;
};

// Adds every attached device's serial number to the list (the caller empties
// it first); the list's text becomes the first entry or "无可用的USB设备".
void EnumUsbDevices(UpgradeState& U, DeviceListView& list);
// Closes the open device, lists the devices again, PortName := the first entry
// (or empty) and opens it; returns the status of OpenUsbPort.
uint8_t RefreshDeviceList(UpgradeState& U, DeviceListView& list);
// Closes any open device, then opens and sets up the device with this serial
// number. On any failure no device is open.
uint8_t OpenUsbPort(UpgradeState& U, const std::string& serial);
void CloseUsbPort(UpgradeState& U);
// Encodes count frame bytes (1 to MaxFrameLength) into TxBuf with the four
// 0xFF trailer bytes and writes them; true when all were written.
bool SendSlipFrame(UpgradeState& U, const uint8_t* frame, uint32_t count);
// count in: the least number of waiting bytes worth a read; out: the number
// of bytes read into dest (which holds RxBufSize bytes), 0 when none.
void ReadPortData(UpgradeState& U, uint32_t& count, uint8_t* dest);
// Decodes the first SLIP frame of source[0..count-1] into FrameBuf.
uint8_t DecodeReplyFrame(UpgradeState& U, const uint8_t* source, uint32_t count, uint16_t& length);
