// Download of a job into the unit, identify replies and the receive path,
// through the simulated unit.
#include <gtest/gtest.h>

#include <cstring>

#include "capture_port.h"
#include "sim_rig.h"
#include "target/HeaderKeys.h"

namespace {

using LineList = std::vector<std::string>;

// Each test gets a fresh rig from this fixture. SetUp fills the first 64 KiB of the flash image
// with a non-constant byte pattern, and the download tests later compare against it with memcmp.
// For example, byte 9 is 9 * 31 + 7 = 286, which truncates to 30.
struct Download : ::testing::Test, SimRig {
    void SetUp() override {
        {
            // The inner block keeps the edit handle alive only for the fill loop, so the handle is
            // gone before any test body runs.
            const auto image = S->FlashImage.Edit();
            for (size_t i = 0; i < 64 * 1024; ++i)
                image[i] = static_cast<uint8_t>(i * 31 + 7);
        }
    }
    // The Download command on one channel.
    void Start(int ch) { StartChannelOperation(*S, ch, OpRamLoader); }
};

// 64 KiB goes out as 19 requests: one RAM loader, one project header, sixteen download blocks and
// one reset. Each of those is a 4106-byte frame except the 1034-byte header.
TEST_F(Download, SixtyFourKilobytesOnTheWire) {
    Connect({1});
    Start(1);
    Pump();
    const auto& req = Unit(1).Requests();
    ASSERT_EQ(req.size(), 1u + 1u + 16u + 1u);
    EXPECT_EQ(req[0].command, sim::CmdRamLoader);
    EXPECT_EQ(req[0].frame.size(), 4106u);
    EXPECT_EQ(req[1].command, sim::CmdProjectHeader);
    EXPECT_EQ(req[1].frame.size(), 1034u);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(req[2 + b].command, sim::CmdDownloadBlock);
        // The block parameter steps by 4 per block: 0, 4, 8 and so on up to 60 for the sixteenth
        // block.
        EXPECT_EQ(req[2 + b].parameter, 4 * b);
        EXPECT_EQ(req[2 + b].frame.size(), 4106u);
    }
    EXPECT_EQ(req.back().command, sim::CmdReset);
    for (const auto& r : req)
        EXPECT_TRUE(r.checksumOk);
    // The same count on the port shows that every written frame reached the unit, in order.
    ASSERT_EQ(Port(1).sent.size(), req.size()); // nothing after the reset
    // The final write is the reset, and it decodes to 12 bytes.
    EXPECT_EQ(DecodeWrite(Port(1).sent.back()).size(), 12u);

    const auto& job = Unit(1).GetJob();
    EXPECT_TRUE(job.headerOk);
    // The unit records both header keys with bit 0x80 set.
    EXPECT_EQ(job.keyA, HeaderKeyA | 0x80);
    EXPECT_EQ(job.keyB, HeaderKeyB | 0x80);
    EXPECT_FALSE(job.hasOtp);
    ASSERT_GE(job.image.size(), 64u * 1024);
    // The unit reassembles the sixteen blocks in its job image, and the result must match the
    // flash image byte for byte.
    EXPECT_EQ(0, std::memcmp(job.image.data(), S->FlashImage.data(), 64 * 1024));
    EXPECT_EQ(job.resets, 1);

    EXPECT_EQ(Lines(), (LineList{"编程器1 ：下载RAMCode数据......", "编程器1 ：下载数据......",
                                 "编程器1 : 下载操作成功!"}));
    const auto& C = S->Ch(1);
    EXPECT_EQ(C.ChanBusy, 0);
    EXPECT_EQ(C.ChanOp, OpIdle);
    // The gauge counts kilobytes, so a 64 KiB download ends at 64 of 64, drawn in blue.
    EXPECT_EQ(C.ChanGauge.MaxValue(), 64);
    EXPECT_EQ(C.ChanGauge.Progress(), 64);
    EXPECT_EQ(C.ChanGauge.Colour(), GaugeBlue);
}

