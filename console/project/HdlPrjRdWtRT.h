// The project file (".tvp"): a whole job in one file. The header carries
// fixed fields and masked texts; the CFG section (the channel-1 project block
// twice), the flash image (MFM) and the OTP data (EEP) are scrambled with key
// bytes stored in the same file; a 32-bit byte sum closes the checked part.
//
// Reading goes into a staging copy: the console's job changes only when the
// whole file read without error and its sizes fit our buffers.
#pragma once

#include <cstdint>
#include <string>

struct ConsoleState;

// Results of ReadProjectFile.
constexpr uint8_t PrjStatusOk = 0;
constexpr uint8_t PrjStatusCannotOpen = 1;
constexpr uint8_t PrjStatusBadSignature = 5;
constexpr uint8_t PrjStatusBadCfgTag = 10;
constexpr uint8_t PrjStatusBadMfmTag = 13;
constexpr uint8_t PrjStatusBadEepTag = 15;
constexpr uint8_t PrjStatusBadSum = 16;
// The file ends before the data that its header announces.
constexpr uint8_t PrjStatusTruncated = 17;
// A size in the file does not fit the console's buffers.
constexpr uint8_t PrjStatusBadSize = 18;

// Layout of the file.
constexpr size_t PrjKeyCount = 2050; // key bytes drawn; the last one is not stored
constexpr size_t PrjKeyStored = 2049;
constexpr size_t PrjHeaderSize = 354; // offsets 0 to 353
constexpr size_t PrjCfgSize = 1024;   // the project block and its copy
constexpr size_t PrjTailRandomCount = 256;
constexpr uint32_t PrjMaxFlashBytes = 4u * 1024u * 1024u;

// The model text of a programmer model code.
std::string ModelNameOfCode(uint8_t code);

struct ProjectWriteResult {
    bool Ok = false;
    // "Created Project File : <name>" on success, else what went wrong.
    std::string Message;
};

// Writes the whole job to fileName (through a temporary file renamed over the
// target when complete). Calls channel 1's BuildProjectBlock for the CFG section.
ProjectWriteResult WriteProjectFile(ConsoleState& S, const std::string& fileName,
                                    uint8_t modelCode);

struct ProjectReadResult {
    uint8_t Status = PrjStatusOk;
    // The text of the message box the reader shows.
    std::string Message;
};

// Reads and checks a project file. Only when the status is 0 are the header
// settings, ProjectConfig, FlashImage and PrjEepStaging taken over. The three
// texts are taken up to their first zero byte (without the field's padding).
ProjectReadResult ReadProjectFile(ConsoleState& S, const std::string& fileName);

// Copies the settings of the CFG section from ProjectConfig.
void DecodeProjectConfig(ConsoleState& S);

// The option bytes of the CFG section into OptionBytes, and the EEP data (when
// the file holds some) into OtpBuffer from index 0, the rest of it 0xFF.
void ApplyProjectImages(ConsoleState& S);

// When HasOtp is set: copies OtpSize bytes of OtpBuffer into PrjEepStaging
// and returns OtpSize; otherwise 0.
uint16_t StageOtpForProject(ConsoleState& S);

// The read-protection setting of the loaded job: ProtectFlags as the CFG
// section carries it, and whether ChkBoxEnROP is to be ticked. Called after
// the part-name change handler, which clears ProtectFlags.
struct ProjectProtection {
    uint8_t ProtectFlags = 0;
    bool EnableReadProtect = false;
};
ProjectProtection ProjectProtectionOf(const ConsoleState& S);

// The values that ShowProjectSettings puts into the main window's controls,
// in the order in which they are set.
struct ProjectSettingsView {
    bool CheckBoxSN = false;
    std::string GainEdit;
    bool ChkBoxSNDP = false;
    bool SNOrderChk = false;
    int RadioGpVolt = 0;
    bool CheckBoxOpt = false;
    bool CheckBoxOTP = false;
    bool ChkBoxBlkEr = false;
    bool ChkBoxAuto = false;
    int SpinEditIn = 0;
    int SpinEditOut = 0;
    int SpinEditVddTim = 0;
    int SpinEditRstTim = 0;
    int SpinEditRTM = 0;
    bool ChkBoxVDD = false;
    int RadioGrpRST = 0;
    bool CheckBoxRun = false;
    bool ChkBoxRunSHT = false;
    bool CheckBoxCtrlFirst = false; // CheckBoxCtrl as first set, from CountLimitOn
    int SpinEditNum = 0;
    bool CheckBoxCtrl = false; // and as set again, from CountLimit
    std::string SNEdit[4];
    std::string AddrEdit;
};
ProjectSettingsView ProjectSettingsOf(const ConsoleState& S);

// Formats a serial number as the serial-number edits show it.
std::string SerialNumberText(uint32_t value, bool decimal);
