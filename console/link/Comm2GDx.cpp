/*
 * Builds the console's outgoing frames in a channel's ChanFrameBuffer: PutFrameHeader writes the
 * header, most commands place the 64-byte chip-parameter block at offset 8 and their data at 72,
 * and SendChannelFrame sends the result. The parameter and project blocks come from the channel's
 * job (JobOf) and its image sums, except in BuildProjectBlock, which uses the console's own
 * current settings. The download's header frame carries the project block twice, XOR-masked with
 * keys derived from the frame parameter; the flash then goes out as raw blocks.
 */
#include "link/Comm2GDx.h"

#include <algorithm>
#include <cstring>

#include "link/BlockLayout.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekComS.h"
#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "target/HeaderKeys.h"
#include "target/UrtRamCode.h"
#include "text/text.h"

namespace {

// Where BuildProjectBlock writes the project block: over the frame's payload.
constexpr uint16_t ProjectBlockInFrame = 8;

// Values are little-endian: Put32 of 0x12345678 writes 78 56 34 12, and Put16 keeps only the low
// 16 bits of v.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The chip-parameter block from the settings J with the given image sums.
void FillParamBlockWith(ConsoleState& S, const JobSettings& J, int channel, uint16_t pos,
                        CheckSums sums) {
    using namespace ParamField;
    ChannelState& C = S.Ch(channel);
    uint8_t* P = C.ChanFrameBuffer.data() + pos;
    // The block is cleared first, so every offset not written below (0 to 2, 8, 9, 12 to 15 and
    // 28) is zero.
    std::memset(P, 0, ChipParamBlockSize);
    P[DeviceTypeCode] = J.DeviceTypeCode;
    P[ChipFamily] = J.ChipFamily;
    P[PartIndex] = J.PartIndex;
    // Three fresh random bytes go into each build, so two frames built from the same settings
    // still differ.
    P[Random1] = S.RandomByte();
    P[AutoDetect] = J.AutoDetect;
    P[Random2] = S.RandomByte();
    P[Random3] = S.RandomByte();
    // The flash size in bytes, formed from the low 16 bits of FlashKb * 4.
    Put32(P + FlashBytes, (static_cast<uint32_t>(J.FlashKb * 4u) & 0xFFFFu) << 8);
    Put16(P + FlashKb, J.FlashKb);
    Put16(P + SectorCount, J.SectorCount);
    Put16(P + SectorSize, J.SectorSize);
    Put16(P + OtpSize, J.OtpSize);
    P[One] = 1;
    Put16(P + EepStart, J.EepStart);
    P[OptionsA] = J.OptionsA;
    P[OptionsB] = J.OptionsB;
    P[OutputCtrl] = J.OutputCtrl;
    P[ChipModeByte] = J.ChipModeByte;
    P[BlankCheckFlags] = J.BlankCheckFlags;
    P[FamilyClass] = J.FamilyClass;
    Put32(P + FlashStart, channel == 1 ? J.FlashStart : 0);
    P[VddTime] = J.VddTime;
    P[ResetTime] = J.ResetTime;
    Put16(P + InsertTime, J.InsertTime);
    Put16(P + RemoveTime, J.RemoveTime);
    // The flash sums come from the argument, while the OTP and option sums come from the settings.
    Put16(P + FlashCrc, sums.Crc);
    Put16(P + FlashAcc, sums.Acc);
    Put16(P + OtpCrc, J.OtpCrc);
    Put16(P + OtpAcc, J.OtpAcc);
    Put16(P + OptSumInv, J.OptSumInv);
    Put16(P + OptSum, J.OptSum);
    P[ChipSelFlag] = J.ChipSelFlag;
    P[ProtectFlags] = J.ProtectFlags;
    Put16(P + RunTime, J.RunTime);
}

} // namespace

void FillParamBlock(ConsoleState& S, int channel, uint16_t pos) {
    FillParamBlockWith(S, JobOf(S, channel), channel, pos, ChannelImageSums(S, channel));
}

