// Read protection of the HC32F46x parts as option-byte code words and the
// security code, the read-protection flags of the other families, the
// protection words of an HC32F460 object file, and the option-byte checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct ConsoleState;
struct JobSettings;

// The code words, as the bytes that are written and compared.
using ProtectCodeWord = std::array<uint8_t, 4>;
inline constexpr ProtectCodeWord ProtectLevel1Word{0x23, 0x15, 0x40, 0xED};
inline constexpr ProtectCodeWord ProtectLevel2Word{0xEB, 0x90, 0x12, 0xE0};
inline constexpr ProtectCodeWord EncryptionWord{0x72, 0x85, 0x92, 0x76};

// OptionBytes layout of FamilyHC32F46.
inline constexpr size_t OptLevel1At = 0;     // ProtectLevel1Word
inline constexpr size_t OptLevel2At = 4;     // ProtectLevel2Word
inline constexpr size_t OptEncryptionAt = 8; // EncryptionWord when not encrypting
inline constexpr size_t OptLevelFillAt = 16; // 12 bytes: 0xFF level 1, 0x00 level 2
inline constexpr size_t OptLevelFillSize = 12;
inline constexpr size_t OptSecurityCodeAt = 28; // 12 bytes of security code
inline constexpr size_t SecurityCodeSize = 12;
inline constexpr size_t OptDialogFillSize = 48; // bytes 0..47 set to 0xFF by the dialog
// The code box holds at most 36 characters, so the parser stores at most 18
// bytes (28 to 45).
inline constexpr size_t SecurityCodeTextMax = 36;
inline constexpr size_t SecurityCodeStoreMax = SecurityCodeTextMax / 2;

// Where an HC32F460 object file carries its protection words (flash image index).
inline constexpr uint32_t ImageProtectAt = 0x410;
inline constexpr uint32_t ImageProtectSize = 16;

// ProtectFlags values.
inline constexpr uint8_t ProtectLevelMask = 0x03;    // FamilyHC32F46: 0, 1, 2
inline constexpr uint8_t ProtectEncrypt = 0x80;      // FamilyHC32F46: data encryption
inline constexpr uint8_t ProtectFromFamily40 = 0x04; // FamilyHC32x17, FamilyHC32x19
// OptionsB bits.
inline constexpr uint8_t OptionsBWriteProtect = 0x10;
inline constexpr uint8_t OptionsBEncrypt = 0x20;

// The security code shipped with the console.
inline constexpr const char* ShippedSecurityCode = "3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D";

// True for a text of twelve two-digit hexadecimal numbers separated by blanks.
bool IsSecurityCodeText(const std::string& s);
// DefaultSecurityCode: the environment variable TORVEK_SECURITY_CODE when it
// holds a security-code text (returned with single blanks and upper-case
// digits), otherwise ShippedSecurityCode. Never log it.
std::string DefaultSecurityCode();

// value(low) + 16 * value(high); a digit's value is 0..9, A..F/a..f 10..15,
// and 0 for any other character ('\0' for no digit).
uint8_t HexPairToByte(char low, char high);

// The code-text parser: pairs of non-blank characters make a byte (high digit
// first), a character alone before a blank is a low digit, one left at the end
// a high digit. Stores at most capacity bytes at out; returns the count stored.
size_t ParseSecurityCode(const std::string& text, uint8_t* out, size_t capacity);

// Before a command that collects settings (families from FamilyHC32F46):
// FamilyHC32F46 writes the code words of ProtectFlags' level; families from
// FamilyHC32x17 on take the read-protection box (enRop); any other family
// clears ProtectFlags.
void ApplyProtectionSetting(JobSettings& S, bool enRop);

// After an HC32F460 object file was loaded: takes the protection words at
// image 0x410..0x41B into ProtectFlags and erases image 0x410..0x41F to 0xFF.
void TakeProtectionFromImage(ConsoleState& S);

// OptSum := bytes 0, 1, 3, 5, 7, 9, 11, 13, 15 of OptionBytes summed; OptSumInv := OptSum ^ 0xFFFF.
void ComputeOptionChecksum(JobSettings& S);

// ButtonOptClick: the protection dialog opens only for a selected part of FamilyHC32F46.
bool CanSetProtection(const ConsoleState& S);

// The protection dialog's computations.
// FormShow: the radio item (ProtectFlags level, at most 2), the encryption box,
// and the code text (option bytes 28..39 as "%0.2x " each, 36 characters).
int ProtectionDialogItem(const ConsoleState& S);
bool ProtectionDialogEncrypt(const ConsoleState& S);
std::string SecurityCodeText(const ConsoleState& S);
// RadioGroupROPClick: the code text for a newly selected item.
std::string SecurityCodeForItem(int item);
// BitBtnOKClick: level item (0..2), encryption box and code text into
// ProtectFlags, OptionsB and OptionBytes 0..47.
void TakeProtectionDialog(ConsoleState& S, int item, bool encrypt, const std::string& codeText);
