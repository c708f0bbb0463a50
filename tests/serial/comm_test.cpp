// The serial-port component over pseudo-terminals, the far side played here.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "line_state.h"
#include "link/SPCOMMA.h"
#include "poll_until.h"
#include "pty_pair.h"
#include "scratch_dir.h"
#include "serial/serial_port.h"
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto Patience = 20000ms; // a loaded CI machine under ASan

// Records every event of one port.
struct Events {
    std::vector<std::vector<uint8_t>> chunks;
    bool zeroAfterEachChunk = true;
    int hangups = 0;
    int empties = 0;
    std::vector<uint32_t> errors;
    std::function<void(TComm*)> onHangup;

    void Wire(TComm& c) {
        c.OnReceiveData = [this](TComm*, const uint8_t* buf, uint16_t len) {
            chunks.emplace_back(buf, buf + len);
            if (buf[len] != 0) zeroAfterEachChunk = false;
        };
        c.OnRequestHangup = [this](TComm* s) {
            ++hangups;
            if (onHangup) onHangup(s);
        };
        c.OnSendDataEmpty = [this](TComm*) { ++empties; };
        c.OnReceiveError = [this](TComm*, uint32_t bits) { errors.push_back(bits); };
    }
    size_t Received() const {
        size_t n = 0;
        for (auto& c : chunks)
            n += c.size();
        return n;
    }
    std::vector<uint8_t> All() const {
        std::vector<uint8_t> v;
        for (auto& c : chunks)
            v.insert(v.end(), c.begin(), c.end());
        return v;
    }
};

// Counts what the threads post, so that a test can wait for a post without
// running it.
struct CountingSink : QueueEventSink {
    std::atomic<int> posts{0};
    void Post(std::function<void()> e) override {
        ++posts;
        QueueEventSink::Post(std::move(e));
    }
    bool WaitForPosts(int n) {
        return testsupport::PollUntil([&] { return posts >= n; }, Patience);
    }
};

// The settings every port of the console has.
void ConsoleSettings(TComm& c) {
    c.SetBaudRate(1000000);
    c.SetDtrControl(TDtrControl::DtrDisable);
    c.SetTxContinueOnXoff(false);
    c.SetOutx_XonXoffFlow(false);
    c.SetInx_XonXoffFlow(false);
    c.SetRtsControl(TRtsControl::RtsDisable);
    c.SetStopBits(TStopBits::_2);
    c.SetReadIntervalTimeout(5);
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

class CommTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Open());
        ConsoleSettings(comm);
        ev.Wire(comm);
        comm.SetCommName(pty.slavePath);
    }
    void OpenAndSettle() {
        comm.OpenPort();
        ASSERT_NE(comm.PortHandle(), 0);
        // The writer reports its empty queue once it runs.
        ASSERT_TRUE(sink.PumpUntil([&] { return ev.empties >= 1; }, Patience));
    }
    // Gives late events a chance to arrive.
    void Linger() {
        sink.PumpUntil([] { return false; }, 300ms);
    }

    CountingSink sink;
    PtyPair pty;
    TComm comm{&sink};
    Events ev;
};

TEST(CommDefaults, ConstructedValues) {
    TComm c;
    EXPECT_EQ(c.CommName(), "COM2");
    EXPECT_EQ(c.BaudRate(), 9600u);
    EXPECT_EQ(c.DtrControl(), TDtrControl::DtrEnable);
    EXPECT_EQ(c.RtsControl(), TRtsControl::RtsEnable);
    EXPECT_TRUE(c.TxContinueOnXoff());
    EXPECT_TRUE(c.Outx_XonXoffFlow());
    EXPECT_TRUE(c.Inx_XonXoffFlow());
    EXPECT_EQ(c.XonLimit(), 500);
    EXPECT_EQ(c.XoffLimit(), 500);
    EXPECT_EQ(c.ByteSize(), TByteSize::_8);
    EXPECT_EQ(c.Parity(), TParity::None);
    EXPECT_EQ(c.StopBits(), TStopBits::_1);
    EXPECT_EQ(c.XonChar(), 17);
    EXPECT_EQ(c.XoffChar(), 19);
    EXPECT_EQ(c.ReadIntervalTimeout(), 100u);
    EXPECT_EQ(c.PortHandle(), 0);
    EXPECT_TRUE(c.SendQueueEmpty());
    const uint8_t b = 1;
    EXPECT_FALSE(c.WriteBytes(&b, 1)); // no port
    c.ClosePort();                     // nothing to close
    EXPECT_EQ(c.PortHandle(), 0);
}

