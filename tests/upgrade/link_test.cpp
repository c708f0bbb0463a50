// The upgrade link: device list, open and close, send, read and decode.
#include "FTDI2xxFwUp.h"
#include "fake_backend.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

// Each step of the open is made to fail in turn. The expected calls are the steps up to and
// including the failing one, then the closing sequence, so each failed step ends with the device
// closed and UsbHandle null. SetupComm, SetCommTimeouts and SetCommState give UpgSetupFailed,
// GetCommState gives UpgStateReadFailed, and the purge gives UpgPurgeFailed.
TEST(UpgradeLink, OpenFailureAtEachStepGivesItsStatusAndClosesTheDevice) {
    struct Case {
        const char* failing;
        uint8_t status;
        Calls calls;
    };
    // The closing sequence purges with all four Win32 purge bits (15), clears RTS (4) and DTR (6),
    // then closes.
    const Calls closing = {"U Purge15", "U Escape4", "U Escape6", "U Close"};
    auto with = [&](Calls c) {
        c.insert(c.end(), closing.begin(), closing.end());
        return c;
    };
    const Case cases[] = {
        {"SetupComm", UpgSetupFailed, with({"U Open", "U SetupComm"})},
        {"SetCommTimeouts", UpgSetupFailed, with({"U Open", "U SetupComm", "U SetCommTimeouts"})},
        {"GetCommState", UpgStateReadFailed,
         with({"U Open", "U SetupComm", "U SetCommTimeouts", "U GetCommState"})},
        {"SetCommState", UpgSetupFailed,
         with({"U Open", "U SetupComm", "U SetCommTimeouts", "U GetCommState", "U SetCommState"})},
        {"Purge15", UpgPurgeFailed,
         with({"U Open", "U SetupComm", "U SetCommTimeouts", "U GetCommState", "U SetCommState",
               "U Purge15"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "failing " << c.failing);
        FakeBackend fake;
        fake.listOrder = {"U"};
        fake.failAt = {c.failing};
        UpgradeState U;
        EXPECT_EQ(OpenUsbPort(U, "U"), c.status);
        EXPECT_EQ(U.UsbHandle, nullptr);
        EXPECT_EQ(fake.calls, c.calls);
    }
    // A name not in the list, or an empty one, fails without any call reaching the back-end.
    FakeBackend fake;
    UpgradeState U;
    EXPECT_EQ(OpenUsbPort(U, "missing"), UpgOpenFailed);
    EXPECT_EQ(OpenUsbPort(U, ""), UpgOpenFailed);
    EXPECT_EQ(U.UsbHandle, nullptr);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(UpgradeLink, OpenSetsTheLineAndSecondOpenClosesTheFirst) {
    FakeBackend fake;
    fake.listOrder = {"A", "B"};
    // Flags and XonLim get odd values so the checks show the open writes back what it read, except
    // for baud, byte size, parity and stop bits.
    fake.stateRead.Flags = 0x3011;
    fake.stateRead.XonLim = 77;
    fake.stateRead.StopBits = ONESTOPBIT;
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "A"), UpgOk);
    EXPECT_NE(U.UsbHandle, nullptr);
    EXPECT_EQ(fake.rxSize, 600u);
    EXPECT_EQ(fake.txSize, 600u);
    EXPECT_EQ(fake.timeouts.ReadIntervalTimeout, 10u);
    EXPECT_EQ(fake.timeouts.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(fake.timeouts.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(fake.stateWritten.BaudRate, 1000000u);
    EXPECT_EQ(fake.stateWritten.ByteSize, 8);
    EXPECT_EQ(fake.stateWritten.Parity, 0);
    // Two stop bits are written over the ONESTOPBIT that was read.
    EXPECT_EQ(fake.stateWritten.StopBits, 2);
    EXPECT_EQ(fake.stateWritten.Flags, 0x3011u); // everything else as read
    EXPECT_EQ(fake.stateWritten.XonLim, 77);

    fake.calls.clear();
    // The second open closes A with the same sequence a failed open uses, and only then opens B.
    ASSERT_EQ(OpenUsbPort(U, "B"), UpgOk);
    ASSERT_GE(fake.calls.size(), 5u);
    EXPECT_EQ(Calls(fake.calls.begin(), fake.calls.begin() + 5),
              (Calls{"A Purge15", "A Escape4", "A Escape6", "A Close", "B Open"}));

    // A failed open leaves no device open, also the one open before.
    fake.calls.clear();
    // C is not listed, yet the failing open still closes B.
    EXPECT_EQ(OpenUsbPort(U, "C"), UpgOpenFailed);
    EXPECT_EQ(U.UsbHandle, nullptr);
    EXPECT_EQ(fake.calls, (Calls{"B Purge15", "B Escape4", "B Escape6", "B Close"}));
    CloseUsbPort(U); // nothing open: nothing happens
    EXPECT_EQ(fake.calls.size(), 4u);
}

// BAD cannot give its information and is left out. The rest are sorted as strings, so FT10 comes
// before FT2 and FT3. The first entry becomes the text and the open port, with no row selected
// (-1).
TEST(UpgradeLink, ListIsInStringOrderAndRefreshOpensTheFirstEntry) {
    FakeBackend fake;
    fake.listOrder = {"FT3", "BAD", "FT10", "FT2"};
    fake.infoFails = {"BAD"};
    UpgradeState U;
    DeviceListModel list;
    EXPECT_EQ(RefreshDeviceList(U, list), UpgOk);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0), "FT10");
    EXPECT_EQ(list.Item(1), "FT2");
    EXPECT_EQ(list.Item(2), "FT3");
    EXPECT_EQ(list.Text(), "FT10");
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(U.PortName, "FT10");
    EXPECT_EQ(U.OpenSerial, "FT10");
    // The device that could not report its information was closed again.
    EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "BAD Close"), fake.calls.end());
    CloseUsbPort(U);
}