// With HasOtp set, the 528-byte OTP buffer rides inside the project header. That grows the header
// frame from 1034 to 1562 bytes (1034 + 528).
TEST_F(Download, OtpDataTravelsInTheHeader) {
    S->HasOtp = 1;
    for (int i = 0; i < 528; ++i)
        S->OtpBuffer[i] = static_cast<uint8_t>(0xA0 ^ i);
    // Only the fourth serial value is checked. It is read little-endian at offset 76 of the
    // project block the unit received.
    S->SnValue = {1, 2, 3, 0x40000000};
    Connect({4});
    Start(4);
    Pump();
    const auto& req = Unit(4).Requests();
    ASSERT_GE(req.size(), 2u);
    EXPECT_EQ(req[1].frame.size(), 1562u);
    const auto& job = Unit(4).GetJob();
    EXPECT_TRUE(job.headerOk);
    EXPECT_TRUE(job.hasOtp);
    EXPECT_EQ(0, std::memcmp(job.otp.data(), S->OtpBuffer.data(), 528));
    // Channel 4's own serial number, no flash start.
    EXPECT_EQ(Le32(std::vector<uint8_t>(job.projectBlock.begin(), job.projectBlock.end()), 76),
              0x40000000u);
    EXPECT_EQ(S->Ch(4).ChanGauge.Colour(), GaugeBlue);
}

// The unit answers with UnitDone instead of its usual ok status, and each step must still advance.
// FlashKb of 16 gives four blocks, so there are 1 + 1 + 4 + 1 = 7 requests.
TEST_F(Download, StatusDoneMovesItOnToo) {
    Unit(2).Config().okStatus = sim::UnitDone;
    S->FlashKb = 16;
    Connect({2});
    std::vector<int> timeouts; // the watchdog as each request leaves
    // The hook runs before each write, so each entry is the watchdog value the outgoing request
    // was given.
    Port(2).beforeWrite = [&](size_t) { timeouts.push_back(S->Ch(2).ChanTimeout); };
    Start(2);
    Pump();
    const auto& req = Unit(2).Requests();
    ASSERT_EQ(req.size(), 1u + 1u + 4u + 1u);
    // The last of the four blocks carries parameter 12, which is 4 * 3. In the gauge trace the
    // progress rises 1, 5, 9, 13 by four per block, and the fourth block is held at the maximum
    // 16.
    EXPECT_EQ(req[5].parameter, 12);
    EXPECT_EQ(Lines().back(), "编程器2 : 下载操作成功!");
    // One gauge step per accepted block.
    EXPECT_EQ(view.gauges, (LineList{"2:1/300", "2:1/16", "2:1/16", "2:5/16", "2:9/16", "2:13/16",
                                     "2:16/16", "2:16/16"}));
    // The RAM loader waits 1000 ticks, the header and every data block 300.
    timeouts.resize(6);
    // The seventh entry, taken before the reset, is dropped by the resize, so only the loader, the
    // header and the four blocks are compared.
    EXPECT_EQ(timeouts, (std::vector<int>{1000, 300, 300, 300, 300, 300}));
}

// Each row names the channel and command to refuse, the refusal status and the log line that must
// end the run.
struct Refusal {
    int channel;
    int command;
    int after; // frames of that command answered before the refusal
    uint8_t status;
    const char* line;
};