void PutTextField(ConsoleState& S, int channel, const std::string& utf8Text, uint16_t pos,
                  uint16_t width) {
    uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    // A zero width or a field that would run past the frame buffer leaves the buffer untouched.
    if (width == 0 || static_cast<size_t>(pos) + width > ChanFrameBufferSize) return;
    const std::string gbk = text::Utf8ToGbk(utf8Text);
    // The text ends at its first NUL after conversion. An empty result is sent as a lone '?', and
    // text of width bytes or more fills the field with no terminator; "ABC" in a 16-byte field
    // becomes A B C followed by 13 zeros.
    size_t len = gbk.find('\0');
    if (len == std::string::npos) len = gbk.size();
    std::memset(F + pos, 0, width);
    if (len == 0) {
        F[pos] = '?';
        return;
    }
    std::memcpy(F + pos, gbk.data(), std::min<size_t>(len, width));
}

// Writes at the option-byte offset of a project block placed at frame offset 8, that is, frame
// bytes 120 to 247.
void CopyOptionBytesToBlock(ConsoleState& S, const JobSettings& J, int channel) {
    std::memcpy(S.Ch(channel).ChanFrameBuffer.data() + ProjectBlockInFrame +
                    ProjectField::OptionBytes,
                J.OptionBytes.data(), ProjectField::OptionBytesSize);
}

bool SendIdentify(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    static const uint8_t req[10] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(C.ChanTxBuffer.data(), req, sizeof req);
    // A fixed, already framed request is written straight to ChanTxBuffer, bypassing
    // SendChannelFrame; the result is false when the channel has no port.
    return C.ChanComm && C.ChanComm->WriteBytes(C.ChanTxBuffer.data(), sizeof req);
}

bool SendChipCommand(ConsoleState& S, int channel, uint8_t command, uint16_t parameter) {
    PutFrameHeader(S, channel, command, parameter, ChipParamBlockSize);
    FillParamBlock(S, channel, 8);
    return SendChannelFrame(S, channel, ChipParamBlockSize);
}

bool SendReadBlock(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    C.ChanTimeout = 300;
    return SendChipCommand(S, channel, CmdReadBlock, C.ChanBlock);
}

bool SendProgramBlock(ConsoleState& S, int channel) {
    const ChannelState& C = S.Ch(channel);
    // The last block gets 0x80 in header byte 2 when four more blocks would reach ChanBlockLimit,
    // for example ChanBlock 60 with a limit of 64.
    const uint8_t last = static_cast<uint32_t>(C.ChanBlock) + 4 >= C.ChanBlockLimit ? 0x80 : 0;
    return SendFlashBlock(S, channel, CmdProgramBlock, C.ChanBlock, 0, FlashBlockBytes, last);
}

bool SendFlashBlock(ConsoleState& S, int channel, uint8_t command, uint16_t kb, uint32_t offset,
                    uint16_t length, uint8_t last) {
    ChannelState& C = S.Ch(channel);
    // Whole lines, and never past the frame buffer.
    length = static_cast<uint16_t>(std::min<uint32_t>(length, FlashBlockBytes) & ~0xFu);
    const uint16_t N = static_cast<uint16_t>(length + ChipParamBlockSize);
    PutFrameHeader(S, channel, command, kb, N);
    C.ChanFrameBuffer[2] |= last;
    FillParamBlock(S, channel, 8);
    // The image address comes from the channel's ChanBlock, not from kb, in 1024-byte blocks, with
    // the offset rounded down to a 16-byte line: ChanBlock 2 with offset 40 gives (2 + 128) * 16 =
    // 2080.
    const uint64_t first = (static_cast<uint64_t>(offset / 16) + C.ChanBlock * 64ull) * 16;
    ChannelImageBytes(S, channel, first, C.ChanFrameBuffer.data() + 72, length);
    return SendChannelFrame(S, channel, N);
}

bool SendRawFlashBlock(ConsoleState& S, int channel, uint8_t command, uint16_t kb, uint32_t offset,
                       uint16_t lines, uint8_t last) {
    ChannelState& C = S.Ch(channel);
    // Works like SendFlashBlock but with no parameter block: data starts at offset 8, the count is
    // in lines of 16 bytes, and the image address follows kb.
    lines = std::min<uint16_t>(lines, FlashBlockBytes / 16);
    const uint16_t N = static_cast<uint16_t>(lines * 16);
    PutFrameHeader(S, channel, command, kb, N);
    C.ChanFrameBuffer[2] |= last;
    const uint64_t first = (static_cast<uint64_t>(offset / 16) + kb * 64ull) * 16;
    ChannelImageBytes(S, channel, first, C.ChanFrameBuffer.data() + 8, N);
    return SendChannelFrame(S, channel, N);
}

