// The shared state of the console: per-channel state and buffers, chip and job
// settings, images, counters and texts. One ConsoleState lives for the whole
// run (the program holds one; a test creates a fresh one). Everything is read
// and written on the window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/GaugeModel.h"
#include "target/GivenSerialNumbers.h"
#include "target/ImageSums.h"
#include "target/InfoLogLines.h"
#include "target/SharedImage.h"
#include "text/random_byte.h"

// The operation a channel runs (ChanOp).
enum ChannelOpCode : uint8_t {
    OpUnitDownload = 0,
    OpErase = 3,
    OpBlankCheck = 5,
    OpProgram = 7,
    OpVerify = 9,
    OpReadMemory = 13,
    OpWriteOptions = 19,
    OpReadOptions = 21,
    OpReadChipId = 22,
    OpWriteOtp = 25,
    OpReadOtp = 27,
    OpRamLoader = 32,
    OpReadAddress = 37,
    OpIdle = 48,
};

constexpr int ChannelCount = 4;
static_assert(GivenSerialNumbers::Channels == ChannelCount);
constexpr size_t ChanFrameBufferSize = 16384;
constexpr size_t ChanTxBufferSize = 16384;
constexpr size_t ChanRxBufferSize = 15360;
constexpr size_t FlashImageSize = 4u * 1024u * 1024u;
constexpr size_t OtpBufferSize = 4096;
constexpr size_t OptionBytesSize = 256;
constexpr size_t ProjectConfigSize = 4096;
constexpr size_t PrjEepStagingSize = 32768;
constexpr uint16_t MaxFlashKb = 4096; // FlashImage holds 4 MiB

// What a channel's frames go through: the serial-port object bound to it.
class FramePort {
  public:
    virtual ~FramePort() = default;
    // Copies the bytes at once; false when the port cannot take them.
    virtual bool WriteBytes(const uint8_t* data, uint32_t len) = 0;
    // The engine waits for no answer of what it has sent, and gives up what
    // it queued that has not gone out: a reply that still comes is no reply
    // of a later request, and nothing given up is written later.
    virtual void EndRequests() {}
};

// The narrow view of the window that the protocol engine reaches.
class ConsoleView {
  public:
    virtual ~ConsoleView() = default;
    // A line was appended to the information log (already in ConsoleState::InfoLog).
    virtual void LogAppended(const std::string& line) {}
    // The information log was cleared.
    virtual void LogCleared() {}
    virtual void GaugeChanged(int channel) {}
    virtual void StatusPanelText(int panel, const std::string& text) {}
    virtual void Beep() {}
    // The Yes/Abort prompt of a verify mismatch: true = Yes (or closed), false = Abort.
    virtual bool AskMismatch(const std::string& text) { return true; }
    virtual void RefreshImageViews() {}
    // The flash view over the address range (a chip read-back has replaced the image).
    virtual void FillFlashView(uint32_t from, uint32_t to) { RefreshImageViews(); }
    // The image checksums over the address range, with their log lines and panels.
    virtual void ReportImageSums(uint32_t from, uint32_t to) {}
    // The caption of the channel's unit panel (InfoPanel).
    virtual void ChannelCaption(int channel, const std::string& text) {}
    // The caption of InfoPanel (the unit found on channel 1, or "未找到设备!").
    virtual void InfoPanelCaption(const std::string& text) {}
    // A unit was accepted on the channel: enable its gauge and device button.
    virtual void DeviceEnabled(int channel, bool enabled) {}
    // The channel finished an automatic cycle: its box moves on to its next
    // serial number (when the cycle's job carried one); its ChanSnStamp stays
    // what the chip was programmed with.
    virtual void AdvanceSerialNumbers(int channel) {}
    // A file could not be written; text is the platform's message.
    virtual void ShowFileError(const std::string& text) {}
    // The flash view rows of the 16-byte line that holds image index offset
    // and of the line after it are to be redrawn.
    virtual void FlashRowsChanged(uint32_t offset) {}
    // The channel's chip was given serial number `given`: its box (SNEdit n)
    // shows `next` from now on, unless it no longer shows `given` (the operator
    // or a project load put another number there since the cycle began, or a
    // text that is no number), in which case it keeps what it shows. No other
    // box changes.
    virtual void SerialNumberGiven(int channel, uint32_t given, uint32_t next) {}
    // OtpBuffer holds data read from the chip: compute and log the OTP sums and
    // show the OTP view with them, as after an OTP data file load.
    virtual void OtpDataRead() {}
};

