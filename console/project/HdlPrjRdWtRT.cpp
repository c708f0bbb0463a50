/*
 * Writes and reads the console's project file and turns its CFG section into the console's
 * settings. WriteProjectFile builds the whole file in a PrjOutput, which keeps a running byte sum.
 * ReadProjectFile walks the file back with a PrjInput that sums the same bytes, so the stored sum
 * covers everything from the signature through the EEP data. Both sides share ProjectHeaderFields
 * for the header layout and mirror each other's keyed-section routines for MFM and EEP, so a
 * change to the order on one side must be made on the other. DecodeProjectConfig,
 * ApplyProjectImages, ProjectProtectionOf and ProjectSettingsOf work from the ProjectConfig that a
 * successful read takes over.
 */
#include "project/HdlPrjRdWtRT.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "link/BlockLayout.h"
#include "link/Comm2GDx.h"
#include "objfile/TorvekRHB.h"
#include "project/ProjectMasks.h"
#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "target/SettingsCollector.h"
#include "text/text.h"

namespace {

// The largest file a console can write: header, CFG, the whole 4 MiB image
// with its key bytes, the largest EEP section, the sum and the closing bytes.
constexpr size_t PrjMaxFileSize = 3435 + PrjMaxFlashBytes + PrjMaxFlashBytes / 1024 + 5 + 1 +
                                  PrjEepStagingSize + PrjEepStagingSize / 1024 + 4 +
                                  PrjTailRandomCount;

// Shared by every failure after the signature check, so the message does not tell truncation, a
// bad tag, a bad sum or a bad size apart; only the status does.
const char* const MsgCorrupted = "Project File Data Has Been Corrupted!";

// Little-endian reads of the CFG section's fields, low byte first: bytes 0x34 0x12 give 0x1234.
// The caller must have 2 or 4 bytes at p.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The file being written, one byte at a time, with its running sum.
class PrjOutput {
  public:
    PrjOutput() { bytes_.reserve(1 << 16); }
    // Every byte of the file except the stored sum and the random tail goes through here. sum_
    // therefore covers the signature, header, key bytes, tags, section bytes and the EEP length
    // word.
    void PutByte(uint8_t b) {
        bytes_.push_back(b);
        sum_ += b;
    }
    // Low byte first, so PutWord(0x1234) writes 0x34 then 0x12; PutDword writes its low word first
    // in the same way.
    void PutWord(uint16_t w) {
        PutByte(static_cast<uint8_t>(w));
        PutByte(static_cast<uint8_t>(w >> 8));
    }
    void PutDword(uint32_t d) {
        PutWord(static_cast<uint16_t>(d));
        PutWord(static_cast<uint16_t>(d >> 16));
    }
    void PutFill(uint16_t count, uint8_t b) {
        for (uint16_t i = 0; i < count; ++i)
            PutByte(b);
    }
    void PutRandom(ConsoleState& S, uint16_t count) {
        for (uint16_t i = 0; i < count; ++i)
            PutByte(S.RandomByte());
    }
    // Width 0: the whole text masked, no padding. Otherwise at most width
    // bytes masked, zero bytes (not masked) up to the width.
    void PutMaskedText(const std::string& t, uint8_t width, uint8_t mask) {
        // For example, "AB" with width 4 writes two masked bytes and two zeros; a text longer than
        // the width is cut to width bytes.
        size_t n = width == 0 ? t.size() : std::min<size_t>(t.size(), width);
        for (size_t i = 0; i < n; ++i)
            PutByte(static_cast<uint8_t>(t[i]) ^ mask);
        for (size_t i = n; i < width; ++i)
            PutByte(0);
    }
    // Bytes that are not part of the sum.
    void PutRaw(uint8_t b) { bytes_.push_back(b); }
    // The fields of ProjectHeaderFields.
    void Byte(uint8_t& b) { PutByte(b); }
    void Word(uint16_t& w) { PutWord(w); }
    void Dword(uint32_t& d) { PutDword(d); }
    void Text(std::string& t, uint8_t width) { PutMaskedText(t, width, PrjTextMask); }
    void Zeros(uint16_t count) { PutFill(count, 0); }
    uint32_t Sum() const { return sum_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void Reserve(size_t n) { bytes_.reserve(n); }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t sum_ = 0;
};

// The file being read. A read past the end marks the input as cut short and
// delivers 0; the reader stops at the next check.
class PrjInput {
  public:
    // Keeps a reference, so the vector must outlive the reader; ReadProjectFile's local file does.
    explicit PrjInput(const std::vector<uint8_t>& d) : d_(d) {}
    // Past the end it returns 0 without advancing pos_ or adding to the sum, so a short file reads
    // as zeros until the caller checks PastEnd.
    uint8_t GetByte() {
        if (pos_ >= d_.size()) {
            pastEnd_ = true;
            return 0;
        }
        uint8_t b = d_[pos_++];
        sum_ += b;
        return b;
    }
    uint16_t GetWord() {
        // The low byte is read in its own statement because the order of two GetByte calls inside
        // one expression is unspecified; GetDword reads its two words the same way.
        uint16_t lo = GetByte();
        return static_cast<uint16_t>(lo | (GetByte() << 8));
    }
    uint32_t GetDword() {
        uint32_t lo = GetWord();
        return lo | (static_cast<uint32_t>(GetWord()) << 16);
    }
    void SkipBytes(uint16_t count) {
        for (uint16_t i = 0; i < count; ++i)
            GetByte();
    }
    std::string GetMaskedText(uint8_t width, uint8_t mask) {
        // A zero byte stays zero instead of being unmasked, matching the unmasked zero padding
        // that PutMaskedText writes after the text.
        std::string t(width, '\0');
        for (uint8_t i = 0; i < width; ++i) {
            uint8_t b = GetByte();
            t[i] = static_cast<char>(b == 0 ? 0 : b ^ mask);
        }
        return t;
    }
    // A text field as its box shows it: up to the first zero byte, so the
    // zero padding of the field does not become part of the text.
    std::string GetFieldText(uint8_t width, uint8_t mask) {
        std::string t = GetMaskedText(width, mask);
        // For example, "ABC" followed by two zeros gives "ABC"; with no zero byte, find returns
        // npos and the whole width is kept.
        return t.substr(0, t.find('\0'));
    }
    // A byte outside the sum (the stored sum itself).
    uint8_t GetRaw() {
        // Unlike GetByte it leaves sum_ alone, so Sum() taken before the four stored bytes equals
        // the sum the writer stored.
        if (pos_ >= d_.size()) {
            pastEnd_ = true;
            return 0;
        }
        return d_[pos_++];
    }
    bool PastEnd() const { return pastEnd_; }
    uint32_t Sum() const { return sum_; }
    // The fields of ProjectHeaderFields.
    void Byte(uint8_t& b) { b = GetByte(); }
    void Word(uint16_t& w) { w = GetWord(); }
    void Dword(uint32_t& d) { d = GetDword(); }
    void Text(std::string& t, uint8_t width) { t = GetFieldText(width, PrjTextMask); }
    void Zeros(uint16_t count) { SkipBytes(count); }

