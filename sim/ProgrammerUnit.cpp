/*
 * Simulates a programmer unit on the far end of a serial link. Feed removes the End/Esc byte
 * framing, HandleFrame turns each frame into a logged Request, and Answer and its helpers act on
 * the simulated chip and the current job. Deliver then applies scripted faults and turns the reply
 * into timed writes. The chip (flash, options, OTP, identity, protection) and the job (RAM loader,
 * decrypted project header, image, reset count) persist across requests. A job starts with a RAM
 * loader and needs an accepted project header before download blocks; a valid reset then triggers
 * StandaloneRun when parts are configured.
 */
#include "sim/ProgrammerUnit.h"

#include <algorithm>
#include <cstring>

#include "link/TorvekComS.h"
#include "target/HeaderKeys.h"

namespace sim {

namespace {

// Framing bytes: End opens and closes a frame, and inside a frame Esc followed by EscEnd or EscEsc
// stands for a literal End or Esc.
constexpr uint8_t End = 0xC0;
constexpr uint8_t Esc = 0xDB;
constexpr uint8_t EscEnd = 0xDC;
constexpr uint8_t EscEsc = 0xDD;
// Feed stores at most MaxRequest + 1 bytes of a frame, and HandleFrame refuses envelopes above
// MaxRequest, so a longer request gets UnitChecksumError.
constexpr size_t MaxRequest = 16384;             // longer requests are answered as bad
constexpr uint32_t MaxFlash = 16u * 1024 * 1024; // largest chip the unit takes
// Chip commands start their payload with a parameter block of this size. Program and read move
// BlockBytes at a time, placed at 1024 times the block number.
constexpr size_t ParamBlock = 64;
constexpr size_t BlockBytes = 4096;
// The identify reply carries the model text in 51 bytes from offset 22, so it is 73 bytes long
// before its checksum.
constexpr int ModelOffset = 22;
constexpr int ModelWindow = 51;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Covers every byte so far, given as last index size - 1, the same form HandleFrame uses with size
// - 3 before a stored checksum. The checksum is appended low byte first.
void AppendChecksum(std::vector<uint8_t>& f) {
    uint16_t c = FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size() - 1));
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    f.push_back(static_cast<uint8_t>(c >> 8));
}

// Header of a reply: the request's first six bytes (zeros where it had none).
std::array<uint8_t, 6> EchoHeader(const Request& r) {
    std::array<uint8_t, 6> h{};
    for (size_t i = 0; i < h.size() && i < r.frame.size(); ++i)
        h[i] = r.frame[i];
    return h;
}

std::vector<uint8_t> IdentifyFrame(const std::string& model, bool present) {
    // The three identify bytes come first, then the presence flag at 3, the version text from 8
    // and the model, cut to 51 bytes, from 22; all other bytes stay zero.
    std::vector<uint8_t> f(ModelOffset + ModelWindow, 0);
    f[0] = 0xA3;
    f[1] = 0xA5;
    f[2] = 0x35;
    f[3] = present ? 0x01 : 0x00;
    f[4] = 0x00;
    static const char version[] = "FW1.00";
    std::memcpy(&f[8], version, sizeof version - 1);
    size_t n = std::min<size_t>(model.size(), ModelWindow);
    std::memcpy(&f[ModelOffset], model.data(), n);
    AppendChecksum(f);
    return f;
}

std::vector<uint8_t> InfoFrame(uint8_t phase, uint8_t result, uint16_t progress, uint16_t max) {
    // Eight bytes: tag 0xE5, phase, result, progress and maximum as little-endian values, and a
    // balance byte; there is no length field as in reply frames.
    std::vector<uint8_t> f = {0xE5,
                              phase,
                              result,
                              static_cast<uint8_t>(progress & 0xFF),
                              static_cast<uint8_t>(progress >> 8),
                              static_cast<uint8_t>(max & 0xFF),
                              static_cast<uint8_t>(max >> 8),
                              0};
    uint8_t sum = 0;
    for (int i = 0; i < 7; ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    // The balance byte makes the eight bytes sum to zero modulo 256: a sum of 0x30 over the first
    // seven gives 0xD0.
    f[7] = static_cast<uint8_t>(0u - sum);
    AppendChecksum(f);
    return f;
}

} // namespace

// ---- helpers ---------------------------------------------------------------

