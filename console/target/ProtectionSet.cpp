/*
 * Turns protection choices into option bytes and flags for the HC32F46 family and reads them back
 * for the protection dialog. Security-code text is checked by SecurityCodeGroups, parsed two
 * digits per byte by ParseSecurityCode into the option bytes from OptSecurityCodeAt, and shown
 * again by SecurityCodeText. ApplyProtectionSetting writes the level code words and the OptionsB
 * write-protect bit from ProtectFlags, and TakeProtectionDialog writes them from the dialog's
 * choices. TakeProtectionFromImage reads the same words out of a loaded flash image and erases
 * them there. ComputeOptionChecksum sums selected option bytes into OptSum and its inverse.
 */
#include "target/ProtectionSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "text/text.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int DigitValue(char c) {
    int v = HexValue(c);
    // Non-hex characters count as 0, so a conversion never fails on them.
    return v < 0 ? 0 : v;
}

void PutWord(JobSettings& S, size_t at, const ProtectCodeWord& w) {
    std::copy(w.begin(), w.end(), S.OptionBytes.begin() + static_cast<ptrdiff_t>(at));
}

bool ImageHolds(const ConsoleState& S, uint32_t index, const ProtectCodeWord& w) {
    return std::equal(w.begin(), w.end(), S.FlashImage.begin() + index);
}

// The security-code text split into its two-digit numbers; empty when it is none.
std::vector<std::string> SecurityCodeGroups(const std::string& s) {
    std::vector<std::string> groups;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] != ' ')
            ++j;
        std::string g = s.substr(i, j - i);
        // One group that is not exactly two hex digits, such as "3" or "3G", rejects the whole
        // text; runs of blanks between groups are skipped.
        if (g.size() != 2 || HexValue(g[0]) < 0 || HexValue(g[1]) < 0) return {};
        groups.push_back(g);
        i = j;
    }
    // Exactly SecurityCodeSize (12) groups are needed, so 11 or 13 groups both give an empty
    // result.
    if (groups.size() != SecurityCodeSize) return {};
    return groups;
}

} // namespace

bool IsSecurityCodeText(const std::string& s) {
    return !SecurityCodeGroups(s).empty();
}

