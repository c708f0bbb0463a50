// The libftdi1 back-end over a fake library: which calls and modes it uses to
// list the bridges, to open one unit and to close it again, so that the kernel
// keeps its serial ports (ftdi_sio) outside the unit the tool has open; and the
// bytes of a unit's line through it, read and written in pieces of every size
// as libftdi1 moves them, with its time-outs and failed transfers; and the
// tool's batches over it when a failed read loses a unit's reply.
#include "CommFwUpX.h"
#include "FTDI2xxFwUp.h"
#include "batch_fixture.h"
#include "fake_ftdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A frame as it goes on the line: SLIP-framed, then the tool's four 0xFF bytes.
Bytes OnTheLine(const Bytes& frame, bool trailer = true) {
    Bytes out = {0xC0};
    for (uint8_t b : frame) {
        if (b == 0xC0 || b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(b == 0xC0 ? 0xDC : 0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    if (trailer) out.insert(out.end(), 4, 0xFF);
    return out;
}

// A unit's reply to the image block at 0x2000, with its status, as it comes.
Bytes BlockReply(uint8_t status) {
    Bytes r = {CmdWriteImageBlock, 0x00, 0x20, 0x00, 0x06, 0x0F, 0x01, 0x00, status};
    uint16_t sum = UpgradeFrameChecksum(r.data(), 9);
    r.push_back(static_cast<uint8_t>(sum));
    r.push_back(static_cast<uint8_t>(sum >> 8));
    return OnTheLine(r, false);
}

uint32_t Waiting(UpgradeState& U, bool* ok = nullptr) {
    FTCOMSTAT s{};
    uint32_t errors = 0;
    int r = FT_W32_ClearCommError(U.UsbHandle, &errors, &s);
    if (ok) *ok = r != 0;
    return s.cbInQue;
}

// One unit FT1, open.
struct OpenUnit {
    FakeLibrary lib;
    UpgradeState U;
    FakeFtdi::Bridge* unit = nullptr;
    OpenUnit() {
        lib.ftdi.bus = {{"FT1"}};
        unit = &lib.ftdi.bus[0];
        EXPECT_EQ(OpenUsbPort(U, "FT1"), UpgOk);
    }
    ~OpenUnit() { CloseUsbPort(U); }
};

TEST(FtdiBackend, ListingReadsTheStringsAndClaimsNoInterface) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT3"}, {"BAD", true}, {"FT10"}, {"FT2"}};
    UpgradeState U;
    DeviceListModel list;
    EnumUsbDevices(U, list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0), "FT10");
    EXPECT_EQ(list.Item(1), "FT2");
    EXPECT_EQ(list.Item(2), "FT3");
    // Nothing was opened, so ftdi_sio kept every bridge; every string read
    // let the library open and close the device on a context of its own.
    EXPECT_TRUE(lib.ftdi
                    .Only({"open", "interface", "close", "unclaimed", "free-claimed",
                           "strings-on-open-context"})
                    .empty());
    EXPECT_EQ(lib.ftdi.Only({"strings"}).size(), 4u);
}

TEST(FtdiBackend, OpenClaimsTheFirstInterfaceInTheReattachingModeAndCloseReleasesIt) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT3"}, {"FT2"}};
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "FT2"), UpgOk);
    // Only the unit asked for is opened, its first interface in the mode that
    // binds ftdi_sio again on close.
    Calls opens = lib.ftdi.Only({"interface", "open"});
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].substr(0, 9), "interface");
    EXPECT_EQ(opens[0].substr(opens[0].size() - 2), " 1"); // INTERFACE_A
    EXPECT_NE(opens[1].find("FT2 reattach if0"), std::string::npos) << opens[1];
    std::string ctx = opens[1].substr(5, opens[1].find(' ', 5) - 5);
    // The line the tool set, on the claimed device: 1,000,000 baud, 8 bits,
    // two stop bits, no parity, no flow control.
    EXPECT_EQ(lib.ftdi.Only({"baud", "line", "flow", "latency"}),
              (Calls{"latency " + ctx + " 2", "flow " + ctx + " 0", "baud " + ctx + " 1000000",
                     "line " + ctx + " 8 2 0"}));
    EXPECT_TRUE(lib.ftdi.Only({"unclaimed"}).empty());

    lib.ftdi.calls.clear();
    ASSERT_EQ(OpenUsbPort(U, "FT3"), UpgOk); // closes FT2 first
    Calls order = lib.ftdi.Only({"close", "free", "open"});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "close " + ctx);
    EXPECT_EQ(order[1], "free " + ctx); // released before the context goes
    EXPECT_NE(order.back().find("FT3 reattach"), std::string::npos);

    EXPECT_TRUE(lib.ftdi.bus[1].driverBound); // FT2 has its serial port again
    EXPECT_FALSE(lib.ftdi.bus[0].driverBound);

    CloseUsbPort(U);
    EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
    EXPECT_EQ(lib.ftdi.Only({"close"}).size(), 2u);
    EXPECT_TRUE(lib.ftdi.EveryDriverBound());
}

