// Family settings: what a newly chosen part sets in the shared chip settings,
// and which family-specific controls of the main window it shows.
#pragma once

#include <cstdint>
#include <string>

struct ConsoleState;

// The state of the main window's family-specific controls after a part change;
// the window applies it to the controls of the same names.
struct PartControls {
    bool ButtonOptVisible = false;
    bool ChkBoxEnROPVisible = false;
    bool ChkBoxEnROPChecked = false;
    bool ChkBoxTrimQDNVisible = false;
    bool CheckBoxOptVisible = false;
    bool CheckBoxOptChecked = false;
    int RadioGpVoltIndex = 0;
    bool RadioGpVoltEnabled = true;
    std::string lbFlashSizeCaption;
    bool CheckBoxOTPVisible = false;
    bool CheckBoxOTPChecked = false;
    // ReadOTPMemory1, WriteOTPDataMemory1, SaveOTPDatatoFile1, LoadOTPDataFile1.
    bool OtpMenuItemsVisible = false;
    // The flash view HexViewer is cut to its header row.
    bool EmptyHexViewer = false;
};

// Class bits of a family code: 0x10 for FamilyHC32F46, 0x08 for FamilyHC32F12,
// 0x20 from FamilyHC32x17 on, 0x80 otherwise.
uint8_t FamilyClassOf(uint8_t family);

// OptionBytes 0..127 := 0xFF.
void ClearOptionBytes(ConsoleState& S);

// Memory layout, family class and chip mode of the selected family, and the
// family's controls (written into c).
void ApplyChipFamilySettings(ConsoleState& S, PartControls& c);