// The line time of a byte: start bit, data bits, parity and stop bits.
TEST(LineTime, OfOneByteCountsEveryBit) {
    using std::chrono::nanoseconds;
    struct Row {
        uint32_t baud;
        int data;
        bool parity;
        TStopBits stop;
        nanoseconds expected;
    } rows[] = {
        {1000000, 8, false, TStopBits::_2, nanoseconds(11000)}, // the console's line
        {1000000, 8, false, TStopBits::_1, nanoseconds(10000)},
        {1000000, 8, false, TStopBits::_1_5, nanoseconds(10500)},
        {9600, 7, true, TStopBits::_1, nanoseconds(1041666)},
        {0, 8, false, TStopBits::_2, nanoseconds(0)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LineTimeOfByte(r.baud, r.data, r.parity, r.stop), r.expected)
            << r.baud << " baud, " << r.data << " data bits";
}

// What the bridge may hold back: nothing on a pseudo-terminal, the latency
// timer the driver shows, and 16 ms where it cannot be known.
TEST(BridgeLatency, FromTheDeviceOr16Ms) {
    testsupport::ScratchDir sys;
    auto timer = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(sys.path() / name / "device");
        std::ofstream(sys.path() / name / "device" / "latency_timer") << text;
    };
    timer("ttyUSB0", "1\n");
    timer("ttyUSB1", "16\n");
    timer("ttyUSB2", "fast\n");
    EXPECT_EQ(serial::LatencyTimerMs("ttyUSB0", sys.path()), 1);
    EXPECT_EQ(serial::LatencyTimerMs("ttyUSB1", sys.path()), 16);
    EXPECT_EQ(serial::LatencyTimerMs("ttyUSB2", sys.path()), -1);
    EXPECT_EQ(serial::LatencyTimerMs("ttyUSB3", sys.path()), -1);
    EXPECT_EQ(serial::LatencyTimerMs("../ttyUSB0", sys.path()), -1);

    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    const int slave = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(serial::IsPseudoTerminal(slave));
    EXPECT_EQ(serial::BridgeLatencyMicros(slave, pty.slavePath), 0);
    ::close(slave);
    // A character device that is no pseudo-terminal and shows no timer.
    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(serial::IsPseudoTerminal(null));
    EXPECT_EQ(serial::BridgeLatencyMicros(null, "/dev/null"), serial::UnknownBridgeLatencyMicros);
    // The same device where its tty folder shows a timer: milliseconds.
    timer("null", "2\n");
    EXPECT_EQ(serial::BridgeLatencyMicros(null, "/dev/null", sys.path()), 2000);
    ::close(null);
}

TEST_F(CommTest, LineStateOfTheConsolePorts) {
    OpenAndSettle();
    LineState st;
    ASSERT_TRUE(ReadLineState(pty.master, st));
    EXPECT_TRUE(st.raw);
    EXPECT_EQ(st.dataBits, 8);
    EXPECT_FALSE(st.parity);
    EXPECT_TRUE(st.twoStopBits);
    EXPECT_FALSE(st.hardwareFlow);
    EXPECT_EQ(st.baud, 1000000u);
    EXPECT_EQ(comm.BridgeLatencyInUse(), 0); // a pseudo-terminal has no bridge

    // A new rate while open is applied at once.
    comm.SetBaudRate(115200);
    ASSERT_TRUE(ReadLineState(pty.master, st));
    EXPECT_EQ(st.baud, 115200u);
}

TEST_F(CommTest, ControlAndFrameBytesPassUnalteredBothWays) {
    OpenAndSettle();
    const std::vector<uint8_t> bytes = {0x0D, 0x11, 0x13, 0xC0, 0xDB, 0x0A, 0x00,
                                        0xFF, 0x03, 0x1C, 0x7F, 0x0D, 0x0A, 0xDD};
    // Out: the caller's buffer may change right after the call.
    std::vector<uint8_t> out = bytes;
    ASSERT_TRUE(comm.WriteBytes(out.data(), uint32_t(out.size())));
    std::fill(out.begin(), out.end(), 0x55);
    EXPECT_EQ(pty.Read(bytes.size(), 20000), bytes);

    // In.
    ASSERT_TRUE(pty.WriteAll(bytes));
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= bytes.size(); }, Patience));
    EXPECT_EQ(ev.All(), bytes);
    EXPECT_TRUE(ev.zeroAfterEachChunk);
    EXPECT_EQ(ev.hangups, 0);
}

