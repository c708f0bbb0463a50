#include <gtest/gtest.h>

#include <memory>

#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "target/SettingsCollector.h"
#include "text/text.h"

namespace {

struct RecordingView : ConsoleView {
    int serialShows = 0;
    std::vector<uint32_t> rows;
    void SerialNumbersChanged() override { ++serialShows; }
    void FlashRowsChanged(uint32_t offset) override { rows.push_back(offset); }
};

struct Settings : ::testing::Test {
    std::unique_ptr<ConsoleState> S = std::make_unique<ConsoleState>();
    RecordingView view;
    void SetUp() override {
        S->View = &view;
        S->SetStartDefaults();
    }
    void TearDown() override { S->ResetView(); }
};

} // namespace

TEST_F(Settings, FirstCollectionAfterChipSelection) {
    // The chip selection leaves 3.3V, CheckBoxOpt unticked, ChkBoxEnROP unticked.
    S->ChipFamily = 0x10;
    S->OptionsB = 0x03;
    S->FlashStart = 0;
    S->FlashEnd = 0xFFFF;
    SettingsSnapshot c;
    c.RadioGpVolt = 0;
    c.CheckBoxOpt = false;
    CollectSettings(*S, c);
    EXPECT_EQ(S->AutoDetect, 15);
    EXPECT_EQ(S->InsertTime, 16);
    EXPECT_EQ(S->RemoveTime, 16);
    EXPECT_EQ(S->VddTime, 10);
    EXPECT_EQ(S->ResetTime, 10);
    EXPECT_EQ(S->OutputCtrl, 0x00);
    EXPECT_EQ(S->RunTime, 50);
    EXPECT_EQ(S->CountLimitOn, 0);
    EXPECT_EQ(S->CountLimit, -1);
    EXPECT_EQ(S->SnOn, 0);
    EXPECT_EQ(S->SnWidth, 4);
    EXPECT_EQ(S->SnStep, 1);
    EXPECT_EQ(S->SnValue, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(S->SnAddress, 0xFFFFFFFFu);
    EXPECT_EQ(S->EnableReadProtect, 0);
    EXPECT_EQ(S->OptionsB & 0x23, 0x20);
    EXPECT_EQ(S->ProtectFlags, 0);
    EXPECT_EQ(S->OptionsA & 0x29, 0x20); // big-endian bit from SNOrderChk
    EXPECT_EQ(S->DataEnd, 0xFFFFu);
}

TEST_F(Settings, OutputsAndProtectionBelowFamily30) {
    SettingsSnapshot c;
    c.ChkBoxVDD = false;
    c.RadioGrpRST = 2;
    c.CheckBoxRun = true;
    c.ChkBoxRunSHT = true;
    c.ChkBoxEnROP = true;
    c.ChkBoxBlkEr = true;
    c.SpinEditIn = 1499; // integer division
    CollectSettings(*S, c);
    EXPECT_EQ(S->OutputCtrl, 0x30 | 0x02 | 0x04 | 0x80);
    EXPECT_EQ(S->ProtectFlags, 0x10);
    EXPECT_EQ(S->EnableReadProtect, 1);
    EXPECT_EQ(S->BlankCheckFlags & 1, 1);
    EXPECT_EQ(S->InsertTime, 49);
}

TEST_F(Settings, CountLimitZeroTurnsTheLimitOff) {
    SettingsSnapshot c;
    c.CheckBoxCtrl = true;
    c.SpinEditNum = 0;
    CollectSettings(*S, c);
    EXPECT_FALSE(c.CheckBoxCtrl);
    EXPECT_EQ(S->CountLimitOn, 0);
    EXPECT_EQ(S->CountLimit, 0);
    c.CheckBoxCtrl = true;
    c.SpinEditNum = 1200;
    CollectSettings(*S, c);
    EXPECT_EQ(S->CountLimitOn, 15);
    EXPECT_EQ(S->CountLimit, 1200);
}

TEST_F(Settings, NumberFieldsOfTheCollector) {
    struct Case {
        const char* gain;
        const char* sn1;
        const char* addr;
        uint16_t step;
        uint32_t value;
        uint32_t address;
    };
    const Case cases[] = {
        {"$FFF", "-1", "0x08001FF0", 4095, 0xFFFFFFFFu, 0x08001FF0u},
        {"0x01", "4294967295", "$1000", 1, 0xFFFFFFFFu, 0x1000u},
        {" 16", "x12345678", "X10", 16, 0x12345678u, 0x10u},
        {"-1", "+100", "0X7FF0", 0xFFFF, 100u, 0x7FF0u},
        {"0x10001", "0xC0000000", "4096", 1, 0xC0000000u, 4096u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.gain << " " << k.sn1 << " " << k.addr);
        SettingsSnapshot c;
        c.CheckBoxSN = true;
        c.GainEdit = k.gain;
        c.SNEdit[0] = k.sn1;
        c.AddrEdit = k.addr;
        CollectSettings(*S, c);
        EXPECT_EQ(S->SnStep, k.step);
        EXPECT_EQ(S->SnValue[0], k.value);
        EXPECT_EQ(S->SnAddress, k.address);
    }
}

TEST_F(Settings, BadNumberStopsAtItsField) {
    struct Case {
        const char* gain;
        const char* sn3;
        const char* addr;
        const char* bad;
    };
    const Case cases[] = {
        {"0xZZ", "0x1", "0x10", "0xZZ"}, {"1", "12a", "0x10", "12a"},
        {"1", "0x1", "0x", "0x"},        {"2147483648", "0x1", "0x10", "2147483648"},
        {"1", "", "0x10", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "bad " << k.bad);
        S->SnValue = {7, 7, 7, 7};
        S->SnAddress = 0x55;
        S->RunTime = 0;
        SettingsSnapshot c;
        c.CheckBoxSN = true;
        c.GainEdit = k.gain;
        c.SNEdit[0] = "0x11";
        c.SNEdit[2] = k.sn3;
        c.AddrEdit = k.addr;
        try {
            CollectSettings(*S, c);
            ADD_FAILURE() << "no error for " << k.bad;
        } catch (const text::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + k.bad + "' is not a valid integer value");
        }
        EXPECT_EQ(S->RunTime, 50) << "fields before the bad one are stored";
        EXPECT_EQ(S->SnAddress, 0x55u) << "fields after the bad one keep their values";
    }
}

