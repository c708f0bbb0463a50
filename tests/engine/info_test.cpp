// Progress reports of units running standalone: gauge, log lines, counters and
// the production log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "capture_port.h"
#include "link/HdlRxInfoPkt.h"
#include "scratch_dir.h"
#include "sim_rig.h"
#include "test_files.h"

namespace {

using LineList = std::vector<std::string>;

// An encoded report whose eight bytes sum to 0 (plus delta).
std::vector<uint8_t> Packet(uint8_t phase, uint8_t result = 0, uint16_t progress = 0,
                            uint16_t maximum = 0, uint8_t delta = 0) {
    // A report is eight bytes: 0x11, the phase, the result, progress and maximum each
    // little-endian, then a balancing byte.
    std::vector<uint8_t> p = {0x11,
                              phase,
                              result,
                              static_cast<uint8_t>(progress),
                              static_cast<uint8_t>(progress >> 8),
                              static_cast<uint8_t>(maximum),
                              static_cast<uint8_t>(maximum >> 8),
                              0};
    uint8_t sum = 0;
    for (uint8_t b : p)
        sum = static_cast<uint8_t>(sum + b);
    // The last byte brings the byte sum to zero modulo 256. For Packet(0x10), 0x11 + 0x10 = 0x21,
    // so the byte is 0xDF. A delta of 1 leaves a sum of 1, which the first row shows is ignored.
    p[7] = static_cast<uint8_t>(-sum + delta);
    return sim::EncodeUnitFrame(p);
}

// Channels 1 and 2 are marked connected and idle without a download, as for a unit already running
// standalone.
struct Info : ::testing::Test, SimRig {
    void SetUp() override {
        for (int ch = 1; ch <= 2; ++ch) {
            S->Ch(ch).ChanConnected = 1;
            S->Ch(ch).ChanOp = OpIdle;
        }
    }
    void Send(int ch, const std::vector<uint8_t>& wire) {
        OnChannelReceive(*S, ch, wire.data(), wire.size());
    }
};

struct InfoCase {
    int channel;
    std::vector<uint8_t> wire;
    LineList lines;
    int progress, maximum;
    GaugeColour colour;
};

// The rows run in order and share state: gauge maxima and counters carry over. Phase 0x40 with
// maximum 512 shows 2 at progress 0 and 6 at progress 4. Completion (0xF0) with result 6 counts as
// OK and any other result as NG. Five completions leave totals of 2 OK and 3 NG and a save counter
// of 5.
TEST_F(Info, PacketTable) {
    const InfoCase rows[] = {
        {1, Packet(0x10, 0, 0, 0, 1), {}, 0, 100, GaugeBlue}, // sum 1: ignored
        {1, Packet(0x10), {"Channel 1 : Initial Programming Interface ...."}, 5, 100, GaugeBlue},
        {2, Packet(0x10), {"Channel 2 : Start Auto-Programming...."}, 5, 100, GaugeBlue},
        {1, Packet(0x20), {"Channel 1 : Chip Blank Checking...."}, 50, 100, GaugeBlue},
        {1, Packet(0x30), {"Channel 1 : Do Chip Erasing...."}, 50, 100, GaugeBlue},
        {1,
         Packet(0x40, 0, 0, 512),
         {"Channel 1 : Do Main Flash Programming...."},
         2,
         512,
         GaugeBlue},
        {1, Packet(0x40, 0, 4, 512), {}, 6, 512, GaugeBlue},
        {1, Packet(0x50, 0, 0, 16), {"Channel 1 : Do EEP Data Programming...."}, 2, 16, GaugeBlue},
        // Progress before maximum: 50 is held to the maximum 16 of the packet before.
        {1, Packet(0x70), {"Channel 1 : Do Main Flash Verification...."}, 16, 100, GaugeBlue},
        {1, Packet(0x80), {"Channel 1 : Do EEP Data Verification...."}, 50, 100, GaugeBlue},
        {1, Packet(0xA0), {"Channel 1 : Do Chip Option Byte Programming...."}, 50, 100, GaugeBlue},
        {1, Packet(0x60), {""}, 50, 100, GaugeBlue},
        {2,
         Packet(0xF0, 6),
         {"Channel 2 : OK=1, NG=0.", "[bare] Total OK Number is : 1, NG is 0",
          "Channel 2 : Progrmming Completed : Successed!"},
         100,
         100,
         GaugeBlue},
        {1,
         Packet(0xF0, 6),
         {"Channel 1 : OK=1, NG=0.", "[bare] Total OK Number is : 2, NG is 0",
          "Channel 1 : Progrmming Completed : Successed !"},
         100,
         100,
         GaugeBlue},
        {1,
         Packet(0xF0, 0),
         {"Channel 1 : OK=1, NG=1.", "[bare] Total OK Number is : 2, NG is 1",
          "Channel 1 : Progrmming Completed : Failed : Error=0x00!"},
         100,
         100,
         GaugeRed},
        {2,
         Packet(0xF0, 0x1E),
         {"Channel 2 : OK=1, NG=1.", "[bare] Total OK Number is : 2, NG is 2",
          "Channel 2 : Progrmming Completed : Error：芯片未设定读保护！"},
         100,
         100,
         GaugeRed},
        {2,
         Packet(0xF0, 0x2A),
         {"Channel 2 : OK=1, NG=2.", "[bare] Total OK Number is : 2, NG is 3",
          "Channel 2 : Progrmming Completed : Failed : Error=0x2A!"},
         100,
         100,
         GaugeRed},
        {2, Packet(0x10), {"Channel 2 : Start Auto-Programming...."}, 5, 100, GaugeBlue},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.lines));
        // Clearing the log lets each row see only the lines its own report produced.
        S->InfoLog.clear();
        Send(r.channel, r.wire);
        EXPECT_EQ(Lines(), r.lines);
        const auto& G = S->Ch(r.channel).ChanGauge;
        EXPECT_EQ(G.Progress(), r.progress);
        EXPECT_EQ(G.MaxValue(), r.maximum);
        EXPECT_EQ(G.Colour(), r.colour);
        // Reports never move the channel out of OpIdle.
        EXPECT_EQ(S->Ch(r.channel).ChanOp, OpIdle);
    }
    EXPECT_EQ(S->TotalOkCount, 2u);
    EXPECT_EQ(S->TotalNgCount, 3u);
    EXPECT_EQ(S->LogSaveCounter, 5u);
}