std::string DefaultSecurityCode() {
    const char* env = std::getenv("TORVEK_SECURITY_CODE");
    if (env == nullptr) return ShippedSecurityCode;
    std::vector<std::string> groups = SecurityCodeGroups(env);
    // A variable that is set but not a valid code falls back to the shipped code instead of
    // failing.
    if (groups.empty()) return ShippedSecurityCode;
    std::string code;
    for (auto& g : groups) {
        // The result is rebuilt with single blanks and upper-case digits, whatever spacing or case
        // the variable used.
        if (!code.empty()) code += ' ';
        for (char c : g)
            code += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return code;
}

uint8_t HexPairToByte(char low, char high) {
    return static_cast<uint8_t>(DigitValue(low) + 16 * DigitValue(high));
}

size_t ParseSecurityCode(const std::string& text, uint8_t* out, size_t capacity) {
    size_t n = 0;
    char pending = 0;
    bool hasPending = false;
    for (char c : text) {
        // This is checked before each character, so once capacity bytes are stored the rest of the
        // text is ignored.
        if (n == capacity) return n;
        if (c == ' ') {
            if (hasPending) {
                // A lone character before a blank is a low digit: "7 " stores 0x07.
                out[n++] = HexPairToByte(pending, '\0');
                hasPending = false;
            }
        } else if (!hasPending) {
            pending = c;
            hasPending = true;
        } else {
            // pending holds the first character of the pair, so it is the high digit: "3A" gives
            // 10 + 16*3 = 0x3A.
            out[n++] = HexPairToByte(c, pending);
            hasPending = false;
        }
    }
    // A lone character at the end is a high digit instead: a trailing "7" stores 0x70.
    if (hasPending && n < capacity) out[n++] = static_cast<uint8_t>(16 * DigitValue(pending));
    return n;
}

void ApplyProtectionSetting(JobSettings& S, bool enRop) {
    auto& ob = S.OptionBytes;
    if (S.ChipFamily == FamilyHC32F46) {
        const uint8_t level = S.ProtectFlags & ProtectLevelMask;
        if (level == 0) {
            // Level 0 only clears the write-protect bit and leaves the option bytes as they were.
            S.OptionsB &= static_cast<uint8_t>(~OptionsBWriteProtect);
        } else if (level == 1) {
            S.OptionsB |= OptionsBWriteProtect;
            PutWord(S, OptLevel1At, ProtectLevel1Word);
            std::fill_n(ob.begin() + OptLevelFillAt, OptLevelFillSize, uint8_t{0xFF});
        } else {
            S.OptionsB |= OptionsBWriteProtect;
            PutWord(S, OptLevel2At, ProtectLevel2Word);
            std::fill_n(ob.begin() + OptLevelFillAt, OptLevelFillSize, uint8_t{0x00});
            std::fill_n(ob.begin() + OptSecurityCodeAt, SecurityCodeSize, uint8_t{0xFF});
        }
    } else if (S.ChipFamily >= FamilyHC32x17) {
        if (enRop) {
            S.ProtectFlags = ProtectFromFamily40;
            S.OptionsB |= OptionsBWriteProtect;
        } else {
            S.ProtectFlags = 0;
            S.OptionsB &= static_cast<uint8_t>(~OptionsBWriteProtect);
        }
    } else {
        S.ProtectFlags = 0;
    }
}

void TakeProtectionFromImage(ConsoleState& S) {
    const uint32_t at = ImageProtectAt;
    // Level 1's word wins when both level words are present; the three words sit at at, at + 4 and
    // at + 8 (0x410, 0x414, 0x418).
    if (ImageHolds(S, at, ProtectLevel1Word))
        S.ProtectFlags = 1;
    else if (ImageHolds(S, at + 4, ProtectLevel2Word))
        S.ProtectFlags = 2;
    else
        S.ProtectFlags = 0;
    if (ImageHolds(S, at + 8, EncryptionWord)) S.ProtectFlags |= ProtectEncrypt;
    // Edit copies the buffer first when a running channel still shares it, so the erase does not
    // reach that channel's image; the 16 bytes cover the three words and the 4 bytes after them.
    const std::span<uint8_t> image = S.FlashImage.Edit();
    std::fill_n(image.begin() + at, ImageProtectSize, uint8_t{0xFF});
}

void ComputeOptionChecksum(JobSettings& S) {
    // Byte 0 and the odd bytes 1 to 15; the sum is at most 9 * 255 = 2295, so the mask never trims
    // it.
    static constexpr int Summed[] = {0, 1, 3, 5, 7, 9, 11, 13, 15};
    uint32_t sum = 0;
    for (int i : Summed)
        sum += S.OptionBytes[static_cast<size_t>(i)];
    S.OptSum = static_cast<uint16_t>(sum & 0xFFFF);
    // For example, a sum of 0x08F7 gives OptSumInv 0xF708.
    S.OptSumInv = S.OptSum ^ 0xFFFF;
}

bool CanSetProtection(const ConsoleState& S) {
    return S.ChipSelected == 1 && S.ChipFamily == FamilyHC32F46;
}

int ProtectionDialogItem(const ConsoleState& S) {
    // Level 3 is shown as item 2, the same way ApplyProtectionSetting treats it.
    return std::min(S.ProtectFlags & ProtectLevelMask, 2);
}

bool ProtectionDialogEncrypt(const ConsoleState& S) {
    return (S.ProtectFlags & ProtectEncrypt) != 0;
}

std::string SecurityCodeText(const ConsoleState& S) {
    std::string t;
    for (size_t i = 0; i < SecurityCodeSize; ++i)
        t += text::Format("%.2x ", S.OptionBytes[OptSecurityCodeAt + i]);
    return t;
}

std::string SecurityCodeForItem(int item) {
    // Every item other than 1 gets twelve erased bytes as text.
    return item == 1 ? DefaultSecurityCode() : std::string("FF FF FF FF FF FF FF FF FF FF FF FF");
}

void TakeProtectionDialog(ConsoleState& S, int item, bool encrypt, const std::string& codeText) {
    auto& ob = S.OptionBytes;
    // Erasing bytes 0..47 first leaves at 0xFF any word not written below and any security-code
    // byte the text does not supply.
    std::fill_n(ob.begin(), OptDialogFillSize, uint8_t{0xFF});
    S.ProtectFlags = static_cast<uint8_t>(item);
    if (item == 1) {
        S.OptionsB |= OptionsBWriteProtect;
        PutWord(S, OptLevel1At, ProtectLevel1Word);
    } else if (item == 2) {
        S.OptionsB |= OptionsBWriteProtect;
        PutWord(S, OptLevel2At, ProtectLevel2Word);
    } else {
        S.OptionsB &= static_cast<uint8_t>(~OptionsBWriteProtect);
    }
    if (encrypt) {
        S.OptionsB |= OptionsBEncrypt;
        S.ProtectFlags |= ProtectEncrypt;
    } else {
        // The encryption word is written when encryption is off; turning encryption on leaves
        // these bytes erased.
        PutWord(S, OptEncryptionAt, EncryptionWord);
        S.OptionsB &= static_cast<uint8_t>(~OptionsBEncrypt);
        S.ProtectFlags &= static_cast<uint8_t>(~ProtectEncrypt);
    }
    // At most SecurityCodeStoreMax (18) bytes are stored, 28 to 45, all inside the 48 erased
    // above; the code is stored for every item, including 0.
    ParseSecurityCode(codeText, ob.data() + OptSecurityCodeAt, SecurityCodeStoreMax);
}