std::vector<uint8_t> EncodeUnitFrame(const std::vector<uint8_t>& frame) {
    // Escapes every End and Esc inside the frame and wraps it in End bytes, so {0x01, 0xC0}
    // becomes C0 01 DB DC C0.
    std::vector<uint8_t> out;
    out.reserve(frame.size() + 8);
    out.push_back(End);
    for (uint8_t b : frame) {
        if (b == End) {
            out.push_back(Esc);
            out.push_back(EscEnd);
        } else if (b == Esc) {
            out.push_back(Esc);
            out.push_back(EscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(End);
    return out;
}

std::vector<uint8_t> BuildReplyFrame(const uint8_t header[6], const std::vector<uint8_t>& payload) {
    // Reply layout: the six echoed bytes, the payload length as 16-bit little-endian, the payload
    // and the checksum. The frame is therefore ten bytes longer than its payload, the envelope
    // HandleFrame asks of requests.
    std::vector<uint8_t> f(header, header + 6);
    f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    f.push_back(static_cast<uint8_t>((payload.size() >> 8) & 0xFF));
    f.insert(f.end(), payload.begin(), payload.end());
    AppendChecksum(f);
    return f;
}

std::vector<std::vector<uint8_t>> DecodeFrames(const std::vector<uint8_t>& stream) {
    // Mirrors Feed on a finished stream. Bytes outside frames are ignored, a frame with a bad
    // escape is dropped whole, and a frame still open at the end is not returned.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> cur;
    bool in = false, esc = false, bad = false;
    for (uint8_t b : stream) {
        if (!in) {
            if (b == End) in = true, cur.clear(), esc = bad = false;
            continue;
        }
        if (b == End) {
            // An End right after an opening End keeps the frame open, so C0 C0 01 C0 yields one
            // frame {0x01}; after a closing End, the next End opens a new frame.
            if (cur.empty() && !bad) continue;
            if (!bad) frames.push_back(cur);
            in = false;
            continue;
        }
        if (esc) {
            esc = false;
            if (b == EscEnd)
                cur.push_back(End);
            else if (b == EscEsc)
                cur.push_back(Esc);
            else
                bad = true;
        } else if (b == Esc) {
            esc = true;
        } else {
            cur.push_back(b);
        }
    }
    return frames;
}

std::vector<uint8_t> Concat(const std::vector<SimWrite>& writes) {
    // Joins the bytes of all writes in order and ignores their delays.
    std::vector<uint8_t> all;
    for (const auto& w : writes)
        all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
}

// ---- chip and job ----------------------------------------------------------

Chip::Chip() {
    // A new chip has erased option and OTP bytes and no flash until it is sized.
    options.fill(0xFF);
    otp.fill(0xFF);
}

void Chip::Resize(uint32_t bytes) {
    // The size is capped at MaxFlash. Growing adds 0xFF bytes, and shrinking drops the tail.
    flash.resize(std::min(bytes, MaxFlash), 0xFF);
}

void Chip::Erase() {
    // Of the chip operations here, only erasing lifts read protection.
    std::fill(flash.begin(), flash.end(), 0xFF);
    options.fill(0xFF);
    otp.fill(0xFF);
    readProtected = false;
}

bool Chip::IsBlank() const {
    // A chip with no flash counts as blank.
    return std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; });
}

uint16_t Job::FlashKb() const {
    // The decrypted project block begins with the four-byte tag, so this is the 16-bit value at
    // offset 20 after it, which StandaloneRun takes as its progress maximum.
    return Le16(&projectBlock[4 + 20]);
}

// ---- faults ----------------------------------------------------------------

Fault Fault::WithStatus(uint8_t s) {
    // Each factory sets one kind and only the fields Deliver reads for that kind. delayMs is the
    // added wait for Delay and the pause between pieces for Split, while delayUs serves StrayEnds,
    // FrameAfter and AgainAfter.
    Fault f;
    f.kind = Status;
    f.status = s;
    return f;
}
Fault Fault::Silent() {
    Fault f;
    f.kind = Silence;
    return f;
}
Fault Fault::Delayed(int ms) {
    Fault f;
    f.kind = Delay;
    f.delayMs = ms;
    return f;
}
Fault Fault::SplitInto(int pieces, int pauseMs) {
    Fault f;
    f.kind = Split;
    f.pieces = pieces;
    f.delayMs = pauseMs;
    return f;
}
Fault Fault::WrongChecksum() {
    Fault f;
    f.kind = BadChecksum;
    return f;
}
Fault Fault::WrongEscape() {
    Fault f;
    f.kind = BadEscape;
    return f;
}
Fault Fault::GarbageFirst(std::vector<uint8_t> bytes) {
    Fault f;
    f.kind = Garbage;
    f.bytes = std::move(bytes);
    return f;
}
Fault Fault::DoubledStart() {
    Fault f;
    f.kind = DoubledEnd;
    return f;
}
Fault Fault::Twice() {
    Fault f;
    f.kind = TwoFrames;
    return f;
}
Fault Fault::ShortBy(size_t bytes) {
    Fault f;
    f.kind = ShortData;
    f.count = bytes;
    return f;
}
Fault Fault::ModelText(std::string model) {
    Fault f;
    f.kind = Model;
    f.text = std::move(model);
    return f;
}
Fault Fault::StrayEndsBefore(int us) {
    Fault f;
    f.kind = StrayEnds;
    f.delayUs = us;
    return f;
}
Fault Fault::FrameAfterReply(uint8_t status, int us) {
    Fault f;
    f.kind = FrameAfter;
    f.status = status;
    f.delayUs = us;
    return f;
}
Fault Fault::ReplyAgainAfter(int us) {
    Fault f;
    f.kind = AgainAfter;
    f.delayUs = us;
    return f;
}
Fault Fault::NoUnitPresent() {
    Fault f;
    f.kind = NoUnit;
    return f;
}

// ---- the unit --------------------------------------------------------------

ProgrammerUnit::ProgrammerUnit(UnitConfig cfg) : cfg_(std::move(cfg)) {
    // With flashBytes zero, the flash stays empty until a parameter block gives a size.
    chip_.uid = cfg_.uid;
    chip_.readProtected = cfg_.readProtected;
    if (cfg_.flashBytes) chip_.Resize(cfg_.flashBytes);
}

void ProgrammerUnit::ScriptFault(int command, Fault fault, int times, int chipOp, int skip) {
    // A times of zero adds nothing. A negative times is never counted down and so fires on every
    // matching request. skip counts the matching requests that pass before the first firing.
    if (times == 0) return;
    faults_.push_back({command, chipOp, std::move(fault), times, skip});
}

void ProgrammerUnit::SetStandalone(int parts, std::vector<uint8_t> results) {
    // Takes effect at the next valid reset after an accepted header.
    cfg_.standaloneParts = parts;
    cfg_.partResults = std::move(results);
}

std::vector<SimWrite> ProgrammerUnit::Feed(const uint8_t* data, size_t len) {
    // The framing state lives in members, so a request split over several calls is assembled
    // across them. Replies to the frames that end in this call come back in order.
    std::vector<SimWrite> out;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        if (!inFrame_) {
            if (b == End) {
                inFrame_ = true;
                escape_ = badEscape_ = false;
                rx_.clear();
            }
            continue; // trailers and anything before a 0xC0
        }
        if (b == End) {
            if (rx_.empty() && !badEscape_ && !escape_) continue; // doubled 0xC0
            HandleFrame(out);
            inFrame_ = false;
            continue;
        }
        if (escape_) {
            escape_ = false;
            if (b == EscEnd)
                b = End;
            else if (b == EscEsc)
                b = Esc;
            else {
                // The byte is dropped but the frame is kept. It is still answered at its End, with
                // UnitChecksumError, because it cannot pass the envelope check.
                badEscape_ = true;
                continue;
            }
        } else if (b == Esc) {
            escape_ = true;
            continue;
        }
        if (rx_.size() <= MaxRequest) rx_.push_back(b); // an overlong frame fails its checksum
    }
    return out;
}

