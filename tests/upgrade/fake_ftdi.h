// A fake of the libftdi1 calls behind the real-device back-end: a bus of
// bridges that exist only as serial numbers, each with the kernel's serial
// driver (ftdi_sio) bound to it or not, so that tests see which calls and
// modes the back-end uses and whether a bridge keeps its serial port; and the
// line of each bridge as libftdi1 1.5 shows it: ftdi_read_data returns what
// the unit has sent, in pieces of any size up to what was asked (0 when
// nothing has come), or a negative libusb error (a time-out, a failed
// transfer), before it has moved any bytes or after it has taken bytes off the
// line (the library copies what earlier transfers of the same call brought,
// then returns the error of a later one: those bytes are lost);
// ftdi_write_data may write fewer bytes than asked, or fail; the purges of the
// receive side drop what the unit sent that was not read yet.
#pragma once

#include "ftd2xx/ftdi_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <libusb.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

// Every call is recorded as "<call> <context number> ..."; a device opened on
// a context is "claimed" until Close. The claim takes the bridge's serial
// driver off; releasing the claim binds it again only in the re-attaching
// mode, and a context freed while it holds a claim (the library's own close
// after a failure) lets the claim go without binding the driver.
class FakeFtdi : public ftd2xx::FtdiCalls {
  public:
    struct Bridge {
        std::string serial;
        bool stringsFail = false;
        bool openFails = false;       // the claim is refused: nothing is taken
        bool failsAfterClaim = false; // the reset after the claim fails (-6)
        bool driverBound = true;      // ftdi_sio holds the bridge's serial port

        // The line. fromUnit: what the unit has sent that no read has taken
        // yet; toUnit: every byte written to the unit.
        std::deque<uint8_t> fromUnit{};
        std::vector<uint8_t> toUnit{};
        // The most each read (write) takes, in turn, then again from the
        // first; empty: as much as asked (and as has come).
        std::vector<int> readPieces{}, writePieces{};
        // What the next reads return: error 0 moves bytes as usual; a libusb
        // error such as LIBUSB_ERROR_TIMEOUT fails the read after it has
        // taken up to `lost` bytes off the line (0: before it moves any).
        struct ReadResult {
            int error = 0;
            int lost = 0;
            ReadResult(int e = 0, int n = 0) : error(e), lost(n) {}
        };
        std::deque<ReadResult> readResults{};
        // What the next writes return instead of moving bytes: a libusb
        // error; 0 moves bytes as usual.
        std::deque<int> writeResults{};
        size_t readsDone = 0, writesDone = 0;

        void Send(const std::vector<uint8_t>& bytes) {
            fromUnit.insert(fromUnit.end(), bytes.begin(), bytes.end());
        }
    };
    std::vector<Bridge> bus;
    Calls calls;

    ~FakeFtdi() override { EXPECT_TRUE(ids_.empty()) << "contexts left unfreed"; }

    bool EveryDriverBound() const {
        for (const Bridge& b : bus)
            if (!b.driverBound) return false;
        return true;
    }

