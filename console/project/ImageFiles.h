// The plain side of the object-file, option-byte and OTP data commands:
// choosing the format by the file name, loading with its checks, the image
// and OTP sums with their report, saving, and the texts of the hex views.
//
// A load that fails changes nothing (image, flags, names, sums) and says why;
// data outside the part's flash (or the target area) is not written and is
// reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "target/SharedImage.h"

struct ConsoleState;

enum class ObjectFormat { None, IntelHex, SRecord, Binary };

// LoadObjectFile's rule: exactly ".HEX"; ".S1" and a digit as the first three
// characters after the dot; exactly ".BIN"; anything else none.
ObjectFormat ObjectFormatOfName(const std::string& fileName);
// The option-byte rule: the first three characters after the dot "HEX", "S1"
// and a digit, or "BIN" (longer extensions count too).
ObjectFormat OptionFileFormatOfName(const std::string& fileName);
// The OTP rule: exactly ".HEX", exactly ".S19", any other extension binary.
ObjectFormat OtpFileFormatOfName(const std::string& fileName);

// The upper-cased extension from the last "." on ("" when there is none).
std::string UpperExtension(const std::string& fileName);
// The name without its folder.
std::string BaseFileName(const std::string& fileName);

struct FileOutcome {
    bool Ok = false;
    // Failure: the message for the operator's error box. Success: empty, or a
    // notice (data skipped) to show and log.
    std::string Message;
};

// Opens an object file as FileOpenBtnClick (fresh: the whole image and the
// OTP buffer start as 0xFF; ObjectFileName and status panel 2 take the name)
// or SpdBtnLoadMoreClick (the file is laid over the image). askBinOffset is
// called for a binary file and sets BinOffset (the BIN-offset dialog). On
// success: ImageLoaded, ImageFromObjectFile, FileStart/FileEnd, DataStart/
// DataEnd, the log line "File "%s" has been loaded!", the HC32F460 protection
// step and ReportImageSums over the data range; the caller refreshes the views.
FileOutcome LoadObjectFile(ConsoleState& S, const std::string& fileName, bool fresh,
                           const std::function<void()>& askBinOffset);

// The BIN-offset dialog: the edit's opening text (BinOffset := FlashStart),
// and its OK: BinOffset := number - FlashStart (throws text::EConvertError).
std::string BinOffsetDialogOpen(ConsoleState& S);
void BinOffsetDialogOk(ConsoleState& S, const std::string& editText);

// FlashCrc/FlashAcc over From..To and the report in the log and status bar.
void ReportImageSums(ConsoleState& S, uint32_t From, uint32_t To);

// SaveImageFile: filter 1 binary, 2 Intel HEX, 3 S-record, of the part's flash.
FileOutcome SaveImageFile(ConsoleState& S, const std::string& fileName, int filterIndex);

// The option bytes from a file (HEX/S-record at 0x1FFFF800, or binary).
FileOutcome LoadOptionByteFile(ConsoleState& S, const std::string& fileName);
// ComputeOptionChecksum, then the 128 option bytes as a raw file.
FileOutcome SaveOptionByteFile(ConsoleState& S, const std::string& fileName);
// The OTP data from a file; on success logs the load line and the OTP sums.
FileOutcome LoadOtpDataFile(ConsoleState& S, const std::string& fileName);
// OtpSize bytes of OtpBuffer as a raw file.
FileOutcome SaveOtpDataFile(ConsoleState& S, const std::string& fileName);
// ShowOtpDataWithSums without the view: OtpCrc, OtpAcc and their log lines.
void ComputeOtpSums(ConsoleState& S);

// Hex views: one 16-byte line per row.
// Header cell of columns 1 to 16: "  0" to "  F".
std::string HexHeaderText(int column);
// "0x%0.8x".
std::string HexAddressText(uint32_t address);
// "%0.2x".
std::string HexByteText(uint8_t b);
// The bytes as text, "." for any byte outside 0x20 to 0x7F.
std::string HexLineText(const uint8_t* bytes, size_t n);

// What a hex view shows: rows of 16 bytes from Data(), the first row's
// address BaseAddress. The rows never reach beyond the buffer. The flash view
// reads the image at Offset through its owner, so that it always shows the
// image's current buffer (a write while a channel holds the image moves it).
struct HexViewRange {
    const uint8_t* Bytes = nullptr;
    const SharedImage* Image = nullptr;
    size_t Offset = 0;
    uint32_t BaseAddress = 0;
    uint32_t Rows = 0;
    const uint8_t* Data() const { return Image ? Image->data() + Offset : Bytes; }
};
// FillFlashView(From, To): the lines from From rounded down to 16, up to To.
HexViewRange FlashViewRange(const ConsoleState& S, uint32_t From, uint32_t To);
// The OTP view: OtpSize div 16 rows (within OtpBuffer) from EepStart, or
// from OtpAddress for the view with sums.
HexViewRange OtpViewRange(const ConsoleState& S, bool withSums);