void ProgrammerUnit::HandleFrame(std::vector<SimWrite>& out) {
    Request r;
    r.frame = rx_;
    r.badEscape = badEscape_;
    const auto& f = r.frame;
    // An identify request is exactly these three bytes, with no length or checksum. Every other
    // frame is parsed as far as its bytes reach, for the log.
    if (!r.badEscape && f.size() == 3 && f[0] == 0xA3 && f[1] == 0xA5 && f[2] == 0x35) {
        r.identify = true;
    } else {
        if (f.size() >= 1) r.command = f[0];
        if (f.size() >= 3) r.parameter = Le16(&f[1]);
        if (f.size() >= 6) r.deviceType = f[3], r.family = f[4], r.partIndex = f[5];
        size_t n = f.size() >= 8 ? Le16(&f[6]) : 0;
        // The length field n must match the size, so a 64-byte payload needs a 74-byte frame. The
        // last two bytes hold the checksum of bytes 0 to size - 3.
        bool envelope =
            !r.badEscape && f.size() >= 10 && f.size() <= MaxRequest && f.size() == n + 10;
        r.checksumOk =
            envelope && Le16(&f[f.size() - 2]) ==
                            FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size() - 3));
        // The payload is kept even from a broken frame, so the log shows what arrived.
        if (f.size() > 10) r.payload.assign(f.begin() + 8, f.end() - 2);
        if (envelope) r.payload.resize(n);
    }
    // With a limit, the oldest entries go so that the log holds at most the limit after the push:
    // a limit of 3 with 3 entries held drops one. A limit of zero keeps everything.
    if (cfg_.requestLimit && requests_.size() >= cfg_.requestLimit)
        requests_.erase(requests_.begin(),
                        requests_.begin() +
                            static_cast<std::ptrdiff_t>(requests_.size() - cfg_.requestLimit + 1));
    requests_.push_back(std::move(r));
    const Request& req = requests_.back();
    // Answer raises the count only for a valid reset, so the standalone reports follow that
    // reset's reply within the same Feed call.
    int resetsBefore = job_.resets;
    Reply reply = Answer(requests_.back());
    auto writes = Deliver(std::move(reply), req);
    out.insert(out.end(), writes.begin(), writes.end());
    if (job_.resets != resetsBefore && job_.headerOk && cfg_.standaloneParts > 0) {
        auto run = StandaloneRun();
        out.insert(out.end(), run.begin(), run.end());
    }
}

