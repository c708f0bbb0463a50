// The component against a simulated unit on a pseudo-terminal: the console's
// identify request goes out through the port, the unit's reply comes back.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

#include "link/Comm2GDx.h"
#include "link/SPCOMMA.h"
#include "link/TorvekComS.h"
#include "sim/PtyUnit.h"
#include "target/ConsoleState.h"

using namespace std::chrono_literals;

TEST(CommWithUnit, IdentifyRequestAndReplyCrossThePort) {
    sim::PtyUnit unit;
    QueueEventSink sink;
    TComm comm(&sink);
    // The port runs at 1,000,000 baud with two stop bits, and DTR, RTS and XON/XOFF are all off,
    // so frame bytes pass without handshaking and none are taken as flow-control characters.
    comm.SetBaudRate(1000000);
    comm.SetDtrControl(TDtrControl::DtrDisable);
    comm.SetRtsControl(TRtsControl::RtsDisable);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    comm.SetStopBits(TStopBits::_2);
    comm.SetReadIntervalTimeout(5);

    auto S = std::make_unique<ConsoleState>();
    // Channel 1 gets this port, so SendIdentify on channel 1 below writes through it.
    S->Ch(1).ChanComm = &comm;
    std::vector<uint8_t> rx;
    int hangups = 0;
    // Replies may come in several chunks, so each chunk is appended to rx and the wait below looks
    // for a whole frame.
    comm.OnReceiveData = [&](TComm*, const uint8_t* buf, uint16_t len) {
        rx.insert(rx.end(), buf, buf + len);
    };
    comm.OnRequestHangup = [&](TComm*) { ++hangups; };

    comm.SetCommName(unit.SlavePath());
    comm.OpenPort();
    ASSERT_NE(comm.PortHandle(), 0);
    ASSERT_TRUE(SendIdentify(*S, 1));
    // Sink events are pumped for up to 20 s until rx holds a complete frame.
    ASSERT_TRUE(sink.PumpUntil(
        [&] { return !rx.empty() && HasCompleteFrame(rx.data(), uint32_t(rx.size())); }, 20000ms));

    auto frames = sim::DecodeFrames(rx);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(CheckIdentifyModel(frames[0].data(), uint16_t(frames[0].size()), "Torvek310QDN",
                                 IdentifyModelOffset),
              0);
    // WithUnit returns the lambda's result, so this reads how many requests the unit recorded.
    auto requests = unit.WithUnit([](sim::ProgrammerUnit& u) { return u.Requests().size(); });
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(hangups, 0);
    comm.ClosePort();
}
