// The serial-port component and its reader and writer threads.
//
// Every open is a session with a number of its own. The threads hold the
// session (descriptor, close wake-up, send queue), never the component; each
// event they post carries the session number and reaches the component only
// while that session is its latest one, so an event of an earlier session
// never feeds or closes a port opened since.
#include "link/SPCOMMA.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <system_error>
#include <vector>

#include "link/ReplyFilter.h"
#include "serial/serial_port.h"

std::chrono::nanoseconds LineTimeOfByte(uint32_t baud, int dataBits, bool parity, TStopBits stop) {
    if (baud == 0) return std::chrono::nanoseconds(0);
    const int stopHalves = stop == TStopBits::_1 ? 2 : stop == TStopBits::_1_5 ? 3 : 4;
    const int64_t halves = 2 * (1 + dataBits + (parity ? 1 : 0)) + stopHalves;
    return std::chrono::nanoseconds(halves * 500000000 / int64_t(baud));
}

namespace {
using Clock = std::chrono::steady_clock;
// How long ClosePort waits for the threads before it leaves them to end alone.
constexpr auto StopWait = std::chrono::milliseconds(10000);
// While idle, the reader looks at the line-error counters this often.
constexpr int CounterPollMs = 50;
} // namespace

// What the posted events need to find the component: lives as long as the
// component, touched only on the window thread.
struct TComm::Core {
    TComm* owner = nullptr;
    uint64_t session = 0; // the latest session; an event of another is dropped
};

// One open of the port, shared by the component and its two threads.
struct TComm::Session {
    // A block queued for the writer and what it asks of the line.
    struct Block {
        std::vector<uint8_t> bytes; // the bytes and a trailing zero
        RequestTiming timing;
        uint64_t ticket = 0; // the filter's, at queueing
    };

    uint64_t id = 0;
    int fd = -1;
    CommEventSink* sink = nullptr;
    std::weak_ptr<Core> core;
    serial::WakeEvent close;    // set once: both threads end
    serial::Notifier queueWake; // a block was queued
    serial::Notifier quietWake; // a reply's burst ended
    std::mutex queueLock;
    std::deque<Block> queue;
    std::mutex filterLock; // guards filter
    ReplyFilter filter;
    std::atomic<bool> sendQueueEmpty{true};
    std::atomic<bool> writerEnded{false};
    std::atomic<bool> hangupPosted{false};
    std::atomic<bool> abandoned{false}; // ClosePort gave up waiting: post nothing more
    std::atomic<int64_t> latencyUs{0};  // what the bridge may hold back, as counted
    bool counts = false; // the driver counts received bytes (set before the threads start)
    std::function<void(uint64_t)> readerPause;
    std::function<bool(serial::LineCounters&)> lineCounts; // in place of the device's

    bool ReadCounters(serial::LineCounters& c) const {
        return lineCounts ? lineCounts(c) : serial::ReadLineCounters(fd, c);
    }

    std::mutex runLock;
    std::condition_variable runDone;
    int running = 0;

    ~Session() { serial::ClosePort(fd); }

    void ThreadEnded() {
        {
            std::lock_guard<std::mutex> l(runLock);
            --running;
        }
        runDone.notify_all();
    }
};

TComm::TComm(CommEventSink* sink) : sink_(sink), core_(std::make_shared<Core>()) {
    core_->owner = this;
}

TComm::~TComm() {
    ClosePort();
    core_.reset(); // events still queued find no component and are dropped
}

int TComm::PortHandle() const {
    return session_ ? session_->fd : 0;
}

int64_t TComm::BridgeLatencyInUse() const {
    return session_ ? session_->latencyUs.load() : 0;
}

int64_t TComm::HandOverAllowanceInUse() const {
    return session_ ? ReplyFilter::HandOverAllowance.count() : 0;
}

void TComm::EndRequests() {
    if (!session_) return;
    {
        std::lock_guard<std::mutex> f(session_->filterLock);
        session_->filter.EndRequests();
    }
    // A block the writer holds back for the quiet is given up now.
    session_->quietWake.Notify();
}

bool TComm::SendQueueEmpty() const {
    return session_ ? session_->sendQueueEmpty.load() : true;
}

// ---------------------------------------------------------------------------
// Posting events to the window thread.

template <class F> void TComm::PostEvent(Session& s, F fire) {
    if (!s.sink || s.abandoned) return;
    s.sink->Post([core = s.core, id = s.id, fire = std::move(fire)]() mutable {
        std::shared_ptr<Core> c = core.lock();
        if (!c || c->session != id) return;
        fire(*c->owner);
    });
}

void TComm::PostHangup(Session& s) {
    if (s.hangupPosted.exchange(true)) return; // one notice per session
    PostEvent(s, [](TComm& c) { c.FireRequestHangup(); });
}

