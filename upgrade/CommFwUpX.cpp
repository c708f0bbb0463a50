/*
 * Builds the upgrade tool's command frames and reads their replies, on top of the link layer.
 * Requests are assembled in U.FrameBuf and handed to SendSlipFrame. Replies are read into U.RxBuf
 * by ReadPortData and decoded by DecodeReplyFrame back into U.FrameBuf, so a reply overwrites the
 * request just sent. Image blocks are cut from the firmware set, scrambled with a per-block key
 * pair and closed by a frame checksum. Each reader returns UpgOk or the unit's status byte when
 * the reply is sound, and an UpgradeStatus failure code otherwise.
 */
#include "CommFwUpX.h"

#include "FTDI2xxFwUp.h"
#include "common/FrameCodec.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

uint16_t UpgradeFrameChecksum(const uint8_t* buf, uint32_t n) {
    // FrameChecksum takes the last index rather than a length, so n == 0 would pass an index that
    // wraps to 0xFFFFFFFF; an empty buffer sums to 0 instead.
    if (n == 0) return 0;
    return FrameChecksum(buf, 0, n - 1);
}

void SendIdentifyRequest(UpgradeState& U) {
    // The identify request is only this three-byte header, and TestIdentifyReply looks for the
    // same three bytes at the start of the reply.
    U.FrameBuf[0] = 0xA3;
    U.FrameBuf[1] = 0xA5;
    U.FrameBuf[2] = 0x35;
    SendSlipFrame(U, U.FrameBuf.data(), 3);
}

uint8_t ReadIdentifyReply(UpgradeState& U, int waitMs) {
    if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    // Nothing is read until at least 30 bytes are waiting, so a reply that is early or short gives
    // UpgNoIdentifyData.
    uint32_t count = 30;
    ReadPortData(U, count, U.RxBuf.data());
    if (count == 0) return UpgNoIdentifyData;
    return DecodeReplyFrame(U, U.RxBuf.data(), count, U.FrameLength);
}

IdentifyResult TestIdentifyReply(UpgradeState& U) {
    const uint8_t* f = U.FrameBuf.data();
    uint16_t len = U.FrameLength;
    // Each verdict needs the bytes it rests on from this reply: "no unit" the
    // header and the field at bytes 3-4, a model the first 11 characters of
    // its text. A reply cut off before them gives none: the loop reads again
    // as if nothing came.
    if (len < IdentifyFieldEnd) return IdentifyResult::NotIdentify;
    if (f[0] != 0xA3 || f[1] != 0xA5 || f[2] != 0x35) return IdentifyResult::NotIdentify;
    // Little-endian 16-bit field; zero means the reply names no unit.
    uint16_t field = static_cast<uint16_t>(f[3] | f[4] << 8);
    if (field == 0) return IdentifyResult::NoUnit;
    if (len < IdentifyVerdictLength) return IdentifyResult::NotIdentify;
    // The model text is what the reply holds from byte 22 on, never bytes an
    // earlier frame left behind.
    U.DeviceModel.fill(0);
    // len is at least 33 here, so len - 22 is at least 11. At most 51 bytes are copied, which
    // leaves DeviceModel's last byte as the terminator; for example, len 40 copies 18 bytes.
    size_t have = std::min<size_t>(len - 22, DeviceModelSize - 1);
    std::memcpy(U.DeviceModel.data(), f + 22, have);
    // Only the first 11 characters of AcceptedModel are compared, so a model text that differs
    // only from the twelfth character on still matches.
    return std::strncmp(U.DeviceModel.data(), AcceptedModel, 11) == 0 ? IdentifyResult::Match
                                                                      : IdentifyResult::Mismatch;
}

