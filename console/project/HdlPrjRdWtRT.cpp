#include "project/HdlPrjRdWtRT.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "link/Comm2GDx.h"
#include "objfile/TorvekRHB.h"
#include "project/ProjectMasks.h"
#include "target/ConsoleState.h"
#include "text/text.h"

namespace {

// Offsets of the CFG section (the project block) that the loader reads.
constexpr size_t CfgFlashKb = 24;
constexpr size_t CfgOtpSize = 30;
constexpr size_t CfgProtectFlags = 65;
constexpr size_t CfgOptionBytes = 112;

// The largest file a console can write: header, CFG, the whole 4 MiB image
// with its key bytes, the largest EEP section, the sum and the closing bytes.
constexpr size_t PrjMaxFileSize = 3435 + PrjMaxFlashBytes + PrjMaxFlashBytes / 1024 + 5 + 1 +
                                  PrjEepStagingSize + PrjEepStagingSize / 1024 + 4 +
                                  PrjTailRandomCount;

const char* const MsgCorrupted = "Project File Data Has Been Corrupted!";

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
    void PutByte(uint8_t b) {
        bytes_.push_back(b);
        sum_ += b;
    }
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
        size_t n = width == 0 ? t.size() : std::min<size_t>(t.size(), width);
        for (size_t i = 0; i < n; ++i)
            PutByte(static_cast<uint8_t>(t[i]) ^ mask);
        for (size_t i = n; i < width; ++i)
            PutByte(0);
    }
    // Bytes that are not part of the sum.
    void PutRaw(uint8_t b) { bytes_.push_back(b); }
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
    explicit PrjInput(const std::vector<uint8_t>& d) : d_(d) {}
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
        return t.substr(0, t.find('\0'));
    }
    // A byte outside the sum (the stored sum itself).
    uint8_t GetRaw() {
        if (pos_ >= d_.size()) {
            pastEnd_ = true;
            return 0;
        }
        return d_[pos_++];
    }
    bool PastEnd() const { return pastEnd_; }
    uint32_t Sum() const { return sum_; }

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
    out.PutMaskedText(tag, 0, mask);
}

