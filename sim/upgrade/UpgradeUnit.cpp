/*
 * Simulates the upgrade side of a programmer unit on a Unix-domain stream socket. It takes
 * SLIP-framed requests from one host at a time and answers three kinds: identify, image block and
 * verify. Scripted faults can change a reply's content, checksum or length, drop it, delay it or
 * hold it back. Accepted blocks are written into an erased update area, whose two checksums the
 * verify reply reports. Every member works under lock_, which a group thread takes on each Pump
 * while tests call the getters and scripting methods from their own thread.
 */
#include "UpgradeUnit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint8_t CmdBlock = 0xB7;
constexpr uint8_t CmdVerify = 0xBA;
constexpr uint8_t StatusBadFrame = 0x2A;
constexpr uint8_t StatusBadChecksum = 0x23;

// Shifts the running value right one bit and XORs in the next byte. The constant is also XORed in
// when the bit shifted out was set. An empty input gives 0.
uint16_t Checksum(const uint8_t* p, size_t n) {
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        bool odd = c & 1;
        c = static_cast<uint16_t>((c >> 1) ^ p[i]);
        if (odd) c ^= 0x4A12;
    }
    return c;
}

// Appends the checksum of everything already in f, low byte first. The receiver checks it over all
// bytes before those two.
void PutChecksum(std::vector<uint8_t>& f) {
    uint16_t c = Checksum(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
}

// Standard SLIP framing with 0xC0 at both ends, so a receiver can resynchronise on any 0xC0. For
// example, payload bytes C0 01 become C0 DB DC 01 C0 on the wire.
std::vector<uint8_t> Slip(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out{0xC0};
    for (uint8_t b : frame) {
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

} // namespace

// Sums little-endian word pairs into 32 bits and keeps the low 16, so carries wrap. A trailing odd
// byte is ignored. The fully erased area is 6,144 words of 0xFFFF, which sum to 0xE800.
uint16_t UpdateAreaSum1(const uint8_t* area, size_t size) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        s += area[i] | area[i + 1] << 8;
    return static_cast<uint16_t>(s);
}

uint16_t UpdateAreaSum2(const uint8_t* area, size_t size) {
    return Checksum(area, size);
}

UpgradeUnit::UpgradeUnit(const std::string& folder, const std::string& serial, std::string model)
    : path_(folder + "/" + serial), serial_(serial), model_(std::move(model)) {
    area_.fill(0xFF);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path leaves listenFd_ at -1, so Listening() reports false and Pump
    // does nothing.
    if (path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    struct stat st {};
    // Only a leftover socket is removed. Any other file at the path stays, and bind then fails.
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    listenFd_ = fd;
}

UpgradeUnit::~UpgradeUnit() {
    std::lock_guard<std::mutex> g(lock_);
    DropConnectionLocked();
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(path_.c_str());
    }
}

// Entries queue per request kind, and TakeFaultLocked only ever uses the front one. A later script
// waits until earlier entries run out. An entry with times of 0 is never removed, the same as a
// negative count.
void UpgradeUnit::Script(UpgradeRequest request, const UpgradeFault& fault, int times) {
    std::lock_guard<std::mutex> g(lock_);
    faults_[static_cast<int>(request)].push_back({fault, times});
}

void UpgradeUnit::ClearFaults() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& f : faults_)
        f.clear();
}

void UpgradeUnit::SetModel(const std::string& model) {
    std::lock_guard<std::mutex> g(lock_);
    model_ = model;
}

// This also makes every Late reply due at once, so the next Pump sends all pending replies.
void UpgradeUnit::ReleaseHeld() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& p : pending_)
        p.held = false;
    for (auto& p : pending_)
        p.due = std::chrono::steady_clock::now();
}

// Requests are answered during ReadLocked as their frames complete. The loop afterwards only
// flushes Late and Hold replies whose time has come.
void UpgradeUnit::Pump() {
    std::lock_guard<std::mutex> g(lock_);
    if (listenFd_ < 0) return;
    AcceptLocked();
    ReadLocked();
    auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!it->held && it->due <= now) {
            SendLocked(it->bytes);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void UpgradeUnit::AcceptLocked() {
    // The listening socket is non-blocking, so the loop ends once accept4 fails with nothing
    // waiting. Each accepted connection closes the previous one and counts toward Connections().
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // One host at a time, like the bridge: the newest connection wins.
        DropConnectionLocked();
        connFd_ = fd;
        ++connections_;
    }
}