// The chip and job settings: what the window's dialogs, the settings
// collector and a project load write, and what every frame of an operation is
// built from. ConsoleState holds the current ones; a channel copies them when
// its operation starts (ChannelJob) and builds its frames from its copy.
struct JobSettings {
    // Chip identity and geometry.
    uint8_t DeviceTypeCode = 0;
    uint8_t ChipFamily = 0;
    uint8_t PartIndex = 0;
    std::string McuName;
    uint16_t FlashKb = 0;
    uint16_t SavedFlashKb = 0;
    uint16_t SectorSize = 0;
    uint16_t SectorCount = 0;
    uint16_t OtpSize = 0;
    uint32_t FlashStart = 0;
    uint32_t FlashEnd = 0;
    uint32_t EepStart = 0;
    uint32_t EepEnd = 0;
    uint32_t DataStart = 0;
    uint32_t DataEnd = 0;
    uint32_t FileStart = 0;
    uint32_t FileEnd = 0;
    uint32_t BinOffset = 0;
    uint32_t ReadAddress = 0;
    uint16_t ReadLength = 0;
    uint32_t OtpAddress = 0;

    // Setting bytes sent to the unit.
    uint8_t OptionsA = 0;
    uint8_t OptionsB = 0;
    uint8_t ProtectFlags = 0;
    uint8_t OutputCtrl = 0;
    uint8_t ChipModeByte = 0;
    uint8_t BlankCheckFlags = 0;
    uint8_t FamilyClass = 0;
    uint8_t AutoDetect = 0;
    uint8_t ChipSelFlag = 0;
    uint8_t VddTime = 0;
    uint8_t ResetTime = 0;
    uint16_t RunTime = 0;
    uint16_t InsertTime = 0;
    uint16_t RemoveTime = 0;

    // Checksums.
    uint16_t FlashCrc = 0;
    uint16_t FlashAcc = 0;
    uint16_t OtpCrc = 0;
    uint16_t OtpAcc = 0;
    uint16_t OptSum = 0;
    uint16_t OptSumInv = 0;

    // Serial numbers and count limit.
    uint8_t SnOn = 0;
    uint8_t SnWidth = 0;
    uint16_t SnStep = 0;
    uint32_t SnAddress = 0;
    std::array<uint32_t, ChannelCount> SnValue{};
    uint8_t SnViewFlags = 0;
    // 1 while serial numbering by the PC is allowed (ChkBoxPCSN ticked).
    uint8_t SnByPc = 0;
    uint8_t CountLimitOn = 0;
    int32_t CountLimit = 0;

    uint8_t HasOtp = 0;
    uint8_t EnableReadProtect = 0;

    // OTP data and the option-byte area.
    std::array<uint8_t, OtpBufferSize> OtpBuffer{};
    std::array<uint8_t, OptionBytesSize> OptionBytes{};
    // The file name that the project block carries as the product name.
    std::string ObjectFileName;
};

// Everything a channel's operation works with, fixed when it starts: the
// settings, the image (held by reference: the window's later writes go to a
// buffer of its own), the channel's own serial number in it, and the sums
// that its frames carry, those of the bytes it sends and compares with.
struct ChannelJob {
    JobSettings Settings;
    ImageRef Image;
    bool OwnStamp = false;
    uint32_t Number = 0; // the own serial number, when OwnStamp
    uint32_t StampIndex = 0;
    std::array<uint8_t, 4> Stamp{};
    CheckSums Sums;
};

