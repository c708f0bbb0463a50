/*
 * Sets what every newly chosen part shares. It derives the class bits from ChipFamily and lays out
 * the flash as one 1 KB sector per KB, starting at address 0. It also resets the chip mode,
 * protection and family-specific controls.
 */
#include "target/HC32FxLxSet.h"

#include <algorithm>

#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "text/text.h"

uint8_t FamilyClassOf(uint8_t family) {
    if (family == FamilyHC32F46) return 0x10;
    if (family == FamilyHC32F12) return 0x08;
    // Tested after the two exact codes, so 0x40 and 0x42 give 0x20, while 0x00 and 0x10 fall
    // through to 0x80.
    if (family >= FamilyHC32x17) return 0x20;
    return 0x80;
}

void ClearOptionBytes(ConsoleState& S) {
    // Only the first half of the 256-byte area; bytes 128..255 keep their values.
    std::fill(S.OptionBytes.begin(), S.OptionBytes.begin() + 128, uint8_t{0xFF});
}

void ApplyChipFamilySettings(ConsoleState& S, PartControls& c) {
    S.OptionsA &= 0xF3;
    c.ButtonOptVisible = S.ChipFamily == FamilyHC32F46;
    c.CheckBoxOptChecked = false;
    c.CheckBoxOptVisible = false;
    c.RadioGpVoltIndex = 0;
    c.RadioGpVoltEnabled = true;
    c.ChkBoxEnROPVisible = true;
    c.lbFlashSizeCaption = text::Format("%d KB.", S.FlashKb);
    S.ChipModeByte = 0x42;
    S.ProtectFlags = 0;
    S.FamilyClass = FamilyClassOf(S.ChipFamily);
    S.FlashStart = 0;
    S.SectorSize = 1024;
    S.SectorCount = S.FlashKb;
    // FlashKb 128 gives SectorCount 128 and FlashEnd 0x1FFFF.
    S.FlashEnd = S.FlashStart + uint32_t{S.FlashKb} * 1024u - 1u;
    S.DataStart = S.FlashStart;
    S.DataEnd = S.FlashEnd;
}