TEST_F(CommTest, BurstArrivesInOrderInChunksOfAtMost2048) {
    OpenAndSettle();
    const auto burst = Pattern(5000, 1);
    ASSERT_TRUE(pty.WriteAll(burst));
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= burst.size(); }, Patience));
    EXPECT_GE(ev.chunks.size(), 3u);
    for (auto& c : ev.chunks) {
        EXPECT_GE(c.size(), 1u);
        EXPECT_LE(c.size(), 2048u);
    }
    EXPECT_EQ(ev.All(), burst);
    EXPECT_TRUE(ev.zeroAfterEachChunk);
}

// Chunk boundaries with no request out when the line never counts as quiet
// (interval 0): a chunk then ends at the 0xC0 that closes a frame, or when it
// holds 2048 bytes, so its chunks are the same however the reads fall; the
// pieces are written a little apart so that the reader most likely reads them
// apart.
TEST_F(CommTest, ChunkEndsWithTheFrameEndOrWhenFull) {
    comm.SetReadIntervalTimeout(0);
    OpenAndSettle();
    auto frame = [](size_t dataBytes) {
        std::vector<uint8_t> f = Pattern(dataBytes, 7);
        for (auto& b : f)
            if (b == 0xC0) b = 0x41;
        f.insert(f.begin(), 0xC0);
        f.push_back(0xC0);
        return f;
    };
    using Bytes = std::vector<uint8_t>;
    const Bytes reply = {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0};
    const Bytes f5000 = frame(4998), f2048 = frame(2046), f2049 = frame(2047);
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::vector<size_t> chunks; // expected sizes
    };
    const Case cases[] = {
        {"whole reply", {reply}, {10}},
        {"split after the opening", {{0xC0, 1}, {2, 3, 4, 5, 6, 7, 8, 0xC0}}, {10}},
        {"split before the end", {{0xC0, 1, 2, 3, 4, 5, 6, 7, 8}, {0xC0}}, {10}},
        {"doubled opening", {{0xC0, 0xC0}, {1, 2, 3, 4, 5, 6, 7, 8, 0xC0}}, {11}},
        {"run of frame ends first", {{0xC0, 0xC0, 0xC0}, reply}, {13}},
        {"bytes before the frame", {{0x55, 0xAA}, reply}, {12}},
        {"escapes inside", {{0xC0, 0xDB, 0xDC, 0xDB}, {0xDD, 0xC0}}, {6}},
        {"byte after the frame end", {Cat(reply, {0x41}), reply}, {10, 11}},
        {"5000-byte frame", {f5000}, {2048, 2048, 904}},
        {"2048-byte frame", {f2048}, {2048}},
        {"2049-byte frame", {f2049}, {2048, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ev.chunks.clear();
        Bytes sent;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (i) std::this_thread::sleep_for(30ms);
            ASSERT_TRUE(pty.WriteAll(c.pieces[i]));
            sent.insert(sent.end(), c.pieces[i].begin(), c.pieces[i].end());
        }
        ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= sent.size(); }, Patience));
        std::vector<size_t> sizes;
        for (auto& ch : ev.chunks)
            sizes.push_back(ch.size());
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(ev.All(), sent);
    }
    EXPECT_TRUE(ev.zeroAfterEachChunk);
}

// The line counts as quiet only when nothing waits to be read. The reader is
// held here in its post of a reply while a frame comes 0.1 ms behind the
// reply, and let go 10 ms later: it finds the frame waiting, so the frame is
// part of the reply's burst and is dropped, not handed on as a frame that
// came after 5 ms of quiet.
TEST(CommReader, BytesWaitingMeanTheLineIsNotQuiet) {
    struct HoldingSink : QueueEventSink {
        std::mutex m;
        std::condition_variable cv;
        int posts = 0;
        bool hold = false, held = false;
        void Post(std::function<void()> e) override {
            std::unique_lock<std::mutex> l(m);
            ++posts;
            if (hold) {
                held = true;
                cv.notify_all();
                cv.wait(l, [&] { return !hold; });
            }
            l.unlock();
            cv.notify_all();
            QueueEventSink::Post(std::move(e));
        }
        bool WaitFor(const std::function<bool()>& pred) {
            std::unique_lock<std::mutex> l(m);
            return cv.wait_for(l, Patience, pred);
        }
    } sink;
    PtyPair pty;
    ASSERT_TRUE(pty.Open());
    TComm comm(&sink);
    ConsoleSettings(comm);
    Events ev;
    ev.Wire(comm);
    comm.SetCommName(pty.slavePath);
    comm.OpenPort();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.posts >= 1; })); // the writer runs

    // A chip command; the far side answers it at the line's pace.
    std::vector<uint8_t> request(81, 0x00);
    request[0] = request[75] = 0xC0;
    request[1] = 0x93;
    std::fill(request.begin() + 76, request.end(), 0xFF);
    ASSERT_TRUE(comm.WriteBytes(request.data(), uint32_t(request.size())));
    ASSERT_EQ(pty.Read(request.size(), 20000), request);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.posts >= 2; })); // the writer is done
    std::this_thread::sleep_for(2ms);
    const std::vector<uint8_t> reply = {0xC0, 0x93, 0, 0, 0x1C, 0, 0, 1, 0, 0x00, 0x12, 0x34, 0xC0};
    {
        std::lock_guard<std::mutex> l(sink.m);
        sink.hold = true;
    }
    ASSERT_TRUE(pty.WriteAll(reply));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.held; }));
    std::this_thread::sleep_for(100us);
    std::vector<uint8_t> behind = reply;
    behind[9] = 0x45;
    ASSERT_TRUE(pty.WriteAll(behind));
    std::this_thread::sleep_for(10ms);
    {
        std::lock_guard<std::mutex> l(sink.m);
        sink.hold = false;
    }
    sink.cv.notify_all();
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= reply.size(); }, Patience));
    sink.PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(ev.All(), reply);
    comm.ClosePort();
}

