/*
 * Lists the selectable parts by series and turns a chosen series and part name into the chip
 * fields of ConsoleState. Each series entry carries a family, which TakeChipSelection stores and
 * SelectionOptionsB maps to an option value. The flash size comes from a single character of the
 * part name.
 */
#include "target/ChipCatalogue.h"

#include "target/ConsoleState.h"

namespace {

constexpr const char* Series0[] = {"HC32F003C4UA", "HC32F003C4PA", "HC32F003C4PB", "HC32F005C6UA",
                                   "HC32F005C6PA", "HC32F005D6UA", "HC32F005C6PB"};
constexpr const char* Series1[] = {"HC32F030K8TA", "HC32F030K8UA", "HC32F030J8TA",
                                   "HC32F030E8PA", "HC32F030F8TA", "HC32F030H8TA"};
constexpr const char* Series2[] = {"HC32F170LATA", "HC32F170FAUA", "HC32F170JATA", "HC32F176PATA",
                                   "HC32F176JATA", "HC32F176MATA", "HC32F176KATA"};
constexpr const char* Series3[] = {"HC32F190FCUA", "HC32F190JCTA", "HC32F196JCTA",
                                   "HC32F196KCTA", "HC32F196MCTA", "HC32F196PCTA"};
constexpr const char* Series4[] = {"HC32F460PETB", "HC32F460PEHB", "HC32F460KETA",
                                   "HC32F460PCTB", "HC32F460KEUA", "HC32F460JETA",
                                   "HC32F460JEUA", "HC32F460KCTA", "HC32F460JCTA"};
constexpr const char* Series5[] = {"HC32L072PATA", "HC32L072KATA", "HC32L072JATA", "HC32L072FAUA",
                                   "HC32L073PATA", "HC32L073KATA", "HC32L073JATA"};
constexpr const char* Series6[] = {"HC32L110C6UA", "HC32L110C6PA", "HC32L110B6PA",
                                   "HC32L110C4UA", "HC32L110C4PA", "HC32L110B4PA"};
constexpr const char* Series7[] = {"HC32L130J8TA", "HC32L130J8UA", "HC32L136K8TA",
                                   "HC32L136F8UA", "HC32L136J8TA", "HC32L136E8PA"};
constexpr const char* Series8[] = {"HC32L150KATA", "HC32L150JATA", "HC32L150FAUA", "HC32L156KATA",
                                   "HC32L156JATA"};
constexpr const char* Series9[] = {"HC32L170FAUA", "HC32L170JAUA", "HC32L176PATA",
                                   "HC32L176MATA", "HC32L176KATA", "HC32L176JATA"};
constexpr const char* Series10[] = {"HC32L190FCUA", "HC32L190JCUA", "HC32L196PCTA",
                                    "HC32L196JCTA", "HC32L196MCTA", "HC32L196KCTA"};
constexpr const char* Series11[] = {"HC32F120H8TA", "HC32F120F8TA", "HC32F120H6TA", "HC32F120F6TA"};

} // namespace

// Entries are indexed by series number. The family belongs to the series, not to the part name, so
// every part in a series shares it.
const std::array<ChipSeries, SeriesCount> ChipCatalogue = {{
    {"HC32F00xxx", FamilyHC32F00, Series0},
    {"HC32F0x0xxx", FamilyHC32L1x, Series1},
    {"HC32F17xxx", FamilyHC32x17, Series2},
    {"HC32F19xxx", FamilyHC32x19, Series3},
    {"HC32F46xxx", FamilyHC32F46, Series4},
    {"HC32L07xxx", FamilyHC32L1x, Series5},
    {"HC32L11xxx", FamilyHC32L1x, Series6},
    {"HC32L13xxx", FamilyHC32L1x, Series7},
    {"HC32L15xxx", FamilyHC32L1x, Series8},
    {"HC32L17xxx", FamilyHC32x17, Series9},
    {"HC32L19xxx", FamilyHC32x19, Series10},
    {"HC32F12xxx", FamilyHC32F12, Series11},
}};

uint8_t SeriesLastIndex(int series) {
    // at() throws std::out_of_range for a series outside the catalogue. The result is the last
    // valid part index, for example 8 for series 4 with its nine parts.
    return static_cast<uint8_t>(ChipCatalogue.at(static_cast<size_t>(series)).Parts.size() - 1);
}

uint16_t FlashSizeFromPartName(const std::string& name) {
    if (name.size() < 10) return 1024;
    // The tenth character (index 9) selects the size in KB. "HC32F460PETB" has 'E' there, giving
    // 512, and "HC32F003C4UA" has '4', giving 16. Names shorter than ten characters and unlisted
    // characters give 1024.
    switch (name[9]) {
    case '4':
        return 16;
    case '6':
        return 32;
    case '8':
        return 64;
    case 'A':
    case 'B':
        return 128;
    case 'C':
        return 256;
    case 'D':
        return 384;
    case 'E':
        return 512;
    case 'F':
        return 768;
    case 'G':
        return 1024;
    case 'I':
        return 2048;
    case 'K':
        return 3072;
    default:
        return 1024;
    }
}

uint8_t SelectionOptionsB(uint8_t family) {
    // The result depends on how the family constants are numbered. Families numbered up to
    // FamilyHC32L1x, and FamilyHC32F46, get 0x00; all others get 0x08.
    return (family <= FamilyHC32L1x || family == FamilyHC32F46) ? 0x00 : 0x08;
}

bool TakeChipSelection(ConsoleState& S, int seriesIndex, int partIndex, const std::string& name) {
    // A series outside 0..SeriesCount-1 returns false before any field changes. partIndex is
    // stored as its low 8 bits.
    if (seriesIndex < 0 || seriesIndex >= SeriesCount) return false;
    // The blank-check, protection and OTP fields are reset, so the previous part's values do not
    // carry over to the new selection.
    S.ChipSelFlag = 0x10;
    S.BlankCheckFlags = 0;
    S.OtpSize = 0;
    S.ProtectFlags = 0;
    S.HasOtp = 0;
    S.ChipSelected = 1;
    S.McuName = name;
    S.DeviceTypeCode = 0x1C;
    S.ChipFamily = ChipCatalogue[static_cast<size_t>(seriesIndex)].Family;
    S.FlashKb = FlashSizeFromPartName(name);
    S.PartIndex = static_cast<uint8_t>(partIndex);
    S.OptionsB = SelectionOptionsB(S.ChipFamily);
    return true;
}
