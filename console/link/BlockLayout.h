// Byte offsets of the two blocks that the console builds and reads back: the
// 64-byte chip-parameter block that most command frames carry, and the
// 512-byte project block of the download and of a project file's CFG
// section. Every multi-byte field is little-endian. The builders (Comm2GDx)
// and the reader of the CFG section (project) both use these names.
#pragma once

#include <cstdint>

// Offsets inside the chip-parameter block.
namespace ParamField {
inline constexpr uint16_t DeviceTypeCode = 3;
inline constexpr uint16_t ChipFamily = 4;
inline constexpr uint16_t PartIndex = 5;
inline constexpr uint16_t Random1 = 6;
inline constexpr uint16_t AutoDetect = 7;
inline constexpr uint16_t Random2 = 10;
inline constexpr uint16_t Random3 = 11;
inline constexpr uint16_t FlashBytes = 16; // 32-bit
inline constexpr uint16_t FlashKb = 20;
inline constexpr uint16_t SectorCount = 22;
inline constexpr uint16_t SectorSize = 24;
inline constexpr uint16_t OtpSize = 26;
inline constexpr uint16_t One = 29;      // always 1
inline constexpr uint16_t EepStart = 30; // low 16 bits
inline constexpr uint16_t OptionsA = 32;
inline constexpr uint16_t OptionsB = 33;
inline constexpr uint16_t OutputCtrl = 34;
inline constexpr uint16_t ChipModeByte = 35;
inline constexpr uint16_t BlankCheckFlags = 36;
inline constexpr uint16_t FamilyClass = 37;
inline constexpr uint16_t FlashStart = 38; // 32-bit; 0 on channels 2 to 4
inline constexpr uint16_t VddTime = 42;
inline constexpr uint16_t ResetTime = 43;
inline constexpr uint16_t InsertTime = 44;
inline constexpr uint16_t RemoveTime = 46;
inline constexpr uint16_t FlashCrc = 48;
inline constexpr uint16_t FlashAcc = 50;
inline constexpr uint16_t OtpCrc = 52;
inline constexpr uint16_t OtpAcc = 54;
inline constexpr uint16_t OptSumInv = 56;
inline constexpr uint16_t OptSum = 58;
inline constexpr uint16_t ChipSelFlag = 60;
inline constexpr uint16_t ProtectFlags = 61;
inline constexpr uint16_t RunTime = 62;
// The address-read frame carries the read address (32-bit) and length in
// place of the sums, at these offsets of the frame.
inline constexpr uint16_t ReadAddressInFrame = 56;
inline constexpr uint16_t ReadLengthInFrame = 60;
} // namespace ParamField

// Offsets inside the project block.
namespace ProjectField {
inline constexpr uint16_t Tag = 0;    // "QKTR"
inline constexpr uint16_t Params = 4; // the chip-parameter block, 64 bytes
inline constexpr uint16_t SnOn = 68;
inline constexpr uint16_t SnWidth = 69;
inline constexpr uint16_t SnStep = 70;
inline constexpr uint16_t SnAddress = 72;
inline constexpr uint16_t SnValue = 76; // of the block's channel
inline constexpr uint16_t FlashAcc = 80;
inline constexpr uint16_t CountLimitOn = 84;
inline constexpr uint16_t CountLimit = 86; // signed 32-bit; -1: no limit
inline constexpr uint16_t Reserved = 90;   // 22 zero bytes
inline constexpr uint16_t ReservedSize = 22;
inline constexpr uint16_t OptionBytes = 112; // 128 bytes
inline constexpr uint16_t OptionBytesSize = 128;
inline constexpr uint16_t PartName = 240; // 16-byte text field
inline constexpr uint16_t PartNameSize = 16;
inline constexpr uint16_t ProductName = 256; // 48-byte text field
inline constexpr uint16_t ProductNameSize = 48;
inline constexpr uint16_t Random = 304; // to RandomLast
inline constexpr uint16_t RandomLast = 507;
inline constexpr uint16_t Checksum = 508; // FrameChecksum of bytes 0 to 507
inline constexpr uint16_t ByteSum = 510;  // 16-bit sum of bytes 0 to 509

// A field of the chip-parameter block inside the project block.
constexpr uint16_t Param(uint16_t paramField) {
    return static_cast<uint16_t>(Params + paramField);
}
} // namespace ProjectField
