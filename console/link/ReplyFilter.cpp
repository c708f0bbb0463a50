#include "link/ReplyFilter.h"

#include "link/Comm2GDx.h"

namespace {
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The shortest frame the console takes: 8 bytes between two 0xC0.
constexpr uint32_t ShortestReplyBytes = 8 + 2;
// A block read's reply: header, 4 KB, checksum, between two 0xC0.
constexpr uint32_t BlockReplyBytes = 8 + FlashBlockBytes + 2 + 2;
constexpr uint32_t NoInterval = 0xFFFFFFFFu;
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
    const bool identify =
        end - 1 - first == 3 && command == 0xA3 && e[first + 1] == 0xA5 && e[first + 2] == 0x35;
    t.expectsReply = true;
    t.requestBytes = static_cast<uint32_t>(end);
    t.shortestReplyBytes = ShortestReplyBytes;
    t.fullReplyBytes = command == CmdReadBlock ? BlockReplyBytes : ShortestReplyBytes;
    const bool readOrDownload = command == CmdReadBlock || command == CmdProjectHeader ||
                                command == CmdDownloadBlock ||
                                (command == CmdRamLoader && !identify);
    t.replyLimit = milliseconds(readOrDownload ? 3000 : 10000);
    return t;
}

nanoseconds ReplyFilter::Window() const {
    if (interval_ == 0 || interval_ == NoInterval) return nanoseconds(0);
    return milliseconds(interval_);
}

void ReplyFilter::Expire(Time at) {
    while (!exchanges_.empty() && exchanges_.front().written && at > exchanges_.front().expires)
        exchanges_.pop_front();
}

void ReplyFilter::Queued(const RequestTiming& r, Time now) {
    Expire(now);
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

bool ReplyFilter::MustWait(const RequestTiming& r) const {
    if (!burst_) return false;
    // A request whose reply cannot be complete before the burst could have
    // ended goes at once; its earliest reply bounds the burst.
    return !(r.expectsReply && Line(r.requestBytes + r.fullReplyBytes) >= Window());
}

void ReplyFilter::Written(Time now) {
    for (Exchange& e : exchanges_) {
        if (e.written) continue;
        e.written = true;
        e.start = now + Line(e.r.requestBytes);
        e.expires = now + e.r.replyLimit;
        return;
    }
}

void ReplyFilter::Take(const uint8_t* p, size_t n, Time at, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        last_ = at;
        const SlipPlace was = place_;
        bool ended = false;
        place_ = NextSlipPlace(was, b, ended);
        if (place_ == SlipPlace::InFrame) {
            if (was != SlipPlace::InFrame) BeginFrame(at);
            Put(b);
        } else if (ended) {
            Put(b);
            EndFrame(at, out);
        } else if (Idle()) {
            pending_.push_back(b); // between frames: a 0xC0 or a stray byte
        }
        if (pending_.size() >= ChunkLimit) HandOn(out);
    }
    if (interval_ == NoInterval && !pending_.empty()) HandOn(out);
}

void ReplyFilter::BeginFrame(Time at) {
    began_ = at;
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

void ReplyFilter::EndFrame(Time at, std::vector<uint8_t>& out) {
    switch (fate_) {
    case Fate::Free:
    case Fate::Committed:
        HandOn(out); // unasked: at once
        break;
    case Fate::Hold:
        Judge(at, out);
        break;
    case Fate::Drop:
        break;
    }
    held_.clear();
    fate_ = Fate::Free;
}

void ReplyFilter::Judge(Time at, std::vector<uint8_t>& out) {
    Expire(at);
    bool take;
    if (exchanges_.empty()) {
        take = !burst_; // its request was given up: the frame came unasked
    } else {
        const Exchange& e = exchanges_.front();
        take = e.written && at >= e.start + Line(e.r.shortestReplyBytes) &&
               !(burst_ && at < e.start + Line(e.r.fullReplyBytes));
    }
    if (!take) return;
    out.insert(out.end(), held_.begin(), held_.end());
    if (exchanges_.empty()) return;
    // The reply began no earlier than its request allowed, and the unit
    // answers the next request only after it.
    const Time replyEnd = exchanges_.front().start + Line(static_cast<uint32_t>(held_.size()));
    exchanges_.pop_front();
    if (!exchanges_.empty() && exchanges_.front().written && exchanges_.front().start < replyEnd)
        exchanges_.front().start = replyEnd;
    burst_ = Window().count() > 0;
}

void ReplyFilter::HandOn(std::vector<uint8_t>& out) {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    if (place_ == SlipPlace::InFrame && fate_ == Fate::Free) fate_ = Fate::Committed;
    openSent_ = place_ == SlipPlace::Opened;
}

ReplyFilter::Time ReplyFilter::NextLook() const {
    if (interval_ == 0 || interval_ == NoInterval || (!burst_ && pending_.empty()))
        return Time::max();
    return last_ + milliseconds(interval_);
}

bool ReplyFilter::Quiet(Time at, std::vector<uint8_t>& out) {
    bool ended = false;
    if (burst_ && at - last_ >= Window()) {
        burst_ = false;
        ended = true;
        // A frame the burst broke off is dropped to its end, unless it began
        // when the reply now due could begin.
        if (place_ == SlipPlace::InFrame && fate_ == Fate::Hold) {
            const bool couldAnswer = !exchanges_.empty() && exchanges_.front().written &&
                                     began_ >= exchanges_.front().start;
            if (!couldAnswer) {
                fate_ = Fate::Drop;
                held_.clear();
            }
        }
    }
    if (!pending_.empty() && interval_ != 0 && interval_ != NoInterval &&
        at - last_ >= milliseconds(interval_))
        HandOn(out);
    return ended;
}

void ReplyFilter::Flush(std::vector<uint8_t>& out) {
    HandOn(out);
}
