/*
 * Loads object files into the flash image, option bytes and OTP buffer, saves them again, reports
 * the sums, and builds the texts and row ranges of the hex views. Each loader picks a format from
 * the upper-cased extension and lets an objfile routine fill a scratch buffer that starts as 0xFF.
 * That buffer is copied into ConsoleState only when the routine reports success, so a refused file
 * leaves the state as it was. A successful object-file load updates the image flags and addresses
 * and ends in ReportImageSums, which sets the FlashCrc/FlashAcc that channel jobs copy later. Each
 * save goes through FromSave, which turns the routine's result into a FileOutcome.
 */
#include "project/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "link/HdlZAxComRT.h"
#include "objfile/TorvekRHB.h"
#include "target/ConsoleState.h"
#include "target/ImageSums.h"
#include "target/ProtectionSet.h"
#include "target/SettingsCollector.h"
#include "text/text.h"

namespace {

const std::string Separator(43, '.');
constexpr uint32_t OptionBytesAddress = 0x1FFFF800;
// Size of the option-byte buffer that loads fill and SaveOptionByteFile writes. In HEX and
// S-record files, index 0 of this buffer is at OptionBytesAddress.
constexpr size_t OptionBytesUsed = 128;

// The part's flash as far as the image holds it.
size_t FlashBytes(const ConsoleState& S) {
    // An end below the start means there is no flash, and 0 makes the loaders and SaveImageFile
    // refuse. Otherwise FlashStart 0x1000 and FlashEnd 0x1FFF give 4096 bytes, cut to the image
    // size when the image is smaller.
    if (S.FlashEnd < S.FlashStart) return 0;
    uint64_t n = static_cast<uint64_t>(S.FlashEnd) - S.FlashStart + 1;
    return static_cast<size_t>(std::min<uint64_t>(n, S.FlashImage.size()));
}

// An image index of an address (negative when below the flash start).
int64_t IndexOf(const ConsoleState& S, uint32_t address) {
    // Computed in 64 bits so that an address below FlashStart gives a negative index instead of
    // wrapping. With FlashStart 0x1000, address 0x0800 gives -0x800.
    return static_cast<int64_t>(address) - static_cast<int64_t>(S.FlashStart);
}

// A range that lies wholly below the flash gives a default CheckSums. A start below the flash is
// clamped to index 0: with FlashStart 0x1000, the range 0x0800..0x10FF sums indices 0..0xFF.
CheckSums ImageSums(const ConsoleState& S, uint32_t From, uint32_t To) {
    int64_t f = IndexOf(S, From), t = IndexOf(S, To);
    if (t < 0) return {};
    return CheckSumsOf(S.FlashImage, static_cast<uint64_t>(std::max<int64_t>(f, 0)),
                       static_cast<uint64_t>(t));
}

std::string Failed(const std::string& fileName, const std::string& why) {
    return text::Format("File \"%s\" could not be loaded: %s", fileName.c_str(), why.c_str());
}

std::string SaveFailed(const std::string& fileName, const std::string& why) {
    return text::Format("File \"%s\" could not be saved: %s", fileName.c_str(), why.c_str());
}

std::string Skipped(const objfile::ObjResult& r, const char* area) {
    return text::Format("%llu byte(s) outside the %s were skipped, from address 0x%0.8x.",
                        static_cast<unsigned long long>(r.Outside), area, r.FirstOutside);
}

// The HEX and S-record routines get base as the address of buffer index 0. The binary routine
// ignores base and always loads from index 0.
objfile::ObjResult LoadByFormat(ObjectFormat f, const std::string& name, uint32_t base,
                                std::span<uint8_t> buf) {
    switch (f) {
    case ObjectFormat::IntelHex:
        return objfile::DoOpenFile_HEX32_Routine(name, base, buf);
    case ObjectFormat::SRecord:
        return objfile::DoOpenFile_SXx_Routine(name, base, buf);
    default:
        return objfile::DoOpenFile_BIN_Routine(name, buf, 0);
    }
}

FileOutcome FromSave(const objfile::ObjResult& r, const std::string& fileName) {
    FileOutcome o;
    o.Ok = r.Ok();
    if (!o.Ok) o.Message = SaveFailed(fileName, r.Message());
    return o;
}

char HexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0xF];
}

} // namespace