  private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
    bool pastEnd_ = false;
    uint32_t sum_ = 0;
};

// Writes a section's data keyed in groups of 1024, each full group followed
// by a fresh key byte.
void PutKeyedSection(ConsoleState& S, PrjOutput& out, const uint8_t* key, const uint8_t* data,
                     size_t n) {
    // Each output byte is data ^ key[k] ^ r, with k cycling from 0 to 1023 and a fresh random r
    // for each group. For n = 2048 the output is r0, 1024 bytes, r1, 1024 bytes, r2. A key byte
    // follows every full group even when no data follow, so the section takes n + n/1024 + 1
    // bytes.
    uint8_t r = S.RandomByte();
    out.PutByte(r);
    size_t k = 0;
    for (size_t g = 0; g < n; ++g) {
        out.PutByte(data[g] ^ key[k] ^ r);
        if (++k == 1024) {
            k = 0;
            r = S.RandomByte();
            out.PutByte(r);
        }
    }
}

void GetKeyedSection(PrjInput& in, const uint8_t* key, uint8_t* data, size_t n) {
    // Mirrors PutKeyedSection byte for byte, including the key byte after the last full group, so
    // the stream stays aligned for the next tag. A cut-short input ends the loop, and the bytes
    // not reached keep what data already held.
    uint8_t r = in.GetByte();
    size_t k = 0;
    for (size_t g = 0; g < n && !in.PastEnd(); ++g) {
        data[g] = in.GetByte() ^ key[k] ^ r;
        if (++k == 1024) {
            k = 0;
            r = in.GetByte();
        }
    }
}

void PutTag(PrjOutput& out, const char* tag, uint8_t mask) {
    // Width 0 writes the tag's bytes masked with no padding: three bytes each for "CFG", "MFM" and
    // "EEP".
    out.PutMaskedText(tag, 0, mask);
}

// The header after its signature "Kalmet" (offsets 6 to 353). The texts are
// GBK, masked in the file.
struct ProjectHeader {
    // Written as 1; the reader fills it but does not check it.
    uint8_t Format = 1;
    uint8_t ModelCode = 0; // read back as DeviceTypeCode
    std::string ProjectModel;
    std::string McuName;
    std::string ObjectFileName;
    uint32_t CountLimit = 0;  // written; a read takes the limit from CFG
    uint32_t SnValue[3] = {}; // channels 2 to 4
    uint8_t SnViewFlags = 0;
    uint32_t FlashBytes = 0;
    uint16_t OtpSize = 0;
    uint32_t FlashStart = 0;
    uint32_t EepStart = 0;
    uint32_t ProjectReserved = 0;
    uint8_t Aux = 0; // ProjectAux in bits 0-3, HasOtp in bit 7
    uint32_t FlashAcc = 0, FlashCrc = 0, OtpAcc = 0, OtpCrc = 0, OptSum = 0, OptSumInv = 0;
};

// The header's layout, once: the writer puts each field in this order, the
// reader gets them (and skips the zero runs). Each line's comment is the
// field's offset in the file.
template <class Io> void ProjectHeaderFields(Io& io, ProjectHeader& h) {
    // The widths add up to 348 bytes, offsets 6 to 353, so the stored key bytes begin at 354
    // (PrjHeaderSize).
    io.Byte(h.Format);             // 6
    io.Byte(h.ModelCode);          // 7
    io.Text(h.ProjectModel, 16);   // 8
    io.Text(h.McuName, 20);        // 24
    io.Text(h.ObjectFileName, 48); // 44
    io.Zeros(64);                  // 92
    io.Dword(h.CountLimit);        // 156
    io.Zeros(84);                  // 160
    for (auto& v : h.SnValue)      // 244, 248, 252
        io.Dword(v);
    io.Byte(h.SnViewFlags);      // 256
    io.Zeros(1);                 // 257
    io.Dword(h.FlashBytes);      // 258
    io.Word(h.OtpSize);          // 262
    io.Zeros(16);                // 264
    io.Dword(h.FlashStart);      // 280
    io.Dword(h.EepStart);        // 284
    io.Dword(h.ProjectReserved); // 288
    io.Zeros(13);                // 292
    io.Byte(h.Aux);              // 305
    io.Dword(h.FlashAcc);        // 306
    io.Dword(h.FlashCrc);        // 310
    io.Dword(h.OtpAcc);          // 314
    io.Dword(h.OtpCrc);          // 318
    io.Dword(h.OptSum);          // 322
    io.Dword(h.OptSumInv);       // 326
    io.Zeros(24);                // 330 to 353
}

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& out, bool& tooLarge) {
    // Returns false when the file cannot be opened, its size cannot be told or the read fails.
    std::ifstream f(name, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    if (size < 0) return false;
    // PrjMaxFileSize starts at 3435, which is 354 header bytes + 2049 key bytes + 3 + 1 + 1024 for
    // CFG + the MFM tag and its first key byte. The +5 is the EEP tag and length word, and the +1
    // is EEP's first key byte.
    if (static_cast<uint64_t>(size) > PrjMaxFileSize) {
        tooLarge = true;
        // Returns true with tooLarge set and out left empty. The file is never read, and the
        // caller reports a bad size instead of an unopened file.
        return true;
    }
    f.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    // An empty file returns true with an empty out; its signature then reads as zeros and fails
    // the check.
    if (size > 0 && !f.read(reinterpret_cast<char*>(out.data()), size)) return false;
    return true;
}

// The box texts the writer stores: the part-name box and the product name.
const std::string& McuNameBoxText(const ConsoleState& S) {
    return S.McuName;
}
const std::string& ProductBoxText(const ConsoleState& S) {
    return S.ObjectFileName;
}

} // namespace

std::string ModelNameOfCode(uint8_t code) {
    // Several codes share a name (15 and 31, 27 and 43, 35 and 45). Any unlisted code gives the
    // default text, which the header then stores as ProjectModel.
    switch (code) {
    case 3:
        return "Torvek310QO";
    case 5:
        return "Torvek310BRV";
    case 7:
        return "Torvek310JU";
    case 9:
        return "Torvek310DWO";
    case 11:
        return "Torvek310KV4";
    case 13:
        return "Torvek310LUZ";
    case 15:
    case 31:
        return "Torvek310YE";
    case 16:
        return "Torvek310OJ";
    case 19:
        return "Torvek310VAQ";
    case 21:
        return "Torvek310GOW";
    case 22:
        return "Torvek310TIH";
    case 27:
    case 43:
        return "Torvek310ZA";
    case 29:
        return "Torvek310HUX";
    case 32:
        return "Torvek310PY";
    case 35:
    case 45:
        return "Torvek310IK";
    case 37:
        return "Torvek310UV";
    case 39:
        return "Torvek310RAJ";
    case 48:
        return "Torvek310EQ";
    case 51:
        return "Torvek310ZO";
    case 53:
        return "Torvek310KEB";
    case 54:
        return "Torvek310WIG";
    case 57:
        return "Torvek310YU";
    case 59:
        return "Torvek310RVT";
    case 61:
        return "Torvek310FOQ";
    default:
        return "Torvek310XXX";
    }
}

uint16_t StageOtpForProject(ConsoleState& S) {
    // The count is clamped to OtpSize, OtpBufferSize and the staging buffer's size, and
    // PrjEepLength and the return value get the clamped count. Without HasOtp, PrjEepLength is
    // left as it was.
    if (S.HasOtp == 0) return 0;
    size_t n = std::min<size_t>({S.OtpSize, OtpBufferSize, S.PrjEepStaging.size()});
    std::copy_n(S.OtpBuffer.begin(), n, S.PrjEepStaging.begin());
    S.PrjEepLength = static_cast<uint16_t>(n);
    return static_cast<uint16_t>(n);
}

ProjectWriteResult WriteProjectFile(ConsoleState& S, const std::string& fileName,
                                    uint8_t modelCode) {
    ProjectWriteResult res;
    // Sizes the file must hold; refused before anything is drawn or written.
    if (S.FlashKb == 0 || S.FlashKb > MaxFlashKb) {
        res.Message = text::Format("Flash size %uK does not fit the image!", S.FlashKb);
        return res;
    }
    if (S.HasOtp != 0 && S.OtpSize > OtpBufferSize) {
        res.Message = text::Format("OTP size %u does not fit the OTP buffer!", S.OtpSize);
        return res;
    }

    PrjOutput out;
    const uint32_t flashBytes = static_cast<uint32_t>(S.FlashKb) * 1024u;
    // The estimate mirrors PrjMaxFileSize for this image size and twice the OTP buffer. It only
    // avoids regrowth of the vector and does not limit what is written.
    out.Reserve(3435 + flashBytes + flashBytes / 1024 + 5 + 1 + OtpBufferSize * 2 + 260);

    uint8_t key[PrjKeyCount];
    for (auto& k : key)
        k = S.RandomByte();

    // Header, offsets 0 to 353.
    ProjectHeader h;
    h.ModelCode = modelCode;
    h.ProjectModel = ModelNameOfCode(modelCode);
    h.McuName = text::Utf8ToGbk(McuNameBoxText(S));
    h.ObjectFileName = text::Utf8ToGbk(ProductBoxText(S));
    h.CountLimit = static_cast<uint32_t>(S.CountLimit);
    // Only channels 2 to 4 go into the header; channel 1's serial number travels in the CFG block,
    // where DecodeProjectConfig reads it back into SnValue[0].
    h.SnValue[0] = S.SnValue[1];
    h.SnValue[1] = S.SnValue[2];
    h.SnValue[2] = S.SnValue[3];
    h.SnViewFlags = S.SnViewFlags;
    h.FlashBytes = flashBytes;
    h.OtpSize = S.OtpSize;
    h.FlashStart = S.FlashStart;
    h.EepStart = S.EepStart;
    h.ProjectReserved = S.ProjectReserved;
    // For example, ProjectAux 0x05 with HasOtp set gives 0x85; ReadProjectFile splits it back with
    // 0x80 and 0x0F.
    h.Aux = static_cast<uint8_t>((S.ProjectAux & 0x0F) | (S.HasOtp != 0 ? 0x80 : 0));
    h.FlashAcc = S.FlashAcc;
    h.FlashCrc = S.FlashCrc;
    h.OtpAcc = S.OtpAcc;
    h.OtpCrc = S.OtpCrc;
    h.OptSum = S.OptSum;
    h.OptSumInv = S.OptSumInv;
    // Mask 0 stores the six signature bytes as they are, but they still enter the sum.
    out.PutMaskedText("Kalmet", 0, 0);
    ProjectHeaderFields(out, h);
    for (size_t i = 0; i < PrjKeyStored; ++i)
        out.PutByte(key[i]);

    // CFG: the channel-1 project block and a copy of it, keyed as one group.
    PutTag(out, "CFG", PrjCfgTagMask);
    // One key byte r serves the whole CFG section. PrjCfgSize is a single group of 1024, so no
    // further key byte follows it, and the reader reads it the same way.
    uint8_t r = S.RandomByte();
    out.PutByte(r);
    // BuildProjectBlock fills channel 1's ChanFrameBuffer after its 8 header bytes. The index
    // wraps at ProjectBlockSize, so the block repeats until PrjCfgSize bytes are written.
    BuildProjectBlock(S, 1);
    const uint8_t* block = S.Ch(1).ChanFrameBuffer.data() + 8;
    for (size_t i = 0; i < PrjCfgSize; ++i)
        out.PutByte(block[i % ProjectBlockSize] ^ key[i] ^ r);

    // MFM: the flash image.
    PutTag(out, "MFM", PrjMfmTagMask);
    PutKeyedSection(S, out, key, S.FlashImage.data(), flashBytes);

    // EEP: the OTP data when the job has them.
    PutTag(out, "EEP", PrjEepTagMask);
    // The length word is always written, but the keyed section only when the length is not zero.
    // An empty EEP section is therefore just the tag and two zero bytes.
    uint16_t eepLength = StageOtpForProject(S);
    out.PutWord(eepLength);
    if (eepLength > 0) PutKeyedSection(S, out, key, S.PrjEepStaging.data(), eepLength);

    // The sum is taken before its own bytes go out through PutRaw, so it does not include itself.
    // The random tail after it is neither summed nor read back.
    const uint32_t sum = out.Sum();
    for (int i = 0; i < 4; ++i)
        out.PutRaw(static_cast<uint8_t>(sum >> (8 * i)));
    out.PutRandom(S, PrjTailRandomCount);

    // Through a temporary file renamed over the target when complete.
    const objfile::ObjResult saved = objfile::DoSaveToBinaryFile(
        fileName, out.Bytes(), 0, static_cast<uint32_t>(out.Bytes().size() - 1));
    if (!saved.Ok()) {
        res.Message = text::Format("Write Project File \"%s\" error: %s", fileName.c_str(),
                                   saved.Message().c_str());
        return res;
    }
    res.Ok = true;
    res.Message = "Created Project File : " + fileName;
    return res;
}

ProjectReadResult ReadProjectFile(ConsoleState& S, const std::string& fileName) {
    ProjectReadResult res;
    std::vector<uint8_t> file;
    bool tooLarge = false;
    if (!ReadWholeFile(fileName, file, tooLarge)) {
        res.Status = PrjStatusCannotOpen;
        res.Message = text::Format("Cannot open project file \"%s\"!", fileName.c_str());
        return res;
    }
    if (tooLarge) {
        res.Status = PrjStatusBadSize;
        res.Message = MsgCorrupted;
        return res;
    }

    PrjInput in(file);
    // The signature is read unmasked and compared over all six bytes; a short file reads zeros
    // here and fails as a bad signature.
    if (in.GetMaskedText(6, 0) != std::string("Kalmet", 6)) {
        res.Status = PrjStatusBadSignature;
        res.Message = "Not Valid Kalmet Project File";
        return res;
    }
    // Sets the status and the shared message and returns a copy of res, so each failure below is a
    // single return.
    auto corrupted = [&](uint8_t status) {
        res.Status = status;
        res.Message = MsgCorrupted;
        return res;
    };

    ProjectHeader h;
    // Header values are staged only in h; S is not touched until every check below has passed.
    ProjectHeaderFields(in, h);
    uint8_t key[PrjKeyCount] = {};
    for (size_t i = 0; i < PrjKeyStored; ++i)
        key[i] = in.GetByte();
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);
    // FlashBytes is bounded before it sizes the flash vector, so a damaged header cannot make the
    // reader allocate more than PrjMaxFlashBytes.
    if (h.FlashBytes == 0 || h.FlashBytes > PrjMaxFlashBytes) return corrupted(PrjStatusBadSize);

