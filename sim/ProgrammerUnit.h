// A simulated programmer unit on the console link: fed the bytes a console
// sends, it answers as a unit does. It keeps an in-memory chip (flash erased
// to 0xFF, option bytes, a 12-byte unique ID, a protection state), takes a
// download (RAM loader, project header, data blocks, reset) and then runs
// standalone, sending progress reports. Faults can be scripted per command.
//
// Requests are parsed by their layout here, on their own; only the frame
// checksum is shared with the console.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Command bytes and chip operations a unit understands.
enum : uint8_t {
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
enum : uint16_t {
    SubErase = 0x03,
    SubBlankCheck = 0x05,
    SubReadOptions = 0x33,
    SubWriteOptions = 0x35,
    SubReadChipId = 0x3C,
    SubReadAddress = 0x79,
};
// Status bytes the unit answers with.
enum : uint8_t {
    UnitOk = 0x00,
    UnitDone = 0x06,
    UnitWriteProtected = 0x10,
    UnitReadProtected = 0x13,
    UnitNotBlank = 0x15,
    UnitNotReadProtected = 0x1E,
    UnitChecksumError = 0x23,
    UnitBadFrame = 0x2A,
};
// Progress-report phases of a standalone run.
enum : uint8_t {
    InfoStart = 0x10,
    InfoBlankCheck = 0x20,
    InfoErase = 0x30,
    InfoProgram = 0x40,
    InfoVerify = 0x70,
    InfoOptionBytes = 0xA0,
    InfoCompleted = 0xF0,
};
constexpr uint8_t PartPass = 0x06; // result byte of a good part

constexpr int FaultIdentify = 0x100; // ScriptFault target: the identify request
constexpr int FaultAnyOp = -1;       // ScriptFault chipOp: any parameter

struct SimWrite {
    std::vector<uint8_t> bytes;
    int delayMs = 0; // pause before this write
    int delayUs = 0; // and this many microseconds more
};

// One request as the unit decoded it.
struct Request {
    bool identify = false;
    uint8_t command = 0;
    uint16_t parameter = 0;
    uint8_t deviceType = 0, family = 0, partIndex = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> frame; // decoded bytes, checksum included
    bool checksumOk = true;     // envelope (length = N + 10) and checksum right
    bool badEscape = false;     // 0xDB followed by a byte other than 0xDC or 0xDD
};

struct UnitConfig {
    std::string model = "Torvek310QDN"; // model text of the identify reply
    uint8_t okStatus = UnitOk;          // status of every successful command
    // Standalone run after a download and the reset frame.
    int standaloneParts = 0;          // parts programmed per run
    std::vector<uint8_t> partResults; // result byte per part (PartPass when missing)
    int reportGapMs = 15;             // pause before each progress report
    int partGapMs = 200;              // pause before the first report of each part
    std::array<uint8_t, 12> uid = {0x55, 0x4E, 0x49, 0x54, 0x31, 0x30,
                                   0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    bool readProtected = false; // protection state of the chip at start
    uint32_t flashBytes = 0;    // chip size at start; requests resize it
    size_t requestLimit = 0;    // requests kept in Requests(), oldest dropped first; 0 = all
};

// The chip in the unit's socket.
struct Chip {
    std::vector<uint8_t> flash; // erased = 0xFF; sized from the ChipParamBlock
    uint32_t flashStart = 0;    // from the ChipParamBlock (bytes 38-41)
    std::array<uint8_t, 128> options{};
    std::array<uint8_t, 12> uid{};
    std::array<uint8_t, 528> otp{};
    bool readProtected = false;

    Chip();
    void Resize(uint32_t bytes); // keeps what fits, new bytes erased
    void Erase();                // flash, option bytes, OTP to 0xFF; protection off
    bool IsBlank() const;
};

// What a download left in the unit.
struct Job {
    std::vector<uint8_t> ramLoader;          // payload of the last RAM-loader frame
    bool headerOk = false;                   // last project header decoded and consistent
    uint8_t keyA = 0, keyB = 0;              // scrambling keys recovered from the header
    std::array<uint8_t, 512> projectBlock{}; // plain ProjectBlock
    bool hasOtp = false;
    std::array<uint8_t, 528> otp{}; // plain OTP bytes of the header
    std::vector<uint8_t> image;     // data blocks by position (0xFF where none came)
    std::vector<uint16_t> blocks;   // parameters of the data blocks, in order
    int resets = 0;                 // reset frames received
    uint16_t FlashKb() const;       // from the ProjectBlock's ChipParamBlock
};

// A scripted fault for a reply. Several faults may apply to one reply; they
// are applied content first (status, model, no unit, short data, checksum),
// then the wire form (escape, doubled 0xC0, garbage, second frame), then the
// timing (delay, split, stray frame ends before, a frame after).
struct Fault {
    enum Kind {
        Status,      // answer with status `status` in place of the reply
        Silence,     // no answer at all
        Delay,       // answer after `delayMs`
        Split,       // answer in `pieces` writes, `delayMs` apart
        BadChecksum, // checksum of the reply wrong
        BadEscape,   // 0xDB 0x41 inside the reply
        Garbage,     // `bytes` before the opening 0xC0
        DoubledEnd,  // 0xC0 0xC0 at the start
        TwoFrames,   // the reply twice in one write
        ShortData,   // `count` data bytes fewer (length field and checksum follow)
        Model,       // identify reply with model text `text`
        NoUnit,      // identify reply with byte 3 zero
        StrayEnds,   // 0xC0 0xC0 in a write of their own, `delayUs` before the reply
        FrameAfter,  // a status reply with `status`, `delayUs` after the reply
        AgainAfter,  // the reply once more, `delayUs` after it
    };
    Kind kind = Status;
    uint8_t status = 0;
    int delayMs = 0;
    int delayUs = 0;
    int pieces = 3;
    size_t count = 1;
    std::string text;
    std::vector<uint8_t> bytes = {0x55, 0xAA, 0x00, 0x3C};