std::string UpperExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "dir.v2/image" has no extension. Only
    // '/' counts as a folder separator. "a/b.s19" gives ".S19".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string e = fileName.substr(dot);
    for (char& c : e)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
}

std::string BaseFileName(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

static bool IsSRecordExtension(const std::string& e) {
    // ".S1" and a digit as the first three characters after the dot.
    return e.size() >= 4 && e[1] == 'S' && e[2] == '1' &&
           std::isdigit(static_cast<unsigned char>(e[3]));
}

ObjectFormat ObjectFormatOfName(const std::string& fileName) {
    const std::string e = UpperExtension(fileName);
    if (e == ".HEX") return ObjectFormat::IntelHex;
    if (IsSRecordExtension(e)) return ObjectFormat::SRecord;
    if (e == ".BIN") return ObjectFormat::Binary;
    return ObjectFormat::None;
}

ObjectFormat OptionFileFormatOfName(const std::string& fileName) {
    const std::string e = UpperExtension(fileName);
    if (e.compare(0, 4, ".HEX") == 0) return ObjectFormat::IntelHex;
    if (IsSRecordExtension(e)) return ObjectFormat::SRecord;
    if (e.compare(0, 4, ".BIN") == 0) return ObjectFormat::Binary;
    return ObjectFormat::None;
}

// This never returns None, so LoadOtpDataFile accepts every name. ".S28", or a name with no
// extension, loads as binary.
ObjectFormat OtpFileFormatOfName(const std::string& fileName) {
    const std::string e = UpperExtension(fileName);
    if (e == ".HEX") return ObjectFormat::IntelHex;
    if (e == ".S19") return ObjectFormat::SRecord;
    return ObjectFormat::Binary;
}

std::string BinOffsetDialogOpen(ConsoleState& S) {
    S.BinOffset = S.FlashStart;
    return text::Format("0x%0.8x", S.FlashStart);
}

void BinOffsetDialogOk(ConsoleState& S, const std::string& editText) {
    const int32_t v = text::StrToInt(editText);
    // The typed address is stored as an unsigned offset from FlashStart. With FlashStart 0x1000,
    // typing 0x1800 stores 0x800. Typing 0x0800 wraps to 0xFFFFF800, which LoadObjectFile reads as
    // -2048 and refuses.
    S.BinOffset = static_cast<uint32_t>(v) - S.FlashStart;
}

FileOutcome LoadObjectFile(ConsoleState& S, const std::string& fileName, bool fresh,
                           const std::function<void()>& askBinOffset) {
    FileOutcome o;
    const ObjectFormat format = ObjectFormatOfName(fileName);
    if (format == ObjectFormat::None) {
        o.Message = Failed(fileName, "its extension matches no object-file format");
        return o;
    }
    const size_t flashBytes = FlashBytes(S);
    if (flashBytes == 0) {
        o.Message = Failed(fileName, "the part has no flash");
        return o;
    }

    // The load goes into a copy, which replaces the image only when the file
    // is taken: a new image starts as 0xFF over the whole buffer, more data go
    // over a copy of the current image. A refused file leaves the image as it
    // was, also when the loader stored the part of it that fits.
    std::vector<uint8_t> work;
    if (fresh)
        work.assign(S.FlashImage.size(), 0xFF);
    else
        work.assign(S.FlashImage.begin(), S.FlashImage.end());
    // The loaders see only the flash part of the buffer, so nothing is written past FlashEnd even
    // when the image buffer is larger.
    std::span<uint8_t> flash(work.data(), flashBytes);

    objfile::ObjResult r;
    uint32_t fileStart = 0, fileEnd = 0;
    if (format == ObjectFormat::Binary) {
        if (askBinOffset) askBinOffset();
        const auto offset = static_cast<int32_t>(S.BinOffset);
        // Read as signed, an address typed below the flash start is negative and is refused here.
        // So is an offset at or past the flash length.
        if (offset < 0 || static_cast<size_t>(offset) >= flashBytes) {
            o.Message = text::Format(
                "BIN offset 0x%0.8x lies outside the flash of the part (0x%0.8x to 0x%0.8x)!",
                S.BinOffset + S.FlashStart, S.FlashStart, S.FlashEnd);
            return o;
        }
        // The file must fit whole into the flash from the offset on.
        r = objfile::DoOpenFile_BIN_Routine(fileName, flash, static_cast<uint32_t>(offset));
        // A binary file is taken only whole: any byte beyond the flash refuses it, even when the
        // rest was stored. For HEX and S-record files, bytes outside the flash are only reported,
        // further down.
        if (r.Outside > 0 && (r.Ok() || r.Status == objfile::ObjStatus::NoData)) {
            o.Message =
                Failed(fileName, text::Format("the file does not fit the flash at address 0x%0.8x",
                                              S.BinOffset + S.FlashStart));
            return o;
        }
        // The binary routine's StartAddr/EndAddr count from the buffer start, like the offset
        // passed to it, so FlashStart is added. For the other formats they are stored unchanged.
        fileStart = S.FlashStart + r.StartAddr;
        fileEnd = S.FlashStart + r.EndAddr;
    } else {
        r = LoadByFormat(format, fileName, S.FlashStart, flash);
        fileStart = r.StartAddr;
        fileEnd = r.EndAddr;
    }
    if (!r.Ok()) {
        // NoData together with skipped bytes means the file has data but none of it lies inside
        // the flash. That case reports the skipped count and the first outside address instead of
        // the routine's own message.
        if (r.Status == objfile::ObjStatus::NoData && r.Outside > 0)
            o.Message = Failed(fileName, "it holds no data inside the flash of the part (" +
                                             Skipped(r, "flash") + ")");
        else
            o.Message = Failed(fileName, r.Message());
        return o;
    }

    // The file loaded: take it over (channels that run keep the image of their
    // start). No channel keeps a number prepared for the old image.
    S.FlashImage.Replace(std::move(work));
    ClearSerialStamps(S);
    if (fresh) {
        std::fill(S.OtpBuffer.begin(), S.OtpBuffer.end(), 0xFF);
        S.ObjectFileName = BaseFileName(fileName);
        S.View->StatusPanelText(2, fileName);
    }
    S.ImageFromObjectFile = 1;
    S.ImageLoaded = 1;
    S.FileStart = fileStart;
    S.FileEnd = fileEnd;
    LogInfoLine(S, text::Format("File \"%s\" has been loaded!", fileName.c_str()));
    // Skipped bytes on a successful load become a notice in Message while Ok stays true.
    if (r.Outside > 0) {
        o.Message = Skipped(r, "flash of the part");
        LogInfoLine(S, o.Message);
    }
    // The data range becomes the whole flash, not the file's range. The sums therefore cover every
    // flash byte, including the 0xFF gaps between file records.
    S.DataStart = S.FlashStart;
    S.DataEnd = S.FlashEnd;
    // Only part names that begin with HC32F460 read their protection settings from the image just
    // loaded.
    if (S.McuName.compare(0, 8, "HC32F460") == 0) TakeProtectionFromImage(S);
    ReportImageSums(S, S.DataStart, S.DataEnd);
    o.Ok = true;
    return o;
}

void ReportImageSums(ConsoleState& S, uint32_t From, uint32_t To) {
    if (S.ChipSelected == 0) return;
    const CheckSums image = ImageSums(S, From, To);
    S.FlashCrc = image.Crc;
    S.FlashAcc = image.Acc;
    // The address lines appear only for a flash longer than one byte, and the EEP block only when
    // the part has OTP data.
    if (S.FlashEnd > S.FlashStart) {
        LogBareLine(S, Separator);
        LogInfoLine(S, text::Format("目标Flash首地址 = 0x%0.4x.", S.FlashStart));
        LogInfoLine(S, text::Format("目标Flash尾地址 = 0x%0.4x.", S.FlashEnd));
        if (S.OtpSize > 0) {
            LogBareLine(S, Separator);
            LogInfoLine(S, text::Format("目标EEP Data首地址 = 0x%0.4x.", S.EepStart));
            LogInfoLine(S, text::Format("目标EEP Data尾地址 = 0x%0.4x.", S.EepEnd));
        }
    }
    if (S.ImageFromObjectFile) {
        LogBareLine(S, Separator);
        LogInfoLine(S, text::Format("目标文件首地址 = 0x%0.4x.", S.FileStart));
        LogInfoLine(S, text::Format("目标文件尾地址 = 0x%0.4x.", S.FileEnd));
    }
    LogBareLine(S, Separator);
    // The file sum covers only FileStart..FileEnd, while FlashAcc covers From..To. Status panels 0
    // and 1 show them side by side.
    const uint16_t fileSum = ImageSums(S, S.FileStart, S.FileEnd).Acc;
    LogInfoLine(S, text::Format("主 Flash CRC CheckSum = 0x%0.4x", S.FlashCrc));
    LogInfoLine(S, text::Format("主 Flash ACC CheckSum = 0x%0.4x", S.FlashAcc));
    S.View->StatusPanelText(0, text::Format("文件校验和：0x%0.4x", fileSum));
    S.View->StatusPanelText(1, text::Format("芯片校验和：0x%0.4x", S.FlashAcc));
    LogBareLine(S, Separator);
}

FileOutcome SaveImageFile(ConsoleState& S, const std::string& fileName, int filterIndex) {
    // n is the flash length cut to the image. The binary file holds indices 0..n-1. The HEX and
    // S-record files hold the same bytes at addresses FlashStart..last.
    const size_t n = FlashBytes(S);
    if (n == 0) return {false, SaveFailed(fileName, "the part has no flash")};
    std::span<const uint8_t> image(S.FlashImage.data(), S.FlashImage.size());
    const uint32_t last = S.FlashStart + static_cast<uint32_t>(n - 1);
    switch (filterIndex) {
    case 1:
        return FromSave(
            objfile::DoSaveToBinaryFile(fileName, image, 0, static_cast<uint32_t>(n - 1)),
            fileName);
    case 2:
        return FromSave(
            objfile::SavInOffstBinaryToHexFileRT(fileName, image, S.FlashStart, S.FlashStart, last),
            fileName);
    case 3:
        return FromSave(objfile::SaveInOffstBinaryToMotFileRT(fileName, image, S.FlashStart,
                                                              S.FlashStart, last),
                        fileName);
    default:
        return {false, SaveFailed(fileName, "no file format chosen")};
    }
}

FileOutcome LoadOptionByteFile(ConsoleState& S, const std::string& fileName) {
    FileOutcome o;
    const ObjectFormat format = OptionFileFormatOfName(fileName);
    if (format == ObjectFormat::None) {
        o.Message = Failed(fileName, "its extension matches no option-byte file format");
        return o;
    }
    // The option bytes start as 0xFF in a copy, which replaces them only when
    // the file loaded.
    std::vector<uint8_t> opt(OptionBytesUsed, 0xFF);
    objfile::ObjResult r = LoadByFormat(format, fileName, OptionBytesAddress, opt);
    if (!r.Ok()) {
        o.Message = r.Status == objfile::ObjStatus::NoData && r.Outside > 0
                        ? Failed(fileName, "it holds no option bytes (" +
                                               Skipped(r, "option-byte area") + ")")
                        : Failed(fileName, r.Message());
        return o;
    }
    // S.OptionBytes must hold at least OptionBytesUsed bytes. All 128 are replaced, so any byte
    // the file did not give becomes 0xFF.
    std::copy(opt.begin(), opt.end(), S.OptionBytes.begin());
    if (r.Outside > 0) o.Message = Skipped(r, "option-byte area");
    o.Ok = true;
    return o;
}

FileOutcome SaveOptionByteFile(ConsoleState& S, const std::string& fileName) {
    ComputeOptionChecksum(S);
    return FromSave(objfile::DoSaveToBinaryFile(fileName, S.OptionBytes, 0, OptionBytesUsed - 1),
                    fileName);
}

FileOutcome LoadOtpDataFile(ConsoleState& S, const std::string& fileName) {
    FileOutcome o;
    // The whole OTP buffer starts as 0xFF, not just OtpSize bytes, and all of it replaces
    // S.OtpBuffer on success. S.OtpAddress is the address of index 0.
    std::vector<uint8_t> otp(OtpBufferSize, 0xFF);
    objfile::ObjResult r = LoadByFormat(OtpFileFormatOfName(fileName), fileName, S.OtpAddress, otp);
    if (!r.Ok()) {
        o.Message = r.Status == objfile::ObjStatus::NoData && r.Outside > 0
                        ? Failed(fileName, "it holds no data inside the OTP buffer (" +
                                               Skipped(r, "OTP buffer") + ")")
                        : Failed(fileName, r.Message());
        return o;
    }
    std::copy(otp.begin(), otp.end(), S.OtpBuffer.begin());
    const std::tm now = text::LocalNow();
    LogBareLine(S, text::Format("> Load OTP Data file of \"%s\" at ", fileName.c_str()) +
                       text::ShortDateText(now) + "," + text::LongTimeText(now));
    if (r.Outside > 0) {
        o.Message = Skipped(r, "OTP buffer");
        LogInfoLine(S, o.Message);
    }
    ComputeOtpSums(S);
    o.Ok = true;
    return o;
}

FileOutcome SaveOtpDataFile(ConsoleState& S, const std::string& fileName) {
    // OtpSize 0 is refused before OtpSize - 1u could wrap. A size above the buffer is refused so
    // that the write stays inside OtpBuffer.
    if (S.OtpSize == 0) return {false, SaveFailed(fileName, "the part has no OTP data")};
    if (S.OtpSize > OtpBufferSize)
        return {false, SaveFailed(fileName,
                                  text::Format("OTP size %u exceeds the OTP buffer", S.OtpSize))};
    return FromSave(objfile::DoSaveToBinaryFile(fileName, S.OtpBuffer, 0, S.OtpSize - 1u),
                    fileName);
}

void ComputeOtpSums(ConsoleState& S) {
    const CheckSums s = S.OtpSize == 0 ? CheckSums{} : CheckSumsOf(S.OtpBuffer, 0, S.OtpSize - 1u);
    S.OtpCrc = s.Crc;
    S.OtpAcc = s.Acc;
    LogInfoLine(S, text::Format("OTP Data CRC  Sum = 0x%0.4x", S.OtpCrc));
    LogInfoLine(S, text::Format("OTP Data CheckSum = 0x%0.4x", S.OtpAcc));
}

std::string HexHeaderText(int column) {
    // Column 1 gives "  0" and column 16 gives "  F". Because HexDigit masks to four bits, column
    // 17 would give "  0" again.
    return std::string("  ") + HexDigit(static_cast<unsigned>(column - 1));
}

std::string HexAddressText(uint32_t address) {
    std::string t = "0x00000000";
    // One digit per nibble is written from the right: i = 0 puts the lowest nibble at index 9, so
    // 0x1A2B gives "0x00001A2B".
    for (int i = 0; i < 8; ++i)
        t[9 - i] = HexDigit(address >> (4 * i));
    return t;
}

std::string HexByteText(uint8_t b) {
    return {HexDigit(b >> 4), HexDigit(b)};
}

std::string HexLineText(const uint8_t* bytes, size_t n) {
    std::string t(n, '.');
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7F) t[i] = static_cast<char>(bytes[i]);
    return t;
}