    uint8_t status = PrjStatusOk;
    std::vector<uint8_t> cfg(PrjCfgSize, 0);
    // A bad tag does not stop the read. Its section is skipped unread, the status is noted and
    // reading goes on from the same place, so a later bad tag overwrites an earlier one.
    if (in.GetMaskedText(3, PrjCfgTagMask) != "CFG") {
        status = PrjStatusBadCfgTag;
    } else {
        uint8_t r = in.GetByte();
        for (size_t i = 0; i < PrjCfgSize; ++i)
            cfg[i] = in.GetByte() ^ key[i] ^ r;
    }
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);

    std::vector<uint8_t> flash;
    if (in.GetMaskedText(3, PrjMfmTagMask) != "MFM") {
        status = PrjStatusBadMfmTag;
    } else {
        flash.resize(h.FlashBytes);
        GetKeyedSection(in, key, flash.data(), flash.size());
    }
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);

    std::vector<uint8_t> eep;
    if (in.GetMaskedText(3, PrjEepTagMask) != "EEP") {
        status = PrjStatusBadEepTag;
    } else {
        // The length is bounded before it sizes eep, so the later copy into PrjEepStaging stays
        // within PrjEepStagingSize bytes.
        uint16_t length = in.GetWord();
        if (length > PrjEepStagingSize) return corrupted(PrjStatusBadSize);
        if (length > 0) {
            eep.resize(length);
            GetKeyedSection(in, key, eep.data(), eep.size());
        }
    }
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);

    // Taken before the stored bytes, which GetRaw reads outside the sum; the bytes after them, the
    // writer's random tail, are never read.
    const uint32_t readSum = in.Sum();
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(in.GetRaw()) << (8 * i);
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);
    // Truncation is reported first, then a bad tag, then a wrong sum, so a file with a bad tag
    // reports the tag even if its sum also differs.
    if (status != PrjStatusOk) return corrupted(status);
    if (stored != readSum) return corrupted(PrjStatusBadSum);

    // The sizes of the CFG section must fit the image and the staging buffer,
    // and the flash size must be the one whose image the file holds.
    const uint16_t cfgFlashKb = Le16(&cfg[ProjectField::Param(ParamField::FlashKb)]);
    const uint16_t cfgOtpSize = Le16(&cfg[ProjectField::Param(ParamField::OtpSize)]);
    // For example, a CFG FlashKb of 64 passes only with a header FlashBytes of 65536. This is the
    // last check; past it nothing fails, so S takes over the whole file or nothing.
    if (cfgFlashKb == 0 || cfgFlashKb > MaxFlashKb ||
        static_cast<uint32_t>(cfgFlashKb) * 1024u != h.FlashBytes || cfgOtpSize > PrjEepStagingSize)
        return corrupted(PrjStatusBadSize);

    // The whole file is good: take it over.
    S.DeviceTypeCode = h.ModelCode;
    S.ProjectModel = text::GbkToUtf8(h.ProjectModel);
    S.McuName = text::GbkToUtf8(h.McuName);
    S.ObjectFileName = text::GbkToUtf8(h.ObjectFileName);
    S.SnValue[1] = h.SnValue[0];
    S.SnValue[2] = h.SnValue[1];
    S.SnValue[3] = h.SnValue[2];
    S.SnViewFlags = h.SnViewFlags;
    // Exact, because the check above made FlashBytes equal to FlashKb * 1024.
    S.FlashKb = static_cast<uint16_t>(h.FlashBytes / 1024);
    S.OtpSize = h.OtpSize;
    S.FlashStart = h.FlashStart;
    S.EepStart = h.EepStart;
    S.ProjectReserved = h.ProjectReserved;
    // HasOtp becomes 0 or 0x80, not 1; the code here tests it only against 0.
    S.HasOtp = h.Aux & 0x80;
    S.ProjectAux = h.Aux & 0x0F;
    // The header carries these as 32-bit words; only their low 16 bits are kept.
    S.FlashAcc = static_cast<uint16_t>(h.FlashAcc);
    S.FlashCrc = static_cast<uint16_t>(h.FlashCrc);
    S.OtpAcc = static_cast<uint16_t>(h.OtpAcc);
    S.OtpCrc = static_cast<uint16_t>(h.OtpCrc);
    S.OptSum = static_cast<uint16_t>(h.OptSum);
    S.OptSumInv = static_cast<uint16_t>(h.OptSumInv);
    std::copy(cfg.begin(), cfg.end(), S.ProjectConfig.begin());
    // Channels that run keep the image of their start; no channel keeps a
    // number prepared for the old image.
    std::copy(flash.begin(), flash.end(), S.FlashImage.Edit().begin());
    ClearSerialStamps(S);
    std::copy(eep.begin(), eep.end(), S.PrjEepStaging.begin());
    S.PrjEepLength = static_cast<uint16_t>(eep.size());

    res.Status = PrjStatusOk;
    res.Message = "Project File Open Success!";
    return res;
}

