// The serial-port component and its reader and writer threads.
//
// Every open is a session with a number of its own. The threads hold the
// session (descriptor, close wake-up, send queue), never the component; each
// event they post carries the session number and reaches the component only
// while that session is its latest one, so an event of an earlier session
// never feeds or closes a port opened since.
#include "link/SPCOMMA.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/prctl.h>
#include <system_error>
#include <vector>

#include "serial/serial_port.h"

namespace {
constexpr size_t ChunkSize = 2048;
// How long ClosePort waits for the threads before it leaves them to end alone.
constexpr auto StopWait = std::chrono::milliseconds(10000);
// While idle, the reader looks at the line-error counters this often.
constexpr int CounterPollMs = 50;
constexpr uint8_t FrameEnd = 0xC0;

// Follows the received bytes through the unit's frames, so that the reader can
// hand a chunk over shortly after the 0xC0 that closes a frame instead of
// waiting for the line to go quiet. A 0xC0 closes a frame only
// after at least one other byte since the opening 0xC0: a run of 0xC0 bytes
// (a doubled start, a stray frame end) closes nothing. Bytes outside a frame
// are left to the engine, which skips them.
class FrameEndWatch {
  public:
    // Takes the bytes in order; true when the last of them closed a frame.
    bool Take(const uint8_t* p, size_t n) {
        bool closed = false;
        for (size_t i = 0; i < n; ++i) {
            closed = false;
            if (p[i] == FrameEnd) {
                closed = state_ == InFrame;
                state_ = closed ? Between : Opened;
            } else if (state_ == Opened) {
                state_ = InFrame;
            }
        }
        return closed;
    }

  private:
    enum { Between, Opened, InFrame } state_ = Between;
};
} // namespace

// What the posted events need to find the component: lives as long as the
// component, touched only on the window thread.
struct TComm::Core {
    TComm* owner = nullptr;
    uint64_t session = 0; // the latest session; an event of another is dropped
};

// One open of the port, shared by the component and its two threads.
struct TComm::Session {
    uint64_t id = 0;
    int fd = -1;
    CommEventSink* sink = nullptr;
    std::weak_ptr<Core> core;
    serial::WakeEvent close;    // set once: both threads end
    serial::Notifier queueWake; // a block was queued
    std::mutex queueLock;
    std::deque<std::vector<uint8_t>> queue;
    std::atomic<uint32_t> readInterval{0};
    std::atomic<uint32_t> frameSettle{0}; // microseconds
    std::atomic<bool> sendQueueEmpty{true};
    std::atomic<bool> writerEnded{false};
    std::atomic<bool> hangupPosted{false};
    std::atomic<bool> abandoned{false}; // ClosePort gave up waiting: post nothing more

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
    // Received bytes handed on without the driver's latency timer; a device
    // without the setting (a pseudo-terminal) works as it is.
    serial::SetLowLatency(fd);
    s->readInterval = readIntervalTimeout_;
    s->frameSettle = frameSettleMicros_;
    session_ = s;
    if (ApplyPortState() != 0) {
        // The device refuses the line settings: no use talking to it.
        session_.reset();
        PostFailedOpenHangup(sink_, core_, id);
        return;
    }
    if (!s->close.Valid() || !s->queueWake.Valid()) {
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
    std::vector<uint8_t> block(size_t(Size) + 1); // the bytes and a trailing zero
    std::memcpy(block.data(), Buffer, Size);
    s->sendQueueEmpty = false;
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
    return serial::SetModemLines(session_->fd, dtrControl_ != TDtrControl::DtrDisable,
                                 rtsControl_ != TRtsControl::RtsDisable);
}

void TComm::ApplyPortTimeouts() {
    if (!session_) return;
    session_->readInterval = readIntervalTimeout_;
    session_->frameSettle = frameSettleMicros_;
}

// ---------------------------------------------------------------------------
// The reader.

void TComm::ReadLoop(std::shared_ptr<Session> sp) {
    using std::chrono::microseconds;
    // The settle time is counted to tens of microseconds, not the default 50.
    prctl(PR_SET_TIMERSLACK, 10000UL);
    Session& s = *sp;
    uint8_t buf[ChunkSize];
    size_t count = 0;
    auto lastByte = std::chrono::steady_clock::now();

    // The held bytes end with the 0xC0 that closes a frame: they go once the
    // settle time passes without a further byte. A unit's burst (a second
    // frame right behind the reply) thus reaches the engine in the reply's
    // chunk, and the engine uses the first frame of a chunk alone; a byte
    // after the closing 0xC0 makes the bytes an open frame again.
    bool settling = false;
    FrameEndWatch frames;

    serial::LineCounters seen;
    const bool counters = serial::ReadLineCounters(s.fd, seen);

    auto deliver = [&] {
        settling = false;
        if (count == 0) return;
        std::vector<uint8_t> block(buf, buf + count);
        block.push_back(0);
        uint16_t n = uint16_t(count);
        count = 0;
        PostEvent(s,
                  [block = std::move(block), n](TComm& c) { c.FireReceiveData(block.data(), n); });
    };
    auto checkCounters = [&] {
        serial::LineCounters now;
        if (!counters || !serial::ReadLineCounters(s.fd, now)) return;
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

    for (;;) {
        int64_t timeout = counters ? int64_t(CounterPollMs) * 1000 : -1;
        if (count > 0) {
            const uint32_t interval = s.readInterval;
            if (interval == 0xFFFFFFFFu) {
                deliver();
                continue;
            }
            // A closed frame waits for the settle time, an open one for the
            // quiet interval (none with interval 0).
            int64_t limit = -1;
            if (settling)
                limit = s.frameSettle;
            else if (interval != 0)
                limit = int64_t(interval) * 1000;
            if (limit >= 0) {
                const int64_t quiet = std::chrono::duration_cast<microseconds>(
                                          std::chrono::steady_clock::now() - lastByte)
                                          .count();
                if (quiet >= limit) {
                    deliver();
                    continue;
                }
                const int64_t left = limit - quiet;
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
        }

        serial::WaitResult w = serial::WaitMicros(s.fd, false, s.close.Fd(), -1, timeout);
        if (w == serial::WaitResult::Woken) break; // closing
        if (w == serial::WaitResult::Hangup || w == serial::WaitResult::Failed) {
            deliver();
            PostHangup(s);
            break;
        }
        if (w == serial::WaitResult::Ready) {
            ssize_t n = serial::Read(s.fd, buf + count, ChunkSize - count);
            if (n > 0) {
                settling = frames.Take(buf + count, size_t(n));
                count += size_t(n);
                lastByte = std::chrono::steady_clock::now();
                if (count == ChunkSize) deliver();
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // End of file, or the device is gone (EIO, ENXIO): the peer hung up.
                deliver();
                PostHangup(s);
                break;
            }
        }
        checkCounters();
    }
    s.ThreadEnded();
}

// ---------------------------------------------------------------------------
// The writer.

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
        std::vector<uint8_t> block;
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
        if (!WriteChunk(s, block.data(), block.size() - 1)) break;
        reportEmpty = true;
    }
    serial::Purge(s.fd, serial::PurgeOutput);
    s.sendQueueEmpty = true;
    s.writerEnded = true;
    s.ThreadEnded();
}