HexViewRange FlashViewRange(const ConsoleState& S, uint32_t From, uint32_t To) {
    HexViewRange v;
    if (To < From) return v;
    // The row count comes from the byte count. From 0x1020 to 0x104F is 48 bytes and 3 rows, while
    // 49 bytes would give 4 rows.
    const uint64_t n = static_cast<uint64_t>(To) - From + 1;
    uint64_t rows = n / 16 + (n % 16 != 0 ? 1 : 0);
    const int64_t first = IndexOf(S, From) / 16 * 16;
    if (first < 0 || static_cast<uint64_t>(first) >= S.FlashImage.size()) return v;
    // Rows are cut to the whole 16-byte rows left in the image after first, so Rows * 16 bytes
    // from Data() stay inside the buffer.
    rows = std::min<uint64_t>(rows, (S.FlashImage.size() - static_cast<uint64_t>(first)) / 16);
    // Setting Image rather than Bytes makes Data() read through the SharedImage on each call.
    v.Image = &S.FlashImage;
    v.Offset = static_cast<size_t>(first);
    v.BaseAddress = From & ~0xFu;
    v.Rows = static_cast<uint32_t>(rows);
    return v;
}

HexViewRange OtpViewRange(const ConsoleState& S, bool withSums) {
    HexViewRange v;
    v.Bytes = S.OtpBuffer.data();
    v.BaseAddress = withSums ? S.OtpAddress : S.EepStart;
    // Only whole rows are counted: OtpSize 40 gives 2 rows. The count is also capped at the rows
    // the buffer holds.
    v.Rows = static_cast<uint32_t>(std::min<size_t>(S.OtpSize, OtpBufferSize) / 16);
    return v;
}