void DecodeProjectConfig(ConsoleState& S) {
    using namespace ParamField;
    using ProjectField::Param;
    // The fields are single bytes or little-endian words and dwords at fixed offsets. Its values
    // overwrite those that ReadProjectFile took from the header, such as DeviceTypeCode, FlashKb
    // and OtpSize.
    const uint8_t* c = S.ProjectConfig.data();
    S.DeviceTypeCode = c[Param(DeviceTypeCode)];
    S.ChipFamily = c[Param(ChipFamily)];
    S.PartIndex = c[Param(PartIndex)];
    S.AutoDetect = c[Param(AutoDetect)];
    S.FlashKb = Le16(c + Param(FlashKb));
    S.SectorCount = Le16(c + Param(SectorCount));
    S.SectorSize = Le16(c + Param(SectorSize));
    S.OtpSize = Le16(c + Param(OtpSize));
    S.EepStart = Le16(c + Param(EepStart));
    // For example, EepStart 0x4000 and OtpSize 256 give EepEnd 0x40FF.
    S.EepEnd = S.EepStart + S.OtpSize - 1;
    S.OptionsA = c[Param(OptionsA)];
    S.OptionsB = c[Param(OptionsB)];
    S.OutputCtrl = c[Param(OutputCtrl)];
    S.ChipModeByte = c[Param(ChipModeByte)];
    S.BlankCheckFlags = c[Param(BlankCheckFlags)];
    S.FamilyClass = c[Param(FamilyClass)];
    S.FlashStart = Le32(c + Param(FlashStart));
    // For example, FlashStart 0 and FlashKb 64 give FlashEnd 0xFFFF, the last address of the
    // image.
    S.FlashEnd = S.FlashStart + static_cast<uint32_t>(S.FlashKb) * 1024u - 1;
    S.VddTime = c[Param(VddTime)];
    S.ResetTime = c[Param(ResetTime)];
    S.InsertTime = Le16(c + Param(InsertTime));
    S.RemoveTime = Le16(c + Param(RemoveTime));
    S.FlashCrc = Le16(c + Param(FlashCrc));
    S.FlashAcc = Le16(c + Param(FlashAcc));
    S.OtpCrc = Le16(c + Param(OtpCrc));
    S.OtpAcc = Le16(c + Param(OtpAcc));
    S.OptSumInv = Le16(c + Param(OptSumInv));
    S.OptSum = Le16(c + Param(OptSum));
    S.RunTime = Le16(c + Param(RunTime));
    S.SnOn = c[ProjectField::SnOn];
    S.SnWidth = c[ProjectField::SnWidth];
    S.SnStep = Le16(c + ProjectField::SnStep);
    S.SnAddress = Le32(c + ProjectField::SnAddress);
    S.SnValue[0] = Le32(c + ProjectField::SnValue);
    S.CountLimitOn = c[ProjectField::CountLimitOn];
    // The value -1 marks no limit, which is how ProjectSettingsOf reads it.
    S.CountLimit = static_cast<int32_t>(Le32(c + ProjectField::CountLimit));
}