uint32_t BuildImageBlockFrame(uint8_t* frame, uint8_t command, uint16_t address, uint8_t count,
                              const FirmwareSet& firmware) {
    // Each address stands for two image bytes: 0x2000 maps to offset 0 and 0x2400 to offset 2048,
    // one payload further. A 2048-byte payload that would run past ImageSize gives 0.
    if (address < 0x2000) return 0;
    size_t offset = size_t{2} * (address - 0x2000u);
    if (offset + ImageBlockPayload > firmware.ImageSize) return 0;
    // For 0x2400 the block is 1. The key pair starts at the block with its low bit cleared, so
    // blocks 0 and 1 use keys 0 and 1, and blocks 2 and 3 use keys 2 and 3.
    uint8_t block = static_cast<uint8_t>((address - 0x2000u) / 1024);
    size_t k = block & ~1u;
    if (k + 1 >= firmware.KeyTableSize) return 0;

    // Header layout: command, address low then high, block, count, a fixed 0x0F, then the payload
    // length 2048 low then high.
    frame[0] = command;
    frame[1] = static_cast<uint8_t>(address);
    frame[2] = static_cast<uint8_t>(address >> 8);
    frame[3] = block;
    frame[4] = count;
    frame[5] = 0x0F;
    frame[6] = static_cast<uint8_t>(ImageBlockPayload);
    frame[7] = static_cast<uint8_t>(ImageBlockPayload >> 8);
    // One fixed byte scrambles every even payload byte of the block and another every odd one.
    // Each is a key XOR KeyConstant XOR its mask.
    uint8_t evenKey = firmware.KeyTable[k] ^ firmware.KeyConstant;
    uint8_t oddKey = firmware.KeyTable[k + 1] ^ firmware.KeyConstant;
    uint8_t even = evenKey ^ firmware.EvenMask;
    uint8_t odd = oddKey ^ firmware.OddMask;
    const uint8_t* src = firmware.Image + offset;
    for (uint32_t p = 0; p < ImageBlockPayload; p += 2) {
        frame[8 + p] = src[p] ^ even;
        frame[9 + p] = src[p + 1] ^ odd;
    }
    // The checksum covers the 8 header bytes and the scrambled payload, 2056 bytes in all, and is
    // stored low byte first.
    uint16_t sum = UpgradeFrameChecksum(frame, 8 + ImageBlockPayload);
    frame[8 + ImageBlockPayload] = static_cast<uint8_t>(sum);
    frame[9 + ImageBlockPayload] = static_cast<uint8_t>(sum >> 8);
    return ImageBlockFrameLength;
}

void SendImageBlock(UpgradeState& U, uint8_t command, uint16_t address, uint8_t count) {
    uint32_t n = BuildImageBlockFrame(U.FrameBuf.data(), command, address, count, *U.Firmware);
    // An address outside the image sends nothing, and the caller is not told.
    if (n) SendSlipFrame(U, U.FrameBuf.data(), n);
}

void SendVerifyRequest(UpgradeState& U, uint8_t command, uint16_t address) {
    uint8_t* f = U.FrameBuf.data();
    f[0] = command;
    f[1] = static_cast<uint8_t>(address);
    f[2] = static_cast<uint8_t>(address >> 8);
    // A verify request has no payload: bytes 3 to 7 are zero, including the payload length at
    // bytes 6-7, and the checksum of those 8 bytes follows.
    std::memset(f + 3, 0, 5);
    uint16_t sum = UpgradeFrameChecksum(f, 8);
    f[8] = static_cast<uint8_t>(sum);
    f[9] = static_cast<uint8_t>(sum >> 8);
    SendSlipFrame(U, f, 10);
}

uint8_t ReadBlockReply(UpgradeState& U) {
    // Nothing is read until at least 12 bytes are waiting; fewer gives UpgNoReply.
    uint32_t count = 12;
    ReadPortData(U, count, U.RxBuf.data());
    if (count == 0) return UpgNoReply;
    uint8_t status = DecodeReplyFrame(U, U.RxBuf.data(), count, U.FrameLength);
    if (status != UpgOk) return status;
    const uint8_t* f = U.FrameBuf.data();
    uint16_t len = U.FrameLength;
    // A block reply needs 8 header bytes, the status byte at 8 and a 2-byte checksum.
    if (len < 11) return UpgNoFrame;
    if ((f[6] | f[7] << 8) == 0) return UpgEmptyPayload;
    uint16_t stored = static_cast<uint16_t>(f[len - 2] | f[len - 1] << 8);
    // The checksum of bytes 0-8 must equal the value in the frame's last two bytes, low byte
    // first.
    if (UpgradeFrameChecksum(f, 9) != stored) return UpgChecksumError;
    return f[8];
}

uint8_t ReadVerifyReply(UpgradeState& U, uint32_t minimum) {
    // minimum serves twice: as the least number of waiting bytes for the read and as the least
    // decoded length.
    uint32_t count = minimum;
    ReadPortData(U, count, U.RxBuf.data());
    if (count == 0) return UpgNoReply;
    uint8_t status = DecodeReplyFrame(U, U.RxBuf.data(), count, U.FrameLength);
    if (status != UpgOk) return status;
    const uint8_t* f = U.FrameBuf.data();
    // The decoded frame must reach 12 bytes, the end of the two checksums at bytes 8-11.
    if (U.FrameLength < minimum || U.FrameLength < 12) return UpgNoFrame;
    // A payload length of 1 means the unit sent only a status byte. A nonzero status is passed on;
    // a zero status becomes UpgStatusOnlyReply, since there are no checksums to compare.
    if ((f[6] | f[7] << 8) == 1) return f[8] != 0 ? f[8] : uint8_t{UpgStatusOnlyReply};
    return UpgOk;
}