TEST(UpgradeLink, NoDeviceAttached) {
    SimFolder folder;
    UpgradeState U;
    DeviceListModel list;
    // An empty folder lists nothing: the refresh fails, the list shows only its placeholder text,
    // and no port is named or open.
    EXPECT_EQ(RefreshDeviceList(U, list), UpgOpenFailed);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Text(), "无可用的USB设备");
    EXPECT_EQ(U.PortName, "");
    EXPECT_EQ(U.UsbHandle, nullptr);
}

struct WireCase {
    std::vector<uint8_t> frame;
    std::string wire;
};

TEST(UpgradeLink, SendEncodesWithFourByteTrailer) {
    SimFolder folder;
    RawPeer peer(folder.dir, "P1");
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "P1"), UpgOk);
    ASSERT_TRUE(peer.Accept());
    // Each frame goes out as 0xC0, then the bytes with 0xC0 turned into DB DC and 0xDB into DB DD
    // (a lone 0xDC or 0xDD passes as it is), then 0xC0 and four 0xFF.
    const WireCase cases[] = {
        {{0xA3, 0xA5, 0x35}, "C0 A3 A5 35 C0 FF FF FF FF"},
        {{0xC0}, "C0 DB DC C0 FF FF FF FF"},
        {{0x01, 0xDB, 0x02}, "C0 01 DB DD 02 C0 FF FF FF FF"},
        {{0xDB, 0xC0, 0xDC, 0xDD}, "C0 DB DD DB DC DC DD C0 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_TRUE(SendSlipFrame(U, c.frame.data(), static_cast<uint32_t>(c.frame.size())));
        auto expected = Hex(c.wire);
        EXPECT_EQ(peer.Receive(expected.size()), expected);
    }
    // The worst case of the largest frame fits: every byte escaped.
    std::vector<uint8_t> worst(MaxFrameLength, 0xC0);
    EXPECT_TRUE(SendSlipFrame(U, worst.data(), MaxFrameLength));
    // Every 0xC0 doubles, so MaxFrameLength bytes take 2 × MaxFrameLength, plus the two delimiters
    // and four 0xFF. Index 1 is the first escape's DB, index 2 × MaxFrameLength is the last
    // escape's DC, and the next byte is the closing 0xC0.
    auto got = peer.Receive(2 * MaxFrameLength + 6);
    ASSERT_EQ(got.size(), 2 * MaxFrameLength + 6);
    EXPECT_EQ(got[1], 0xDB);
    EXPECT_EQ(got[2 * MaxFrameLength], 0xDC);
    EXPECT_EQ(got[2 * MaxFrameLength + 1], 0xC0);
    // Longer or empty frames are not sent.
    std::vector<uint8_t> longer(MaxFrameLength + 1, 0);
    EXPECT_FALSE(SendSlipFrame(U, longer.data(), MaxFrameLength + 1));
    EXPECT_FALSE(SendSlipFrame(U, longer.data(), 0));
    CloseUsbPort(U);
    // After the close, even a short frame is refused.
    EXPECT_FALSE(SendSlipFrame(U, worst.data(), 3));
}

