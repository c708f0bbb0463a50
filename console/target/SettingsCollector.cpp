#include "target/SettingsCollector.h"

#include <algorithm>

#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "target/ImageSums.h"
#include "target/InfoLog.h"
#include "target/ProtectionSet.h"
#include "text/text.h"

namespace {

void SetBit(uint8_t& b, int bit, bool on) {
    if (on)
        b = static_cast<uint8_t>(b | (1u << bit));
    else
        b = static_cast<uint8_t>(b & ~(1u << bit));
}

} // namespace

uint32_t ParseSerialNumber(const std::string& t) {
    return static_cast<uint32_t>(static_cast<uint64_t>(text::StrToInt64(t)) & 0xFFFFFFFFu);
}

void CollectSettings(JobSettings& S, SettingsSnapshot& c) {
    // Interface level, option bytes and OTP programming.
    if (c.RadioGpVolt != 0)
        SetBit(S.OptionsB, 0, true);
    else
        S.OptionsB = static_cast<uint8_t>(S.OptionsB & ~0x03u);
    SetBit(S.OptionsB, 5, !c.CheckBoxOpt);
    SetBit(S.OptionsB, 4, c.CheckBoxOTP);
    // Read protection wanted, boot loader, serial-number order, trimming.
    S.EnableReadProtect = c.ChkBoxEnROP ? 1 : 0;
    SetBit(S.OptionsA, 0, c.ChkBoxBSL);
    SetBit(S.OptionsA, 5, c.SNOrderChk);
    SetBit(S.OptionsA, 3, c.ChkBoxTrimQDN);
    // Detection and timings.
    S.AutoDetect = c.ChkBoxAuto ? 15 : 0;
    S.InsertTime = static_cast<uint16_t>(c.SpinEditIn / 30);
    S.RemoveTime = static_cast<uint16_t>(c.SpinEditOut / 30);
    S.VddTime = static_cast<uint8_t>(c.SpinEditVddTim / 10);
    S.ResetTime = static_cast<uint8_t>(c.SpinEditRstTim / 10);
    // Outputs.
    S.OutputCtrl = c.ChkBoxVDD ? 0x00 : 0x30;
    S.OutputCtrl = static_cast<uint8_t>(S.OutputCtrl | (c.RadioGrpRST & 0x03));
    if (c.CheckBoxRun) S.OutputCtrl |= 0x04;
    SetBit(S.BlankCheckFlags, 0, c.ChkBoxBlkEr);
    SetBit(S.OutputCtrl, 7, c.ChkBoxRunSHT);
    S.RunTime = static_cast<uint16_t>(c.SpinEditRTM / 10);
    // Count limit; a limit of 0 turns the limit off.
    S.CountLimitOn = c.CheckBoxCtrl ? 15 : 0;
    S.CountLimit = c.CheckBoxCtrl ? c.SpinEditNum : -1;
    if (S.CountLimit == 0) {
        c.CheckBoxCtrl = false;
        S.CountLimitOn = 0;
    }
    // Serial numbers.
    S.SnWidth = 4;
    S.SnOn = c.CheckBoxSN ? 15 : 0;
    S.SnStep = static_cast<uint16_t>(static_cast<uint32_t>(text::StrToInt(c.GainEdit)) & 0xFFFFu);
    if (c.CheckBoxSN) {
        for (size_t i = 0; i < 4; ++i)
            S.SnValue[i] = ParseSerialNumber(c.SNEdit[i]);
        S.SnAddress = ParseSerialNumber(c.AddrEdit);
    } else {
        S.SnValue.fill(0);
        S.SnAddress = 0xFFFFFFFFu;
    }
    // Read protection.
    if (S.ChipFamily < FamilyHC32F46) {
        S.ProtectFlags = c.ChkBoxEnROP ? 0x10 : 0x00;
    } else {
        ApplyProtectionSetting(S, c.ChkBoxEnROP);
    }
    // The data range: the whole flash.
    S.DataStart = S.FlashStart;
    S.DataEnd = S.FlashEnd;
}

bool SerialAddressInFlash(const ConsoleState& S) {
    const uint64_t index = SerialImageIndex(S.SnAddress);
    const uint64_t size =
        std::min<uint64_t>(static_cast<uint64_t>(S.FlashKb) * 1024u, S.FlashImage.size());
    return index + 4 <= size;
}

std::array<uint8_t, 4> SerialNumberBytes(uint32_t v, bool bigEndian) {
    std::array<uint8_t, 4> le{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    if (!bigEndian) return le;
    return {le[3], le[2], le[1], le[0]};
}

void StampSerialNumber(ConsoleState& S, bool bigEndian, unsigned channels) {
    const uint32_t index = SerialImageIndex(S.SnAddress);
    // Each channel about to start programs its own number; the sums that go
    // with it are taken with its job. The image, its view and its sums stay
    // as loaded.
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        if (!(channels & (1u << (ch - 1)))) continue;
        ChannelState& C = S.Ch(ch);
        C.ChanSnStampOn = 1;
        C.ChanSnNumber = S.SnValue[static_cast<size_t>(ch - 1)];
        C.ChanSnStampIndex = index;
        C.ChanSnStamp = SerialNumberBytes(C.ChanSnNumber, bigEndian);
    }
    // The sum that channel 1's chip gets: the image with serial number 1.
    const CheckSums first =
        CheckSumsWith(S.FlashImage, S.DataStart - S.FlashStart, S.DataEnd - S.FlashStart, index,
                      SerialNumberBytes(S.SnValue[0], bigEndian));
    LogInfoLine(S, text::Format("Main Flash ACC CheckSum = 0x%.8x", first.Acc));
}

void AdvanceSerialNumbers(ConsoleState& S, int channel) {
    if (channel < 1 || channel > ChannelCount) return;
    // The cycle's own job decides, not the settings as they are now: a chip
    // that was given its number moves its box on, one that was given none
    // moves nothing. The box is where the channel's next number is kept; the
    // collected SnValue is not stepped.
    const ChannelJob& J = S.Ch(channel).Job;
    if (!J.OwnStamp) return;
    S.SnGiven.Add(channel, J.Number, J.Settings.SnStep);
    S.View->SerialNumberGiven(channel, J.Number,
                              static_cast<uint32_t>(J.Number + J.Settings.SnStep));
}

std::optional<SerialNumberClash> FindSerialNumberClash(const ConsoleState& S, unsigned starting) {
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        if (!(starting & (1u << (ch - 1)))) continue;
        SerialNumberClash clash;
        clash.Number = S.SnValue[static_cast<size_t>(ch - 1)];
        for (int other = 1; other <= ChannelCount; ++other) {
            if ((starting & (1u << (other - 1))) &&
                S.SnValue[static_cast<size_t>(other - 1)] == clash.Number)
                clash.Starting |= 1u << (other - 1);
            else if (!clash.Running && S.Ch(other).ChanBusy && S.Ch(other).Job.OwnStamp &&
                     S.Ch(other).Job.Number == clash.Number)
                clash.Running = other;
        }
        clash.GivenBy = S.SnGiven.GivenBy(clash.Number);
        if (clash.Starting != (1u << (ch - 1)) || clash.Running || clash.GivenBy) return clash;
    }
    return std::nullopt;
}

void ClearSerialStamps(ConsoleState& S, unsigned channels) {
    for (int ch = 1; ch <= ChannelCount; ++ch)
        if (channels & (1u << (ch - 1))) S.Ch(ch).ChanSnStampOn = 0;
}
