#include "link/ReplyFilter.h"

#include <algorithm>
#include <utility>

#include "link/Comm2GDx.h"

namespace {
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The shortest frame the console takes: 8 bytes between two 0xC0.
constexpr uint32_t ShortestReplyBytes = 8 + 2;
// A block read's reply: header, 4 KB, checksum, between two 0xC0.
constexpr uint32_t BlockReplyBytes = 8 + FlashBlockBytes + 2 + 2;
} // namespace

RequestTiming ConsoleRequestTiming(const uint8_t* e, size_t n) {
    RequestTiming t;
    if (n < 3 || e[0] != SlipEnd) return t;
    size_t first = 0; // the first frame byte, past the opening 0xC0
    while (first < n && e[first] == SlipEnd)
        ++first;
    size_t end = n; // one past the closing 0xC0; the trailer is no part of the request
    while (end > first && e[end - 1] != SlipEnd)
        --end;
    if (first >= n || end <= first) return t;
    const uint8_t command = e[first];
    if (command == CmdReset) return t; // the unit starts on its own and answers nothing
    t.expectsReply = true;
    t.requestBytes = static_cast<uint32_t>(end);
    t.shortestReplyBytes = ShortestReplyBytes;
    t.fullReplyBytes = command == CmdReadBlock ? BlockReplyBytes : ShortestReplyBytes;
    return t;
}

nanoseconds ReplyFilter::Window() const {
    if (!Timed()) return nanoseconds(0);
    return milliseconds(interval_);
}

bool ReplyFilter::QuietSince(Time at) const {
    // Bytes that crossed the line before at less the latency would be waiting
    // by now: none did since the last byte's latest crossing.
    return !anyByte_ || (at - latency_) - hi_ >= Window();
}

void ReplyFilter::Queued(const RequestTiming& r) {
    if (!r.expectsReply) return;
    if (Idle()) {
        // Nothing that has come so far can answer the request: what has not
        // gone yet is dropped, a frame begun goes to its end.
        if (!(place_ == SlipPlace::InFrame && fate_ == Fate::Committed)) pending_.clear();
        if (place_ == SlipPlace::InFrame && fate_ == Fate::Free) fate_ = Fate::Drop;
        openSent_ = false;
    }
    exchanges_.push_back({r});
}

void ReplyFilter::EndRequests() {
    exchanges_.clear();
    spoiled_ = false;
    candidates_.clear();
    refusal_ = {};
    if (fate_ == Fate::Hold) {
        fate_ = Fate::Drop;
        held_.clear();
    }
}

bool ReplyFilter::MustWait(const RequestTiming& r) const {
    if (!burst_) return false;
    // A request whose full reply cannot be complete before the burst and the
    // bridge's hold could have ended goes at once.
    return !(r.expectsReply && Line(r.requestBytes + r.fullReplyBytes) > Window() + latency_);
}

void ReplyFilter::Written(Time now) {
    for (Exchange& e : exchanges_) {
        if (e.written) continue;
        e.written = true;
        e.start = now + Line(e.r.requestBytes);
        return;
    }
}

void ReplyFilter::Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out) {
    lastRead_ = at;
    const Time after = lastEmpty_ - latency_; // none of these bytes crossed before
    for (size_t i = 0; i < n; ++i) {
        const Time hi = at - byte_ * static_cast<int64_t>(n - 1 - i);
        Time lo = anyByte_ ? std::max(after, lo_ + byte_) : after;
        if (lo > hi) lo = hi; // the line went faster than it can: prove nothing by it
        lo_ = lo;
        hi_ = hi;
        anyByte_ = true;

        const uint8_t b = p[i];
        const SlipPlace was = place_;
        bool ended = false;
        place_ = NextSlipPlace(was, b, ended);
        if (place_ == SlipPlace::InFrame) {
            if (was != SlipPlace::InFrame) BeginFrame();
            Put(b);
        } else if (ended) {
            Put(b);
            EndFrame(out);
        } else if (Idle()) {
            pending_.push_back(b); // between frames: a 0xC0 or a stray byte
        }
        if (pending_.size() >= ChunkLimit) HandOn(out);
    }
    Settle(out);
    if (interval_ == 0xFFFFFFFFu && !pending_.empty()) HandOn(out);
}

void ReplyFilter::BeginFrame() {
    startHi_ = hi_;
    burstAtStart_ = burst_;
    const bool openSent = openSent_;
    openSent_ = false;
    if (Idle()) {
        fate_ = Fate::Free;
        if (pending_.empty() || pending_.back() != SlipEnd) {
            if (openSent)
                fate_ = Fate::Committed; // its opening has gone already
            else
                pending_.push_back(SlipEnd); // the opening came during a burst
        }
        return;
    }
    // A frame begun before any request that is out went on the line cannot
    // answer it, nor can one of a burst while no request is out.
    if (!spoiled_ && !exchanges_.empty() && exchanges_.front().written) {
        fate_ = Fate::Hold;
        held_.assign(1, SlipEnd);
    } else {
        fate_ = Fate::Drop;
    }
}