TEST_F(CommTest, SlowFarSideGetsEveryByteOfLargeWritesInOrder) {
    OpenAndSettle();
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 4; ++i) {
        auto block = Pattern(60000, i + 2);
        ASSERT_TRUE(comm.WriteBytes(block.data(), uint32_t(block.size())));
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_FALSE(comm.SendQueueEmpty());
    // Small reads with pauses keep the pty full, so the writer meets partial writes.
    auto got = pty.Read(expected.size(), 20000, 1024, 200);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    // The queue ran empty again: reported once more.
    EXPECT_TRUE(sink.PumpUntil([&] { return ev.empties >= 2; }, Patience));
    EXPECT_TRUE(comm.SendQueueEmpty());
}

TEST_F(CommTest, ClosingTheFarSideHangsUpOnceAndTheHandlerMayClose) {
    OpenAndSettle();
    ev.onHangup = [](TComm* s) { s->ClosePort(); };
    const auto tail = Pattern(100, 9);
    ASSERT_TRUE(pty.WriteAll(tail));
    // Bytes that came before the far side closed still arrive.
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= tail.size(); }, Patience));
    pty.CloseMaster();
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.hangups >= 1; }, Patience));
    Linger();
    EXPECT_EQ(ev.hangups, 1);
    EXPECT_EQ(comm.PortHandle(), 0);
    EXPECT_EQ(ev.All(), tail);
    const uint8_t b = 1;
    EXPECT_FALSE(comm.WriteBytes(&b, 1));
}

TEST_F(CommTest, WriterThatMeetsTheHangupTooAddsNoSecondNotice) {
    OpenAndSettle();
    pty.CloseMaster();
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.hangups >= 1; }, Patience));
    EXPECT_NE(comm.PortHandle(), 0); // open until the owner closes it
    // The writer fails on the gone peer and ends; later writes are refused.
    const uint8_t b = 0xC0;
    ASSERT_TRUE(comm.WriteBytes(&b, 1));
    ASSERT_TRUE(sink.PumpUntil([&] { return !comm.WriteBytes(&b, 1); }, Patience));
    Linger();
    EXPECT_EQ(ev.hangups, 1);
    comm.ClosePort();
    EXPECT_EQ(comm.PortHandle(), 0);
}

TEST_F(CommTest, MissingPathGivesNoHandleAndOneHangupThenAGoodOpenWorks) {
    comm.SetCommName("/nonexistent/ttyTorvek0");
    comm.OpenPort();
    EXPECT_EQ(comm.PortHandle(), 0);
    const uint8_t b = 1;
    EXPECT_FALSE(comm.WriteBytes(&b, 1));
    EXPECT_EQ(ev.hangups, 0); // only once the window thread runs its events
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.hangups >= 1; }, Patience));
    Linger();
    EXPECT_EQ(ev.hangups, 1);
    EXPECT_EQ(ev.empties, 0); // no writer ran
    comm.ClosePort();         // nothing to close

    comm.SetCommName(pty.slavePath);
    OpenAndSettle();
    ASSERT_TRUE(comm.WriteBytes(&b, 1));
    EXPECT_EQ(pty.Read(1, 20000), std::vector<uint8_t>{1});
    EXPECT_EQ(ev.hangups, 1);
}

