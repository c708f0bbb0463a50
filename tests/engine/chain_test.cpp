// The automatic chain and the single chip operations, through the simulated unit.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_port.h"
#include "link/Watchdog.h"
#include "sim_rig.h"
#include "target/ImageSums.h"
#include "target/SettingsCollector.h"

namespace {

using LineList = std::vector<std::string>;

// The first 512 KB of the image get a varying pattern, so a misplaced or missing block changes the
// bytes compared on the chip.
struct ChainRig : SimRig {
    ChainRig() {
        {
            const auto image = S->FlashImage.Edit();
            for (size_t i = 0; i < 512 * 1024; ++i)
                image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 8));
        }
    }
    // The Auto command on one channel.
    void StartAuto(int ch) { StartChannelOperation(*S, ch, OpBlankCheck, true); }
    // A single command on one channel.
    void StartSingle(int ch, ChannelOpCode op) { StartChannelOperation(*S, ch, op); }
    // The chip of the unit holding the first kb of the image (as if programmed).
    void ChipHoldsImage(int ch, uint32_t kb) {
        // Needs an image of at least kb KB, since kb × 1024 bytes are copied.
        auto& chip = Unit(ch).GetChip();
        chip.Resize(kb * 1024);
        std::memcpy(chip.flash.data(), S->FlashImage.data(), kb * 1024);
    }
    // Command byte and parameter of every request, as "93/0005".
    std::vector<std::string> Wire(int ch) {
        std::vector<std::string> out;
        for (const auto& r : Unit(ch).Requests())
            out.push_back(text::Format("%0.2x/%0.4x", r.command, r.parameter));
        return out;
    }
};

// The rig joins the gtest fixture; tests that need fresh state for each row build their own
// ChainRig instead.
struct Chain : ::testing::Test, ChainRig {};

// Blocks step by 4 KB: Blocks("95", 16, true) runs from 95/0000 to 95/803c, since 4 × 15 = 0x3C
// and the last takes 0x8000.
std::vector<std::string> Blocks(const char* cmd, int count, bool lastBit) {
    std::vector<std::string> out;
    for (int b = 0; b < count; ++b) {
        uint16_t p = static_cast<uint16_t>(4 * b);
        if (lastBit && b == count - 1) p |= 0x8000;
        out.push_back(text::Format("%s/%0.4x", cmd, p));
    }
    return out;
}

struct ChainCase {
    const char* name;
    int chipState; // 0 blank, 1 holds data, 2 read-protected, 3 answers 0x10
    bool readProtect;
    LineList lines;
    bool erases;
    uint8_t okStatus = sim::UnitOk; // what the unit answers for success
};