// Also discards a half-read frame and every Late or Hold reply not yet sent, so nothing queued for
// one host reaches the next.
void UpgradeUnit::DropConnectionLocked() {
    if (connFd_ >= 0) close(connFd_);
    connFd_ = -1;
    inFrame_ = false;
    escape_ = false;
    frame_.clear();
    pending_.clear();
}

void UpgradeUnit::ReadLocked() {
    if (connFd_ < 0) return;
    uint8_t buf[8192];
    for (;;) {
        // n == 0 means the host closed its end. EAGAIN means everything that has arrived so far is
        // read. Any other error drops the connection.
        ssize_t n = recv(connFd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            DropConnectionLocked();
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) DropConnectionLocked();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t b = buf[i];
            // Bytes between frames are ignored until a 0xC0 opens the next frame.
            if (!inFrame_) {
                if (b == 0xC0) {
                    inFrame_ = true;
                    frame_.clear();
                    escape_ = false;
                }
                continue;
            }
            if (b == 0xC0) {
                if (frame_.empty()) continue; // a doubled 0xC0 opens again
                std::vector<uint8_t> f;
                f.swap(frame_);
                inFrame_ = false;
                // A frame that ends straight after a 0xDB has an unfinished escape and is counted
                // as bad instead of being handled.
                if (escape_)
                    ++badCount_;
                else
                    HandleFrameLocked(f);
                escape_ = false;
                // HandleFrameLocked can drop the connection when a send fails. The rest of this
                // buffer belongs to that connection and is discarded.
                if (connFd_ < 0) return;
                continue;
            }
            if (escape_) {
                escape_ = false;
                if (b == 0xDC)
                    frame_.push_back(0xC0);
                else if (b == 0xDD)
                    frame_.push_back(0xDB);
                else {
                    ++badCount_; // bad escape: the frame is dropped
                    // With inFrame_ cleared, bytes up to the next 0xC0 are skipped, and that 0xC0
                    // opens a new frame instead of closing this one.
                    inFrame_ = false;
                    frame_.clear();
                }
                continue;
            }
            if (b == 0xDB)
                escape_ = true;
            else
                frame_.push_back(b);
        }
    }
}

// With no scripted entry, this returns a default fault of kind None. A positive count is used up
// one request at a time, and the entry goes when it reaches zero.
UpgradeFault UpgradeUnit::TakeFaultLocked(UpgradeRequest request) {
    auto& list = faults_[static_cast<int>(request)];
    if (list.empty()) return {};
    UpgradeFault f = list.front().fault;
    if (list.front().times > 0 && --list.front().times == 0) list.erase(list.begin());
    return f;
}