TEST_F(Settings, StampWritesNumberOneAndEveryChannelsOwn) {
    S->FlashKb = 64;
    S->FlashEnd = 0xFFFF;
    S->DataStart = 0;
    S->DataEnd = 0xFFFF;
    S->SnAddress = 0x08001FF0;
    S->SnValue = {0x12345678, 0x40000000, 0x80000000, 0xC0000000};
    std::fill_n(S->FlashImage.Edit().begin(), 0x10000, 0xFF);
    StampSerialNumber(*S, true);
    EXPECT_EQ(S->FlashImage[0x1FF0], 0x12);
    EXPECT_EQ(S->FlashImage[0x1FF1], 0x34);
    EXPECT_EQ(S->FlashImage[0x1FF2], 0x56);
    EXPECT_EQ(S->FlashImage[0x1FF3], 0x78);
    for (int ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(S->Ch(ch).ChanSnStampOn, 1);
        EXPECT_EQ(S->Ch(ch).ChanSnStampIndex, 0x1FF0u);
        EXPECT_EQ(S->Ch(ch).ChanSnStamp, SerialNumberBytes(S->SnValue[ch - 1], true));
    }
    // Channel 1 programs the image as it stands; the others their own numbers.
    EXPECT_EQ(StampedImageSums(*S, 1).Acc, S->FlashAcc);
    EXPECT_EQ(StampedImageSums(*S, 1).Crc, S->FlashCrc);
    EXPECT_NE(StampedImageSums(*S, 2).Crc, S->FlashCrc);
    uint32_t sum = 0;
    for (size_t i = 0; i <= 0xFFFF; ++i)
        sum += S->FlashImage[i];
    EXPECT_EQ(S->FlashAcc, static_cast<uint16_t>(0u - (sum & 0xFFFF)));
    // channel 2's sum: the image with 0x40000000 in place of 0x12345678
    const uint32_t sum2 = sum - (0x12 + 0x34 + 0x56 + 0x78) + 0x40;
    EXPECT_EQ(StampedImageSums(*S, 2).Acc, static_cast<uint16_t>(0u - (sum2 & 0xFFFF)));
    ASSERT_FALSE(S->InfoLog.empty());
    EXPECT_NE(S->InfoLog.back().find(text::Format("Main Flash ACC CheckSum = 0x%.8x", S->FlashAcc)),
              std::string::npos);
    EXPECT_EQ(S->InfoLog.back().find("0x0000"), S->InfoLog.back().find("= ") + 2);
    EXPECT_EQ(view.rows, std::vector<uint32_t>{0x1FF0u});

    StampSerialNumber(*S, false);
    EXPECT_EQ(S->FlashImage[0x1FF0], 0x78);
    EXPECT_EQ(S->FlashImage[0x1FF3], 0x12);
}

