// The console link under the unit's own timing, through the real reader and
// engine: bursts and stray frame ends around a reply.
#include "common/Gauge.h"
#include "link/HdlZAxComRT.h"
#include "sim_fixture.h"

namespace {

constexpr uint32_t PartBytes = 16 * 1024; // HC32F003C4UA

struct LinkTiming : SimFixture {
    // One unit, a 16 KB part and an image; every port settles longer than the
    // gaps below, so that a loaded machine cannot stretch them past it.
    void SetUpChain() {
        StartUnits(1);
        Open();
        ASSERT_TRUE(WaitConnected(1));
        W->Comm(1).SetFrameSettleMicros(20000);
        SelectPart(0, "HC32F003C4UA");
        ASSERT_EQ(S->FlashKb, 16);
        {
            const auto image = S->FlashImage.Edit();
            for (uint32_t i = 0; i < PartBytes; ++i)
                image[i] = static_cast<uint8_t>(i * 29 + (i >> 7));
        }
        S->ImageLoaded = 1;
        ClearRequests();
    }
    size_t RequestsWith(uint8_t command) {
        size_t n = 0;
        for (const auto& r : Requests(0))
            if (r.command == command) ++n;
        return n;
    }
};

} // namespace

// The chain completes and the chip holds the image whatever comes around a
// reply: a second frame of a burst is dropped (it is no reply to the next
// request), and stray frame ends before the reply are only frame ends.
TEST_F(LinkTiming, ChainCompletesWithBurstsAndStrayFrameEnds) {
    struct Row {
        const char* name;
        uint8_t command;
        std::vector<sim::Fault> faults;
    };
    const Row rows[] = {
        {"refusal 0.3 ms behind a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::FrameAfterReply(0x45, 300)}},
        {"success 0.3 ms behind a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::FrameAfterReply(0x00, 300)}},
        {"status 0.6 ms behind a 4 KB read reply",
         sim::CmdReadBlock,
         {sim::Fault::FrameAfterReply(0x00, 600)}},
        {"frame ends 0.3 ms before a program reply",
         sim::CmdProgramBlock,
         {sim::Fault::StrayEndsBefore(300)}},
        {"frame ends 1 ms before a read reply",
         sim::CmdReadBlock,
         {sim::Fault::StrayEndsBefore(1000)}},
        {"frame ends 0.3 ms before a doubled opening",
         sim::CmdProgramBlock,
         {sim::Fault::StrayEndsBefore(300), sim::Fault::DoubledStart()}},
        {"frame ends 1 ms before a doubled opening",
         sim::CmdReadBlock,
         {sim::Fault::StrayEndsBefore(1000), sim::Fault::DoubledStart()}},
    };
    SetUpChain();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRequests();
        units[0]->WithUnit([&](sim::ProgrammerUnit& u) {
            u.GetChip().Erase();
            for (const sim::Fault& f : row.faults)
                u.ScriptFault(row.command, f, 2);
        });
        const uint32_t cycles = S->OnlineCounter;
        W->AutoSpdBtnClick();
        ASSERT_TRUE(WaitIdle(1));
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(S->OnlineCounter, cycles + 1);
        EXPECT_EQ(S->Ch(1).ChanGauge.Colour(), GaugeBlue);
        EXPECT_EQ(CountLines("错误"), 0);
        // Every block went out once, each after the unit had answered the one before.
        EXPECT_EQ(RequestsWith(sim::CmdProgramBlock), PartBytes / 4096);
        EXPECT_EQ(RequestsWith(sim::CmdReadBlock), PartBytes / 4096);
        const auto flash =
            units[0]->WithUnit([](sim::ProgrammerUnit& u) { return u.GetChip().flash; });
        ASSERT_GE(flash.size(), PartBytes);
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + PartBytes, S->FlashImage.begin()));
    }
}
