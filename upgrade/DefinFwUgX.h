// State of the upgrade tool for the whole run: the link (open device, selected
// serial number, frame buffers), the frame layer's model text, expected
// checksums and update-area bounds, and the batch and device state.
#pragma once

#include "Torvek310QDN_RV3.h"
#include "ftd2xx/ftd2xx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Result of the link and frame routines: 0 is success, every other value a
// failure; a unit's own nonzero status byte is passed on unchanged.
enum UpgradeStatus : uint8_t {
    UpgOk = 0,
    UpgOpenFailed = 5,
    UpgSetupFailed = 7,
    UpgPurgeFailed = 9,
    UpgStateReadFailed = 11,
    UpgNoIdentifyData = 13,
    UpgNoReply = 15,
    UpgChecksumError = 35,
    UpgNoFrame = 37,
    UpgBadEscape = 39,
    UpgEmptyPayload = 43,
    UpgStatusOnlyReply = 45, // a verify reply that carries a status but no checksums
};

// The longest frame the tool sends (an image block) and the buffers around it.
constexpr size_t MaxFrameLength = 2058;
constexpr size_t FrameBufSize = 4001;
constexpr size_t RxBufSize = 4001;
// The 0xFF bytes sent after a frame's closing 0xC0.
constexpr size_t UpgradeTrailerLength = 4;
// Every frame byte may need an escape, plus the two 0xC0 and the trailer.
constexpr size_t TxBufSize = 2 * MaxFrameLength + 2 + UpgradeTrailerLength;

constexpr int DeviceModelSize = 52;

// What a batch does with each unit.
enum UpgradeMode : uint8_t {
    ModeUpgrade = 0, // write the image blocks
    ModeVerify = 2,  // ask for the update area's checksums
};

struct UpgradeState {
    // Link.
    FT_HANDLE UsbHandle = nullptr; // nullptr: no device open
    std::string OpenSerial;        // serial number of the open device
    std::string PortName;
    std::array<uint8_t, FrameBufSize> FrameBuf{};
    std::array<uint8_t, TxBufSize> TxBuf{};
    std::array<uint8_t, RxBufSize> RxBuf{};
    uint16_t FrameLength = 0; // decoded length of the last frame read into FrameBuf

    // Frames and image.
    std::array<char, DeviceModelSize> DeviceModel{};
    const FirmwareSet* Firmware = &Torvek310QDN_RV3;
    uint16_t ExpectedSum1 = 0;
    uint16_t ExpectedSum2 = 0;
    uint16_t UpdateStart = 0x2000;
    uint16_t UpdateEnd = 0x37FF;

    // Batch and device.
    UpgradeMode OpMode = ModeUpgrade;
    int DeviceTotal = 0;
    int DeviceIndex = 0;
    bool BatchRunning = false;
    bool DeviceFound = false;
    std::string FoundPortName; // serial number of the unit that gave the match
};