void TComm::PostFailedOpenHangup(CommEventSink* sink, std::weak_ptr<Core> core, uint64_t id) {
    if (!sink) return;
    sink->Post([core = std::move(core), id] {
        std::shared_ptr<Core> c = core.lock();
        if (!c || c->session != id) return;
        c->owner->FireRequestHangup();
    });
}

void TComm::FireReceiveData(const uint8_t* block, uint16_t n) {
    if (TReceiveDataEvent h = OnReceiveData) h(this, block, n);
}
void TComm::FireReceiveError(uint32_t bits) {
    if (TReceiveErrorEvent h = OnReceiveError) h(this, bits);
}
void TComm::FireRequestHangup() {
    if (TNotifyEvent h = OnRequestHangup) h(this);
}
void TComm::FireModemStateChange(uint32_t bits) {
    if (TModemStateChangeEvent h = OnModemStateChange) h(this, bits);
}
void TComm::FireSendDataEmpty() {
    if (TSendDataEmptyEvent h = OnSendDataEmpty) h(this);
}

// ---------------------------------------------------------------------------
// Open and close.

void TComm::OpenPort() {
    if (PortHandle() != 0) throw ECommsError("This serial port already opened");

    const uint64_t id = ++core_->session;
    // A bare name (as "ttyUSB0") is a device under /dev.
    std::string path = commName_.find('/') == std::string::npos ? "/dev/" + commName_ : commName_;
    int fd = serial::OpenPort(path);
    if (fd < 0) {
        PostFailedOpenHangup(sink_, core_, id);
        return;
    }

    auto s = std::make_shared<Session>();
    s->id = id;
    s->fd = fd;
    s->sink = sink_;
    s->core = core_;
    serial::Purge(fd, serial::PurgeBoth);
    s->lineCounts = LineCounts;
    // What the driver counts as received from here on is what the reader reads.
    serial::LineCounters counted;
    if (s->ReadCounters(counted)) {
        s->counts = true;
        s->filter.CountBaseline(counted.rx);
    }
    // Ask for received bytes without the bridge's long latency timer, then
    // count what the device says it holds them for: a driver may refuse the
    // request, or keep its own timer whatever is asked.
    serial::SetLowLatency(fd);
    const int64_t latency =
        bridgeLatencyUs_ >= 0 ? bridgeLatencyUs_ : serial::BridgeLatencyMicros(fd, path);
    s->latencyUs = latency;
    s->filter.SetBridgeLatency(std::chrono::microseconds(latency));
    s->readerPause = ReaderPause;
    session_ = s;
    ApplyPortTimeouts();
    if (ApplyPortState() != 0) {
        // The device refuses the line settings: no use talking to it.
        session_.reset();
        PostFailedOpenHangup(sink_, core_, id);
        return;
    }
    if (!s->close.Valid() || !s->queueWake.Valid() || !s->quietWake.Valid()) {
        session_.reset();
        throw ECommsError("Unable to create event");
    }

    s->running = 2;
    try {
        reader_ = std::thread(ReadLoop, s);
    } catch (const std::system_error&) {
        session_.reset();
        throw ECommsError("Unable to create read thread");
    }
    try {
        writer_ = std::thread(WriteLoop, s);
    } catch (const std::system_error&) {
        s->ThreadEnded(); // the writer that never ran
        StopThreads();
        session_.reset();
        throw ECommsError("Unable to create write thread");
    }
}

void TComm::StopThreads() {
    if (!reader_.joinable() && !writer_.joinable()) return;
    std::shared_ptr<Session> s = session_;
    s->close.Signal();
    bool ended;
    {
        std::unique_lock<std::mutex> l(s->runLock);
        ended = s->runDone.wait_for(l, StopWait, [&] { return s->running == 0; });
    }
    if (ended) {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    } else {
        // A thread is stuck in the driver. Leave it: it holds the session, which
        // closes the port once the thread has ended, and it posts nothing more.
        s->abandoned = true;
        if (reader_.joinable()) reader_.detach();
        if (writer_.joinable()) writer_.detach();
    }
    s->sendQueueEmpty = true;
}

void TComm::ClosePort() {
    if (PortHandle() == 0) return;
    StopThreads();
    // Blocks still queued are freed with the session; the port is purged and
    // closed when the last holder lets go of it.
    session_.reset();
}