bool SendOptionBytes(ConsoleState& S, int channel) {
    PutFrameHeader(S, channel, CmdChipOp, SubWriteOptions, ChipParamBlockSize + 128);
    FillParamBlock(S, channel, 8);
    std::memcpy(S.Ch(channel).ChanFrameBuffer.data() + 72, JobOf(S, channel).OptionBytes.data(),
                128);
    return SendChannelFrame(S, channel, ChipParamBlockSize + 128);
}

bool SendOtpData(ConsoleState& S, int channel) {
    PutFrameHeader(S, channel, CmdWriteOtp, OtpWriteParameter, ChipParamBlockSize + OtpDataBytes);
    FillParamBlock(S, channel, 8);
    std::memcpy(S.Ch(channel).ChanFrameBuffer.data() + 72, JobOf(S, channel).OtpBuffer.data(),
                OtpDataBytes);
    return SendChannelFrame(S, channel, ChipParamBlockSize + OtpDataBytes);
}

bool SendReadAddress(ConsoleState& S, int channel, uint8_t command, uint16_t parameter) {
    PutFrameHeader(S, channel, command, parameter, ChipParamBlockSize);
    FillParamBlock(S, channel, 8);
    uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    const JobSettings& J = JobOf(S, channel);
    // These are written after FillParamBlock and replace the flash CRC and sum with the address,
    // and the OTP CRC with the length; doing it in the reverse order would lose them.
    Put32(F + ParamField::ReadAddressInFrame, J.ReadAddress);
    Put16(F + ParamField::ReadLengthInFrame, J.ReadLength);
    return SendChannelFrame(S, channel, ChipParamBlockSize);
}