TEST_F(Chain, Scenarios) {
    const LineList tail = {"芯片1 ：开始芯片编程...", "芯片1 ：编程操作成功!",
                           "芯片1 ：开始数据校验......", "芯片1 ：Flash数据校验成功!"};
    // A chain log is the blank-check line, the lines of the row's chip state, programming and
    // verify, and the two option-byte lines only when protection is enabled.
    auto with = [&](LineList head, bool rp) {
        LineList l = {"芯片1 ：芯片查空......"};
        l.insert(l.end(), head.begin(), head.end());
        l.insert(l.end(), tail.begin(), tail.end());
        if (rp) {
            l.push_back("芯片1 ：写Option Byte......");
            l.push_back("芯片1 ：设置保护操作成功!");
        }
        return l;
    };
    const ChainCase rows[] = {
        {"blank", 0, true, with({"芯片1 ：当前芯片为空!"}, true), false},
        {"blank, no protection", 0, false, with({"芯片1 ：当前芯片为空!"}, false), false},
        {"not blank", 1, true,
         with({"芯片1 ：当前芯片不为空!", "芯片1 ：芯片擦除......", "芯片1 ：擦除芯片操作成功!"},
              true),
         true},
        {"read-protected", 2, true,
         with({"芯片1 ：芯片已保护，擦除芯片...", "芯片1 ：擦除芯片操作成功!"}, true), true},
        {"write-protected, no protection", 3, false,
         with({"芯片1 ：芯片已保护，擦除芯片...", "芯片1 ：擦除芯片操作成功!"}, false), true},
        {"blank, unit answers 06", 0, true, with({"芯片1 ：当前芯片为空!"}, true), false,
         sim::UnitDone},
        {"not blank, unit answers 06", 1, true,
         with({"芯片1 ：当前芯片不为空!", "芯片1 ：芯片擦除......", "芯片1 ：擦除芯片操作成功!"},
              true),
         true, sim::UnitDone},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ChainRig t;
        t.S->EnableReadProtect = r.readProtect;
        t.Connect({1});
        // Either success status must be taken as success by the chain.
        t.Unit(1).Config().okStatus = r.okStatus;
        auto& chip = t.Unit(1).GetChip();
        chip.Resize(64 * 1024);
        // One written byte is enough for the blank check to find the chip not blank.
        if (r.chipState == 1) chip.flash[100] = 0x00;
        if (r.chipState == 2) chip.readProtected = true;
        // Only the first blank check answers 0x10, and the chain logs it as a protected chip and
        // erases.
        if (r.chipState == 3)
            t.Unit(1).ScriptFault(sim::CmdChipOp, sim::Fault::WithStatus(0x10), 1,
                                  sim::SubBlankCheck);
        t.StartAuto(1);
        t.Pump();
        EXPECT_EQ(t.Lines(), r.lines);
        // 64 KB gives 16 program blocks, the last marked, and 16 read blocks, none marked; the
        // erase and the option write appear only when the row calls for them.
        std::vector<std::string> wire = {"93/0005"};
        if (r.erases) wire.push_back("93/0003");
        for (auto& w : Blocks("95", 16, true))
            wire.push_back(w);
        for (auto& w : Blocks("9B", 16, false))
            wire.push_back(w);
        if (r.readProtect) wire.push_back("93/0035");
        EXPECT_EQ(t.Wire(1), wire);
        EXPECT_EQ(0, std::memcmp(chip.flash.data(), t.S->FlashImage.data(), 64 * 1024));
        // Only a chain that ends well counts, once, on panel 3, and advances channel 1.
        EXPECT_EQ(t.S->OnlineCounter, 1u);
        EXPECT_EQ(t.view.panels, (std::vector<std::pair<int, std::string>>{{3, "联机计数器：1"}}));
        EXPECT_EQ(t.view.advanced, std::vector<int>{1});
        const auto& C = t.S->Ch(1);
        EXPECT_EQ(C.ChanOp, OpIdle);
        EXPECT_EQ(C.ChanBusy, 0);
        EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
        EXPECT_EQ(C.ChanGauge.Progress(), C.ChanGauge.MaxValue());
    }
}

TEST_F(Chain, GaugeAndWatchdogOfEveryStep) {
    S->FlashKb = 16;
    Connect({1});
    auto& chip = Unit(1).GetChip();
    chip.Resize(16 * 1024);
    chip.flash[100] = 0x00;    // not blank: the chain erases
    std::vector<int> timeouts; // the watchdog as each request leaves
    // Records the watchdog value as each request leaves: 1 + 1 + 4 + 4 + 1 = 11 requests for 16 KB
    // with an erase.
    Port(1).beforeWrite = [&](size_t) { timeouts.push_back(S->Ch(1).ChanTimeout); };
    StartAuto(1);
    Pump();
    ASSERT_EQ(S->OnlineCounter, 1u);
    // Blank check and erase 500; the program loop steps once per block up to
    // FlashKb; the chain's verify has twice that; the option-byte write 500.
    EXPECT_EQ(view.gauges, (LineList{"1:1/500", "1:1/500", "1:1/16", "1:5/16", "1:9/16", "1:13/16",
                                     "1:16/16", "1:1/32", "1:5/32", "1:9/32", "1:13/32", "1:17/32",
                                     "1:1/500", "1:500/500"}));
    // Blank check, erase, four program blocks, four read blocks, option bytes.
    EXPECT_EQ(timeouts,
              (std::vector<int>{1000, 1000, 1000, 1000, 1000, 1000, 300, 300, 300, 300, 1000}));
}