bool TComm::WriteBytes(const uint8_t* Buffer, uint32_t Size) {
    Session* s = session_.get();
    if (!s || !writer_.joinable() || s->writerEnded || Size == 0 || !Buffer) return false;
    Session::Block block{std::vector<uint8_t>(size_t(Size) + 1),
                         ConsoleRequestTiming(Buffer, Size)};
    std::memcpy(block.bytes.data(), Buffer, Size);
    s->sendQueueEmpty = false;
    {
        std::lock_guard<std::mutex> f(s->filterLock);
        block.ticket = s->filter.Queued(block.timing);
    }
    {
        std::lock_guard<std::mutex> l(s->queueLock);
        s->queue.push_back(std::move(block));
    }
    s->queueWake.Notify();
    return true;
}

// ---------------------------------------------------------------------------
// Line settings.

int TComm::ApplyPortState() {
    if (!session_) return 0;
    serial::LineSettings ls;
    ls.baudRate = baudRate_;
    ls.dataBits = int(byteSize_) + 5;
    ls.parity = int(parity_);
    ls.stopBits = int(stopBits_);
    ls.parityCheck = parityCheck_;
    ls.ctsFlow = outxCtsFlow_ || rtsControl_ == TRtsControl::RtsHandshake;
    ls.xonXoffOut = outxXonXoffFlow_;
    ls.xonXoffIn = inxXonXoffFlow_;
    ls.xonChar = xonChar_;
    ls.xoffChar = xoffChar_;
    if (int err = serial::ApplyLineSettings(session_->fd, ls)) return err;
    {
        std::lock_guard<std::mutex> f(session_->filterLock);
        session_->filter.SetByteTime(
            LineTimeOfByte(baudRate_, ls.dataBits, parity_ != TParity::None, stopBits_));
    }
    return serial::SetModemLines(session_->fd, dtrControl_ != TDtrControl::DtrDisable,
                                 rtsControl_ != TRtsControl::RtsDisable);
}

void TComm::ApplyPortTimeouts() {
    if (!session_) return;
    std::lock_guard<std::mutex> f(session_->filterLock);
    session_->filter.SetReadInterval(readIntervalTimeout_);
}

// ---------------------------------------------------------------------------
// The reader.

void TComm::ReadLoop(std::shared_ptr<Session> sp) {
    // The quiet after a reply is timed to tens of microseconds, not the default 50.
    prctl(PR_SET_TIMERSLACK, 10000UL);
    Session& s = *sp;
    uint8_t buf[ReplyFilter::ChunkLimit];
    std::vector<uint8_t> out; // what the filter hands on

    serial::LineCounters seen;
    const bool counters = s.counts && s.ReadCounters(seen);

    auto deliver = [&] {
        for (size_t at = 0; at < out.size(); at += ReplyFilter::ChunkLimit) {
            const size_t n = std::min(ReplyFilter::ChunkLimit, out.size() - at);
            std::vector<uint8_t> block(out.begin() + std::ptrdiff_t(at),
                                       out.begin() + std::ptrdiff_t(at + n));
            block.push_back(0);
            PostEvent(s, [block = std::move(block), n = uint16_t(n)](TComm& c) {
                c.FireReceiveData(block.data(), n);
            });
        }
        out.clear();
    };
    auto hangUp = [&] {
        {
            std::lock_guard<std::mutex> f(s.filterLock);
            s.filter.Flush(out);
        }
        deliver();
        PostHangup(s);
    };
    auto checkCounters = [&] {
        serial::LineCounters now;
        if (!counters || !s.ReadCounters(now)) return;
        uint32_t err = 0;
        if (now.bufOverrun != seen.bufOverrun) err |= CommErrRxOver;
        if (now.overrun != seen.overrun) err |= CommErrOverrun;
        if (now.parity != seen.parity) err |= CommErrRxParity;
        if (now.frame != seen.frame) err |= CommErrFrame;
        if (now.brk != seen.brk) err |= CommErrBreak;
        uint32_t modem =
            (now.dcd != seen.dcd ? CommModemRlsd : 0) | (now.ring != seen.ring ? CommModemRing : 0);
        seen = now;
        if (err) PostEvent(s, [err](TComm& c) { c.FireReceiveError(err); });
        if (modem) PostEvent(s, [modem](TComm& c) { c.FireModemStateChange(modem); });
    };

    // What the reader knows of the line: bytes that were not waiting when it
    // last found the driver empty came after that moment.
    auto lookEmpty = [&] {
        const auto at = Clock::now();
        const size_t waiting = serial::InputWaiting(s.fd);
        std::optional<uint32_t> received;
        if (serial::LineCounters c; counters && s.ReadCounters(c)) received = c.rx;
        bool quiet;
        {
            std::lock_guard<std::mutex> f(s.filterLock);
            quiet = s.filter.Look(at, waiting, out, received);
        }
        if (quiet) s.quietWake.Notify();
    };
    auto pause = [&] {
        if (!s.readerPause) return;
        uint64_t taken;
        {
            std::lock_guard<std::mutex> f(s.filterLock);
            taken = s.filter.RepliesTaken();
        }
        s.readerPause(taken);
    };
    lookEmpty();

    for (;;) {
        ReplyFilter::Time look;
        {
            std::lock_guard<std::mutex> f(s.filterLock);
            look = s.filter.NextLook();
        }
        int64_t timeout = counters ? int64_t(CounterPollMs) * 1000 : -1;
        if (look != ReplyFilter::Time::max()) {
            const auto left = look - Clock::now();
            const int64_t us =
                left.count() <= 0
                    ? 0
                    : std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1;
            timeout = timeout < 0 ? us : std::min(timeout, us);
        }

        serial::WaitResult w = serial::WaitMicros(s.fd, false, s.close.Fd(), -1, timeout);
        if (w == serial::WaitResult::Woken) break; // closing
        if (w == serial::WaitResult::Hangup || w == serial::WaitResult::Failed) {
            hangUp();
            break;
        }
        pause();
        if (w == serial::WaitResult::Ready) {
            ssize_t n = serial::Read(s.fd, buf, sizeof buf);
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> f(s.filterLock);
                    s.filter.Take(buf, size_t(n), Clock::now(), out);
                }
                lookEmpty();
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // End of file, or the device is gone (EIO, ENXIO): the peer hung up.
                hangUp();
                break;
            }
        } else {
            // Nothing came during the wait, unless the driver holds it unread:
            // a reader that was kept off the processor finds it here.
            lookEmpty();
        }
        deliver();
        checkCounters();
    }
    s.ThreadEnded();
}

