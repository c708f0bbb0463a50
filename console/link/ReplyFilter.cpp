#include "link/ReplyFilter.h"

#include <algorithm>

#include "link/Comm2GDx.h"

namespace {
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The shortest frame the console takes: 8 bytes between two 0xC0.
constexpr uint32_t ShortestReplyBytes = 8 + 2;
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
    if (e[first] == CmdReset) return t; // the unit starts on its own and answers nothing
    t.expectsReply = true;
    t.requestBytes = static_cast<uint32_t>(end);
    t.shortestReplyBytes = ShortestReplyBytes;
    return t;
}

void ReplyFilter::CountBaseline(uint32_t received) {
    countBase_ = received;
    bytesRead_ = 0;
}

ReplyFilter::Time ReplyFilter::QuietFrom() const {
    // A byte not seen at a look crossed no sooner than the look less the
    // bridge's hold and the kernel's hand-over: from this moment on, a look
    // that finds nothing proves that none crossed for the read interval
    // after the last one's latest crossing.
    return hi_ + milliseconds(interval_) + latency_ + allowance_;
}

uint64_t ReplyFilter::Queued(const RequestTiming& r) {
    if (!r.expectsReply) return round_;
    if (Idle()) {
        // Nothing that has come so far can answer the request: what has not
        // gone yet is dropped, a frame begun goes to its end.
        if (!(place_ == SlipPlace::InFrame && fate_ == Fate::Committed)) pending_.clear();
        if (place_ == SlipPlace::InFrame && fate_ == Fate::Free) fate_ = Fate::Drop;
        openSent_ = false;
    }
    exchanges_.push_back({r});
    return round_;
}

void ReplyFilter::EndRequests() {
    exchanges_.clear();
    ++round_; // what is queued now is never written
    if (fate_ == Fate::Hold) {
        fate_ = Fate::Drop;
        held_.clear();
    }
}

ReplyFilter::Turn ReplyFilter::TurnOf(uint64_t ticket) const {
    if (ticket != round_) return Turn::Drop;
    if (!Timed()) return Turn::Go;
    // The answer still due, and the quiet after the last byte, come first.
    const bool answerDue = !exchanges_.empty() && exchanges_.front().written;
    return answerDue || !quiet_ ? Turn::Wait : Turn::Go;
}

void ReplyFilter::Written(Time now) {
    for (Exchange& e : exchanges_) {
        if (e.written) continue;
        e.written = true;
        // The unit answers once it has the whole request.
        e.start = now + Line(e.r.requestBytes);
        return;
    }
}

void ReplyFilter::Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out) {
    if (n == 0) return;
    lastRead_ = at;
    quiet_ = false;
    bytesRead_ += static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        // The latest it can have crossed: the bytes read behind it crossed after it.
        hi_ = at - byte_ * static_cast<int64_t>(n - 1 - i);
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
    if (interval_ == 0xFFFFFFFFu && !pending_.empty()) HandOn(out);
}

void ReplyFilter::BeginFrame() {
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
    // Only a frame begun once the request now due is on its way can answer
    // it; frames of a burst, and frames begun while the request waits for
    // the quiet, are dropped.
    if (!exchanges_.empty() && exchanges_.front().written) {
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
        // No request waits for it: it came unasked.
        if (!burst_) out.insert(out.end(), held_.begin(), held_.end());
        return;
    }
    Exchange& e = exchanges_.front();
    // Complete before the request and the shortest reply could cross: no
    // answer to it.
    if (hi_ < e.start + Line(e.r.shortestReplyBytes)) return;
    out.insert(out.end(), held_.begin(), held_.end());
    ++taken_;
    exchanges_.pop_front();
    // What follows until the next proven quiet is its burst; the next
    // request waits for that quiet.
    burst_ = Timed();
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
    if (!quiet_ && anyByte_) {
        // The moment the quiet can be proven; after a look that found
        // counted bytes not handed over, once they have had time to come.
        t = std::max(QuietFrom(), unseenLook_ + UnseenRecheck);
    }
    if (!pending_.empty()) t = std::min(t, lastRead_ + milliseconds(interval_));
    return t;
}

bool ReplyFilter::Look(Time at, size_t waiting, std::vector<uint8_t>& out,
                       std::optional<uint32_t> received) {
    // Bytes waiting may have crossed at any time since the last empty look,
    // and so may bytes the driver has counted but not handed over: such a
    // look proves nothing of the line.
    if (waiting != 0) return false;
    if (received && static_cast<int32_t>(*received - countBase_ - bytesRead_) > 0) {
        unseenLook_ = at;
        return false;
    }
    if (!pending_.empty() && Timed() && at - lastRead_ >= milliseconds(interval_)) HandOn(out);
    if (quiet_ || !Timed() || (anyByte_ && at < QuietFrom())) return false;
    quiet_ = true;
    burst_ = false;
    return true;
}

void ReplyFilter::Flush(std::vector<uint8_t>& out) {
    HandOn(out);
}