// Each row fails one step with one status; a failed chain ends red, counts nothing, advances
// nothing and does not beep.
TEST_F(Chain, FailingStepsEndTheChain) {
    struct {
        int command, chipOp;
        uint8_t status;
        const char* line;
    } rows[] = {
        {sim::CmdChipOp, sim::SubBlankCheck, 0x0B, "芯片1 ：芯片没有响应！"},
        {sim::CmdProgramBlock, sim::FaultAnyOp, 0x2C, "芯片1 ：Flash Memory错误！"},
        {sim::CmdReadBlock, sim::FaultAnyOp, 0x06, "芯片1 ：操作失败！错误代码: 06(0x06)！"},
        {sim::CmdChipOp, sim::SubWriteOptions, 0x4F, "芯片1 ：写Option Byte出错！"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        ChainRig t;
        t.Connect({1});
        t.Unit(1).ScriptFault(r.command, sim::Fault::WithStatus(r.status), 1, r.chipOp);
        t.StartAuto(1);
        t.Pump();
        EXPECT_EQ(t.Lines().back(), r.line);
        EXPECT_EQ(t.S->Ch(1).ChanGauge.Colour(), GaugeRed);
        EXPECT_EQ(t.S->OnlineCounter, 0u);
        EXPECT_TRUE(t.view.advanced.empty());
        EXPECT_EQ(t.view.beeps, 0);
    }
}

// Refused rows must leave no operation running, a red full gauge, and no watchdog work. The
// message names the chip until the RAM loader is out, then the programmer.
TEST_F(Chain, ARefusedWriteEndsTheOperationAtOnce) {
    const size_t blocks = 64 / 4; // program and verify blocks of the rig's 64 KB part
    const char* chip = "芯片1 ：串口发送失败！";
    const char* programmer = "编程器1  ：串口发送失败！";
    // refuseFrom counts the frames sent before the refused one. A step that a
    // reply starts (erase, program, verify, option bytes, project header) is
    // refused on its first frame.
    struct {
        const char* name;
        ChannelOpCode op;
        bool chain;
        bool notBlank; // the blank check finds the chip written
        size_t refuseFrom;
        const char* line;
    } rows[] = {
        {"first frame", OpBlankCheck, true, false, 0, chip},
        {"erase after the blank check", OpBlankCheck, true, true, 1, chip},
        {"program after the blank check", OpBlankCheck, true, false, 1, chip},
        {"program after the erase", OpBlankCheck, true, true, 2, chip},
        {"program block", OpBlankCheck, true, false, 3, chip},
        {"verify after the last block", OpBlankCheck, true, false, 1 + blocks, chip},
        {"verify block", OpBlankCheck, true, false, 1 + blocks + 2, chip},
        {"option bytes after the verify", OpBlankCheck, true, false, 1 + 2 * blocks, chip},
        {"ram loader", OpRamLoader, false, false, 0, chip},
        {"project header after the ram loader", OpRamLoader, false, false, 1, programmer},
        {"download block", OpRamLoader, false, false, 4, programmer},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ChainRig t;
        t.Connect({1});
        t.S->EnableReadProtect = 1;
        if (r.notBlank)
            t.Unit(1).ScriptFault(sim::CmdChipOp, sim::Fault::WithStatus(0x15), 1,
                                  sim::SubBlankCheck);
        t.Port(1).refuseFrom = r.refuseFrom;
        StartChannelOperation(*t.S, 1, r.op, r.chain);
        t.Pump();
        const ChannelState& C = t.S->Ch(1);
        ASSERT_FALSE(t.Lines().empty());
        EXPECT_EQ(t.Lines().back(), r.line);
        EXPECT_EQ(C.ChanBusy, 0);
        EXPECT_EQ(C.ChanOp, OpIdle);
        EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
        EXPECT_EQ(C.ChanGauge.Progress(), C.ChanGauge.MaxValue());
        // The refused frame itself is not counted as sent.
        EXPECT_EQ(t.Port(1).sent.size(), r.refuseFrom);
        // Nothing is left for the watchdog to time out.
        const size_t lines = t.Lines().size();
        // 1200 ticks with no new line show that no timeout was left armed.
        for (int i = 0; i < 1200; ++i)
            WatchdogTick(*t.S);
        EXPECT_EQ(t.Lines().size(), lines);
        EXPECT_EQ(t.S->OnlineCounter, 0u);
    }
}

// The reset goes out after the download has ended well: a port that refuses
// it is logged, and the download stays a success.
TEST_F(Chain, ARefusedResetLeavesTheDownloadASuccess) {
    const size_t blocks = 64 / 4;
    Connect({1});
    // 2 + 16 frames are sent, so the next frame, the reset, is refused.
    Port(1).refuseFrom = 2 + blocks; // RAM loader, header, the blocks
    StartChannelOperation(*S, 1, OpRamLoader, false);
    Pump();
    const ChannelState& C = S->Ch(1);
    const LineList lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    // The success line comes before the refusal, and the gauge stays blue.
    EXPECT_EQ(lines[lines.size() - 2], "编程器1 : 下载操作成功!");
    EXPECT_EQ(lines.back(), "编程器1  ：串口发送失败！");
    EXPECT_EQ(C.ChanBusy, 0);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
    EXPECT_EQ(C.ChanGauge.Progress(), C.ChanGauge.MaxValue());
    EXPECT_EQ(Port(1).sent.size(), 2 + blocks);
}

TEST_F(Chain, FourChannelsEachWithItsOwnSerialNumber) {
    Connect({1, 2, 3, 4});
    S->EnableReadProtect = 0;
    for (int ch = 1; ch <= 4; ++ch) {
        auto& C = S->Ch(ch);
        C.ChanSnStampOn = 1;
        C.ChanSnStampIndex = 0x1FF0;
        // Serial numbers 1, 0x40000001, 0x80000001 and 0xC0000001, each stored little-endian.
        const uint32_t sn = 0x40000000u * static_cast<uint32_t>(ch - 1) + 1;
        C.ChanSnStamp = {static_cast<uint8_t>(sn), static_cast<uint8_t>(sn >> 8),
                         static_cast<uint8_t>(sn >> 16), static_cast<uint8_t>(sn >> 24)};
        StartAuto(ch);
    }
    Pump();
    EXPECT_EQ(S->OnlineCounter, 4u);
    // Channels are advanced in the order they finish here, 1 to 4.
    EXPECT_EQ(view.advanced, (std::vector<int>{1, 2, 3, 4}));
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE(ch);
        const auto& flash = Unit(ch).GetChip().flash;
        EXPECT_EQ(0, std::memcmp(flash.data() + 0x1FF0, S->Ch(ch).ChanSnStamp.data(), 4));
        // 0x1FF4 is just past the 4-byte stamp, so it keeps the image's byte.
        EXPECT_EQ(flash[0x1FF4], S->FlashImage[0x1FF4]);
        EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue);
    }
    EXPECT_EQ(view.panels.back().second, "联机计数器：4");
}