struct ChannelState {
    std::array<uint8_t, ChanFrameBufferSize> ChanFrameBuffer{};
    std::array<uint8_t, ChanTxBufferSize> ChanTxBuffer{};
    std::array<uint8_t, ChanRxBufferSize> ChanRxBuffer{};
    std::string ChanPortName;
    FramePort* ChanComm = nullptr;
    GaugeModel ChanGauge;
    uint8_t ChanConnected = 0;
    uint8_t ChanBusy = 0;
    uint8_t ChanAuto = 0;
    ChannelOpCode ChanOp = OpUnitDownload;
    uint8_t ChanPhase = 0;
    uint16_t ChanBlock = 0;
    uint16_t ChanBlockLimit = 0;
    uint16_t ChanTimeout = 0;
    uint16_t ChanRxLength = 0;
    // The bytes dropped after the last reply on the connected channel ended
    // inside a frame: the next 0xC0 received ends that frame and opens none.
    uint8_t ChanRxInDroppedFrame = 0;
    uint32_t ChanOkCount = 0;
    uint32_t ChanNgCount = 0;
    // Moves on whenever the channel's operation begins, ends or takes a reply,
    // so a handler that waited in a nested loop can tell it lost its turn.
    uint32_t ChanOpSerial = 0;

    // This channel's own serial number for the operations it starts: with
    // ChanSnStampOn set, the ChanSnStamp bytes (of the number ChanSnNumber)
    // stand at image index ChanSnStampIndex onward (image order) in the image
    // the channel works with. A command that starts the channel sets or
    // clears them, and a new image (file, project, read-back) clears them;
    // FlashImage itself never holds a serial number.
    uint8_t ChanSnStampOn = 0;
    uint32_t ChanSnNumber = 0;
    uint32_t ChanSnStampIndex = 0;
    std::array<uint8_t, 4> ChanSnStamp{};

    // The job of the channel's operation, taken when it starts (ChannelJob.h).
    ChannelJob Job;

    // A request went out and its answer has not come yet.
    uint8_t ChanReplyDue = 0;
    // Frames still to come that answer requests of operations a command
    // replaced; they go where the replies of ended operations go.
    uint8_t ChanLateReplies = 0;
};

struct ConsoleState : JobSettings {
    ConsoleState();

    std::array<ChannelState, ChannelCount> Chan;
    // Channel 1..4 to its state.
    ChannelState& Ch(int channel) { return Chan.at(static_cast<size_t>(channel - 1)); }
    const ChannelState& Ch(int channel) const { return Chan.at(static_cast<size_t>(channel - 1)); }

    // State flags.
    uint8_t ChipSelected = 0;
    uint8_t ImageLoaded = 0;
    uint8_t ImageFromObjectFile = 0;
    uint8_t ProjectAux = 0;
    uint32_t ProjectReserved = 0;

    // Images.
    SharedImage FlashImage;
    std::array<uint8_t, ProjectConfigSize> ProjectConfig{};
    // Scratch image of a chip read-back; it replaces FlashImage only when the
    // whole read succeeded (sized on first use).
    std::vector<uint8_t> ReadBackImage;
    // The EEP data of the project file last read or written, and its length.
    std::vector<uint8_t> PrjEepStaging;
    uint16_t PrjEepLength = 0;
    // The model text that the last loaded project file carries (not used further).
    std::string ProjectModel;

    // The serial numbers completed automatic cycles gave since the start; no
    // numbering start gives one of them again.
    GivenSerialNumbers SnGiven;

    // Counters and texts.
    uint32_t OnlineCounter = 0;
    uint32_t TotalOkCount = 0;
    uint32_t TotalNgCount = 0;
    uint32_t LogSaveCounter = 0;
    std::string AppDir;

    // The information log: our own list of every line (the window's memo only
    // shows the newest).
    InfoLogLines InfoLog;

    // The one random sequence of the console.
    text::RandomGen Rng;
    uint8_t RandomByte() { return Rng.Next(); }

    // The window, as far as the engine needs it (never null: a silent view by default).
    ConsoleView* View;
    // Back to the silent view (when the window that was the view goes away).
    void ResetView() { View = &silentView_; }

    // The defaults that the first show of the main window sets.
    void SetStartDefaults();

  private:
    ConsoleView silentView_;
};
