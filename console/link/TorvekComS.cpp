#include "link/TorvekComS.h"

#include <algorithm>
#include <cstring>

#include "target/ChannelJob.h"
#include "target/ConsoleState.h"

namespace {
constexpr uint32_t MaxIndex = 0xFFFFFF;
}

uint16_t NegByteSum16(const uint8_t* buffer, uint32_t first, uint32_t last) {
    if (first > MaxIndex || last > MaxIndex || last < first) return 0;
    uint16_t s = 0;
    for (uint32_t i = first; i <= last; ++i)
        s = static_cast<uint16_t>(s + buffer[i]);
    return static_cast<uint16_t>(0u - s);
}

namespace {
// Index of the first frame byte: past the first 0xC0 and every 0xC0 that
// follows it at once (a doubled opening, stray frame ends: empty frames are
// no frames). count when the bytes hold no frame byte yet.
uint32_t FrameStart(const uint8_t* rx, uint32_t count) {
    uint32_t i = 0;
    while (i < count && rx[i] != SlipEnd)
        ++i;
    while (i < count && rx[i] == SlipEnd)
        ++i;
    return i;
}
} // namespace

bool HasCompleteFrame(const uint8_t* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return false;
    const uint32_t at = FrameStart(buffer, count);
    return at < count && std::memchr(buffer + at, SlipEnd, count - at) != nullptr;
}

bool EndsInsideFrame(const uint8_t* rx, uint32_t count) {
    SlipPlace at = SlipPlace::Between;
    bool ended = false;
    for (uint32_t i = 0; i < count; ++i)
        at = NextSlipPlace(at, rx[i], ended);
    return at == SlipPlace::InFrame;
}

uint16_t SlipEncodeFrame(const uint8_t* frame, uint8_t* out, uint16_t n, size_t outCapacity) {
    // Never longer than a 16-bit count can tell.
    return static_cast<uint16_t>(
        SlipEncode(frame, n, out, std::min<size_t>(outCapacity, 0xFFFF), ConsoleTrailerLength));
}

// Skips to the first 0xC0 and every 0xC0 directly after it, then decodes up to
// the closing 0xC0. Closed: length is the decoded count, the bytes after the
// closing 0xC0 move to the front of rx and count becomes their number;
// StatusBadFrame when fewer than 8 bytes decoded. A bad escape: length 0, the
// bytes after it move to the front, StatusBadFrame. No closing 0xC0:
// StatusIncomplete, length and count unchanged. A decode never stores more
// than frameCapacity bytes (a longer frame is a bad frame).
uint8_t DecodeSlipFrame(uint8_t* rx, uint8_t* frame, size_t frameCapacity, uint16_t& length,
                        uint16_t& count) {
    const uint32_t n = count;
    uint32_t i = FrameStart(rx, n);
    if (i >= n) return StatusIncomplete;
    size_t d = 0;
    bool esc = false;
    auto moveRest = [&](uint32_t e) {
        uint32_t rest = n - (e + 1);
        if (rest) std::memmove(rx, rx + e + 1, rest);
        count = static_cast<uint16_t>(rest);
    };
    for (; i < n; ++i) {
        uint8_t b = rx[i];
        if (b == SlipEnd) {
            length = static_cast<uint16_t>(d);
            moveRest(i);
            return d < 8 ? StatusBadFrame : StatusOk;
        }
        if (esc) {
            esc = false;
            uint8_t v;
            if (b == SlipEscEnd)
                v = SlipEnd;
            else if (b == SlipEscEsc)
                v = SlipEsc;
            else {
                length = 0;
                moveRest(i);
                return StatusBadFrame;
            }
            if (d >= frameCapacity) {
                length = 0;
                moveRest(i);
                return StatusBadFrame;
            }
            frame[d++] = v;
        } else if (b == SlipEsc) {
            esc = true;
        } else {
            if (d >= frameCapacity) {
                length = 0;
                moveRest(i);
                return StatusBadFrame;
            }
            frame[d++] = b;
        }
    }
    return StatusIncomplete;
}