// Channel 2 runs while another command prepares channel 1's number at 0x1FF0
// and more data changes the image there: every frame and comparison of
// channel 2 keeps the bytes and sums of its start, unnumbered or with its own
// number at 0x2FF0.
TEST(ChannelJob, RunningChannelKeepsTheJobOfItsStart) {
    struct Row {
        const char* name;
        ChannelOpCode op;
        bool chain;
    } rows[] = {{"program", OpProgram, false},
                {"verify", OpVerify, false},
                {"auto", OpBlankCheck, true},
                {"download", OpRamLoader, false}};
    auto le16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
    for (const Row& r : rows) {
        for (bool numbered : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.name << (numbered ? ", numbered" : ""));
            ChainRig t;
            ConsoleState& S = *t.S;
            t.Connect({2});
            S.EnableReadProtect = 0;
            S.FlashEnd = S.DataEnd = 64 * 1024 - 1;
            const CheckSums plain = CheckSumsOf(S.FlashImage, 0, S.DataEnd);
            S.FlashCrc = plain.Crc;
            S.FlashAcc = plain.Acc;
            if (numbered) {
                S.SnAddress = 0x08002FF0;
                S.SnValue[1] = 0xA1B2C3D4;
                // Mask 0x2 numbers channel 2 alone; the later 0x1 numbers channel 1.
                StampSerialNumber(S, true, 0x2);
            } else {
                ClearSerialStamps(S, 0x2);
            }
            // What channel 2 starts with; a download sends the image without
            // the channel's own number.
            const bool own = numbered && r.op != OpRamLoader;
            std::vector<uint8_t> want(S.FlashImage.begin(), S.FlashImage.begin() + 64 * 1024);
            if (own) std::copy_n(S.Ch(2).ChanSnStamp.begin(), 4, want.begin() + 0x2FF0);
            const CheckSums sums =
                own ? CheckSumsOf(want, 0, S.DataEnd) : CheckSums{S.FlashCrc, S.FlashAcc};
            // For verify the chip already holds what channel 2 started with, so the verify passes
            // only if channel 2 compares against those bytes.
            if (r.op == OpVerify) t.Unit(2).GetChip().flash = want;
            StartChannelOperation(S, 2, r.op, r.chain);
            // Another command numbers channel 1, and more data lands in the
            // image with its new sums.
            S.SnAddress = 0x08001FF0;
            S.SnValue[0] = 0x11223344;
            StampSerialNumber(S, true, 0x1);
            S.FlashImage.Edit()[0x1FF0] = static_cast<uint8_t>(~S.FlashImage[0x1FF0]);
            const CheckSums more = CheckSumsOf(S.FlashImage, 0, S.DataEnd);
            S.FlashCrc = more.Crc;
            S.FlashAcc = more.Acc;
            // Guards the test: the new sums must differ, or the checks below could not tell old
            // from new.
            ASSERT_NE(S.FlashCrc, sums.Crc);
            t.Pump();
            EXPECT_TRUE(t.view.prompts.empty());
            EXPECT_EQ(S.Ch(2).ChanGauge.Colour(), GaugeBlue);
            for (const auto& q : t.Unit(2).Requests()) {
                // The loader, header, download and reset payloads are skipped; every other request
                // has a 64-byte parameter block carrying the starting sums at 48 and 50.
                if (q.command == sim::CmdRamLoader || q.command == sim::CmdProjectHeader ||
                    q.command == sim::CmdDownloadBlock || q.command == sim::CmdReset)
                    continue;
                SCOPED_TRACE(text::Format("%0.2x/%0.4x", q.command, q.parameter));
                ASSERT_GE(q.payload.size(), 64u);
                EXPECT_EQ(le16(q.payload.data() + 48), sums.Crc);
                EXPECT_EQ(le16(q.payload.data() + 50), sums.Acc);
            }
            if (r.op == OpRamLoader) {
                const sim::Job& j = t.Unit(2).GetJob();
                ASSERT_TRUE(j.headerOk);
                EXPECT_EQ(le16(j.projectBlock.data() + 4 + 48), sums.Crc);
                EXPECT_EQ(le16(j.projectBlock.data() + 4 + 50), sums.Acc);
                // Byte 80 of the project block holds the accumulated sum, besides the copy at 4 +
                // 50.
                EXPECT_EQ(le16(j.projectBlock.data() + 80), sums.Acc);
                ASSERT_GE(j.image.size(), want.size());
                EXPECT_TRUE(std::equal(want.begin(), want.end(), j.image.begin()));
            } else {
                // The flipped byte at 0x1FF0 and channel 1's number must not reach channel 2's
                // chip.
                EXPECT_TRUE(t.Unit(2).GetChip().flash == want);
            }
        }
    }
}