ProgrammerUnit::Reply ProgrammerUnit::Answer(Request& r) {
    auto header = EchoHeader(r);
    // A status reply carries a one-byte payload; a data reply also records its length.
    auto status = [&](uint8_t s) {
        Reply rep;
        rep.frame = BuildReplyFrame(header.data(), {s});
        return rep;
    };
    auto data = [&](std::vector<uint8_t> bytes) {
        Reply rep;
        rep.dataLength = bytes.size();
        rep.frame = BuildReplyFrame(header.data(), bytes);
        return rep;
    };
    auto silent = [] {
        Reply rep;
        rep.silent = true;
        return rep;
    };

    // Identify needs no checksum; Deliver can still alter its model reply.
    if (r.identify) {
        Reply rep;
        rep.identify = true;
        rep.frame = IdentifyFrame(cfg_.model, true);
        return rep;
    }
    if (!r.checksumOk) return status(UnitChecksumError);

    const size_t n = r.payload.size();
    // The low 15 bits are the KB block number for programming. The top bit is ignored there and
    // refused for downloads.
    const uint16_t kb = static_cast<uint16_t>(r.parameter & 0x7FFF);
    switch (r.command) {
    case CmdChipOp:
        return AnswerChipOp(r);
    case CmdProgramBlock: {
        // The payload is the parameter block plus one 4096-byte block, 4160 bytes. Bytes 3 to 5 of
        // the parameter block must repeat the device type, family and part index of the header.
        if (n != ParamBlock + BlockBytes) return status(UnitBadFrame);
        TakeParamBlock(r);
        if (r.deviceType != r.payload[3] || r.family != r.payload[4] || r.partIndex != r.payload[5])
            return status(UnitBadFrame);
        size_t at = static_cast<size_t>(kb) * 1024;
        // A block must start inside the flash but may run past its end, where the extra bytes are
        // dropped; block 3, for example, starts at 3072.
        if (at >= chip_.flash.size()) return status(UnitBadFrame);
        if (chip_.readProtected) return status(UnitWriteProtected);
        for (size_t i = 0; i < BlockBytes && at + i < chip_.flash.size(); ++i)
            chip_.flash[at + i] &= r.payload[ParamBlock + i]; // programming clears bits only
        return status(cfg_.okStatus);
    }
    case CmdReadBlock: {
        if (n != ParamBlock) return status(UnitBadFrame);
        TakeParamBlock(r);
        if (chip_.readProtected) return status(UnitReadProtected);
        std::vector<uint8_t> block(BlockBytes, 0xFF);
        // Reads use the whole parameter as the block number, and bytes beyond the flash come back
        // as 0xFF.
        size_t at = static_cast<size_t>(r.parameter) * 1024;
        for (size_t i = 0; i < BlockBytes && at + i < chip_.flash.size(); ++i)
            block[i] = chip_.flash[at + i];
        return data(std::move(block));
    }
    case CmdReadBlockNext: // OTP read: the OTP bytes as data
        if (n != ParamBlock) return status(UnitBadFrame);
        // Here the parameter block is checked only for length and does not resize the chip.
        return data(std::vector<uint8_t>(chip_.otp.begin(), chip_.otp.end()));
    case CmdWriteOtp:
        if (n != ParamBlock + chip_.otp.size()) return status(UnitBadFrame);
        // The bytes after the parameter block must be exactly as many as the OTP area holds, and
        // they replace it.
        std::copy(r.payload.begin() + ParamBlock, r.payload.end(), chip_.otp.begin());
        return status(cfg_.okStatus);
    case CmdRamLoader:
        if (n != BlockBytes) return status(UnitBadFrame);
        // A RAM loader starts a new job: header acceptance, image, block list and reset count all
        // start over.
        job_ = Job{};
        job_.resets = 0;
        job_.ramLoader = r.payload;
        return status(cfg_.okStatus);
    case CmdProjectHeader:
        return AnswerProjectHeader(r);
    case CmdDownloadBlock: {
        if (n != BlockBytes || (r.parameter & 0x8000) || !job_.headerOk)
            return status(UnitBadFrame);
        size_t at = static_cast<size_t>(r.parameter) * 1024;
        // The image grows with 0xFF to hold the block: parameter 2 writes bytes 2048 to 6143, so
        // blocks at 1 KB steps overlap and the later one wins. The list keeps the arrival order,
        // repeats included.
        if (job_.image.size() < at + BlockBytes) job_.image.resize(at + BlockBytes, 0xFF);
        std::copy(r.payload.begin(), r.payload.end(), job_.image.begin() + at);
        job_.blocks.push_back(r.parameter);
        return status(cfg_.okStatus);
    }
    case CmdReset: {
        static const uint8_t fixed[] = {0x8A, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0x00, 0x00, 0x00};
        // The whole frame must match: this header, length 2 and two zero payload bytes, then the
        // checksum checked above, 12 bytes in all.
        if (r.frame.size() != 12 || std::memcmp(r.frame.data(), fixed, sizeof fixed) != 0)
            return status(UnitBadFrame);
        ++job_.resets;
        // A reset gets no reply of its own; HandleFrame sees the raised count.
        return silent();
    }
    default:
        return status(UnitBadFrame);
    }
}