void UpgradeUnit::HandleFrameLocked(const std::vector<uint8_t>& f) {
    if (f.size() == 3 && f[0] == 0xA3 && f[1] == 0xA5 && f[2] == 0x35) {
        ++identifyCount_;
        UpgradeFault fault = TakeFaultLocked(UpgradeRequest::Identify);
        // 73 bytes plus the 2-byte checksum make the 75-byte reply. Without NoUnit, byte 3 is set
        // to 1. The model text at offset 22 is cut to the 51 bytes left.
        std::vector<uint8_t> r(73, 0);
        r[0] = 0xA3;
        r[1] = 0xA5;
        r[2] = 0x35;
        if (fault.kind != UpgradeFault::NoUnit) r[3] = 0x01;
        r[5] = 0x03; // bootloader version
        const std::string& model = fault.kind == UpgradeFault::OtherModel ? fault.model : model_;
        std::memcpy(r.data() + 22, model.data(), std::min<size_t>(model.size(), 51));
        // NoUnit with a length of 2 or more trims the body to length - 2 before the checksum, so
        // the whole reply is length bytes. With length 20, for example, there are 18 body bytes
        // and 2 checksum bytes.
        if (fault.kind == UpgradeFault::NoUnit && fault.length >= 2) r.resize(fault.length - 2);
        PutChecksum(r);
        if (fault.kind == UpgradeFault::ShortReply) r.resize(fault.length ? fault.length : 20);
        ReplyLocked(std::move(r), fault);
        return;
    }
    if (f.empty()) return;
    if (f[0] == CmdBlock) {
        // The address is recorded in BlockAddresses before any check, so rejected and silenced
        // blocks are listed too.
        uint16_t addr = f.size() >= 3 ? static_cast<uint16_t>(f[1] | f[2] << 8) : 0;
        blocks_.push_back(addr);
        UpgradeFault fault = TakeFaultLocked(UpgradeRequest::Block);
        uint8_t status = 0;
        // A valid block is 2,058 bytes: an 8-byte header whose bytes 6-7 give the payload length
        // 2048, then the payload, then a checksum over the first 2,056 bytes. The valid addresses
        // run from 0x2000 to 0x3400 in steps of 0x400, and byte 3 must equal (addr - 0x2000) /
        // 1024. These six blocks fill the 12,288-byte area exactly. For example, 0x2400 needs byte
        // 3 equal to 1 and lands at byte offset 2,048.
        if (f.size() != 2058 || (f[6] | f[7] << 8) != 2048)
            status = StatusBadFrame;
        else if (Checksum(f.data(), 2056) != (f[2056] | f[2057] << 8))
            status = StatusBadChecksum;
        else if (addr < 0x2000 || addr > 0x3400 || (addr & 0x3FF) != 0 ||
                 f[3] != (addr - 0x2000) / 1024 || f[4] != 6 || f[5] != 0x0F)
            status = StatusBadFrame;
        // A Status fault overrides the checked status, even with a status of 0.
        if (fault.kind == UpgradeFault::Status) status = fault.status;
        if (status == 0 && fault.kind != UpgradeFault::Silence)
            std::memcpy(area_.data() + 2 * (addr - 0x2000), f.data() + 8, 2048);
        // The reply echoes the first six request bytes, padded with zeros for a short request. It
        // then carries a 16-bit length of 1 and the status byte, for 11 bytes with the checksum.
        std::vector<uint8_t> r(f.begin(), f.begin() + std::min<size_t>(f.size(), 6));
        r.resize(6, 0);
        r.push_back(fault.kind == UpgradeFault::ZeroLength ? 0 : 1);
        r.push_back(0);
        r.push_back(status);
        PutChecksum(r);
        // Flipping the last byte spoils the high checksum byte. A ShortReply of the default 10
        // bytes drops that byte altogether.
        if (fault.kind == UpgradeFault::BadChecksum) r.back() ^= 0x5A;
        if (fault.kind == UpgradeFault::ShortReply) r.resize(fault.length ? fault.length : 10);
        ReplyLocked(std::move(r), fault);
        return;
    }
    if (f[0] == CmdVerify) {
        ++verifyCount_;
        UpgradeFault fault = TakeFaultLocked(UpgradeRequest::Verify);
        // A sound verify request is exactly 10 bytes: 8 bytes followed by their checksum, low byte
        // first.
        bool sound = f.size() == 10 && Checksum(f.data(), 8) == (f[8] | f[9] << 8);
        std::vector<uint8_t> r = {
            CmdVerify, f.size() > 1 ? f[1] : uint8_t{0}, f.size() > 2 ? f[2] : uint8_t{0}, 0, 0, 0};
        // A status-only reply states a length of 1. It is still padded to 28 bytes, so every
        // verify reply is 30 bytes with its checksum. An unsound request reports StatusBadFrame
        // whatever fault is scripted.
        if (!sound || fault.kind == UpgradeFault::Status) {
            r.push_back(1);
            r.push_back(0);
            r.push_back(sound ? fault.status : StatusBadFrame);
            r.resize(28, 0);
        } else {
            uint16_t s1 = Sum1Unlocked(), s2 = Sum2Unlocked();
            if (fault.kind == UpgradeFault::Sums) {
                s1 = fault.sum1;
                s2 = fault.sum2;
            }
            // The stated length of 20 covers bytes 8 to 27. Sum2 comes first and Sum1 second, each
            // low byte first, and zeros follow.
            r.push_back(fault.kind == UpgradeFault::ZeroLength ? 0 : 20);
            r.push_back(0);
            r.push_back(static_cast<uint8_t>(s2));
            r.push_back(static_cast<uint8_t>(s2 >> 8));
            r.push_back(static_cast<uint8_t>(s1));
            r.push_back(static_cast<uint8_t>(s1 >> 8));
            r.resize(28, 0);
        }
        PutChecksum(r);
        if (fault.kind == UpgradeFault::BadChecksum) r.back() ^= 0x5A;
        if (fault.kind == UpgradeFault::ShortReply) r.resize(fault.length ? fault.length : 20);
        ReplyLocked(std::move(r), fault);
        return;
    }
    // Any non-empty frame that matches none of the three requests is counted as bad and gets no
    // reply.
    ++badCount_;
}