bool SendResetCommand(ConsoleState& S, int channel) {
    static const uint8_t head[10] = {CmdReset, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(S.Ch(channel).ChanFrameBuffer.data(), head, sizeof head);
    // A fixed head is copied straight into the frame buffer, without PutFrameHeader, and sent with
    // a payload length of 2.
    return SendChannelFrame(S, channel, 2);
}

RamLoaderImage SelectRamLoader(const JobSettings& S) {
    // Taking the first 7 characters of a shorter name keeps the whole name, which then matches no
    // prefix and gets UrtRamCode0; "HC32F003" gives "HC32F00" and UrtRamCode1.
    const std::string p = S.McuName.substr(0, 7);
    if (p == "HC32F00" || p == "HC32L10") return {UrtRamCode1, UrtRamCode1Size};
    if (p == "HC32L15" || p == "HC32F14") return {UrtRamCode2, UrtRamCode2Size};
    return {UrtRamCode0, UrtRamCode0Size};
}

bool SendRamLoader(ConsoleState& S, int channel) {
    PutFrameHeader(S, channel, CmdRamLoader, 0, FlashBlockBytes);
    uint8_t* D = S.Ch(channel).ChanFrameBuffer.data() + 8;
    const RamLoaderImage img = SelectRamLoader(JobOf(S, channel));
    std::memcpy(D, img.Bytes, img.Size);
    // The image is padded with 0xFF to a full block; it must not be larger than FlashBlockBytes.
    std::memset(D + img.Size, 0xFF, FlashBlockBytes - img.Size);
    return SendChannelFrame(S, channel, FlashBlockBytes);
}

namespace {

// The project block from the settings J with the given image sums.
void BuildProjectBlockWith(ConsoleState& S, const JobSettings& J, int channel, CheckSums sums) {
    using namespace ProjectField;
    ChannelState& C = S.Ch(channel);
    uint8_t* B = C.ChanFrameBuffer.data() + ProjectBlockInFrame;
    std::memcpy(B + Tag, "QKTR", 4);
    // The parameter block lands at frame offset 12, inside the project block, and is cleared and
    // filled there.
    FillParamBlockWith(S, J, channel, ProjectBlockInFrame + Params, sums);
    B[SnOn] = J.SnOn;
    B[SnWidth] = J.SnWidth;
    Put16(B + SnStep, J.SnStep);
    Put32(B + SnAddress, J.SnAddress);
    Put32(B + SnValue, J.SnValue[static_cast<size_t>(channel - 1)]);
    Put16(B + FlashAcc, sums.Acc);
    // FlashAcc is a 32-bit field whose upper half is zero; a CountLimit of -1 goes out as FF FF FF
    // FF.
    B[FlashAcc + 2] = 0;
    B[FlashAcc + 3] = 0;
    B[CountLimitOn] = J.CountLimitOn;
    B[CountLimitOn + 1] = 0;
    Put32(B + CountLimit, static_cast<uint32_t>(J.CountLimit));
    std::memset(B + Reserved, 0, ReservedSize);
    CopyOptionBytesToBlock(S, J, channel);
    PutTextField(S, channel, J.McuName, ProjectBlockInFrame + PartName, PartNameSize);
    PutTextField(S, channel, J.ObjectFileName, ProjectBlockInFrame + ProductName, ProductNameSize);
    for (int i = Random; i <= RandomLast; ++i)
        B[i] = S.RandomByte();
    // The checksum comes first, over bytes 0 to 507; the byte sum then covers bytes 0 to 509,
    // including the checksum just written, so swapping the two steps would change the sum.
    Put16(B + Checksum, FrameChecksum(B, 0, Checksum - 1));
    uint16_t sum = 0;
    for (int i = 0; i < ByteSum; ++i)
        sum = static_cast<uint16_t>(sum + B[i]);
    Put16(B + ByteSum, sum);
}

} // namespace

void BuildProjectBlock(ConsoleState& S, int channel) {
    // Uses the console's current settings and its own flash sums, not the channel's job and image
    // sums.
    BuildProjectBlockWith(S, S, channel, {S.FlashCrc, S.FlashAcc});
}

bool SendProjectHeader(ConsoleState& S, int channel, uint8_t command, uint16_t parameter) {
    uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    // The sums of the job the download started with (it carries no own
    // serial number: the unit numbers its parts itself).
    const JobSettings& J = JobOf(S, channel);
    BuildProjectBlockWith(S, J, channel, ChannelImageSums(S, channel));
    // Places a second copy at frame offset 520, so the payload holds the block twice before
    // masking.
    std::memcpy(F + ProjectBlockInFrame + ProjectBlockSize, F + ProjectBlockInFrame,
                ProjectBlockSize);
    // The low and high parameter bytes each give a key with bit 7 always set; across all 1024
    // block bytes, even payload bytes are XORed with keyA and odd ones with keyB.
    const uint8_t keyA = static_cast<uint8_t>(((parameter & 0xFF) ^ HeaderKeyA) | 0x80);
    const uint8_t keyB = static_cast<uint8_t>(((parameter >> 8) ^ HeaderKeyB) | 0x80);
    for (int i = 0; i < 512; ++i) {
        F[8 + 2 * i] ^= keyA;
        F[9 + 2 * i] ^= keyB;
    }
    uint16_t N = 1024;
    // OTP data follows the two masked blocks at frame offset 1032 and uses the same two keys;
    // without OTP the payload is 1024 bytes.
    if (J.HasOtp) {
        N = 1024 + OtpDataBytes;
        for (int i = 0; i < OtpDataBytes / 2; ++i) {
            F[1032 + 2 * i] = J.OtpBuffer[static_cast<size_t>(2 * i)] ^ keyA;
            F[1033 + 2 * i] = J.OtpBuffer[static_cast<size_t>(2 * i + 1)] ^ keyB;
        }
    }
    // The header last: the block was built over the frame's payload.
    PutFrameHeader(S, channel, command, parameter, N);
    return SendChannelFrame(S, channel, N);
}

bool SendDownloadPacket(ConsoleState& S, int channel) {
    ChannelState& C = S.Ch(channel);
    C.ChanTimeout = 300;
    // Phase 0 sends the project header; every later call sends up to 256 lines of the image for
    // ChanBlock, with no last-block flag.
    if (C.ChanPhase == 0) return SendProjectHeader(S, channel, CmdProjectHeader, 0);
    return SendRawFlashBlock(S, channel, CmdDownloadBlock, C.ChanBlock, 0, 256, 0);
}