void ProgrammerUnit::TakeParamBlock(const Request& r) {
    // Bytes 16 to 19 give the chip size, applied when it is between 1 and MaxFlash and differs
    // from the current size. Bytes 38 to 41 give the address of flash byte 0 for address reads.
    // Callers first check that a full block is present.
    const uint8_t* p = r.payload.data();
    uint32_t size = Le32(p + 16);
    if (size > 0 && size <= MaxFlash && size != chip_.flash.size()) chip_.Resize(size);
    chip_.flashStart = Le32(p + 38);
}

ProgrammerUnit::Reply ProgrammerUnit::AnswerChipOp(const Request& r) {
    auto header = EchoHeader(r);
    auto status = [&](uint8_t s) {
        Reply rep;
        rep.frame = BuildReplyFrame(header.data(), {s});
        return rep;
    };
    auto data = [&](std::vector<uint8_t> bytes) {
        Reply rep;
        rep.dataLength = bytes.size();
        rep.frame = BuildReplyFrame(header.data(), bytes);
        return rep;
    };
    const size_t n = r.payload.size();
    // Only write options carries 128 option bytes after the parameter block.
    const size_t want = r.parameter == SubWriteOptions ? ParamBlock + 128 : ParamBlock;
    if (n != want) return status(UnitBadFrame);
    if (r.deviceType != r.payload[3] || r.family != r.payload[4] || r.partIndex != r.payload[5])
        return status(UnitBadFrame);
    TakeParamBlock(r);
    const uint8_t* p = r.payload.data();
    switch (r.parameter) {
    case SubBlankCheck:
        if (chip_.readProtected) return status(UnitReadProtected);
        return status(chip_.IsBlank() ? cfg_.okStatus : uint8_t{UnitNotBlank});
    case SubErase:
        chip_.Erase();
        return status(cfg_.okStatus);
    case SubWriteOptions: {
        std::copy(r.payload.begin() + ParamBlock, r.payload.end(), chip_.options.begin());
        // Bit 0x10 of byte 33, or any of the low seven bits of byte 61, sets read protection; 0x80
        // alone at 61 leaves it off.
        const uint8_t optionsB = p[33], protectFlags = p[61];
        if ((optionsB & 0x10) || (protectFlags & 0x7F)) chip_.readProtected = true;
        return status(cfg_.okStatus);
    }
    case SubReadOptions:
        // Only the status comes back; the options are not sent.
        return status(cfg_.okStatus);
    case SubReadChipId:
        return data(std::vector<uint8_t>(chip_.uid.begin(), chip_.uid.end()));
    case SubReadAddress: {
        // The start address is at 48 and the length, 1 to 4096, at 52. Addresses outside the flash
        // read 0xFF, and 64-bit sums keep address + i from wrapping: with flashStart 0x08000000,
        // address 0x07FFFFFE and length 4 give two 0xFF bytes, then flash bytes 0 and 1.
        uint32_t address = Le32(p + 48);
        uint16_t length = Le16(p + 52);
        if (length == 0 || length > BlockBytes) return status(UnitBadFrame);
        if (chip_.readProtected) return status(UnitReadProtected);
        std::vector<uint8_t> bytes(length, 0xFF);
        for (uint32_t i = 0; i < length; ++i) {
            uint64_t a = static_cast<uint64_t>(address) + i;
            if (a >= chip_.flashStart && a - chip_.flashStart < chip_.flash.size())
                bytes[i] = chip_.flash[a - chip_.flashStart];
        }
        return data(std::move(bytes));
    }
    default:
        return status(UnitBadFrame);
    }
}