// Each row runs in its own rig so that no unit, port or log carries over. After a refusal the
// channel must be idle, the gauge full and red, and no reset sent.
TEST_F(Download, RefusalEndsOnlyThatStep) {
    const Refusal rows[] = {
        {1, sim::CmdDownloadBlock, 2, 0x2C, "编程器1  ：Flash Memory错误！"},
        {3, sim::CmdDownloadBlock, 2, 0x2C, "编程器3 ：Flash Memory错误！"},
        {2, sim::CmdProjectHeader, 0, 0x36, "编程器2  ：芯片类型不正确！"},
        {1, sim::CmdRamLoader, 0, 0x2A, "芯片1 ：数据包错误！"},
        {4, sim::CmdDownloadBlock, 0, 0x9A, "编程器4 ：操作失败！错误代码: 0154(0x9A)！"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        SimRig rig;
        rig.S->FlashKb = 64;
        auto& unit = rig.Unit(r.channel);
        // Before every write, the hook counts how many frames of the chosen command the unit
        // already holds. Once that count equals after, the next such frame is answered with the
        // row's status. In the first row, blocks 0 and 1 are answered and block 2 is refused with
        // 0x2C.
        rig.Port(r.channel).beforeWrite = [&](size_t) {
            int seen = 0;
            for (const auto& q : unit.Requests())
                seen += q.command == r.command;
            if (seen == r.after) unit.ScriptFault(r.command, sim::Fault::WithStatus(r.status));
        };
        rig.Connect({r.channel});
        StartChannelOperation(*rig.S, r.channel, OpRamLoader);
        rig.Pump();
        EXPECT_EQ(rig.Lines().back(), r.line);
        const auto& C = rig.S->Ch(r.channel);
        EXPECT_EQ(C.ChanBusy, 0);
        EXPECT_EQ(C.ChanOp, OpIdle);
        EXPECT_EQ(C.ChanGauge.Colour(), GaugeRed);
        // Even on failure the gauge is filled to its maximum; only the colour marks the refusal.
        EXPECT_EQ(C.ChanGauge.Progress(), C.ChanGauge.MaxValue());
        for (const auto& q : unit.Requests())
            EXPECT_NE(q.command, sim::CmdReset);
        int refused = 0;
        for (const auto& q : unit.Requests())
            refused += q.command == r.command;
        EXPECT_EQ(refused, r.after + 1); // nothing sent after the refused frame
    }
}

// All four channels download at the same time through one Pump. Channel 3's unit refuses its third
// block; the other three must still finish with 19 requests and one reset each.
TEST_F(Download, FourChannelsAtOnceWithARefusalOnChannelThree) {
    auto& unit3 = Unit(3);
    Port(3).beforeWrite = [&](size_t) {
        int blocks = 0;
        for (const auto& q : unit3.Requests())
            blocks += q.command == sim::CmdDownloadBlock;
        if (blocks == 2) unit3.ScriptFault(sim::CmdDownloadBlock, sim::Fault::WithStatus(0x2C));
    };
    Connect({1, 2, 3, 4});
    for (int ch = 1; ch <= 4; ++ch)
        Start(ch);
    Pump();
    for (int ch : {1, 2, 4}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(Unit(ch).Requests().size(), 19u);
        EXPECT_EQ(Unit(ch).GetJob().resets, 1);
        EXPECT_EQ(S->Ch(ch).ChanGauge.Colour(), GaugeBlue);
    }
    EXPECT_EQ(Unit(3).GetJob().resets, 0);
    EXPECT_EQ(S->Ch(3).ChanGauge.Colour(), GaugeRed);
    auto lines = Lines();
    int done = 0, failed = 0;
    for (const auto& l : lines) {
        // Success lines are matched by substring because each carries its own channel number. The
        // failure line is matched exactly.
        done += l.find("下载操作成功!") != std::string::npos;
        failed += l == "编程器3 ：Flash Memory错误！";
    }
    EXPECT_EQ(done, 3);
    EXPECT_EQ(failed, 1);
}

// The unit corrupts its reply to the project header. A wrong checksum and a wrong escape each give
// their own log line and a red gauge.
TEST_F(Download, BadReplyFramesFailTheStep) {
    struct {
        sim::Fault fault;
        const char* line;
    } rows[] = {
        {sim::Fault::WrongChecksum(), "编程器1  ：数据包校验错误！"},
        {sim::Fault::WrongEscape(), "编程器1  ：数据包错误！"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.line);
        SimRig rig;
        rig.Connect({1});
        rig.Unit(1).ScriptFault(sim::CmdProjectHeader, r.fault);
        StartChannelOperation(*rig.S, 1, OpRamLoader);
        rig.Pump();
        EXPECT_EQ(rig.Lines().back(), r.line);
        EXPECT_EQ(rig.S->Ch(1).ChanGauge.Colour(), GaugeRed);
    }
}

// ---- identify ----

struct IdentifyCase {
    const char* name;
    sim::Fault fault;
    int channel;
    bool accepted;
    std::string line;
};

// A reply is accepted when its text starts with one of the two model names. The shown model stops
// at byte 0xA1 but keeps 0x7F. A control byte inside, a shorter name or another first letter is
// rejected.
TEST(Identify, AcceptsOnlyTheTwoModels) {
    const std::string longModel = "Torvek310QDN" + std::string(39, 'x'); // 51 printable bytes
    const IdentifyCase rows[] = {
        {"this edition", sim::Fault::ModelText("Torvek310QDN"), 1, true,
         "找到设备1 ：Torvek310QDN!"},
        {"more characters", sim::Fault::ModelText("Torvek310QDN-V3.2"), 2, true,
         "找到设备2 ：Torvek310QDN-V3.2!"},
        {"sister edition", sim::Fault::ModelText("Torvek310ZA"), 3, true,
         "找到设备3 ：Torvek310ZA!"},
        {"whole window", sim::Fault::ModelText(longModel), 1, true,
         "找到设备1 ：" + longModel + "!"},
        {"ends at 0xA1", sim::Fault::ModelText("Torvek310QDN\xA1zz"), 1, true,
         "找到设备1 ：Torvek310QDN!"},
        {"0x7F belongs to it", sim::Fault::ModelText("Torvek310QDN\x7F"), 1, true,
         "找到设备1 ：Torvek310QDN\x7F!"},
        {"prefix alone", sim::Fault::ModelText("Torvek310"), 1, false, "未找到设备!"},
        {"eleven of QDN", sim::Fault::ModelText("Torvek310QD"), 2, false, "未找到设备!"},
        {"other start", sim::Fault::ModelText("Xorvek310QDN"), 3, false, "未找到设备!"},
        {"control byte", sim::Fault::ModelText("Torve\nk310QDN"), 4, false, "未找到设备!"},
        {"no unit", sim::Fault::NoUnitPresent(), 1, false, "未找到设备!"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SimRig rig;
        // The scripted identify fault decides what text the unit sends back, or that no unit
        // answers at all.
        rig.Unit(r.channel).ScriptFault(sim::FaultIdentify, r.fault);
        // The port is attached directly instead of through Connect, so the channel starts
        // unconnected and only the identify reply can connect it.
        rig.S->Ch(r.channel).ChanComm = &rig.Port(r.channel);
        // SendIdentify returns true in every row, including "no unit", so acceptance only shows
        // after the reply is pumped.
        EXPECT_TRUE(SendIdentify(*rig.S, r.channel));
        rig.Pump();
        const auto& C = rig.S->Ch(r.channel);
        EXPECT_EQ(C.ChanConnected, r.accepted ? 1 : 0);
        EXPECT_EQ(rig.Lines(), LineList{r.line});
        if (r.accepted) {
            EXPECT_EQ(C.ChanOp, OpIdle);
            EXPECT_EQ(C.ChanTimeout, 500); // idle: not counted
            // The enabled list records only the channel that was found.
            EXPECT_EQ(rig.view.enabled, std::vector<int>{r.channel});
            // Only channel 1 shows its unit on the panel.
            if (r.channel == 1) {
                ASSERT_EQ(rig.view.captions.size(), 1u);
                EXPECT_EQ("找到设备1 ：" + rig.view.captions[0] + "!", r.line);
            } else {
                EXPECT_TRUE(rig.view.captions.empty());
            }
        } else {
            // On rejection the panel caption shows the not-found text instead of a model.
            EXPECT_EQ(rig.view.captions, std::vector<std::string>{"未找到设备!"});
        }
    }
}

// A malformed identify reply on an unconnected channel is dropped silently: no log line, no
// connection, and the receive buffer is emptied.
TEST(Identify, BadFramesOnAnUnconnectedChannelAreIgnored) {
    SimRig rig;
    rig.Unit(1).ScriptFault(sim::FaultIdentify, sim::Fault::WrongEscape());
    rig.S->Ch(1).ChanComm = &rig.Port(1);
    EXPECT_TRUE(SendIdentify(*rig.S, 1));
    rig.Pump();
    EXPECT_EQ(rig.S->Ch(1).ChanConnected, 0);
    EXPECT_TRUE(rig.S->InfoLog.empty());
    EXPECT_EQ(rig.S->Ch(1).ChanRxLength, 0);
}

// ---- the receive path ----

std::vector<uint8_t> StatusReply(uint8_t status) {
    // The reply uses a fixed six-byte head with a single status byte, and is then encoded for the
    // wire as the unit would send it.
    const uint8_t head[6] = {0x93, 0, 0, 0x1C, 0, 0};
    return sim::EncodeUnitFrame(sim::BuildReplyFrame(head, {status}));
}

// Each fault splits the RAM loader's reply across chunks, and the channel must not act until the
// reply's last byte arrives.
TEST_F(Download, SplitRepliesWaitForTheirEnd) {
    Connect({1});
    for (auto fault : {sim::Fault::SplitInto(5, 1), sim::Fault::DoubledStart()}) {
        SCOPED_TRACE(testing::Message() << "fault " << int(fault.kind));
        S->InfoLog.clear();
        Unit(1).ScriptFault(sim::CmdRamLoader, fault);
        Start(1);
        // Split the doubled-start reply as well: deliver the answer byte by byte.
        auto pending = std::move(Port(1).answers);
        // A moved-from vector is left valid but unspecified, so it is cleared to be sure no answer
        // is delivered twice.
        Port(1).answers.clear();
        for (const auto& bytes : pending)
            for (uint8_t b : bytes)
                OnChannelReceive(*S, 1, &b, 1);
        // Once the reply completes, the channel has moved to OpUnitDownload. If it has not, the
        // last log line is printed with the failure.
        EXPECT_EQ(S->Ch(1).ChanOp, OpUnitDownload) << Lines().back();
        Pump();
        EXPECT_EQ(Lines().back(), "编程器1 : 下载操作成功!");
    }
}

TEST_F(Download, StrayFrameEndsBeforeAReplyAreOnlyFrameEnds) {
    Connect({1});
    const std::vector<uint8_t> reply = StatusReply(0x00);
    // The first part is taken by value, the rest is appended, and the joined copy is returned, so
    // one chunk holds the stray bytes and the reply together.
    auto after = [](std::vector<uint8_t> first, const std::vector<uint8_t>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // In chunks of their own or in the reply's chunk, with a single or a
    // doubled opening of the reply.
    const std::vector<std::vector<uint8_t>> rows[] = {
        {{0xC0, 0xC0}, reply},
        {{0x55, 0xC0, 0xC0}, reply},
        {{0xC0}, {0xC0}, reply},
        {{0xC0, 0xC0}, {0xC0}, reply},
        {after({0xC0, 0xC0}, reply)},
        {after({0xC0, 0xC0, 0xC0}, reply)},
        {{0xC0, 0xC0}, after({0xC0}, reply)},
        {{0xC0, 0xC0}, {0xC0, 0xC0}, after({0xC0}, reply)},
    };
    for (const auto& chunks : rows) {
        // The row index comes from the pointer difference into the array.
        SCOPED_TRACE(testing::Message() << "row " << &chunks - rows);
        S->InfoLog.clear();
        S->Ch(1).ChanOp = OpRamLoader;
        // Each row rebuilds the state just after the RAM loader went out: op set, a 300-tick
        // watchdog, and one reply due.
        BeginChannelOperation(*S, 1, 300);
        S->Ch(1).ChanReplyDue = 1; // the RAM loader went out
        for (const auto& c : chunks)
            OnChannelReceive(*S, 1, c.data(), c.size());
        // However the stray 0xC0 bytes are chunked, the reply must still be recognised exactly
        // once, giving one log line and the move to OpUnitDownload.
        EXPECT_EQ(S->Ch(1).ChanOp, OpUnitDownload);
        EXPECT_EQ(Lines(), LineList{"编程器1 ：下载数据......"});
        Port(1).answers.clear();
        // Clearing the answers and ending the operation lets the next row start from an idle
        // channel.
        EndChannelOperation(*S, 1, 0);
    }
}

TEST_F(Download, LengthMustMatchThePayload) {
    Connect({1});
    S->Ch(1).ChanOp = OpRamLoader;
    BeginChannelOperation(*S, 1, 300);
    S->Ch(1).ChanReplyDue = 1;
    // N says 2, the frame holds one status byte: a reply of 11 bytes with a right checksum.
    std::vector<uint8_t> f = {0xA3, 0, 0, 0x1C, 0, 0, 2, 0, 0x00};
    // The checksum is appended low byte first, so the frame is well formed apart from the length
    // that disagrees with its payload.
    const uint16_t c = FrameChecksum(f.data(), 0, static_cast<uint32_t>(f.size()) - 1);
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    auto wire = sim::EncodeUnitFrame(f);
    OnChannelReceive(*S, 1, wire.data(), wire.size());
    EXPECT_EQ(Lines(), LineList{"芯片1 ：数据包错误！"});
    EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeRed);
}

// The unit answers the RAM loader twice. The duplicate must not advance the download a second
// time, so the run still totals 19 requests.
TEST_F(Download, OneFrameOfAChunkWhileRunning) {
    Connect({1});
    Unit(1).ScriptFault(sim::CmdRamLoader, sim::Fault::Twice());
    Start(1);
    Pump();
    // The doubled answer moved the download on once: it completes normally.
    EXPECT_EQ(Lines().back(), "编程器1 : 下载操作成功!");
    EXPECT_EQ(Unit(1).Requests().size(), 19u);
    // Two status frames in one chunk during a running step: the second is dropped.
    S->Ch(1).ChanOp = OpRamLoader;
    BeginChannelOperation(*S, 1, 300);
    auto two = StatusReply(0x00);
    auto second = StatusReply(0x2C);
    two.insert(two.end(), second.begin(), second.end());
    // Both frames arrive in one chunk during a running step. Only the first, status 0x00, is acted
    // on, and the second, 0x2C, is discarded with the buffer.
    OnChannelReceive(*S, 1, two.data(), two.size());
    EXPECT_EQ(S->Ch(1).ChanOp, OpUnitDownload);
    EXPECT_EQ(S->Ch(1).ChanRxLength, 0);
}

// Any received byte, even one that is not a frame, restores the running step's watchdog: 5 goes
// back to the RAM loader's 1000. The byte stays buffered, so the receive length is 1.
TEST_F(Download, ReceiveRestartsTheWatchdog) {
    Connect({1});
    Start(1);
    S->Ch(1).ChanTimeout = 5;
    const uint8_t junk = 0x55;
    OnChannelReceive(*S, 1, &junk, 1);
    EXPECT_EQ(S->Ch(1).ChanTimeout, 1000);
    EXPECT_EQ(S->Ch(1).ChanRxLength, 1);
}

} // namespace