TEST(FtdiBackend, UnitThatCannotBeOpenedLeavesNothingBehind) {
    // The claim refused, and a failure after the claim (the library closes
    // the device without releasing its interface): either way the bridge
    // keeps its serial port, and the other bridge can be opened.
    struct Case {
        const char* what;
        bool openFails, failsAfterClaim;
    };
    const Case cases[] = {{"claim refused", true, false},
                          {"reset fails after the claim", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLibrary lib;
        lib.ftdi.bus = {{"FT2"}, {"FT3"}};
        lib.ftdi.bus[0].openFails = c.openFails;
        lib.ftdi.bus[0].failsAfterClaim = c.failsAfterClaim;
        UpgradeState U;
        EXPECT_EQ(OpenUsbPort(U, "FT2"), UpgOpenFailed);
        EXPECT_EQ(OpenUsbPort(U, "FT9"), UpgOpenFailed);
        EXPECT_EQ(U.UsbHandle, nullptr);
        EXPECT_EQ(lib.ftdi.Only({"open"}).size(), 1u); // FT9 is on no bridge: nothing opened
        EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
        EXPECT_TRUE(lib.ftdi.EveryDriverBound());
        ASSERT_EQ(OpenUsbPort(U, "FT3"), UpgOk);
        EXPECT_FALSE(lib.ftdi.bus[1].driverBound);
        CloseUsbPort(U);
        EXPECT_TRUE(lib.ftdi.EveryDriverBound());
    }
}

// A frame goes out whole in one send however few bytes each libftdi1 write
// takes; a write that fails part-way makes the send false.
TEST(FtdiBackend, SendWritesTheWholeFrameThroughShortWrites) {
    Bytes frame(ImageBlockFrameLength);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7); // 0xC0 and 0xDB among them
    const Bytes wire = OnTheLine(frame);
    struct Case {
        const char* what;
        std::vector<int> pieces;
        std::deque<int> results;
        bool whole;
    };
    const Case cases[] = {
        {"as asked", {}, {}, true},
        {"one byte a write", {1}, {}, true},
        {"64 bytes a write", {64}, {}, true},
        {"pieces of 5, 300 and 61", {5, 300, 61}, {}, true},
        {"third write fails", {64}, {0, 0, LIBUSB_ERROR_IO}, false},
        {"second write times out", {1000}, {0, LIBUSB_ERROR_TIMEOUT}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenUnit o;
        o.unit->writePieces = c.pieces;
        o.unit->writeResults = c.results;
        EXPECT_EQ(SendSlipFrame(o.U, frame.data(), static_cast<uint32_t>(frame.size())), c.whole);
        if (c.whole) {
            EXPECT_EQ(o.unit->toUnit, wire);
        } else {
            // What went out is the start of the frame.
            ASSERT_LT(o.unit->toUnit.size(), wire.size());
            EXPECT_TRUE(std::equal(o.unit->toUnit.begin(), o.unit->toUnit.end(), wire.begin()));
        }
    }
}

// The waiting count is every byte the unit has sent, however libftdi1 hands
// them over, and the read takes them in order; fewer than the minimum stay
// queued for a later read. A read of libftdi1 that times out or fails makes
// that count fail (nothing is waiting, for the tool, and nothing is read or
// purged); the next count has every byte but those the failed read took off
// the line: none when it failed before moving any, and those it moved when it
// failed after (libftdi1 does not hand them over).
TEST(FtdiBackend, WaitingCountAndReadHaveWhatTheUnitSentInAnyPieces) {
    Bytes reply = BlockReply(0x00);
    reply.insert(reply.end(), 31 - reply.size(), 0x55);
    struct Case {
        const char* what;
        std::vector<int> pieces;
        std::deque<FakeFtdi::Bridge::ReadResult> results; // of the reads of the first count
        size_t lostAt = 0, lost = 0;                      // the bytes the failed read took
    };
    const Case cases[] = {
        {"as asked", {}, {}},
        {"one byte a read", {1}, {}},
        {"62 bytes a read, as a full USB packet carries", {62}, {}},
        {"pieces of 3, 1 and 8", {3, 1, 8}, {}},
        {"time-out after two pieces", {8}, {0, 0, LIBUSB_ERROR_TIMEOUT}},
        {"transfer fails after one piece", {8}, {0, LIBUSB_ERROR_IO}},
        {"device gone at once", {}, {-666}},
        {"time-out after the read took 8 bytes, after one piece",
         {8},
         {0, {LIBUSB_ERROR_TIMEOUT, 8}},
         8,
         8},
        {"transfer fails after the read took every byte", {}, {{LIBUSB_ERROR_IO, 100}}, 0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenUnit o;
        o.unit->readPieces = c.pieces;
        o.unit->readResults = c.results;
        uint32_t count = 30;
        if (c.results.empty()) {
            o.unit->Send(Bytes(reply.begin(), reply.end() - 2)); // 29 bytes
            ReadPortData(o.U, count, o.U.RxBuf.data());
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(Waiting(o.U), reply.size() - 2);
            o.unit->Send(Bytes(reply.end() - 2, reply.end()));
        } else {
            o.unit->Send(reply);
            bool ok = true;
            EXPECT_EQ(Waiting(o.U, &ok), 0u);
            EXPECT_FALSE(ok);
            EXPECT_TRUE(o.unit->readResults.empty());
        }
        Bytes want = reply;
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.lostAt),
                   want.begin() + static_cast<std::ptrdiff_t>(c.lostAt + c.lost));
        EXPECT_EQ(Waiting(o.U), want.size());
        count = static_cast<uint32_t>(std::min<size_t>(30, want.size()));
        ReadPortData(o.U, count, o.U.RxBuf.data());
        ASSERT_EQ(count, want.size());
        EXPECT_EQ(Bytes(o.U.RxBuf.begin(), o.U.RxBuf.begin() + count), want);
        EXPECT_EQ(Waiting(o.U), 0u);
        // What comes next is read on its own.
        o.unit->Send(BlockReply(0x2A));
        EXPECT_EQ(ReadBlockReply(o.U), 0x2A);
    }
}

