#include <gtest/gtest.h>

#include <memory>

#include "target/ChannelJob.h"
#include "target/ConsoleState.h"
#include "target/SettingsCollector.h"
#include "text/text.h"

namespace {

struct Given {
    int channel;
    uint32_t given, next;
    bool operator==(const Given&) const = default;
};

struct RecordingView : ConsoleView {
    std::vector<Given> given;
    std::vector<uint32_t> rows;
    void SerialNumberGiven(int channel, uint32_t g, uint32_t next) override {
        given.push_back({channel, g, next});
    }
    void FlashRowsChanged(uint32_t offset) override { rows.push_back(offset); }
};

// The ACC sum of image[0..0xFFFF] with the number's bytes at 0x1FF0.
uint16_t AccWith(const SharedImage& image, std::array<uint8_t, 4> number) {
    uint32_t sum = 0;
    for (size_t i = 0; i <= 0xFFFF; ++i)
        sum += i >= 0x1FF0 && i < 0x1FF4 ? number[i - 0x1FF0] : image[i];
    return static_cast<uint16_t>(0u - (sum & 0xFFFF));
}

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

TEST_F(Settings, StampPreparesEachChannelsOwnNumberAndLeavesTheImageAsLoaded) {
    S->FlashKb = 64;
    S->FlashEnd = 0xFFFF;
    S->DataStart = 0;
    S->DataEnd = 0xFFFF;
    S->SnAddress = 0x08001FF0;
    S->SnValue = {0x12345678, 0x40000000, 0x80000000, 0xC0000000};
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i <= 0xFFFF; ++i)
            image[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    S->FlashCrc = 0x1111;
    S->FlashAcc = 0x2222;
    const std::vector<uint8_t> loaded = S->FlashImage;
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        S->InfoLog.clear();
        StampSerialNumber(*S, bigEndian);
        // The image, its view and its sums stay as loaded.
        EXPECT_TRUE(S->FlashImage == loaded);
        EXPECT_EQ(S->FlashCrc, 0x1111);
        EXPECT_EQ(S->FlashAcc, 0x2222);
        EXPECT_TRUE(view.rows.empty());
        for (int ch = 1; ch <= 4; ++ch) {
            SCOPED_TRACE(ch);
            const uint32_t v = S->SnValue[static_cast<size_t>(ch - 1)];
            EXPECT_EQ(S->Ch(ch).ChanSnStampOn, 1);
            EXPECT_EQ(S->Ch(ch).ChanSnStampIndex, 0x1FF0u);
            EXPECT_EQ(S->Ch(ch).ChanSnStamp, SerialNumberBytes(v, bigEndian));
            EXPECT_EQ(StampedImageSums(*S, ch).Acc,
                      AccWith(S->FlashImage, SerialNumberBytes(v, bigEndian)));
        }
        // The line gives the sum that channel 1's chip gets, in eight digits.
        const uint16_t first = AccWith(S->FlashImage, SerialNumberBytes(0x12345678, bigEndian));
        ASSERT_EQ(S->InfoLog.size(), 1u);
        EXPECT_NE(S->InfoLog.back().find(text::Format("Main Flash ACC CheckSum = 0x%.8x", first)),
                  std::string::npos);
        EXPECT_EQ(S->InfoLog.back().find("0x0000"), S->InfoLog.back().find("= ") + 2);
    }
    EXPECT_EQ(S->Ch(1).ChanSnStamp, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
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
    StampSerialNumber(*S, false, 0x1);
    TakeChannelJob(*S, 1, true);
    uint8_t sent[0x20];
    ChannelImageBytes(*S, 1, 0x100000, sent, sizeof sent);
    for (size_t i = 0; i < sizeof sent; ++i) {
        // Little-endian: D4 C3 B2 A1 from 0x100010 on.
        const uint8_t want = i >= 0x10 && i < 0x14
                                 ? static_cast<uint8_t>(0xA1B2C3D4u >> (8 * (i - 0x10)))
                                 : S->FlashImage[0x100000 + i];
        EXPECT_EQ(sent[i], want) << i;
    }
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
    // A collection meanwhile (numbering unticked) stores 0 for every box: the
    // box of a channel that ends moves on from the number its chip got.
    S->SnValue.fill(0);
    AdvanceSerialNumbers(*S, 1);
    AdvanceSerialNumbers(*S, 3);
    EXPECT_EQ(view.given, (std::vector<Given>{{1, 0xFFFFFFFF, 0}, {3, 0x80000000, 0x80000001}}));
    EXPECT_EQ(S->SnValue, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    // The stamps stay what the chips were programmed with, for their Verify.
    EXPECT_EQ(S->Ch(1).ChanSnStamp, SerialNumberBytes(0xFFFFFFFF, true));
    EXPECT_EQ(S->Ch(3).ChanSnStamp, SerialNumberBytes(0x80000000, true));
    // The next command stamps only the channels it starts (here 1 and 2); a
    // channel that runs keeps the sums of its job.
    S->SnValue = {0, 0x40000001, 0x80000001, 0xC0000000};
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
    view.given.clear();
    S->SnByPc = 0;
    S->SnOn = 0;
    S->SnStep = 16;
    AdvanceSerialNumbers(*S, 2);
    EXPECT_EQ(view.given, (std::vector<Given>{{2, 0x40000000, 0x40000001}}));
    S->SnByPc = 1;
    S->SnOn = 15;
    TakeChannelJob(*S, 1, true);
    AdvanceSerialNumbers(*S, 1);
    EXPECT_EQ(view.given.size(), 1u);
}

// The numbers completed cycles gave are kept per channel as runs: a number
// belongs to a run only at first + k * step for k below its count, modulo
// 2^32, whatever the step's powers of two; a steady stream stays one run.
TEST(GivenSerialNumbers, ARunHoldsExactlyTheNumbersItsCyclesGave) {
    GivenSerialNumbers given;
    struct Run {
        int channel;
        uint32_t first, step, count;
    };
    const Run runs[] = {
        {1, 0xFFFFFFFE, 1, 4},      // wraps to 0x00000001
        {2, 0x40000000, 1000, 3},   // step of a project: 1000
        {3, 0x80000010, 256, 3},    // and 256
        {4, 0xFFFF0000, 0x8000, 4}, // through 0 again
    };
    for (const Run& r : runs)
        for (uint32_t k = 0; k < r.count; ++k)
            given.Add(r.channel, r.first + k * r.step, r.step);
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(given.RunCount(ch), 1u) << ch;
    struct Case {
        uint32_t number;
        int givenBy;
    };
    const Case cases[] = {
        {0xFFFFFFFE, 1},       {0x00000001, 1},        {0x00000002, 0},
        {0xFFFFFFFD, 0},       {0x40000000 + 2000, 2}, {0x40000000 + 3000, 0},
        {0x40000000 + 500, 0}, {0x40000001, 0},        {0x40000000 + 8, 0},
        {0x80000010 + 512, 3}, {0x80000010 + 0x80, 0}, {0x80000010 - 256, 0},
        {0x80000010 + 768, 0}, {0x00008000, 4},        {0x00010000, 0},
        {0x00004000, 0},       {0xFFFF8000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(given.GivenBy(c.number), c.givenBy) << std::hex << c.number;

    // A box set by hand starts a new run; an all-day stream on it adds none.
    given.Add(1, 0x00000100, 1);
    for (uint32_t k = 1; k < 100000; ++k)
        given.Add(1, 0x00000100 + k, 1);
    EXPECT_EQ(given.RunCount(1), 2u);
    EXPECT_EQ(given.GivenBy(0x00000100 + 99999), 1);
    EXPECT_EQ(given.GivenBy(0x00000100 + 100000), 0);

    // A run longer than 2^32 / step has come round past its first number: the
    // numbers after the turn lie between those before it.
    GivenSerialNumbers round;
    const uint32_t turn = 4294968; // 4294968 * 1000 = 2^32 + 704
    for (uint32_t k = 0; k <= turn; ++k)
        round.Add(2, 0x40000000 + k * 1000u, 1000);
    EXPECT_EQ(round.RunCount(2), 1u);
    EXPECT_EQ(round.GivenBy(0x40000000 + 704), 2);
    EXPECT_EQ(round.GivenBy(0x40000000 + 1704), 0);
}