// The header fields that a read takes over.
struct ProjectHeader {
    uint8_t DeviceTypeCode = 0;
    std::string ProjectModel;
    std::string McuName;
    std::string ObjectFileName;
    uint32_t SnValue[3] = {};
    uint8_t SnViewFlags = 0;
    uint32_t FlashBytes = 0;
    uint16_t OtpSize = 0;
    uint32_t FlashStart = 0;
    uint32_t EepStart = 0;
    uint32_t ProjectReserved = 0;
    uint8_t Aux = 0;
    uint32_t FlashAcc = 0, FlashCrc = 0, OtpAcc = 0, OtpCrc = 0, OptSum = 0, OptSumInv = 0;
};

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& out, bool& tooLarge) {
    std::ifstream f(name, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    if (size < 0) return false;
    if (static_cast<uint64_t>(size) > PrjMaxFileSize) {
        tooLarge = true;
        return true;
    }
    f.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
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
    out.Reserve(3435 + flashBytes + flashBytes / 1024 + 5 + 1 + OtpBufferSize * 2 + 260);

    uint8_t key[PrjKeyCount];
    for (auto& k : key)
        k = S.RandomByte();

    // Header, offsets 0 to 353.
    out.PutMaskedText("Kalmet", 0, 0);
    out.PutByte(1);
    out.PutByte(modelCode);
    out.PutMaskedText(ModelNameOfCode(modelCode), 16, PrjTextMask);
    out.PutMaskedText(text::Utf8ToGbk(McuNameBoxText(S)), 20, PrjTextMask);
    out.PutMaskedText(text::Utf8ToGbk(ProductBoxText(S)), 48, PrjTextMask);
    out.PutFill(64, 0);
    out.PutDword(static_cast<uint32_t>(S.CountLimit));
    out.PutFill(84, 0);
    out.PutDword(S.SnValue[1]);
    out.PutDword(S.SnValue[2]);
    out.PutDword(S.SnValue[3]);
    out.PutByte(S.SnViewFlags);
    out.PutByte(0);
    out.PutDword(flashBytes);
    out.PutWord(S.OtpSize);
    out.PutFill(16, 0);
    out.PutDword(S.FlashStart);
    out.PutDword(S.EepStart);
    out.PutDword(S.ProjectReserved);
    out.PutFill(12, 0);
    out.PutByte(0);
    out.PutByte(static_cast<uint8_t>((S.ProjectAux & 0x0F) | (S.HasOtp != 0 ? 0x80 : 0)));
    out.PutDword(S.FlashAcc);
    out.PutDword(S.FlashCrc);
    out.PutDword(S.OtpAcc);
    out.PutDword(S.OtpCrc);
    out.PutDword(S.OptSum);
    out.PutDword(S.OptSumInv);
    out.PutFill(24, 0);
    for (size_t i = 0; i < PrjKeyStored; ++i)
        out.PutByte(key[i]);

    // CFG: the channel-1 project block and a copy of it, keyed as one group.
    PutTag(out, "CFG", PrjCfgTagMask);
    uint8_t r = S.RandomByte();
    out.PutByte(r);
    BuildProjectBlock(S, 1);
    const uint8_t* block = S.Ch(1).ChanFrameBuffer.data() + 8;
    for (size_t i = 0; i < PrjCfgSize; ++i)
        out.PutByte(block[i % 512] ^ key[i] ^ r);

    // MFM: the flash image.
    PutTag(out, "MFM", PrjMfmTagMask);
    PutKeyedSection(S, out, key, S.FlashImage.data(), flashBytes);

    // EEP: the OTP data when the job has them.
    PutTag(out, "EEP", PrjEepTagMask);
    uint16_t eepLength = StageOtpForProject(S);
    out.PutWord(eepLength);
    if (eepLength > 0) PutKeyedSection(S, out, key, S.PrjEepStaging.data(), eepLength);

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
    if (in.GetMaskedText(6, 0) != std::string("Kalmet", 6)) {
        res.Status = PrjStatusBadSignature;
        res.Message = "Not Valid Kalmet Project File";
        return res;
    }
    auto corrupted = [&](uint8_t status) {
        res.Status = status;
        res.Message = MsgCorrupted;
        return res;
    };

    ProjectHeader h;
    in.GetByte(); // format byte
    h.DeviceTypeCode = in.GetByte();
    h.ProjectModel = in.GetFieldText(16, PrjTextMask);
    h.McuName = in.GetFieldText(20, PrjTextMask);
    h.ObjectFileName = in.GetFieldText(48, PrjTextMask);
    in.SkipBytes(64);
    in.SkipBytes(4); // count limit: taken from CFG
    in.SkipBytes(84);
    for (auto& v : h.SnValue)
        v = in.GetDword();
    h.SnViewFlags = in.GetByte();
    in.SkipBytes(1);
    h.FlashBytes = in.GetDword();
    h.OtpSize = in.GetWord();
    in.SkipBytes(16);
    h.FlashStart = in.GetDword();
    h.EepStart = in.GetDword();
    h.ProjectReserved = in.GetDword();
    in.SkipBytes(12);
    in.SkipBytes(1);
    h.Aux = in.GetByte();
    h.FlashAcc = in.GetDword();
    h.FlashCrc = in.GetDword();
    h.OtpAcc = in.GetDword();
    h.OtpCrc = in.GetDword();
    h.OptSum = in.GetDword();
    h.OptSumInv = in.GetDword();
    in.SkipBytes(24);
    uint8_t key[PrjKeyCount] = {};
    for (size_t i = 0; i < PrjKeyStored; ++i)
        key[i] = in.GetByte();
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);
    if (h.FlashBytes == 0 || h.FlashBytes > PrjMaxFlashBytes) return corrupted(PrjStatusBadSize);

    uint8_t status = PrjStatusOk;
    std::vector<uint8_t> cfg(PrjCfgSize, 0);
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
        uint16_t length = in.GetWord();
        if (length > PrjEepStagingSize) return corrupted(PrjStatusBadSize);
        if (length > 0) {
            eep.resize(length);
            GetKeyedSection(in, key, eep.data(), eep.size());
        }
    }
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);

    const uint32_t readSum = in.Sum();
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<uint32_t>(in.GetRaw()) << (8 * i);
    if (in.PastEnd()) return corrupted(PrjStatusTruncated);
    if (status != PrjStatusOk) return corrupted(status);
    if (stored != readSum) return corrupted(PrjStatusBadSum);

    // The sizes of the CFG section must fit the image and the staging buffer,
    // and the flash size must be the one whose image the file holds.
    const uint16_t cfgFlashKb = Le16(&cfg[CfgFlashKb]);
    const uint16_t cfgOtpSize = Le16(&cfg[CfgOtpSize]);
    if (cfgFlashKb == 0 || cfgFlashKb > MaxFlashKb ||
        static_cast<uint32_t>(cfgFlashKb) * 1024u != h.FlashBytes || cfgOtpSize > PrjEepStagingSize)
        return corrupted(PrjStatusBadSize);

    // The whole file is good: take it over.
    S.DeviceTypeCode = h.DeviceTypeCode;
    S.ProjectModel = text::GbkToUtf8(h.ProjectModel);
    S.McuName = text::GbkToUtf8(h.McuName);
    S.ObjectFileName = text::GbkToUtf8(h.ObjectFileName);
    S.SnValue[1] = h.SnValue[0];
    S.SnValue[2] = h.SnValue[1];
    S.SnValue[3] = h.SnValue[2];
    S.SnViewFlags = h.SnViewFlags;
    S.FlashKb = static_cast<uint16_t>(h.FlashBytes / 1024);
    S.OtpSize = h.OtpSize;
    S.FlashStart = h.FlashStart;
    S.EepStart = h.EepStart;
    S.ProjectReserved = h.ProjectReserved;
    S.HasOtp = h.Aux & 0x80;
    S.ProjectAux = h.Aux & 0x0F;
    S.FlashAcc = static_cast<uint16_t>(h.FlashAcc);
    S.FlashCrc = static_cast<uint16_t>(h.FlashCrc);
    S.OtpAcc = static_cast<uint16_t>(h.OtpAcc);
    S.OtpCrc = static_cast<uint16_t>(h.OtpCrc);
    S.OptSum = static_cast<uint16_t>(h.OptSum);
    S.OptSumInv = static_cast<uint16_t>(h.OptSumInv);
    std::copy(cfg.begin(), cfg.end(), S.ProjectConfig.begin());
    std::copy(flash.begin(), flash.end(), S.FlashImage.begin());
    std::copy(eep.begin(), eep.end(), S.PrjEepStaging.begin());
    S.PrjEepLength = static_cast<uint16_t>(eep.size());

    res.Status = PrjStatusOk;
    res.Message = "Project File Open Success!";
    return res;
}

