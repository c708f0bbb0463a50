// The settings collector and serial numbering by the PC. The window reads its
// settings controls into a SettingsSnapshot; CollectSettings copies them into
// the shared chip and job settings. Serial numbers: each channel programs its
// own number (SnValue entry n-1 for channel n, read from its box) and moves
// only its own box on after a successful automatic cycle that carried it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct ConsoleState;
struct JobSettings;

// The settings controls of the main window, as plain values. A spin edit's
// value is already brought into its range (a text that is no number gives its
// minimum); the number edits are the texts as typed.
struct SettingsSnapshot {
    int RadioGpVolt = 1;
    bool CheckBoxOpt = true;
    bool CheckBoxOTP = false;
    bool ChkBoxEnROP = false;
    bool ChkBoxBSL = false;
    bool SNOrderChk = true;
    bool ChkBoxTrimQDN = false;
    bool ChkBoxAuto = true;
    int SpinEditIn = 500;
    int SpinEditOut = 500;
    int SpinEditVddTim = 100;
    int SpinEditRstTim = 100;
    bool ChkBoxVDD = true;
    int RadioGrpRST = 0;
    bool CheckBoxRun = false;
    bool ChkBoxBlkEr = false;
    bool ChkBoxRunSHT = false;
    int SpinEditRTM = 500;
    bool CheckBoxCtrl = false;
    int SpinEditNum = 0;
    bool CheckBoxSN = false;
    std::string GainEdit = "0x01";
    std::array<std::string, 4> SNEdit{"0x00000000", "0x40000000", "0x80000000", "0xC0000000"};
    std::string AddrEdit = "0x08001FF0";
};

// Copies the snapshot into the settings (the shared ones, or a copy of them
// for a command that starts nothing), in the fixed order of the fields. Throws text::EConvertError
// at the first number edit that does not hold a number; the settings stored before it keep their
// new values. When a count limit of 0 was asked for, CheckBoxCtrl is unticked in the snapshot (the
// window then unticks the box itself) and CountLimitOn is 0.
void CollectSettings(JobSettings& S, SettingsSnapshot& c);

// Reads a serial-number edit (64-bit number syntax, low 32 bits taken).
uint32_t ParseSerialNumber(const std::string& text);

// The flash of a part is addressed from 0x00000000 and, as its alias, from
// 0x08000000 (the default serial-number address 0x08001FF0 is image index 0x1FF0).
constexpr uint32_t FlashAliasBase = 0x08000000u;

// The byte index of FlashImage that holds the serial number's byte at
// address a, counted from the alias base or from 0.
inline uint32_t SerialImageIndex(uint32_t address) {
    return address >= FlashAliasBase ? address - FlashAliasBase : address;
}

// True when the four bytes of the serial number at SnAddress lie inside the
// flash range that programming covers (FlashKb KB), counted from 0x00000000
// or from 0x08000000; any other address would land on other image bytes.
bool SerialAddressInFlash(const ConsoleState& S);

// The four bytes of a serial number in the order they go into the image from
// the lowest address on: most significant first when big-endian.
std::array<uint8_t, 4> SerialNumberBytes(uint32_t value, bool bigEndian);

// The channels a command is about to start (bit n-1 for channel n).
constexpr unsigned AllChannels = 0xFu;

// Prepares the own stamp (its number, SnValue entry n-1 for channel n, at
// SnAddress) of each channel in `channels` (the channels about to start) and
// logs "Main Flash ACC CheckSum = 0x%0.8x" with the sum that channel 1's chip
// gets (the image with serial number 1). A channel left out keeps the stamp it
// has, and a running one the job of its start. FlashImage, its view and
// FlashCrc/FlashAcc stay as loaded: no image ever holds a serial number.
// SnAddress must lie inside the flash (SerialAddressInFlash).
void StampSerialNumber(ConsoleState& S, bool bigEndian, unsigned channels = AllChannels);

// A numbering start that would give a serial number to a second good chip:
// the number, the channels about to give it (bit n-1 for channel n: two or
// more of them, or one), and the running channel that is giving it to its
// chip or the channel whose completed automatic cycle gave it (0 when
// neither).
struct SerialNumberClash {
    uint32_t Number = 0;
    unsigned Starting = 0;
    int Running = 0;
    int GivenBy = 0;
};

// Checks the numbers the channels in `starting` are about to be given
// (SnValue entry n-1 for channel n), channel by channel in order: the first
// that another starting channel would give too, that a running channel is
// giving its chip (its job carries the number: it programs the chip with it
// or compares the chip with it), or that a completed automatic cycle gave
// (S.SnGiven).
// A failed chip was given nothing: its number may be given again.
std::optional<SerialNumberClash> FindSerialNumberClash(const ConsoleState& S, unsigned starting);

// After a successful automatic cycle of the channel: when the cycle's job
// carried the channel's own number, that number is kept as given
// (S.SnGiven), and the channel's box (and it alone) moves on
// to that number plus the job's SnStep (modulo 2^32), unless the box shows
// another number by now (ConsoleView::SerialNumberGiven); a cycle that
// carried none moves nothing. The settings as they are now do not matter, and
// SnValue keeps what the last collection stored. The channel's stamp stays
// what its chip was programmed with (a Verify compares with it) until its next
// Auto or Program stamps the new number, or a new image ends it.
void AdvanceSerialNumbers(ConsoleState& S, int channel);

// Ends the own stamps of the channels in `channels`: a command that programs
// without numbering by the PC, or a new image (an object file, more data, a
// project, a chip read-back: a number prepared for the old image goes into no
// other). Running channels keep the number of their job.
void ClearSerialStamps(ConsoleState& S, unsigned channels = AllChannels);
