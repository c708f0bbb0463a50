// Frame layer of a channel: frame checksum, SLIP encoding with the console's
// trailer, the complete-frame test, decoding of the first received frame, the
// status of a decoded reply and the model test of an identify reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/FrameCodec.h" // FrameChecksum, SlipEncode, the SLIP bytes

struct ConsoleState;

// Local DeviceStatus codes of the frame layer.
enum : uint8_t {
    StatusOk = 0x00,
    StatusDone = 0x06,
    StatusWriteProtected = 0x10,
    StatusReadProtected = 0x13,
    StatusNotBlank = 0x15,
    StatusNotReadProtected = 0x1E,
    StatusIncomplete = 0x20,
    StatusChecksumError = 0x23,
    StatusBadFrame = 0x2A,
    StatusVerifyError = 0x31,
};

constexpr int ConsoleTrailerLength = 5;
constexpr int IdentifyModelOffset = 22;
constexpr int IdentifyModelWindow = 51;

// Two's complement of the 16-bit sum of buffer[first..last]; 0 for a bad range.
uint16_t NegByteSum16(const uint8_t* buffer, uint32_t first, uint32_t last);
// True when the first count bytes hold a frame: a 0xC0, at least one byte
// other than 0xC0, and a closing 0xC0. A run of 0xC0 alone is only frame ends.
bool HasCompleteFrame(const uint8_t* buffer, uint32_t count);
// Where a stream of received bytes stands: between frames, after an opening
// 0xC0 (a run of 0xC0 is only frame ends), or inside a frame (an opening 0xC0
// and at least one other byte since).
enum class SlipPlace : uint8_t { Between, Opened, InFrame };
// The place after byte b; ended tells whether b is the 0xC0 that closes a frame.
constexpr SlipPlace NextSlipPlace(SlipPlace at, uint8_t b, bool& ended) {
    ended = b == SlipEnd && at == SlipPlace::InFrame;
    if (b == SlipEnd) return ended ? SlipPlace::Between : SlipPlace::Opened;
    return at == SlipPlace::Between ? SlipPlace::Between : SlipPlace::InFrame;
}
// True when rx[0..count-1] end inside a frame whose closing 0xC0 has not come.
bool EndsInsideFrame(const uint8_t* rx, uint32_t count);
// Encodes n frame bytes with the opening and closing 0xC0 and the five 0xFF
// trailer bytes; returns the number written (at most 2n + 7). The output must
// hold outCapacity bytes; an encoding that would not fit writes nothing and returns 0.
uint16_t SlipEncodeFrame(const uint8_t* frame, uint8_t* out, uint16_t n, size_t outCapacity);
// Decodes the first received frame of rx[0..count-1] into frame (capacity
// frameCapacity bytes). Returns StatusOk, StatusIncomplete or StatusBadFrame;
// see the .cpp for the effect on length and count.
uint8_t DecodeSlipFrame(uint8_t* rx, uint8_t* frame, size_t frameCapacity, uint16_t& length,
                        uint16_t& count);
// Status of the decoded reply in the channel's ChanFrameBuffer (length >= 8).
uint8_t CheckReplyStatus(ConsoleState& S, int channel, uint16_t length);
// 0 when frame is an identify reply whose model text (from offset, ending at a
// byte below 0x20 or from 0x80 on, or at the decoded length) begins with
// expected; 15 when it is no identify reply; otherwise nonzero.
int CheckIdentifyModel(const uint8_t* frame, uint16_t decodedLength, const char* expected,
                       int offset);

// The one send path of a channel: checksum the frame of 8 + N bytes in
// ChanFrameBuffer (header and payload already written), encode it into
// ChanTxBuffer and hand it to the channel's port. False when the frame does not
// encode, the channel has no port or the port refused the write; otherwise the
// channel notes that an answer is due (ChanReplyDue).
[[nodiscard]] bool SendChannelFrame(ConsoleState& S, int channel, uint16_t payloadLength);
// Writes a header (command, parameter, the chip identity of the channel's job, payload
// length) into ChanFrameBuffer.
void PutFrameHeader(ConsoleState& S, int channel, uint8_t command, uint16_t parameter,
                    uint16_t payloadLength);
// Appends a received chunk to ChanRxBuffer. A chunk that would pass the
// buffer's size drops the oldest bytes, keeping the newest from their last
// 0xC0 where it can. Returns the new ChanRxLength.
uint16_t AppendReceivedChunk(ConsoleState& S, int channel, const uint8_t* data, size_t len);