// A send purges both directions: bytes the unit sent before it (a late second
// copy of the last block's acceptance, say) are never taken for the reply to
// the block just sent, whether or not the back-end has already taken them
// from the library.
TEST(FtdiBackend, SendDropsWhatTheUnitSentBeforeIt) {
    Bytes block(ImageBlockFrameLength, 0x11);
    for (bool countedBefore : {false, true}) {
        SCOPED_TRACE(countedBefore ? "counted before the send" : "not counted before the send");
        OpenUnit o;
        o.unit->readPieces = {4};
        o.unit->Send(BlockReply(0x00));
        if (countedBefore) {
            EXPECT_EQ(Waiting(o.U), BlockReply(0x00).size());
        }
        SendSlipFrame(o.U, block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_EQ(Waiting(o.U), 0u);
        EXPECT_EQ(ReadBlockReply(o.U), UpgNoReply); // the unit has not answered yet
        o.unit->Send(BlockReply(0x2A));
        EXPECT_EQ(ReadBlockReply(o.U), 0x2A);
    }
}

// Opening purges what a unit sent while no one had it open.
TEST(FtdiBackend, OpenDropsWhatTheUnitSentBefore) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT1"}};
    lib.ftdi.bus[0].Send(BlockReply(0x00));
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "FT1"), UpgOk);
    EXPECT_EQ(Waiting(U), 0u);
    EXPECT_EQ(ReadBlockReply(U), UpgNoReply);
    CloseUsbPort(U);
}

// Simulated upgrade units behind the fake bridges, for the tool's batches:
// what the tool writes to a bridge goes to its unit, and what the unit
// answers comes back on the bridge's line.
struct UnitsBehindBridges {
    testsupport::ScratchDir folder{"tvkup", "/tmp"};
    FakeLibrary lib;
    std::vector<std::unique_ptr<sim::UpgradeUnit>> units;
    std::vector<int> links;
    std::vector<size_t> relayed;
    DeviceListModel list;
    RecordingView view;
    UpgradeMain main{list, view};