TEST_F(Settings, SerialAddressMustLieInTheFlashFromZeroOrFromItsAlias) {
    struct {
        uint16_t kb;
        uint32_t address;
        bool inside;
        uint32_t index;
    } cases[] = {
        {16, 0x08003FFC, true, 0x3FFC},     {16, 0x08003FFD, false, 0}, // last byte beyond 16 KB
        {16, 0x08004000, false, 0},         {16, 0xFFFFFFFF, false, 0},
        {64, 0x08001FF0, true, 0x1FF0},     {64, 0x0000FFFC, true, 0xFFFC},
        {64, 0x00000000, true, 0},          {64, 0x00010000, false, 0},
        {64, 0x00100010, false, 0}, // above the first MiB: no wrap onto the vectors
        {64, 0x08100010, false, 0},         {64, 0x07FFFFF0, false, 0},
        {2048, 0x08100010, true, 0x100010}, // a 2 MiB part: past 1 MiB from the alias
        {2048, 0x00100010, true, 0x100010},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(text::Format("%u KB, 0x%.8x", k.kb, k.address));
        S->FlashKb = k.kb;
        S->SnAddress = k.address;
        EXPECT_EQ(SerialAddressInFlash(*S), k.inside);
        if (k.inside) {
            EXPECT_EQ(SerialImageIndex(k.address), k.index);
        }
    }
    // A 2 MiB part: the number past 1 MiB lands there, not at its low 20 bits.
    S->FlashKb = 2048;
    S->FlashEnd = 2048u * 1024 - 1;
    S->DataEnd = S->FlashEnd;
    S->SnAddress = 0x08100010;
    S->SnValue[0] = 0xA1B2C3D4;
    const auto before = S->FlashImage;
    StampSerialNumber(*S, false);
    EXPECT_EQ(S->FlashImage[0x100010], 0xD4);
    EXPECT_EQ(S->FlashImage[0x100013], 0xA1);
    for (size_t i = 0; i < S->FlashImage.size(); ++i) {
        if (i < 0x100010 || i > 0x100013) {
            ASSERT_EQ(S->FlashImage[i], before[i]) << i;
        }
    }
    EXPECT_EQ(view.rows, std::vector<uint32_t>{0x100010u});
}

TEST_F(Settings, EachChannelStepsOnlyItsOwnNumber) {
    S->SnOn = 15;
    S->SnByPc = 1;
    S->SnStep = 1;
    S->FlashKb = 64;
    S->DataEnd = 0xFFFF;
    S->SnAddress = 0x08001FF0;
    S->SnValue = {0xFFFFFFFF, 0x40000000, 0x80000000, 0xC0000000};
    StampSerialNumber(*S, true);
    for (int ch = 1; ch <= 4; ++ch)
        TakeChannelJob(*S, ch, true);
    AdvanceSerialNumbers(*S, 1);
    AdvanceSerialNumbers(*S, 3);
    EXPECT_EQ(S->SnValue, (std::array<uint32_t, 4>{0, 0x40000000, 0x80000001, 0xC0000000}));
    EXPECT_EQ(view.serialShows, 2);
    // The stamps stay what the chips were programmed with, for their Verify.
    EXPECT_EQ(S->Ch(1).ChanSnStamp, SerialNumberBytes(0xFFFFFFFF, true));
    EXPECT_EQ(S->Ch(3).ChanSnStamp, SerialNumberBytes(0x80000000, true));
    // The next command stamps only the channels it starts (here 1 and 2); a
    // channel that runs keeps the sums of its job.
    TakeChannelJob(*S, 3, true);
    const CheckSums sums3 = ChannelImageSums(*S, 3);
    StampSerialNumber(*S, true, 0x3);
    EXPECT_EQ(S->Ch(1).ChanSnStamp, SerialNumberBytes(0, true));
    EXPECT_EQ(S->Ch(3).ChanSnStamp, SerialNumberBytes(0x80000000, true));
    EXPECT_EQ(ChannelImageSums(*S, 3).Crc, sums3.Crc);
    EXPECT_EQ(ChannelImageSums(*S, 3).Acc, sums3.Acc);
    ClearSerialStamps(*S, 0x1);
    EXPECT_EQ(S->Ch(1).ChanSnStampOn, 0);
    EXPECT_EQ(S->Ch(3).ChanSnStampOn, 1);
    // The step is the job's: what the settings say after the start does not
    // matter. A job that carried no number steps nothing.
    S->SnByPc = 0;
    S->SnOn = 0;
    S->SnStep = 16;
    AdvanceSerialNumbers(*S, 2);
    EXPECT_EQ(S->SnValue[1], 0x40000001u);
    S->SnByPc = 1;
    S->SnOn = 15;
    TakeChannelJob(*S, 1, true);
    AdvanceSerialNumbers(*S, 1);
    EXPECT_EQ(S->SnValue[0], 0u);
    EXPECT_EQ(view.serialShows, 3);
}