void UpgradeUnit::ReplyLocked(std::vector<uint8_t> frame, const UpgradeFault& fault) {
    if (fault.kind == UpgradeFault::Silence) return;
    // Replies are SLIP-encoded before queueing, so Pump sends pending bytes as they are.
    std::vector<uint8_t> wire = Slip(frame);
    if (fault.kind == UpgradeFault::Late) {
        pending_.push_back(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delayMs), false,
             std::move(wire)});
        return;
    }
    if (fault.kind == UpgradeFault::Hold) {
        // A held reply is due at once but stays queued until ReleaseHeld clears held.
        pending_.push_back({std::chrono::steady_clock::now(), true, std::move(wire)});
        return;
    }
    SendLocked(wire);
}

void UpgradeUnit::SendLocked(const std::vector<uint8_t>& bytes) {
    if (connFd_ < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        // Partial sends continue from where they stopped.
        ssize_t n = send(connFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{connFd_, POLLOUT, 0};
            // A full socket buffer waits up to one second for room. A timeout, an error or a
            // zero-byte send drops the connection and leaves the rest unsent.
            if (poll(&p, 1, 1000) > 0) continue;
        }
        DropConnectionLocked();
        return;
    }
}

// Callers must already hold lock_. The public Sum1 and Sum2 take it and call these.
uint16_t UpgradeUnit::Sum1Unlocked() const {
    return UpdateAreaSum1(area_.data(), area_.size());
}
uint16_t UpgradeUnit::Sum2Unlocked() const {
    return UpdateAreaSum2(area_.data(), area_.size());
}

int UpgradeUnit::Connections() const {
    std::lock_guard<std::mutex> g(lock_);
    return connections_;
}
int UpgradeUnit::IdentifyRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return identifyCount_;
}
int UpgradeUnit::VerifyRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return verifyCount_;
}
int UpgradeUnit::BadRequests() const {
    std::lock_guard<std::mutex> g(lock_);
    return badCount_;
}
std::vector<uint16_t> UpgradeUnit::BlockAddresses() const {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_;
}
std::vector<uint8_t> UpgradeUnit::UpdateArea() const {
    std::lock_guard<std::mutex> g(lock_);
    return {area_.begin(), area_.end()};
}
uint16_t UpgradeUnit::Sum1() const {
    std::lock_guard<std::mutex> g(lock_);
    return Sum1Unlocked();
}
uint16_t UpgradeUnit::Sum2() const {
    std::lock_guard<std::mutex> g(lock_);
    return Sum2Unlocked();
}

UpgradeUnitGroup::UpgradeUnitGroup(const std::string& folder, int count,
                                   const std::string& prefix) {
    for (int i = 1; i <= count; ++i) {
        char serial[32];
        // The serial is prefix plus the index padded to four digits, counting from 1. For example,
        // prefix TVK and index 12 give "TVK0012". A unit that failed to listen is still added.
        std::snprintf(serial, sizeof serial, "%s%04d", prefix.c_str(), i);
        units_.push_back(std::make_unique<UpgradeUnit>(folder, serial));
    }
}

UpgradeUnitGroup::~UpgradeUnitGroup() {
    Stop();
}

void UpgradeUnitGroup::Start() {
    // A second Start while the thread runs does nothing. After Stop has joined the thread, Start
    // launches a new one.
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
        while (!stop_) {
            for (auto& u : units_)
                u->Pump();
            // poll with no descriptors sleeps about 1 ms, so the thread does not spin between
            // rounds of Pump.
            poll(nullptr, 0, 1);
        }
    });
}

void UpgradeUnitGroup::Stop() {
    stop_ = true;
    // Stop runs from the destructor body, which is before units_ is destroyed, so the thread never
    // pumps a destroyed unit.
    if (thread_.joinable()) thread_.join();
}

} // namespace sim