    ftdi_context* New() override {
        auto* c = new ftdi_context{};
        c->module_detach_mode = AUTO_DETACH_SIO_MODULE; // the library's default
        ids_[c] = next_++;
        Log("new", c);
        return c;
    }
    void Free(ftdi_context* c) override {
        Log(claimed_.count(c) ? "free-claimed" : "free", c);
        claimed_.erase(c);
        ids_.erase(c);
        delete c;
    }
    int FindAll(ftdi_context* c, ftdi_device_list** list) override {
        Log("find", c);
        ftdi_device_list** at = list;
        *at = nullptr;
        for (Bridge& b : bus) {
            *at = new ftdi_device_list{nullptr, Dev(b)};
            at = &(*at)->next;
        }
        return static_cast<int>(bus.size());
    }
    void ListFree(ftdi_device_list** list) override {
        while (*list) {
            ftdi_device_list* next = (*list)->next;
            delete *list;
            *list = next;
        }
    }
    int GetStrings(ftdi_context* c, libusb_device* dev, char* desc, int descLen, char* serial,
                   int serialLen) override {
        Bridge& b = Of(dev);
        // The library opens the device itself only on a context without one.
        Log(std::string("strings") + (c->usb_dev ? "-on-open-context" : ""), c, b.serial);
        if (b.stringsFail) return -9;
        std::snprintf(desc, static_cast<size_t>(descLen), "USB <-> Serial");
        std::snprintf(serial, static_cast<size_t>(serialLen), "%s", b.serial.c_str());
        return 0;
    }
    int SetInterface(ftdi_context* c, ftdi_interface interface) override {
        Log("interface", c, std::to_string(static_cast<int>(interface)));
        c->interface = interface == INTERFACE_ANY ? 0 : static_cast<int>(interface) - 1;
        return 0;
    }
    int OpenDev(ftdi_context* c, libusb_device* dev) override {
        Bridge& b = Of(dev);
        const bool reattach = c->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE;
        const char* mode = reattach                                          ? "reattach"
                           : c->module_detach_mode == DONT_DETACH_SIO_MODULE ? "dont-detach"
                                                                             : "detach";
        Log("open", c, b.serial + " " + mode + " if" + std::to_string(c->interface));
        if (b.openFails) return -5;
        if (c->module_detach_mode != DONT_DETACH_SIO_MODULE) b.driverBound = false;
        if (b.failsAfterClaim) {
            // The library closes the device without releasing the interface.
            Log("closed-unreleased", c, b.serial);
            return -6;
        }
        c->usb_dev = reinterpret_cast<libusb_device_handle*>(dev);
        claimed_[c] = &b;
        return 0;
    }
    int Close(ftdi_context* c) override {
        Log("close", c);
        auto it = claimed_.find(c);
        if (it != claimed_.end()) {
            if (c->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE)
                it->second->driverBound = true;
            claimed_.erase(it);
        }
        c->usb_dev = nullptr;
        return 0;
    }
    int SetLatencyTimer(ftdi_context* c, unsigned char ms) override {
        return Line(c, "latency", std::to_string(ms));
    }
    int SetFlowCtrl(ftdi_context* c, int flow) override {
        return Line(c, "flow", std::to_string(flow));
    }
    int SetBaudrate(ftdi_context* c, int baud) override {
        return Line(c, "baud", std::to_string(baud));
    }
    int SetLineProperty(ftdi_context* c, ftdi_bits_type bits, ftdi_stopbits_type stop,
                        ftdi_parity_type parity) override {
        return Line(c, "line",
                    std::to_string(bits) + " " + std::to_string(stop) + " " +
                        std::to_string(parity));
    }
    int TcioFlush(ftdi_context* c) override {
        DropReceived(c);
        return Line(c, "flush-io");
    }
    int TciFlush(ftdi_context* c) override {
        DropReceived(c);
        return Line(c, "flush-i");
    }
    int TcoFlush(ftdi_context* c) override { return Line(c, "flush-o"); }
    int SetRts(ftdi_context* c, int s) override { return Line(c, "rts", std::to_string(s)); }
    int SetDtr(ftdi_context* c, int s) override { return Line(c, "dtr", std::to_string(s)); }
    int ReadData(ftdi_context* c, unsigned char* buf, int size) override {
        Bridge* b = Claimed(c, "read");
        if (!b) return -666; // USB device unavailable
        if (const Bridge::ReadResult r = Next(b->readResults); r.error != 0) {
            const int lost = std::min({size, static_cast<int>(b->fromUnit.size()), r.lost});
            std::copy_n(b->fromUnit.begin(), lost, buf);
            b->fromUnit.erase(b->fromUnit.begin(), b->fromUnit.begin() + lost);
            return r.error;
        }
        int n = std::min(
            {size, static_cast<int>(b->fromUnit.size()), Piece(b->readPieces, b->readsDone, size)});
        std::copy_n(b->fromUnit.begin(), n, buf);
        b->fromUnit.erase(b->fromUnit.begin(), b->fromUnit.begin() + n);
        return n;
    }
    int WriteData(ftdi_context* c, const unsigned char* buf, int size) override {
        Bridge* b = Claimed(c, "write");
        if (!b) return -666;
        if (int r = Next(b->writeResults); r != 0) return r;
        int n = std::min(size, Piece(b->writePieces, b->writesDone, size));
        b->toUnit.insert(b->toUnit.end(), buf, buf + n);
        return n;
    }
    int AttachKernelDriver(libusb_device* dev, int interface) override {
        Bridge& b = Of(dev);
        calls.push_back("attach " + b.serial + " if" + std::to_string(interface));
        for (auto& [ctx, claimedBridge] : claimed_)
            if (claimedBridge == &b) return LIBUSB_ERROR_BUSY;
        if (b.driverBound) return LIBUSB_ERROR_NOT_FOUND;
        b.driverBound = true;
        return 0;
    }

    // The calls whose name begins with one of the prefixes, in order.
    Calls Only(std::initializer_list<const char*> prefixes) const {
        Calls out;
        for (const std::string& c : calls)
            for (const char* p : prefixes)
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        return out;
    }

  private:
    // The bridge open on the context; a call on one that has none is logged.
    Bridge* Claimed(ftdi_context* c, const char* what) {
        auto it = claimed_.find(c);
        if (it != claimed_.end()) return it->second;
        Log("unclaimed", c, what);
        return nullptr;
    }
    void DropReceived(ftdi_context* c) {
        auto it = claimed_.find(c);
        if (it != claimed_.end()) it->second->fromUnit.clear();
    }
    template <class T> static T Next(std::deque<T>& results) {
        if (results.empty()) return T{};
        T r = results.front();
        results.pop_front();
        return r;
    }
    static int Piece(const std::vector<int>& pieces, size_t& done, int asked) {
        if (pieces.empty()) return asked;
        return pieces[done++ % pieces.size()];
    }
    libusb_device* Dev(Bridge& b) { return reinterpret_cast<libusb_device*>(&b); }
    Bridge& Of(libusb_device* dev) { return *reinterpret_cast<Bridge*>(dev); }
    void Log(const std::string& what, ftdi_context* c, const std::string& more = {}) {
        calls.push_back(what + " " + std::to_string(ids_.count(c) ? ids_[c] : 0) +
                        (more.empty() ? "" : " " + more));
    }
    // A call on an open device.
    int Line(ftdi_context* c, const std::string& what, const std::string& args = {}) {
        if (!claimed_.count(c)) Log("unclaimed", c, what);
        Log(what, c, args);
        return 0;
    }
    std::map<ftdi_context*, int> ids_;
    std::map<ftdi_context*, Bridge*> claimed_;
    int next_ = 1;
};

// The fake library behind the D2XX calls for one test.
struct FakeLibrary {
    FakeFtdi ftdi;
    std::unique_ptr<ftd2xx::Backend> backend = ftd2xx::MakeFtdiBackend(ftdi);
    FakeLibrary() { ftd2xx::SetBackendForTests(backend.get()); }
    ~FakeLibrary() { ftd2xx::SetBackendForTests(nullptr); }
};