ProgrammerUnit::Reply ProgrammerUnit::AnswerProjectHeader(const Request& r) {
    auto header = EchoHeader(r);
    auto status = [&](uint8_t s) {
        Reply rep;
        rep.frame = BuildReplyFrame(header.data(), {s});
        return rep;
    };
    const auto& p = r.payload;
    // The payload is two 512-byte copies of the header, optionally followed by OTP bytes from
    // offset 1024.
    if (p.size() != 1024 && p.size() != 1552) return status(UnitBadFrame);
    // It is cleared first, so a rejected header also stops further download blocks.
    job_.headerOk = false;
    // Both copies are scrambled the same way, so they must be equal as sent.
    if (!std::equal(p.begin(), p.begin() + 512, p.begin() + 512)) return status(UnitChecksumError);
    // The keys follow from the tag "QKTR" at the start of the block.
    uint8_t keyA = p[0] ^ 'Q', keyB = p[1] ^ 'K';
    // Both keys need their top bit set and must match the parameter: keyA is the low parameter
    // byte XOR HeaderKeyA with 0x80 set, and keyB is the high byte XOR HeaderKeyB with 0x80 set.
    if ((p[2] ^ keyA) != 'T' || (p[3] ^ keyB) != 'R' || !(keyA & 0x80) || !(keyB & 0x80))
        return status(UnitChecksumError);
    // ... and must be those the unit shares with the console.
    if (keyA != (((r.parameter & 0xFF) ^ HeaderKeyA) | 0x80) ||
        keyB != (((r.parameter >> 8) ^ HeaderKeyB) | 0x80))
        return status(UnitChecksumError);
    std::array<uint8_t, 512> plain{};
    // Even bytes are unscrambled with keyA and odd bytes with keyB.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = p[i] ^ ((i % 2 == 0) ? keyA : keyB);
    uint16_t sum = 0;
    for (size_t i = 0; i < 510; ++i)
        sum = static_cast<uint16_t>(sum + plain[i]);
    // The plain block ends in two little-endian sums: at 508 the frame checksum of bytes 0 to 507,
    // and at 510 the 16-bit byte sum of bytes 0 to 509.
    if (Le16(&plain[508]) != FrameChecksum(plain.data(), 0, 507) || Le16(&plain[510]) != sum)
        return status(UnitChecksumError);
    job_.headerOk = true;
    job_.keyA = keyA;
    job_.keyB = keyB;
    job_.projectBlock = plain;
    job_.hasOtp = p.size() == 1552;
    job_.otp.fill(0xFF);
    // OTP bytes use the same alternating keys; without them, the OTP of the job stays all 0xFF.
    if (job_.hasOtp)
        for (size_t j = 0; j < job_.otp.size(); ++j)
            job_.otp[j] = p[1024 + j] ^ ((j % 2 == 0) ? keyA : keyB);
    // A new header starts a new image, so earlier download blocks are discarded.
    job_.image.clear();
    job_.blocks.clear();
    return status(cfg_.okStatus);
}