void ApplyProjectImages(ConsoleState& S) {
    // The option bytes are copied on every call, whether or not the file held EEP data.
    std::copy_n(S.ProjectConfig.begin() + ProjectField::OptionBytes, ProjectField::OptionBytesSize,
                S.OptionBytes.begin());
    // When either count is zero, OtpBuffer is left as it was rather than reset to 0xFF.
    if (S.OtpSize == 0 || S.PrjEepLength == 0) return;
    // The OTP data go where an OTP data file goes: the OTP buffer starts as
    // 0xFF and takes the bytes that the file's EEP section holds, as far as
    // OtpSize and the buffer reach. The flash image is not touched.
    std::fill(S.OtpBuffer.begin(), S.OtpBuffer.end(), uint8_t{0xFF});
    // For example, OtpSize 256 and PrjEepLength 128 take bytes 0 to 127 from the file and leave
    // the rest at 0xFF.
    const size_t n = std::min<size_t>({S.OtpSize, S.PrjEepLength, S.OtpBuffer.size()});
    std::copy_n(S.PrjEepStaging.begin(), n, S.OtpBuffer.begin());
}

ProjectProtection ProjectProtectionOf(const ConsoleState& S) {
    ProjectProtection p;
    // The byte is read from ProjectConfig rather than from a settings field, so the part-name
    // handler's clearing of ProtectFlags does not affect it.
    const uint8_t saved = S.ProjectConfig[ProjectField::Param(ParamField::ProtectFlags)];
    // HC32F46 is tested first; it keeps bits 0, 1 and 7 of the byte and leaves EnableReadProtect
    // false. Each of the other branches accepts exactly one value, 4 or 0x10, and gives 0 for any
    // other byte.
    if (S.ChipFamily == FamilyHC32F46) {
        // Level and encryption bit, as the protection dialog set them.
        p.ProtectFlags = saved & 0x83;
    } else if (S.ChipFamily >= FamilyHC32x17) {
        p.EnableReadProtect = saved == 4;
        p.ProtectFlags = p.EnableReadProtect ? 4 : 0;
    } else {
        p.EnableReadProtect = saved == 0x10;
        p.ProtectFlags = p.EnableReadProtect ? 0x10 : 0;
    }
    return p;
}

