// The fixed catalogue of target parts: 12 series of HC32F/HC32L parts, their
// family codes and part names, the flash size read from a part name, and the
// settings that confirming a part in the chip-selection dialog writes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct ConsoleState;

constexpr int SeriesCount = 12;

// Family codes (ChipFamily): the class of a series, sent in every command
// frame. The codes from FamilyHC32x17 on set read protection alike.
inline constexpr uint8_t FamilyHC32F00 = 0x00; // HC32F00xxx
inline constexpr uint8_t FamilyHC32L1x = 0x10; // HC32F0x0xxx, HC32L07/L11/L13/L15xxx
inline constexpr uint8_t FamilyHC32F12 = 0x20; // HC32F12xxx
inline constexpr uint8_t FamilyHC32F46 = 0x30; // HC32F46xxx
inline constexpr uint8_t FamilyHC32x17 = 0x40; // HC32F17xxx, HC32L17xxx
inline constexpr uint8_t FamilyHC32x19 = 0x42; // HC32F19xxx, HC32L19xxx

// One series of the catalogue: its name, its family code (ChipFamily) and its
// parts in list order (a part's position is its PartIndex).
struct ChipSeries {
    const char* Name;
    uint8_t Family;
    std::span<const char* const> Parts;
};

// The series in the order the dialog lists them (not alphabetical).
extern const std::array<ChipSeries, SeriesCount> ChipCatalogue;

// Number of parts of a series minus 1.
uint8_t SeriesLastIndex(int series);

// Flash size in KB from the 10th character of a part name ("4" 16, "6" 32,
// "8" 64, "A"/"B" 128, "C" 256, "D" 384, "E" 512, "F" 768, "G" 1024,
// "I" 2048, "K" 3072); any other character, and a name shorter than ten
// characters, gives 1024.
uint16_t FlashSizeFromPartName(const std::string& name);

// OptionsB as a chip selection sets it: 0 for family codes up to
// FamilyHC32L1x and for FamilyHC32F46, 8 otherwise.
uint8_t SelectionOptionsB(uint8_t family);

// The confirmation of the chip-selection dialog: the part name as the dialog's
// edit box holds it (taken unchanged, even when typed), with the family of the
// selected series and the index of the selected part. Returns false and
// changes nothing when no series is selected.
bool TakeChipSelection(ConsoleState& S, int seriesIndex, int partIndex, const std::string& name);