void ReplyFilter::Put(uint8_t b) {
    switch (fate_) {
    case Fate::Free:
    case Fate::Committed:
        pending_.push_back(b);
        break;
    case Fate::Hold:
        held_.push_back(b);
        if (held_.size() > HoldLimit) {
            // Longer than any reply: no reply.
            fate_ = Fate::Drop;
            held_.clear();
        }
        break;
    case Fate::Drop:
        break;
    }
}

void ReplyFilter::EndFrame(std::vector<uint8_t>& out) {
    switch (fate_) {
    case Fate::Free:
    case Fate::Committed:
        HandOn(out); // unasked: at once
        break;
    case Fate::Hold:
        Judge(out);
        break;
    case Fate::Drop:
        break;
    }
    held_.clear();
    fate_ = Fate::Free;
}

void ReplyFilter::Judge(std::vector<uint8_t>& out) {
    if (exchanges_.empty()) {
        // Its request was ended while it came: it came unasked.
        if (!burst_) out.insert(out.end(), held_.begin(), held_.end());
        return;
    }
    const Exchange& e = exchanges_.front();
    if (!e.written || spoiled_) return;
    Ended f{held_, lo_, hi_};
    if (f.hi < EarliestReply(e)) return; // complete before any reply could be
    // After a quiet the line carries the answer to what went out; while the
    // burst before may be open, only a frame complete after the earliest full
    // reply is proven out of it.
    const bool proven = !burstAtStart_ || f.lo >= EarliestFullReply(e);
    if (e.r.fullReplyBytes > e.r.shortestReplyBytes && f.bytes.size() < e.r.fullReplyBytes) {
        // Too short to carry the block a read asks for: a refusal, or a frame
        // of the burst before it. Held until the full reply could have come.
        if (proven && candidates_.empty())
            Answer(std::move(f), true, out);
        else
            refusal_ = std::move(f);
        return;
    }
    if (proven && candidates_.empty()) {
        Answer(std::move(f), true, out);
        return;
    }
    candidates_.push_back(std::move(f));
}

void ReplyFilter::Settle(std::vector<uint8_t>& out) {
    if (candidates_.empty()) return;
    if (candidates_.size() == 1) {
        // Read late, but nothing else that came could be the reply.
        Answer(std::move(candidates_.front()), true, out);
    } else {
        // Which one answers cannot be told: none is handed on for this request.
        spoiled_ = true;
        refusal_ = {};
    }
    candidates_.clear();
}

void ReplyFilter::Answer(Ended f, bool opensBurst, std::vector<uint8_t>& out) {
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    ++taken_;
    refusal_ = {};
    // The reply began no earlier than its request allowed, and the unit
    // answers the next request only after it.
    const Time replyEnd =
        std::max(f.lo, exchanges_.front().start + Line(static_cast<uint32_t>(f.bytes.size())));
    exchanges_.pop_front();
    if (!exchanges_.empty() && exchanges_.front().written && exchanges_.front().start < replyEnd)
        exchanges_.front().start = replyEnd;
    burst_ = opensBurst && Window().count() > 0;
}

void ReplyFilter::HandOn(std::vector<uint8_t>& out) {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    if (place_ == SlipPlace::InFrame && fate_ == Fate::Free) fate_ = Fate::Committed;
    openSent_ = place_ == SlipPlace::Opened;
}

ReplyFilter::Time ReplyFilter::NextLook() const {
    if (!Timed()) return Time::max();
    Time t = Time::max();
    if (burst_ && anyByte_) t = hi_ + Window() + latency_;
    if (!pending_.empty()) t = std::min(t, lastRead_ + milliseconds(interval_));
    if (!refusal_.bytes.empty() && !exchanges_.empty() && !HoldingFrame())
        t = std::min(t, std::max(EarliestFullReply(exchanges_.front()) + latency_,
                                 hi_ + Window() + latency_));
    return t;
}

bool ReplyFilter::Look(Time at, size_t waiting, std::vector<uint8_t>& out) {
    // Bytes waiting may have crossed at any time since the last empty look:
    // such a look proves nothing of the line.
    if (waiting != 0) return false;
    if (at > lastEmpty_) lastEmpty_ = at;
    if (!pending_.empty() && Timed() && at - lastRead_ >= milliseconds(interval_)) HandOn(out);
    bool ended = false;
    if (burst_ && QuietSince(at)) {
        burst_ = false;
        ended = true;
        // A frame the quiet broke off is dropped to its end, unless it may
        // have begun when the reply now due could begin.
        if (place_ == SlipPlace::InFrame && fate_ == Fate::Hold) {
            const bool couldAnswer = !exchanges_.empty() && exchanges_.front().written &&
                                     startHi_ >= exchanges_.front().start;
            if (!couldAnswer) {
                fate_ = Fate::Drop;
                held_.clear();
            }
        }
    }
    // A short frame held for a block read answers it once the read's full
    // reply could have come, the line has been quiet and no frame is coming.
    if (!refusal_.bytes.empty() && !exchanges_.empty() && QuietSince(at) &&
        at - latency_ >= EarliestFullReply(exchanges_.front()) && !HoldingFrame()) {
        Answer(std::exchange(refusal_, {}), false, out);
    }
    return ended;
}

void ReplyFilter::Flush(std::vector<uint8_t>& out) {
    HandOn(out);
}
