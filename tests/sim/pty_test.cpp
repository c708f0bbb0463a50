// End-to-end exchange with a unit served on a pseudo-terminal: the test is the
// console, writing requests to the slave side opened raw and reading replies.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "requests.h"
#include "sim/PtyUnit.h"

using namespace simtest;

namespace {

class Slave {
  public:
    // Raw; with twoStopBits also 8N2 at the given rate.
    explicit Slave(const std::string& path, speed_t speed = B38400, bool twoStopBits = false) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios t{};
            tcgetattr(fd_, &t);
            cfmakeraw(&t);
            cfsetspeed(&t, speed);
            if (twoStopBits) t.c_cflag |= CSTOPB;
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Slave() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    void Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // Reads until `frames` complete frames have come (or 10 s pass).
    std::vector<std::vector<uint8_t>> Read(size_t frames) {
        std::vector<uint8_t> got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (DecodeFrames(got).size() < frames && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[8192];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            got.insert(got.end(), buf, buf + n);
        }
        received += got.size();
        return DecodeFrames(got);
    }
    size_t received = 0; // bytes read so far

  private:
    int fd_ = -1;
};

} // namespace

TEST(SimPty, RequestsAndRepliesCrossThePseudoTerminal) {
    PtyUnit unit({}, false); // unpaced: no console here to drop early answers
    Slave port(unit.SlavePath());
    ASSERT_TRUE(port.Ok()) << unit.SlavePath();

    port.Write(IdentifyWire);
    auto id = port.Read(1);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(
        CheckIdentifyModel(id[0].data(), static_cast<uint16_t>(id[0].size()), "Torvek310QDN", 22),
        0);

    // A 4 KB block programmed, then read back whole through the pty.
    auto block = Pattern(4096, 17);
    port.Write(Wire(CmdProgramBlock, 0x8000, WithData(ParamBlock(4), block)));
    auto st = port.Read(1);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(StatusOf(st[0]), StatusOk);
    port.Write(Wire(CmdReadBlock, 0, ParamBlock(4)));
    auto rb = port.Read(1);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(DataOf(rb[0]), block);

    // A reply split into pieces with pauses still arrives whole.
    unit.WithUnit([](ProgrammerUnit& u) {
        u.ScriptFault(CmdChipOp, Fault::SplitInto(3, 30), 1, SubBlankCheck);
    });
    port.Write(Wire(CmdChipOp, SubBlankCheck, ParamBlock(4)));
    auto bc = port.Read(1);
    ASSERT_EQ(bc.size(), 1u);
    EXPECT_EQ(StatusOf(bc[0]), StatusNotBlank);

    auto commands = unit.WithUnit([](ProgrammerUnit& u) {
        std::vector<int> c;
        for (const auto& r : u.Requests())
            c.push_back(r.identify ? -1 : r.command);
        return c;
    });
    EXPECT_EQ(commands, (std::vector<int>{-1, CmdProgramBlock, CmdReadBlock, CmdChipOp}));
}

// Paced at 1,000,000 baud 8N2, every byte takes 11 us of line time: the unit
// counts them both ways, and an answer cannot be complete before the line has
// carried its request and itself (a lower bound only, which no load can
// break): a 4 KB block written (long request, short answer), then read back
// (short request, long answer).
TEST(SimPty, PacedUnitTakesAndCountsTheLineTimeOfEveryByte) {
    PtyUnit unit;
    Slave port(unit.SlavePath(), B1000000, true);
    ASSERT_TRUE(port.Ok()) << unit.SlavePath();
    const auto byteTime = std::chrono::microseconds(11);

    port.Write(IdentifyWire);
    ASSERT_EQ(port.Read(1).size(), 1u);
    size_t sent = IdentifyWire.size();

    const auto block = Pattern(4096, 5);
    const std::vector<uint8_t> requests[] = {
        Wire(CmdProgramBlock, 0x8000, WithData(ParamBlock(4), block)),
        Wire(CmdReadBlock, 0, ParamBlock(4)),
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(testing::Message() << "request " << &request - requests);
        const size_t before = port.received;
        const auto t0 = std::chrono::steady_clock::now();
        port.Write(request);
        ASSERT_EQ(port.Read(1).size(), 1u);
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        sent += request.size();
        EXPECT_GE(elapsed,
                  byteTime * static_cast<int64_t>(request.size() + port.received - before));
    }

    // The unit counts an answer's bytes just after writing them: wait for that.
    ASSERT_TRUE(unit.WaitSent(10000));
    LineStats st = unit.TakeLineStats();
    EXPECT_EQ(st.received, sent);
    EXPECT_EQ(st.sent, port.received);
    EXPECT_EQ(st.busy, byteTime * static_cast<int64_t>(st.received + st.sent));
    EXPECT_GE(st.span, st.busy);
    EXPECT_EQ(st.turnarounds.size(), 2u) << "each request after a whole answer";

    // Taken afresh: nothing since.
    st = unit.TakeLineStats();
    EXPECT_EQ(st.received + st.sent, 0u);
    EXPECT_TRUE(st.turnarounds.empty());

    // The pause before a write is quiet on the line after the write before
    // it: a frame 3 ms behind a 4 KB answer leaves the line quiet 3 ms.
    unit.WithUnit(
        [](ProgrammerUnit& u) { u.ScriptFault(CmdReadBlock, Fault::FrameAfterReply(0x00, 3000)); });
    port.Write(requests[1]);
    ASSERT_EQ(port.Read(2).size(), 2u);
    ASSERT_TRUE(unit.WaitSent(10000));
    st = unit.TakeLineStats();
    EXPECT_GE(st.span, st.busy + std::chrono::milliseconds(3));

    // A unit kept off its line past that quiet says how late the frame went:
    // held from 10 ms into the 45 ms answer for 60 ms, the frame due 3 ms
    // after the answer goes out more than 15 ms late.
    unit.WithUnit(
        [](ProgrammerUnit& u) { u.ScriptFault(CmdReadBlock, Fault::FrameAfterReply(0x00, 3000)); });
    port.Write(requests[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unit.WithUnit(
        [](ProgrammerUnit&) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
    ASSERT_EQ(port.Read(2).size(), 2u);
    ASSERT_TRUE(unit.WaitSent(10000));
    EXPECT_GE(unit.TakeLineStats().lateAfterPause, std::chrono::milliseconds(15));
}