uint8_t CheckReplyStatus(ConsoleState& S, int channel, uint16_t length) {
    const uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    if (length < 8) return StatusBadFrame;
    uint16_t stored = static_cast<uint16_t>(F[length - 2] | (F[length - 1] << 8));
    uint16_t computed = FrameChecksum(F, 0, static_cast<uint32_t>(length) - 3);
    if (stored != computed) return StatusChecksumError;
    uint16_t N = static_cast<uint16_t>(F[6] | (F[7] << 8));
    if (N == 1) return F[8];
    return StatusOk;
}

int CheckIdentifyModel(const uint8_t* F, uint16_t decodedLength, const char* expected, int offset) {
    if (decodedLength < 4 || F[0] != 0xA3 || F[1] != 0xA5 || F[2] != 0x35 || F[3] == 0) return 15;
    // The model text: the fixed window from offset, ending at a control byte,
    // a byte from 0x80 on, or the end of what was decoded.
    int textLen = 0;
    for (int k = 0; k < IdentifyModelWindow; ++k) {
        int idx = offset + k;
        if (idx >= decodedLength) break;
        uint8_t b = F[idx];
        if (b < 0x20 || b >= 0x80) break;
        ++textLen;
    }
    const size_t expLen = std::strlen(expected);
    for (size_t k = 0; k < expLen; ++k) {
        int m = k < static_cast<size_t>(textLen) ? F[offset + static_cast<int>(k)] : 0;
        int e = static_cast<unsigned char>(expected[k]);
        if (m != e) return (m - e) != 0 ? m - e : 1;
    }
    return 0;
}

void PutFrameHeader(ConsoleState& S, int channel, uint8_t command, uint16_t parameter,
                    uint16_t payloadLength) {
    uint8_t* F = S.Ch(channel).ChanFrameBuffer.data();
    F[0] = command;
    F[1] = static_cast<uint8_t>(parameter);
    F[2] = static_cast<uint8_t>(parameter >> 8);
    const JobSettings& J = JobOf(S, channel);
    F[3] = J.DeviceTypeCode;
    F[4] = J.ChipFamily;
    F[5] = J.PartIndex;
    F[6] = static_cast<uint8_t>(payloadLength);
    F[7] = static_cast<uint8_t>(payloadLength >> 8);
}

bool SendChannelFrame(ConsoleState& S, int channel, uint16_t payloadLength) {
    ChannelState& C = S.Ch(channel);
    uint8_t* F = C.ChanFrameBuffer.data();
    const uint32_t n = 10u + payloadLength;
    const uint16_t sum = FrameChecksum(F, 0, 7u + payloadLength);
    F[8 + payloadLength] = static_cast<uint8_t>(sum);
    F[9 + payloadLength] = static_cast<uint8_t>(sum >> 8);
    const uint16_t enc =
        SlipEncodeFrame(F, C.ChanTxBuffer.data(), static_cast<uint16_t>(n), C.ChanTxBuffer.size());
    if (!enc || !C.ChanComm) return false;
    if (!C.ChanComm->WriteBytes(C.ChanTxBuffer.data(), enc)) return false;
    C.ChanReplyDue = 1;
    return true;
}

uint16_t AppendReceivedChunk(ConsoleState& S, int channel, const uint8_t* data, size_t len) {
    ChannelState& C = S.Ch(channel);
    uint8_t* rx = C.ChanRxBuffer.data();
    const size_t cap = C.ChanRxBuffer.size();
    size_t held = C.ChanRxLength;
    if (held + len > cap) {
        // Too much: keep the newest bytes. A chunk larger than the buffer keeps its tail.
        if (len >= cap) {
            data += len - cap;
            len = cap;
            held = 0;
        } else {
            size_t drop = held + len - cap;
            // Prefer to restart at the last 0xC0 of what is kept, so a frame starts cleanly.
            size_t keepFrom = drop;
            for (size_t i = held; i > drop; --i) {
                if (rx[i - 1] == SlipEnd) {
                    keepFrom = i - 1;
                    break;
                }
            }
            std::memmove(rx, rx + keepFrom, held - keepFrom);
            held -= keepFrom;
        }
    }
    std::memcpy(rx + held, data, len);
    C.ChanRxLength = static_cast<uint16_t>(held + len);
    return C.ChanRxLength;
}