// Single commands end after their own step: a not-blank chip ends red with no erase, and none of
// them counts or advances.
TEST_F(Chain, SingleCommandsStopWhereTheChainGoesOn) {
    Connect({1});
    auto& chip = Unit(1).GetChip();
    chip.Resize(64 * 1024);
    chip.flash[5] = 0;
    StartSingle(1, OpBlankCheck);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：芯片查空......", "芯片1 ：当前芯片不为空!"}));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);

    // The log and, later, the requests are cleared, so each check sees one command's lines and
    // frames.
    S->InfoLog.clear();
    chip.readProtected = true;
    StartSingle(1, OpBlankCheck);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：芯片查空......", "芯片1 ：芯片已被读保护！"}));

    S->InfoLog.clear();
    StartSingle(1, OpErase);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：芯片擦除......", "芯片1 ：擦除芯片操作成功!"}));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);

    S->InfoLog.clear();
    Unit(1).ClearRequests();
    S->FlashKb = 128;
    StartSingle(1, OpProgram);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始芯片编程 ......", "芯片1 ：编程操作成功!"}));
    // FlashKb 128 gives 32 blocks, and the gauge ends at 128.
    EXPECT_EQ(Wire(1), Blocks("95", 32, true));
    EXPECT_EQ(S->Ch(1).ChanGauge.Progress(), 128);
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);

    S->InfoLog.clear();
    StartSingle(1, OpVerify);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", "芯片1 ：Flash数据校验成功!"}));

    S->InfoLog.clear();
    StartSingle(1, OpWriteOptions);
    Pump();
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：设置芯片保护数据......", "芯片1 ：设置保护操作成功!"}));
    EXPECT_EQ(S->OnlineCounter, 0u);
    EXPECT_TRUE(view.advanced.empty());
}