void DecodeProjectConfig(ConsoleState& S) {
    const uint8_t* c = S.ProjectConfig.data();
    S.DeviceTypeCode = c[7];
    S.ChipFamily = c[8];
    S.PartIndex = c[9];
    S.AutoDetect = c[11];
    S.FlashKb = Le16(c + 24);
    S.SectorCount = Le16(c + 26);
    S.SectorSize = Le16(c + 28);
    S.OtpSize = Le16(c + 30);
    S.EepStart = Le16(c + 34);
    S.EepEnd = S.EepStart + S.OtpSize - 1;
    S.OptionsA = c[36];
    S.OptionsB = c[37];
    S.OutputCtrl = c[38];
    S.ChipModeByte = c[39];
    S.BlankCheckFlags = c[40];
    S.FamilyClass = c[41];
    S.FlashStart = Le32(c + 42);
    S.FlashEnd = S.FlashStart + static_cast<uint32_t>(S.FlashKb) * 1024u - 1;
    S.VddTime = c[46];
    S.ResetTime = c[47];
    S.InsertTime = Le16(c + 48);
    S.RemoveTime = Le16(c + 50);
    S.FlashCrc = Le16(c + 52);
    S.FlashAcc = Le16(c + 54);
    S.OtpCrc = Le16(c + 56);
    S.OtpAcc = Le16(c + 58);
    S.OptSumInv = Le16(c + 60);
    S.OptSum = Le16(c + 62);
    S.RunTime = Le16(c + 66);
    S.SnOn = c[68];
    S.SnWidth = c[69];
    S.SnStep = Le16(c + 70);
    S.SnAddress = Le32(c + 72);
    S.SnValue[0] = Le32(c + 76);
    S.CountLimitOn = c[84];
    S.CountLimit = static_cast<int32_t>(Le32(c + 86));
}