    explicit UnitsBehindBridges(int n) {
        for (int i = 1; i <= n; ++i) {
            const std::string serial = "TVK000" + std::to_string(i);
            units.push_back(std::make_unique<sim::UpgradeUnit>(folder.str(), serial));
            lib.ftdi.bus.push_back({serial});
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string path = folder.str() + "/" + serial;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
            links.push_back(fd);
            relayed.push_back(0);
        }
        main.IdentifyWaitMs = 0;
    }
    ~UnitsBehindBridges() {
        main.FormClose();
        for (int fd : links)
            close(fd);
    }
    FakeFtdi::Bridge& Bridge(size_t i) { return lib.ftdi.bus[i]; }
    void Relay() {
        for (size_t i = 0; i < units.size(); ++i) {
            const std::vector<uint8_t>& out = Bridge(i).toUnit;
            if (out.size() > relayed[i]) {
                const ssize_t n = write(links[i], out.data() + relayed[i], out.size() - relayed[i]);
                if (n > 0) relayed[i] += static_cast<size_t>(n);
            }
            for (int k = 0; k < 3; ++k)
                units[i]->Pump();
            uint8_t in[4096];
            for (ssize_t n; (n = read(links[i], in, sizeof in)) > 0;)
                Bridge(i).Send(Bytes(in, in + n));
        }
    }
    // Ticks the running timer, the units answering after every tick, until
    // both timers are off; `after` runs after every tick.
    void Run(const std::function<void()>& after = [] {}) {
        Relay();
        for (int ticks = 0; main.Busy() && ticks < 5000; ++ticks) {
            if (main.TimerTxRxRunning())
                main.TimerTxRxTimer();
            else
                main.Timer1Timer();
            Relay();
            after();
        }
    }
};

// A reply that a failed read of libftdi1 took off the line, whole or in part,
// is lost: the tool reads again, the unit does not send it again, and after
// the reads it allows the batch stops with its message, the unit's gauge red
// and full. It is never taken for an answer, and the batch never goes on to
// the next unit. Through an upgrade batch (the reply to the third block lost)
// and a verify batch (the verify reply lost).
TEST(FtdiBackend, ReplyLostInAFailedReadStopsTheBatch) {
    struct Shape {
        const char* what;
        std::vector<int> pieces;
        std::deque<FakeFtdi::Bridge::ReadResult> results; // of the reads that find the reply
    };
    const Shape shapes[] = {
        {"all of it taken by a read that times out", {}, {{LIBUSB_ERROR_TIMEOUT, 1 << 16}}},
        {"its start kept, the rest taken by a failed transfer",
         {4},
         {0, {LIBUSB_ERROR_IO, 1 << 16}}},
        {"its start taken by a read that times out, the rest read",
         {},
         {{LIBUSB_ERROR_TIMEOUT, 5}}},
    };
    FirmwareSet firmware = Torvek310QDN_RV3;
    firmware.StandIn = false; // these are real bridges
    for (bool upgrade : {true, false}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << (upgrade ? "upgrade, " : "verify, ") << shape.what);
            UnitsBehindBridges b(2);
            b.main.U.Firmware = &firmware;
            b.main.FormShow();
            b.Run();
            ASSERT_TRUE(b.main.DownLoadEnabled());
            sim::UpgradeUnit& first = *b.units[0];
            bool lost = false;
            auto loseTheReply = [&] {
                const bool answered =
                    upgrade ? first.BlockAddresses().size() == 3 : first.VerifyRequests() == 1;
                if (lost || !answered) return;
                lost = true;
                b.Bridge(0).readPieces = shape.pieces;
                b.Bridge(0).readResults = shape.results;
            };
            const size_t mark = b.view.events.size();
            if (upgrade)
                b.main.SpdBtnDownLoadClick();
            else
                b.main.SpdBtnVerifyClick();
            b.Run(loseTheReply);
            ASSERT_TRUE(lost);
            EXPECT_TRUE(b.Bridge(0).readResults.empty());
            EXPECT_FALSE(b.main.Busy());
            EXPECT_EQ(b.main.RetryCount, upgrade ? BlockReplyTries : VerifyReplyTries);
            const std::vector<std::string> events = b.view.Since(mark);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), upgrade ? "info:命令操作失败！" : "info:命令执行超时！");
            for (const std::string& e : events)
                EXPECT_EQ(e.find("完成"), std::string::npos) << e;
            EXPECT_EQ(b.main.Gauge.Colour(), GaugeRed);
            EXPECT_EQ(b.main.Gauge.Progress(), b.main.Gauge.MaxValue());
            EXPECT_TRUE(b.main.U.BatchRunning);
            if (upgrade) {
                // The lost block's reply was read again, the block not sent again.
                EXPECT_EQ(first.BlockAddresses(), (std::vector<uint16_t>{0x2000, 0x2400, 0x2800}));
                EXPECT_TRUE(b.units[1]->BlockAddresses().empty());
                EXPECT_FALSE(b.main.DownLoadEnabled());
            } else {
                EXPECT_EQ(first.VerifyRequests(), 1);
                EXPECT_EQ(b.units[1]->VerifyRequests(), 0);
                for (const std::string& e : events)
                    EXPECT_EQ(e.find("校验成功"), std::string::npos) << e;
                EXPECT_TRUE(b.main.VerifyEnabled());
            }
        }
    }
}

} // namespace