// ---- verify mismatches ----

struct VerifyMismatch : Chain {
    void SetUp() override {
        S->FlashKb = 16;
        Connect({1});
        ChipHoldsImage(1, 16);
        auto& f = Unit(1).GetChip().flash;
        // Block at 8 KB: line 3 differs in bytes 2, 7 and 9; line 10 in byte 15.
        for (uint32_t at : {0x2032u, 0x2037u, 0x2039u, 0x20AFu})
            f[at] = static_cast<uint8_t>(~f[at]);
    }
    // The prompt adds FlashStart to the offset and shows the image byte against the chip byte.
    std::string Prompt(uint32_t at) {
        return text::Format("Chip 1 ：Buffer Address 0x%0.8x = 0x%0.2x, Chip = 0x%0.2x",
                            S->FlashStart + at, S->FlashImage[at], Unit(1).GetChip().flash[at]);
    }
    void StartVerify() { StartSingle(1, OpVerify); }
};

TEST_F(VerifyMismatch, YesShowsEveryByteOfTheFirstLine) {
    StartVerify();
    Pump();
    EXPECT_EQ(view.prompts, (LineList{Prompt(0x2032), Prompt(0x2037), Prompt(0x2039)}));
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", "芯片1 ：数据校验错误！"}));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
    EXPECT_EQ(Wire(1), Blocks("9B", 3, false)); // no block after the differing one
}

// Answering No at the first box ends the verify with the same failure line.
TEST_F(VerifyMismatch, AbortStopsAtTheFirstBox) {
    view.answers = {false};
    StartVerify();
    Pump();
    EXPECT_EQ(view.prompts, LineList{Prompt(0x2032)});
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", "芯片1 ：数据校验错误！"}));
}