void ApplyProjectImages(ConsoleState& S) {
    std::copy_n(S.ProjectConfig.begin() + CfgOptionBytes, 128, S.OptionBytes.begin());
    if (S.OtpSize == 0 || S.PrjEepLength == 0) return;
    // The OTP data go where an OTP data file goes: the OTP buffer starts as
    // 0xFF and takes the bytes that the file's EEP section holds, as far as
    // OtpSize and the buffer reach. The flash image is not touched.
    std::fill(S.OtpBuffer.begin(), S.OtpBuffer.end(), uint8_t{0xFF});
    const size_t n = std::min<size_t>({S.OtpSize, S.PrjEepLength, S.OtpBuffer.size()});
    std::copy_n(S.PrjEepStaging.begin(), n, S.OtpBuffer.begin());
}

ProjectProtection ProjectProtectionOf(const ConsoleState& S) {
    ProjectProtection p;
    const uint8_t saved = S.ProjectConfig[CfgProtectFlags];
    if (S.ChipFamily == 0x30) {
        // Level and encryption bit, as the protection dialog set them.
        p.ProtectFlags = saved & 0x83;
    } else if (S.ChipFamily >= 0x40) {
        p.EnableReadProtect = saved == 4;
        p.ProtectFlags = p.EnableReadProtect ? 4 : 0;
    } else {
        p.EnableReadProtect = saved == 0x10;
        p.ProtectFlags = p.EnableReadProtect ? 0x10 : 0;
    }
    return p;
}

std::string SerialNumberText(uint32_t value, bool decimal) {
    return decimal ? text::Format("%u", value) : text::Format("0x%0.8x", value);
}

ProjectSettingsView ProjectSettingsOf(const ConsoleState& S) {
    ProjectSettingsView v;
    v.CheckBoxSN = S.SnOn != 0;
    v.GainEdit = text::Format("%d", S.SnStep);
    v.ChkBoxSNDP = (S.SnViewFlags & 1) != 0;
    v.SNOrderChk = (S.OptionsA & 0x20) != 0;
    v.RadioGpVolt = S.OptionsB & 3;
    v.CheckBoxOpt = (S.OptionsB & 0x20) == 0;
    v.CheckBoxOTP = (S.OptionsB & 0x10) != 0;
    v.ChkBoxBlkEr = (S.BlankCheckFlags & 1) != 0;
    v.ChkBoxAuto = S.AutoDetect != 0;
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
    if (S.CountLimit == -1) {
        v.SpinEditNum = 0;
        v.CheckBoxCtrl = false;
    } else {
        v.SpinEditNum = S.CountLimit;
        v.CheckBoxCtrl = S.CountLimit != 0;
    }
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
