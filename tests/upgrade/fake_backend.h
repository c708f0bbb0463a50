// A D2XX back-end whose devices record every call and fail where told.
#pragma once

#include "ftd2xx/backend.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

// Every Dev opened from this backend holds a reference to it, so every device's effects land in
// the fields here. Queue sizes, timeouts, line state, `rx` and `written` are one set shared by all
// devices, and `calls` logs each device's steps as "<serial> <name>". A name in `failAt` makes
// that call return false on every device, but the call is still logged and still applies its
// effect. The backend must outlive each Dev it opens, since a Dev logs its Close through that
// reference when destroyed.
class FakeBackend : public ftd2xx::Backend {
  public:
    // OpenIndex takes an index into this list, and Count reports its size.
    std::vector<std::string> listOrder; // the serial numbers by index
    std::set<std::string> infoFails;    // devices that cannot report their information
    std::set<std::string> failAt;       // "SetupComm", "SetCommTimeouts", ... for every device
    std::vector<std::string> calls;     // "<serial> <call>" in order
    FTDCB stateRead{};
    FTDCB stateWritten{};
    FTTIMEOUTS timeouts{};
    uint32_t rxSize = 0, txSize = 0;
    std::vector<uint8_t> rx;      // bytes waiting to be read, for every device
    std::vector<uint8_t> written; // every byte written, by every device

    // The destructor clears the registration, so this backend is in force only while the object
    // lives.
    FakeBackend() { ftd2xx::SetBackendForTests(this); }
    ~FakeBackend() override { ftd2xx::SetBackendForTests(nullptr); }

    class Dev : public ftd2xx::Device {
      public:
        Dev(FakeBackend& b, std::string s) : b_(b), s_(std::move(s)) {}
        // Releasing the device is its close: every Dev, however it was opened, logs "<serial>
        // Close" here.
        ~Dev() override { b_.calls.push_back(s_ + " Close"); }
        bool Info(std::string& serial, std::string& d) override {
            serial = s_;
            d = "fake";
            // Info bypasses Step, so it is never logged and `failAt` cannot fail it; the serial
            // and "fake" are filled in even when it returns false.
            return !b_.infoFails.count(s_);
        }
        bool SetupQueues(uint32_t rx, uint32_t tx) override {
            b_.rxSize = rx;
            b_.txSize = tx;
            return Step("SetupComm");
        }
        bool SetTimeouts(const FTTIMEOUTS& t) override {
            b_.timeouts = t;
            return Step("SetCommTimeouts");
        }
        bool GetState(FTDCB& dcb) override {
            dcb = b_.stateRead;
            return Step("GetCommState");
        }
        bool SetState(const FTDCB& dcb) override {
            b_.stateWritten = dcb;
            return Step("SetCommState");
        }
        bool Purge(uint32_t f) override {
            // Only the receive-side flags empty `rx`; the whole flag word is logged in decimal
            // after "Purge".
            if (f & (PURGE_RXABORT | PURGE_RXCLEAR)) b_.rx.clear();
            return Step("Purge" + std::to_string(f));
        }
        bool Escape(uint32_t f) override { return Step("Escape" + std::to_string(f)); }
        // This call is not logged and cannot fail.
        bool QueueStatus(uint32_t& w) override {
            w = static_cast<uint32_t>(b_.rx.size());
            return true;
        }
        // Takes at most n bytes from the front of `rx`: n = 10 with 4 waiting gives r = 4, logs
        // "Read4" and empties `rx`. A read that finds nothing returns false even without a
        // `failAt` entry.
        bool Read(uint8_t* buf, uint32_t n, uint32_t& r) override {
            r = std::min<uint32_t>(n, static_cast<uint32_t>(b_.rx.size()));
            std::copy(b_.rx.begin(), b_.rx.begin() + r, buf);
            b_.rx.erase(b_.rx.begin(), b_.rx.begin() + r);
            return Step("Read" + std::to_string(r)) && r > 0;
        }
        // Every byte counts as written and is kept, even when `failAt` makes the call return
        // false.
        bool Write(const uint8_t* buf, uint32_t n, uint32_t& w) override {
            w = n;
            b_.written.insert(b_.written.end(), buf, buf + n);
            return Step("Write" + std::to_string(n));
        }
        bool Flush() override { return true; }

      private:
        // The call is logged before the failure check, so failed calls appear in `calls` too.
        bool Step(const std::string& name) {
            b_.calls.push_back(s_ + " " + name);
            return !b_.failAt.count(name);
        }
        FakeBackend& b_;
        std::string s_;
    };

    bool Count(uint32_t& n) override {
        n = static_cast<uint32_t>(listOrder.size());
        return true;
    }
    // Unlike OpenSerial, this logs no "Open"; an index outside `listOrder` gives nullptr.
    std::unique_ptr<ftd2xx::Device> OpenIndex(int i) override {
        if (i < 0 || i >= static_cast<int>(listOrder.size())) return nullptr;
        return std::make_unique<Dev>(*this, listOrder[i]);
    }
    // An unknown serial gives nullptr and logs nothing.
    std::unique_ptr<ftd2xx::Device> OpenSerial(const std::string& s) override {
        for (auto& x : listOrder)
            if (x == s) {
                calls.push_back(s + " Open");
                return std::make_unique<Dev>(*this, s);
            }
        return nullptr;
    }
};