TEST_F(VerifyMismatch, AddressCarriesTheFlashStart) {
    auto& f = Unit(1).GetChip().flash;
    for (uint32_t at : {0x2032u, 0x2037u, 0x2039u})
        f[at] = S->FlashImage[at];
    S->FlashStart = 0x08000000;
    StartVerify();
    Pump();
    ASSERT_EQ(view.prompts.size(), 1u);
    // 35 bytes reach the end of the address, since the full-width colon takes three bytes in
    // UTF-8.
    EXPECT_EQ(view.prompts[0].substr(0, 35), "Chip 1 ：Buffer Address 0x080020AF");
}

TEST_F(VerifyMismatch, AnOperationEndedDuringThePromptIsNotReportedAgain) {
    // The watchdog runs out while the box is open.
    view.duringPrompt = [&] {
        if (S->Ch(1).ChanBusy) {
            LogInfoLine(*S, "芯片 1 ：操作超时！");
            EndChannelOperation(*S, 1, 1);
        }
    };
    StartVerify();
    Pump();
    EXPECT_EQ(view.prompts.size(), 1u);
    // The verify error line does not follow the timeout.
    EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", "芯片 1 ：操作超时！"}));
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
}

// While the mismatch box is open the verify waits for no answer: a frame that
// comes meanwhile (a refusal, or the differing block as the image has it)
// goes to the progress reports, and the verify fails with the difference it
// found, once, asking for no further block.
TEST_F(VerifyMismatch, AFrameDuringThePromptAnswersNothing) {
    // A reply header for read block 8, with 0x1C at byte 3 like the requests.
    const uint8_t head[6] = {0x9B, 8, 0, 0x1C, 0, 0};
    const std::vector<uint8_t> image(S->FlashImage.begin() + 0x2000,
                                     S->FlashImage.begin() + 0x3000);
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
    } rows[] = {
        {"a refusal", sim::BuildReplyFrame(head, {0x2C})},
        {"the block as the image has it", sim::BuildReplyFrame(head, image)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        S->InfoLog.clear();
        view.prompts.clear();
        Unit(1).ClearRequests();
        view.duringPrompt = [&] {
            // The hook clears itself first, so the frame is delivered once, during the first box.
            view.duringPrompt = nullptr;
            auto wire = sim::EncodeUnitFrame(row.frame);
            OnChannelReceive(*S, 1, wire.data(), wire.size());
        };
        StartVerify();
        Pump();
        // The injected frame changes nothing: still three boxes, one failure line and no fourth
        // read.
        EXPECT_EQ(view.prompts.size(), 3u);
        EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", "芯片1 ：数据校验错误！"}));
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
        EXPECT_EQ(Wire(1), Blocks("9B", 3, false));
    }
}

// Replies that bring no data to compare fail at once, with no box: short or status 0x00 is a
// packet error, 0x31 a verify error, and a bad checksum a checksum error.
TEST_F(VerifyMismatch, ShortOrStatusOnlyRepliesFail) {
    struct {
        sim::Fault fault;
        const char* line;
    } rows[] = {
        {sim::Fault::ShortBy(1), "芯片1 ：数据包错误！"},
        {sim::Fault::WithStatus(0x00), "芯片1 ：数据包错误！"},
        {sim::Fault::WithStatus(0x31), "芯片1 ：数据校验错误！"},
        {sim::Fault::WrongChecksum(), "芯片1 ：数据包校验错误！"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.line);
        S->InfoLog.clear();
        view.prompts.clear();
        Unit(1).ScriptFault(sim::CmdReadBlock, r.fault);
        StartVerify();
        Pump();
        EXPECT_TRUE(view.prompts.empty());
        EXPECT_EQ(Lines(), (LineList{"芯片1 ：开始数据校验......", r.line}));
    }
}

} // namespace
