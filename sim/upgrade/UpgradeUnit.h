// The upgrade link of a simulated programmer unit: a Unix-domain socket
// <folder>/<serial> that the D2XX stand-in connects to, answering the
// identify request, image blocks and the verify request, with scriptable
// faults per request kind.
//
// Update area: 12,288 bytes (addresses 0x2000 to 0x37FF in 16-bit words),
// erased to 0xFF. An accepted image block stores its 2048 payload bytes as
// received at byte offset 2 * (address - 0x2000). The unit reports two
// checksums of its update area (see UpdateAreaSum1 and UpdateAreaSum2).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

constexpr size_t UpdateAreaSize = 12288;

// Checksum 1: the sum of the update area's little-endian 16-bit words, modulo 65,536.
uint16_t UpdateAreaSum1(const uint8_t* area, size_t size);
// Checksum 2: the frame checksum of the update area's bytes in address order.
uint16_t UpdateAreaSum2(const uint8_t* area, size_t size);

enum class UpgradeRequest { Identify, Block, Verify };

struct UpgradeFault {
    enum Kind {
        None,
        Silence,     // no reply at all
        Late,        // the reply after delayMs
        Hold,        // the reply only once ReleaseHeld is called
        Status,      // block: status byte; verify: a status-only reply
        BadChecksum, // the reply's checksum is wrong
        ZeroLength,  // payload length 0 in the reply header
        ShortReply,  // a reply shorter than the tool needs
        OtherModel,  // identify: this model text
        NoUnit,      // identify: the field at bytes 3-4 is zero, in a whole reply of `length`
        Sums,        // verify: report these checksums
    };
    Kind kind = None;
    int delayMs = 0;
    uint8_t status = 0;
    std::string model;
    uint16_t sum1 = 0;
    uint16_t sum2 = 0;
    size_t length = 0; // ShortReply: the length the reply is cut to (0: the default of its
                       // kind); NoUnit: the whole reply's length with its checksum
                       // (0: 75 bytes)
};

class UpgradeUnit {
  public:
    UpgradeUnit(const std::string& folder, const std::string& serial,
                std::string model = "Torvek310QDN");
    ~UpgradeUnit();
    UpgradeUnit(const UpgradeUnit&) = delete;
    UpgradeUnit& operator=(const UpgradeUnit&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    const std::string& Serial() const { return serial_; }

    // Applies fault to the next `times` requests of this kind (times < 0: all).
    void Script(UpgradeRequest request, const UpgradeFault& fault, int times = 1);
    void ClearFaults();
    void SetModel(const std::string& model);
    // Sends the replies a Hold fault kept back.
    void ReleaseHeld();

    // Accepts a waiting connection (a new one replaces the old), reads what
    // has arrived, answers complete requests and sends late replies that are
    // due. Never blocks.
    void Pump();

    // What the unit has seen.
    int Connections() const;
    int IdentifyRequests() const;
    int VerifyRequests() const;
    int BadRequests() const;
    std::vector<uint16_t> BlockAddresses() const; // every image block request in order
    std::vector<uint8_t> UpdateArea() const;
    uint16_t Sum1() const;
    uint16_t Sum2() const;

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        bool held;
        std::vector<uint8_t> bytes;
    };
    void AcceptLocked();
    void ReadLocked();
    void HandleFrameLocked(const std::vector<uint8_t>& frame);
    UpgradeFault TakeFaultLocked(UpgradeRequest request);
    void ReplyLocked(std::vector<uint8_t> frame, const UpgradeFault& fault);
    void SendLocked(const std::vector<uint8_t>& bytes);
    void DropConnectionLocked();
    uint16_t Sum1Unlocked() const;
    uint16_t Sum2Unlocked() const;

    mutable std::mutex lock_;
    std::string path_;
    std::string serial_;
    std::string model_;
    int listenFd_ = -1;
    int connFd_ = -1;
    std::vector<uint8_t> rx_;
    bool inFrame_ = false;
    std::vector<uint8_t> frame_;
    bool escape_ = false;
    std::vector<Pending> pending_;
    struct Scripted {
        UpgradeFault fault;
        int times;
    };
    std::array<std::vector<Scripted>, 3> faults_;
    std::array<uint8_t, UpdateAreaSize> area_;
    int connections_ = 0;
    int identifyCount_ = 0;
    int verifyCount_ = 0;
    int badCount_ = 0;
    std::vector<uint16_t> blocks_;
};

// N upgrade units in one folder, served by a thread until Stop. Serial
// numbers are prefix + 1, 2, ... with four digits ("TVK0001").
class UpgradeUnitGroup {
  public:
    UpgradeUnitGroup(const std::string& folder, int count, const std::string& prefix = "TVK");
    ~UpgradeUnitGroup();
    void Start();
    void Stop();
    int Count() const { return static_cast<int>(units_.size()); }
    UpgradeUnit& Unit(int index) { return *units_[index]; }

  private:
    std::vector<std::unique_ptr<UpgradeUnit>> units_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace sim