// ---------------------------------------------------------------------------
// The writer.

// Holds a block back until no request waits for its answer and the line has
// been proven quiet since the unit's last byte; then notes when a request goes
// out. Drop for a block the engine gave up, Closing when the port closes.
TComm::Turn TComm::AwaitTurn(Session& s, uint64_t ticket, bool expectsReply) {
    for (;;) {
        {
            std::lock_guard<std::mutex> f(s.filterLock);
            switch (s.filter.TurnOf(ticket)) {
            case ReplyFilter::Turn::Go:
                if (expectsReply) s.filter.Written(Clock::now());
                return Turn::Go;
            case ReplyFilter::Turn::Drop:
                return Turn::Drop;
            case ReplyFilter::Turn::Wait:
                break;
            }
        }
        serial::WaitResult w = serial::Wait(-1, false, s.close.Fd(), s.quietWake.Fd(), -1);
        if (w != serial::WaitResult::Woken) {
            PostHangup(s);
            return Turn::Closing;
        }
        if (s.close.IsSignalled()) return Turn::Closing;
        s.quietWake.Drain();
    }
}

bool TComm::WriteChunk(Session& s, const uint8_t* data, size_t n) {
    size_t off = 0;
    while (off < n) {
        ssize_t w = serial::Write(s.fd, data + off, n - off);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            PostHangup(s);
            return false;
        }
        switch (serial::Wait(s.fd, true, s.close.Fd(), -1, -1)) {
        case serial::WaitResult::Ready:
            break;
        case serial::WaitResult::Woken:
            return false; // closing
        default:
            PostHangup(s);
            return false;
        }
    }
    return true;
}

void TComm::WriteLoop(std::shared_ptr<Session> sp) {
    Session& s = *sp;
    bool reportEmpty = true;
    for (;;) {
        Session::Block block;
        bool taken = false;
        {
            std::lock_guard<std::mutex> l(s.queueLock);
            if (!s.queue.empty()) {
                block = std::move(s.queue.front());
                s.queue.pop_front();
                taken = true;
            }
        }
        if (!taken) {
            s.sendQueueEmpty = true;
            if (reportEmpty) PostEvent(s, [](TComm& c) { c.FireSendDataEmpty(); });
            reportEmpty = false;
            serial::WaitResult w = serial::Wait(-1, false, s.close.Fd(), s.queueWake.Fd(), -1);
            if (w != serial::WaitResult::Woken) {
                PostHangup(s);
                break;
            }
            if (s.close.IsSignalled()) break;
            s.queueWake.Drain();
            continue;
        }
        if (s.close.IsSignalled()) break; // a block taken while closing is dropped
        const Turn turn = AwaitTurn(s, block.ticket, block.timing.expectsReply);
        if (turn == Turn::Closing) break;
        if (turn == Turn::Drop) continue;
        if (!WriteChunk(s, block.bytes.data(), block.bytes.size() - 1)) break;
        reportEmpty = true;
    }
    serial::Purge(s.fd, serial::PurgeOutput);
    s.sendQueueEmpty = true;
    s.writerEnded = true;
    s.ThreadEnded();
}