std::vector<SimWrite> ProgrammerUnit::Deliver(Reply reply, const Request& r) {
    std::vector<Fault> active;
    // Entries match the command, or FaultIdentify for identify requests, and, unless chipOp is
    // FaultAnyOp, also the parameter, so identify requests meet only FaultAnyOp entries.
    const int key = r.identify ? FaultIdentify : r.command;
    for (auto& s : faults_) {
        if (s.remaining == 0 || s.command != key) continue;
        if (s.chipOp != FaultAnyOp && (r.identify || s.chipOp != r.parameter)) continue;
        // skip is spent before remaining. Several entries may fire on one request, and has returns
        // the first active fault of each kind in script order.
        if (s.skip > 0) {
            --s.skip;
            continue;
        }
        active.push_back(s.fault);
        if (s.remaining > 0) --s.remaining;
    }
    std::erase_if(faults_, [](const ScriptedFault& s) { return s.remaining == 0; });
    auto has = [&](Fault::Kind k) -> const Fault* {
        for (const auto& f : active)
            if (f.kind == k) return &f;
        return nullptr;
    };

    // Content.
    if (const Fault* f = has(Fault::Status)) {
        auto header = EchoHeader(r);
        // A status fault replaces the whole reply, so even a reset or identify request gets a
        // plain status frame.
        reply = Reply{};
        reply.frame = BuildReplyFrame(header.data(), {f->status});
    }
    // Nothing is sent, so every fault below is lost.
    if (has(Fault::Silence) || reply.silent) return {};
    if (reply.identify) {
        if (const Fault* f = has(Fault::Model)) reply.frame = IdentifyFrame(f->text, true);
        if (has(Fault::NoUnit)) {
            // Bytes 3 and 4 are zeroed, and the old checksum is replaced.
            reply.frame[3] = reply.frame[4] = 0;
            reply.frame.resize(reply.frame.size() - 2);
            AppendChecksum(reply.frame);
        }
    }
    if (const Fault* f = has(Fault::ShortData)) {
        auto& fr = reply.frame;
        // An identify reply loses bytes from its end, checksum first, and nothing is rebuilt.
        if (reply.identify) {
            fr.resize(fr.size() - std::min(f->count, fr.size()));
        } else {
            // Other replies lose the tail of their payload, and the length and checksum are
            // rewritten so that the frame stays valid: ShortBy(96) on a 4096-byte read leaves 4000
            // bytes with length 0x0FA0.
            size_t n = fr.size() - 10;
            size_t cut = std::min(f->count, n);
            fr.erase(fr.begin() + 8 + (n - cut), fr.end()); // data and checksum
            fr[6] = static_cast<uint8_t>((n - cut) & 0xFF);
            fr[7] = static_cast<uint8_t>(((n - cut) >> 8) & 0xFF);
            AppendChecksum(fr);
        }
    }
    // Flipping bits of the last byte spoils the checksum without touching the framing.
    if (has(Fault::BadChecksum) && !reply.frame.empty()) reply.frame.back() ^= 0x5A;

    // Wire form.
    const std::vector<uint8_t> plain = EncodeUnitFrame(reply.frame);
    std::vector<uint8_t> wire = plain;
    if (has(Fault::BadEscape)) {
        // Esc 0x41, which Feed and DecodeFrames treat as a bad escape, goes after the opening End
        // and three frame bytes.
        size_t at = std::min<size_t>(4, wire.size() - 1);
        wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(at), {Esc, 0x41});
    }
    if (has(Fault::DoubledEnd)) wire.insert(wire.begin(), End);
    // This is inserted after the doubled End, so the garbage comes first on the wire.
    if (const Fault* f = has(Fault::Garbage))
        wire.insert(wire.begin(), f->bytes.begin(), f->bytes.end());
    // The repeat is the encoded reply without the wire-form additions above.
    if (has(Fault::TwoFrames)) wire.insert(wire.end(), plain.begin(), plain.end());

    // Timing.
    std::vector<SimWrite> writes;
    const Fault* split = has(Fault::Split);
    // Pieces are as equal as possible, with the earlier ones a byte longer: 11 bytes in 3 pieces
    // are 4, 4 and 3. There are never more pieces than bytes, and each piece after the first waits
    // the split pause.
    size_t pieces = split ? static_cast<size_t>(std::max(1, split->pieces)) : 1;
    pieces = std::min(pieces, wire.size());
    size_t at = 0;
    for (size_t k = 0; k < pieces; ++k) {
        size_t len = wire.size() / pieces + (k < wire.size() % pieces ? 1 : 0);
        SimWrite w;
        w.bytes.assign(wire.begin() + static_cast<std::ptrdiff_t>(at),
                       wire.begin() + static_cast<std::ptrdiff_t>(at + len));
        w.delayMs = k == 0 ? 0 : split->delayMs;
        writes.push_back(std::move(w));
        at += len;
    }
    if (const Fault* f = has(Fault::Delay)) writes.front().delayMs += f->delayMs;
    if (const Fault* f = has(Fault::StrayEnds)) {
        // Two stray End bytes go first and take over the first write's millisecond wait; the reply
        // then follows after delayUs.
        SimWrite ends;
        ends.bytes = {End, End};
        ends.delayMs = writes.front().delayMs;
        writes.front().delayMs = 0;
        writes.front().delayUs += f->delayUs;
        writes.insert(writes.begin(), std::move(ends));
    }
    if (const Fault* f = has(Fault::FrameAfter)) {
        auto header = EchoHeader(r);
        SimWrite after;
        // A second status frame, built from the echoed header, follows the reply after delayUs.
        after.bytes = EncodeUnitFrame(BuildReplyFrame(header.data(), {f->status}));
        after.delayUs = f->delayUs;
        writes.push_back(std::move(after));
    }
    if (const Fault* f = has(Fault::AgainAfter)) {
        SimWrite again;
        // The repeat is the whole faulted wire form in one write, even when the reply was split.
        again.bytes = wire;
        again.delayUs = f->delayUs;
        writes.push_back(std::move(again));
    }
    return writes;
}