TEST_F(CommTest, SecondOpenRaisesAndThePortStillWorks) {
    OpenAndSettle();
    try {
        comm.OpenPort();
        FAIL() << "no error raised";
    } catch (const ECommsError& e) {
        EXPECT_STREQ(e.what(), "This serial port already opened");
    }
    EXPECT_NE(comm.PortHandle(), 0);
    const std::vector<uint8_t> bytes = {0x55, 0xA3, 0xA5, 0x35, 0xC0};
    ASSERT_TRUE(comm.WriteBytes(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(pty.Read(bytes.size(), 20000), bytes);
    ASSERT_TRUE(pty.WriteAll(bytes));
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= bytes.size(); }, Patience));
    EXPECT_EQ(ev.All(), bytes);
    EXPECT_EQ(ev.hangups, 0);
}

TEST_F(CommTest, EventsOfAnEarlierOpenNeverReachTheNextOne) {
    OpenAndSettle();
    const int before = sink.posts;
    const auto old = Pattern(50, 3);
    ASSERT_TRUE(pty.WriteAll(old));
    // The reader posts the data, then the hang-up; neither is run yet.
    ASSERT_TRUE(sink.WaitForPosts(before + 1));
    pty.CloseMaster();
    ASSERT_TRUE(sink.WaitForPosts(before + 2));
    comm.ClosePort();

    PtyPair second;
    ASSERT_TRUE(second.Open());
    comm.SetCommName(second.slavePath);
    comm.OpenPort();
    ASSERT_NE(comm.PortHandle(), 0);
    Linger();
    EXPECT_EQ(ev.hangups, 0);
    EXPECT_TRUE(ev.chunks.empty());

    const std::vector<uint8_t> fresh = {1, 2, 3};
    ASSERT_TRUE(second.WriteAll(fresh));
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= fresh.size(); }, Patience));
    EXPECT_EQ(ev.All(), fresh);
}

TEST_F(CommTest, EventsPostedBeforeCloseAreStillDelivered) {
    OpenAndSettle();
    const int before = sink.posts;
    const auto bytes = Pattern(10, 4);
    ASSERT_TRUE(pty.WriteAll(bytes));
    ASSERT_TRUE(sink.WaitForPosts(before + 1)); // posted, not run
    comm.ClosePort();
    EXPECT_EQ(comm.PortHandle(), 0);
    ASSERT_TRUE(sink.PumpUntil([&] { return ev.Received() >= bytes.size(); }, Patience));
    EXPECT_EQ(ev.All(), bytes);
}

TEST_F(CommTest, ClosingWithBlocksQueuedReturnsAndReopens) {
    OpenAndSettle();
    // Far side reads nothing: the writer stalls on a full pty with blocks behind.
    for (uint32_t i = 0; i < 8; ++i) {
        auto block = Pattern(100000, i);
        ASSERT_TRUE(comm.WriteBytes(block.data(), uint32_t(block.size())));
    }
    comm.ClosePort();
    EXPECT_EQ(comm.PortHandle(), 0);
    comm.ClosePort();
    EXPECT_EQ(comm.PortHandle(), 0);

    pty.Read(1 << 24, 200); // discard what got through
    OpenAndSettle();
    const std::vector<uint8_t> bytes = {0xC0, 0xDB, 0xDC, 0xC0};
    ASSERT_TRUE(comm.WriteBytes(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(pty.Read(bytes.size(), 20000), bytes);
}

TEST_F(CommTest, APortHeldByAnotherComponentDoesNotOpen) {
    OpenAndSettle();
    TComm other(&sink);
    Events oev;
    oev.Wire(other);
    other.SetCommName(pty.slavePath);
    other.OpenPort();
    EXPECT_EQ(other.PortHandle(), 0);
    ASSERT_TRUE(sink.PumpUntil([&] { return oev.hangups >= 1; }, Patience));
    EXPECT_EQ(ev.hangups, 0);
}

TEST_F(CommTest, DestroyingAnOpenComponentDropsItsLateEvents) {
    auto c = std::make_unique<TComm>(&sink);
    ConsoleSettings(*c);
    int calls = 0;
    c->OnReceiveData = [&](TComm*, const uint8_t*, uint16_t) { ++calls; };
    c->OnSendDataEmpty = [&](TComm*) { ++calls; };
    c->SetCommName(pty.slavePath);
    c->OpenPort();
    ASSERT_NE(c->PortHandle(), 0);
    ASSERT_TRUE(pty.WriteAll(Pattern(10, 5)));
    ASSERT_TRUE(sink.WaitForPosts(2)); // the writer's empty queue and the data
    c.reset();
    Linger();
    EXPECT_EQ(calls, 0);
}

} // namespace
