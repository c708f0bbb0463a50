// Command frames of a channel: the chip-parameter block, every request the
// console sends to a programmer unit, and the download frames (RAM loader,
// project header, data blocks, reset). Each sender builds its frame in the
// channel's ChanFrameBuffer, encodes it into ChanTxBuffer and hands it to the
// channel's port; it returns the port's WriteBytes result (false also when the
// channel has no port).
#pragma once

#include <cstdint>
#include <string>

struct ConsoleState;
struct JobSettings;

// The command byte of a frame.
enum CommandCode : uint8_t {
    CmdProjectHeader = 0x53,
    CmdDownloadBlock = 0x55,
    CmdReset = 0x8A,
    CmdChipOp = 0x93,
    CmdProgramBlock = 0x95,
    CmdWriteOtp = 0x99,
    CmdReadBlock = 0x9B,
    CmdReadBlockNext = 0x9D,
    CmdRamLoader = 0xA3,
};

// The parameter of CmdChipOp.
enum ChipOpCode : uint16_t {
    SubErase = 0x03,
    SubBlankCheck = 0x05,
    SubReadOptions = 0x33,
    SubWriteOptions = 0x35,
    SubReadChipId = 0x3C,
    SubReadAddress = 0x79,
};

constexpr uint16_t ChipParamBlockSize = 64;
constexpr uint16_t FlashBlockBytes = 4096;
constexpr uint16_t OtpDataBytes = 528;
constexpr uint16_t ProjectBlockSize = 512;
constexpr uint16_t OtpWriteParameter = 0x5000;

// Writes the 64-byte chip-parameter block into ChanFrameBuffer at pos (8 in
// command frames, 12 inside the project block), drawing its random bytes 6,
// 10 and 11 in that order. It carries the settings and the sums of the
// channel's job (JobOf, ChannelImageSums); the image bytes and the other
// settings of every frame are those of the job too (target/ChannelJob.h).
void FillParamBlock(ConsoleState& S, int channel, uint16_t pos);
// A text field of width bytes at pos: the GBK form of utf8Text, cut to the
// field or zero-filled; an empty text gives "?" and zeros.
void PutTextField(ConsoleState& S, int channel, const std::string& utf8Text, uint16_t pos,
                  uint16_t width);
// OptionBytes 0-127 of the settings J to ChanFrameBuffer 120-247.
void CopyOptionBytesToBlock(ConsoleState& S, const JobSettings& J, int channel);

// C0 A3 A5 35 C0 FF FF FF FF FF.
[[nodiscard]] bool SendIdentify(ConsoleState& S, int channel);
// command, parameter and the chip-parameter block (74 bytes).
[[nodiscard]] bool SendChipCommand(ConsoleState& S, int channel, uint8_t command,
                                   uint16_t parameter);
// ChanTimeout := 300, then CmdReadBlock for the block at ChanBlock.
[[nodiscard]] bool SendReadBlock(ConsoleState& S, int channel);
// CmdProgramBlock for the block at ChanBlock; bit 15 on the block that
// reaches ChanBlockLimit.
[[nodiscard]] bool SendProgramBlock(ConsoleState& S, int channel);
// command, kb | last << 8, chip-parameter block, length image bytes from the
// line offset / 16 + ChanBlock * 64 (32-bit image index), as the channel's
// job has them (its own serial number in them).
[[nodiscard]] bool SendFlashBlock(ConsoleState& S, int channel, uint8_t command, uint16_t kb,
                                  uint32_t offset, uint16_t length, uint8_t last);
// As SendFlashBlock without the chip-parameter block: lines * 16 image bytes
// from the line offset / 16 + kb * 64.
[[nodiscard]] bool SendRawFlashBlock(ConsoleState& S, int channel, uint8_t command, uint16_t kb,
                                     uint32_t offset, uint16_t lines, uint8_t last);
// CmdChipOp / SubWriteOptions with the 128 option bytes (202 bytes).
[[nodiscard]] bool SendOptionBytes(ConsoleState& S, int channel);
// CmdWriteOtp, 0x5000, OtpBuffer 0-527 (602 bytes).
[[nodiscard]] bool SendOtpData(ConsoleState& S, int channel);
// The chip-parameter frame with ReadAddress and ReadLength at bytes 56-61.
[[nodiscard]] bool SendReadAddress(ConsoleState& S, int channel, uint8_t command,
                                   uint16_t parameter);
// 8A "REST" A8 02 00 00 00 and its checksum (12 bytes).
[[nodiscard]] bool SendResetCommand(ConsoleState& S, int channel);

// Download frames.
struct RamLoaderImage {
    const uint8_t* Bytes;
    uint16_t Size;
};
// By the first seven characters of McuName.
RamLoaderImage SelectRamLoader(const JobSettings& S);
[[nodiscard]] bool SendRamLoader(ConsoleState& S, int channel);
// The 512-byte project block at ChanFrameBuffer 8-519, from the current
// settings with FlashCrc and FlashAcc as they stand (the project file's);
// nothing is sent.
void BuildProjectBlock(ConsoleState& S, int channel);
// Two scrambled copies of the project block, from the channel's job with its
// sums (and the scrambled OTP bytes when its HasOtp is set).
[[nodiscard]] bool SendProjectHeader(ConsoleState& S, int channel, uint8_t command,
                                     uint16_t parameter);
// ChanTimeout := 300; the project header in phase 0, else the data block at ChanBlock.
[[nodiscard]] bool SendDownloadPacket(ConsoleState& S, int channel);