std::vector<SimWrite> ProgrammerUnit::StandaloneRun() {
    std::vector<SimWrite> out;
    // A project block with no flash size counts as 64 KB.
    uint16_t kb = job_.FlashKb();
    if (kb == 0) kb = 64;
    // Bit 0x10 of byte 33 after the tag adds an option-bytes report to each part.
    const bool protect = (job_.projectBlock[4 + 33] & 0x10) != 0;
    auto report = [&](int delay, std::vector<uint8_t> frame) {
        out.push_back({EncodeUnitFrame(frame), delay});
    };
    for (int part = 0; part < cfg_.standaloneParts; ++part) {
        // Parts past the end of partResults pass.
        uint8_t result = static_cast<size_t>(part) < cfg_.partResults.size()
                             ? cfg_.partResults[static_cast<size_t>(part)]
                             : PartPass;
        // The first report of each part is given partGapMs, and every later one reportGapMs.
        report(cfg_.partGapMs, InfoFrame(InfoStart, 0, 0, 0));
        report(cfg_.reportGapMs, InfoFrame(InfoBlankCheck, 0, 0, 0));
        report(cfg_.reportGapMs, InfoFrame(InfoErase, 0, 0, 0));
        // Progress runs in steps of 4 from 0 while it stays within kb: kb 8 gives 0, 4 and 8, and
        // kb 10 stops at 8.
        for (uint32_t done = 0; done <= kb; done += 4)
            report(cfg_.reportGapMs, InfoFrame(InfoProgram, 0, static_cast<uint16_t>(done), kb));
        report(cfg_.reportGapMs, InfoFrame(InfoVerify, 0, 0, 0));
        if (protect) report(cfg_.reportGapMs, InfoFrame(InfoOptionBytes, 0, 0, 0));
        report(cfg_.reportGapMs, InfoFrame(InfoCompleted, result, 0, 0));
    }
    return out;
}

} // namespace sim