// Three reports in one chunk are each handled in order, and the buffer ends empty.
TEST_F(Info, SeveralReportsInOneChunkAreEachHandled) {
    auto wire = Packet(0x10);
    for (auto more : {Packet(0x20), Packet(0xF0, 6)})
        wire.insert(wire.end(), more.begin(), more.end());
    Send(2, wire);
    EXPECT_EQ(Lines(), (LineList{"Channel 2 : Start Auto-Programming....",
                                 "Channel 2 : Chip Blank Checking....", "Channel 2 : OK=1, NG=0.",
                                 "[bare] Total OK Number is : 1, NG is 0",
                                 "Channel 2 : Progrmming Completed : Successed!"}));
    EXPECT_EQ(S->Ch(2).ChanRxLength, 0);
}

TEST_F(Info, TheFiveHundredthCompletionWritesTheProductionLog) {
    namespace fs = std::filesystem;
    const testsupport::ScratchDir dir("engine_info");
    S->AppDir = dir.str();
    LogInfoLine(*S, "芯片1 ：当前芯片为空!");
    const fs::path file = dir / "RVTx_2026_12_14_09_05_07.log";
    // There are 499 completions on alternating channels, and every fifth one (i % 5 == 0) fails.
    // That gives 399 OK and 100 NG, so the 500th, an OK, makes the totals 400 and 100.
    for (int i = 0; i < 499; ++i)
        Send(1 + i % 2, Packet(0xF0, i % 5 ? 6 : 0));
    EXPECT_FALSE(fs::exists(file));
    Send(2, Packet(0xF0, 6));
    ASSERT_TRUE(fs::exists(file));
    // Writing the log resets the save counter to zero.
    EXPECT_EQ(S->LogSaveCounter, 0u);
    std::string expected;
    // The file holds every line up to the totals line of the 500th completion.
    for (size_t i = 0; i + 1 < S->InfoLog.size(); ++i)
        expected += text::Utf8ToGbk(std::string(S->InfoLog[i])) + "\r\n";
    EXPECT_EQ(testsupport::ReadFileText(file), expected);
    EXPECT_EQ(S->InfoLog[S->InfoLog.size() - 2], "Total OK Number is : 400, NG is 100");
    EXPECT_EQ(Lines().back(), "Channel 2 : Progrmming Completed : Successed!");
    EXPECT_TRUE(view.fileErrors.empty());

    // A log that cannot be written: the message, the count goes on.
    S->AppDir = (dir / "missing").string();
    // With the counter at 499, the next completion tries to write into a directory that does not
    // exist. That reports one file error, yet the counter still resets and the OK total rises to
    // 401.
    S->LogSaveCounter = 499;
    Send(1, Packet(0xF0, 6));
    EXPECT_EQ(view.fileErrors.size(), 1u);
    EXPECT_EQ(S->LogSaveCounter, 0u);
    EXPECT_EQ(S->TotalOkCount, 401u);
}

TEST_F(Info, StandaloneRunAfterADownload) {
    S->FlashKb = 16;
    Connect({3});
    // The standalone script gives three parts: pass, a 0x2C failure, then pass. That yields 2 OK
    // and 1 NG on channel 3 after the download.
    Unit(3).SetStandalone(3, {sim::PartPass, 0x2C, sim::PartPass});
    StartChannelOperation(*S, 3, OpRamLoader);
    Pump();
    EXPECT_EQ(S->Ch(3).ChanOkCount, 2u);
    EXPECT_EQ(S->Ch(3).ChanNgCount, 1u);
    auto lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Channel 3 : Progrmming Completed : Failed : Error=0x2C!"),
              lines.end());
    EXPECT_EQ(lines.back(), "Channel 3 : Progrmming Completed : Successed!");
}

} // namespace