    static Fault WithStatus(uint8_t s);
    static Fault Silent();
    static Fault Delayed(int ms);
    static Fault SplitInto(int pieces, int pauseMs = 20);
    static Fault WrongChecksum();
    static Fault WrongEscape();
    static Fault GarbageFirst(std::vector<uint8_t> bytes = {0x55, 0xAA, 0x00, 0x3C});
    static Fault DoubledStart();
    static Fault Twice();
    static Fault ShortBy(size_t bytes);
    static Fault ModelText(std::string model);
    static Fault NoUnitPresent();
    static Fault StrayEndsBefore(int us);
    static Fault FrameAfterReply(uint8_t status, int us);
    static Fault ReplyAgainAfter(int us);
};

class ProgrammerUnit {
  public:
    explicit ProgrammerUnit(UnitConfig cfg = {});

    // Bytes the console sent, in any chunking. 0xFF trailers and bytes before
    // a 0xC0 are skipped. Returns the writes the unit makes in answer, in
    // order (empty = silence).
    std::vector<SimWrite> Feed(const uint8_t* data, size_t len);
    std::vector<SimWrite> Feed(const std::vector<uint8_t>& data) {
        return Feed(data.data(), data.size());
    }

    const std::vector<Request>& Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }

    Chip& GetChip() { return chip_; }
    Job& GetJob() { return job_; }
    UnitConfig& Config() { return cfg_; }

    // The next `times` requests with this command byte (or FaultIdentify)
    // get the fault; times < 0: every one. For CmdChipOp, chipOp narrows the
    // match to one ChipOpCode. The first `skip` matching requests go without it.
    void ScriptFault(int command, Fault fault, int times = 1, int chipOp = FaultAnyOp,
                     int skip = 0);
    void ClearFaults() { faults_.clear(); }

    // Standalone run: parts and their result bytes (PartPass when missing).
    void SetStandalone(int parts, std::vector<uint8_t> results = {});

  private:
    struct Reply {
        std::vector<uint8_t> frame; // decoded reply, checksum included
        bool silent = false;
        bool identify = false;
        size_t dataLength = 0; // data bytes at 8.. (0 for status replies)
    };
    struct ScriptedFault {
        int command;
        int chipOp;
        Fault fault;
        int remaining;
        int skip;
    };

    void HandleFrame(std::vector<SimWrite>& out);
    Reply Answer(Request& r);
    Reply AnswerChipOp(const Request& r);
    Reply AnswerProjectHeader(const Request& r);
    void TakeParamBlock(const Request& r);
    std::vector<SimWrite> Deliver(Reply reply, const Request& r);
    std::vector<SimWrite> StandaloneRun();

    UnitConfig cfg_;
    Chip chip_;
    Job job_;
    std::vector<Request> requests_;
    std::vector<ScriptedFault> faults_;
    // receive state
    bool inFrame_ = false;
    bool escape_ = false;
    bool badEscape_ = false;
    std::vector<uint8_t> rx_;
};

// Helpers for tests and tools.
// SLIP-encodes a frame as the unit does (no trailer).
std::vector<uint8_t> EncodeUnitFrame(const std::vector<uint8_t>& frame);
// Status or data reply frame with the given header and payload, checksum appended.
std::vector<uint8_t> BuildReplyFrame(const uint8_t header[6], const std::vector<uint8_t>& payload);
// Decodes every 0xC0 ... 0xC0 frame in a byte stream (doubled 0xC0 and empty
// frames skipped, a bad escape drops its frame); for reading the unit's writes.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::vector<uint8_t>& stream);
// All bytes of a list of writes, in order.
std::vector<uint8_t> Concat(const std::vector<SimWrite>& writes);

} // namespace sim