TEST(UpgradeLink, ReadWaitsForTheMinimumAndDropsTheRest) {
    SimFolder folder;
    RawPeer peer(folder.dir, "P1");
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "P1"), UpgOk);
    ASSERT_TRUE(peer.Accept());
    FTCOMSTAT stat{};
    uint32_t errors = 0;
    auto waiting = [&] {
        FT_W32_ClearCommError(U.UsbHandle, &errors, &stat);
        return stat.cbInQue;
    };
    // count goes in as the least number of bytes to wait for and comes back as the number read.
    // With 29 waiting and 30 asked, nothing is read and the 29 stay queued.
    peer.Send(std::vector<uint8_t>(29, 0x41));
    ASSERT_TRUE(PollUntil([&] { return waiting() == 29; }));
    uint32_t count = 30;
    ReadPortData(U, count, U.RxBuf.data());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(waiting(), 29u); // still queued

    // Enough waiting: one read of what RxBuf holds, and what is left is dropped.
    peer.Send(std::vector<uint8_t>(RxBufSize + 100 - 29, 0x42));
    ASSERT_TRUE(PollUntil([&] { return waiting() == RxBufSize + 100; }));
    // RxBufSize + 100 bytes are waiting. Asking for at least 29 reads RxBufSize of them, the first
    // 29 being the 0x41 bytes, and the 100 left over are dropped.
    count = 29;
    ReadPortData(U, count, U.RxBuf.data());
    EXPECT_EQ(count, RxBufSize);
    EXPECT_EQ(U.RxBuf[28], 0x41);
    EXPECT_EQ(U.RxBuf[29], 0x42);
    EXPECT_EQ(waiting(), 0u);

    CloseUsbPort(U);
    count = 0;
    ReadPortData(U, count, U.RxBuf.data());
    EXPECT_EQ(count, 0u);
}

TEST(UpgradeLink, SendPurgesBothDirectionsFirstAndReadPurgesTheReceiveSideAfter) {
    FakeBackend fake;
    fake.listOrder = {"U"};
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "U"), UpgOk);
    // Purge15 comes before the write, so the three leftover bytes can never be read as the reply.
    // Write9 is the nine-byte encoded frame.
    fake.rx = Hex("55 55 55"); // left over from an earlier reply
    fake.calls.clear();
    const uint8_t id[] = {0xA3, 0xA5, 0x35};
    EXPECT_TRUE(SendSlipFrame(U, id, 3));
    EXPECT_EQ(fake.calls, (Calls{"U Purge15", "U Write9"}));
    EXPECT_EQ(fake.written, Hex("C0 A3 A5 35 C0 FF FF FF FF"));

    fake.rx = std::vector<uint8_t>(40, 0x41);
    fake.calls.clear();
    uint32_t count = 30;
    ReadPortData(U, count, U.RxBuf.data());
    // All 40 waiting bytes are read, not just the 30 asked for. Only then is the receive side
    // purged (Purge10, the Win32 receive abort and clear bits).
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(fake.calls, (Calls{"U Read40", "U Purge10"}));

    // Fewer than the minimum: neither a read nor a purge.
    fake.rx = std::vector<uint8_t>(29, 0x41);
    fake.calls.clear();
    count = 30;
    ReadPortData(U, count, U.RxBuf.data());
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.rx.size(), 29u);
    CloseUsbPort(U);
}

TEST(UpgradeLink, DecodeTable) {
    struct Case {
        const char* rx;
        uint8_t status;
        const char* frame;
    };
    // The decoder skips the bytes before the first 0xC0 and takes the bytes up to the next 0xC0 as
    // the frame. Back-to-back 0xC0 give an empty frame, and a 0xC0 only as the last byte gives
    // UpgNoFrame. An unknown escape keeps its byte and sets UpgBadEscape, and decoding goes on.
    const Case cases[] = {
        {"C0 C0 41 C0", UpgOk, ""},
        {"C0 A3 A5 35", UpgOk, "A3 A5 35"}, // no closing 0xC0: taken as complete
        {"C0 DB 41 C0", UpgBadEscape, "41"},
        {"C0 DB 41 42 DB DC C0", UpgBadEscape, "41 42 C0"}, // decoding goes on
        {"55 C0 DB DC DB DD 01 C0 02", UpgOk, "C0 DB 01"},
        {"C0 01 DB C0", UpgOk, "01"}, // a 0xDB before the end is dropped
        {"C0 01 DB", UpgOk, "01"},
        {"41 42 43", UpgNoFrame, ""},
        {"41 42 C0", UpgNoFrame, ""},
        {"", UpgNoFrame, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rx);
        UpgradeState U;
        auto rx = Hex(c.rx);
        // length starts at 99 so each case shows it is always set, to 0 when no frame is found.
        uint16_t length = 99;
        EXPECT_EQ(DecodeReplyFrame(U, rx.data(), static_cast<uint32_t>(rx.size()), length),
                  c.status);
        auto want = Hex(c.frame);
        ASSERT_EQ(length, want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), U.FrameBuf.begin()));
    }
}

} // namespace