std::string SerialNumberText(uint32_t value, bool decimal) {
    // For example, 255 gives "255" or "0x000000ff"; the precision pads the hex form to eight
    // lowercase digits.
    return decimal ? text::Format("%u", value) : text::Format("0x%0.8x", value);
}

ProjectSettingsView ProjectSettingsOf(const ConsoleState& S) {
    ProjectSettingsView v;
    v.CheckBoxSN = S.SnOn != 0;
    v.GainEdit = text::Format("%d", S.SnStep);
    v.ChkBoxSNDP = (S.SnViewFlags & 1) != 0;
    v.SNOrderChk = (S.OptionsA & 0x20) != 0;
    v.RadioGpVolt = S.OptionsB & 3;
    // CheckBoxOpt, and below it ChkBoxVDD, are ticked when their bits are clear; the other boxes
    // are ticked when their bits are set.
    v.CheckBoxOpt = (S.OptionsB & 0x20) == 0;
    v.CheckBoxOTP = (S.OptionsB & 0x10) != 0;
    v.ChkBoxBlkEr = (S.BlankCheckFlags & 1) != 0;
    v.ChkBoxAuto = S.AutoDetect != 0;
    // Stored times count steps: the insert and remove times are multiplied by 30 and the other
    // three by 10, so InsertTime 10 shows 300.
    v.SpinEditIn = S.InsertTime * 30;
    v.SpinEditOut = S.RemoveTime * 30;
    v.SpinEditVddTim = S.VddTime * 10;
    v.SpinEditRstTim = S.ResetTime * 10;
    v.SpinEditRTM = S.RunTime * 10;
    v.ChkBoxVDD = (S.OutputCtrl & 0x30) == 0;
    v.RadioGrpRST = S.OutputCtrl & 3;
    v.CheckBoxRun = (S.OutputCtrl & 0x04) != 0;
    v.ChkBoxRunSHT = (S.OutputCtrl & 0x80) != 0;
    v.CheckBoxCtrlFirst = S.CountLimitOn != 0;
    // -1 means no limit and shows 0 with the box clear. For example, 500 shows 500 ticked, and 0
    // shows 0 clear.
    if (S.CountLimit == -1) {
        v.SpinEditNum = 0;
        v.CheckBoxCtrl = false;
    } else {
        v.SpinEditNum = S.CountLimit;
        v.CheckBoxCtrl = S.CountLimit != 0;
    }
    // Without serial numbers, channel 1's edit and the address get fixed texts. Channels 2 to 4
    // are formatted either way, in the base that ChkBoxSNDP selects.
    if (S.SnOn != 0) {
        v.SNEdit[0] = SerialNumberText(S.SnValue[0], v.ChkBoxSNDP);
        v.AddrEdit = text::Format("0x%0.8x", S.SnAddress);
    } else {
        v.SNEdit[0] = "0x00000000";
        v.AddrEdit = "0x0000FFF0";
    }
    for (int i = 1; i < 4; ++i)
        v.SNEdit[i] = SerialNumberText(S.SnValue[i], v.ChkBoxSNDP);
    return v;
}
