// The libftdi1 back-end over a fake library: which calls and modes it uses to
// list the bridges, to open one unit and to close it again, so that the kernel
// keeps its serial ports (ftdi_sio) outside the unit the tool has open.
#include "FTDI2xxFwUp.h"
#include "ftd2xx/ftdi_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A bus of bridges that exist only as serial numbers. Every call is recorded
// as "<call> <context number> ..."; a device opened on a context is "claimed"
// until Close.
class FakeFtdi : public ftd2xx::FtdiCalls {
  public:
    struct Bridge {
        std::string serial;
        bool stringsFail = false;
        bool openFails = false;
    };
    std::vector<Bridge> bus;
    Calls calls;

    ~FakeFtdi() override { EXPECT_TRUE(ids_.empty()) << "contexts left unfreed"; }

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
        const char* mode = c->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE ? "reattach"
                           : c->module_detach_mode == DONT_DETACH_SIO_MODULE       ? "dont-detach"
                                                                                   : "detach";
        Log("open", c, b.serial + " " + mode + " if" + std::to_string(c->interface));
        if (b.openFails) return -5;
        c->usb_dev = reinterpret_cast<libusb_device_handle*>(dev);
        claimed_.insert(c);
        return 0;
    }
    int Close(ftdi_context* c) override {
        Log("close", c);
        claimed_.erase(c);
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
    int TcioFlush(ftdi_context* c) override { return Line(c, "flush-io"); }
    int TciFlush(ftdi_context* c) override { return Line(c, "flush-i"); }
    int TcoFlush(ftdi_context* c) override { return Line(c, "flush-o"); }
    int SetRts(ftdi_context* c, int s) override { return Line(c, "rts", std::to_string(s)); }
    int SetDtr(ftdi_context* c, int s) override { return Line(c, "dtr", std::to_string(s)); }
    int ReadData(ftdi_context*, unsigned char*, int) override { return 0; }
    int WriteData(ftdi_context*, const unsigned char*, int size) override { return size; }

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
    std::set<ftdi_context*> claimed_;
    int next_ = 1;
};

// The fake library behind the D2XX calls for one test.
struct FakeLibrary {
    FakeFtdi ftdi;
    std::unique_ptr<ftd2xx::Backend> backend = ftd2xx::MakeFtdiBackend(ftdi);
    FakeLibrary() { ftd2xx::SetBackendForTests(backend.get()); }
    ~FakeLibrary() { ftd2xx::SetBackendForTests(nullptr); }
};

TEST(FtdiBackend, ListingReadsTheStringsAndClaimsNoInterface) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT3"}, {"BAD", true}, {"FT10"}, {"FT2"}};
    UpgradeState U;
    DeviceListModel list;
    EnumUsbDevices(U, list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0), "FT10");
    EXPECT_EQ(list.Item(1), "FT2");
    EXPECT_EQ(list.Item(2), "FT3");
    // Nothing was opened, so ftdi_sio kept every bridge; every string read
    // let the library open and close the device on a context of its own.
    EXPECT_TRUE(lib.ftdi
                    .Only({"open", "interface", "close", "unclaimed", "free-claimed",
                           "strings-on-open-context"})
                    .empty());
    EXPECT_EQ(lib.ftdi.Only({"strings"}).size(), 4u);
}

TEST(FtdiBackend, OpenClaimsTheFirstInterfaceInTheReattachingModeAndCloseReleasesIt) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT3"}, {"FT2"}};
    UpgradeState U;
    ASSERT_EQ(OpenUsbPort(U, "FT2"), UpgOk);
    // Only the unit asked for is opened, its first interface in the mode that
    // binds ftdi_sio again on close.
    Calls opens = lib.ftdi.Only({"interface", "open"});
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].substr(0, 9), "interface");
    EXPECT_EQ(opens[0].substr(opens[0].size() - 2), " 1"); // INTERFACE_A
    EXPECT_NE(opens[1].find("FT2 reattach if0"), std::string::npos) << opens[1];
    std::string ctx = opens[1].substr(5, opens[1].find(' ', 5) - 5);
    // The line the tool set, on the claimed device: 1,000,000 baud, 8 bits,
    // two stop bits, no parity, no flow control.
    EXPECT_EQ(lib.ftdi.Only({"baud", "line", "flow", "latency"}),
              (Calls{"latency " + ctx + " 2", "flow " + ctx + " 0", "baud " + ctx + " 1000000",
                     "line " + ctx + " 8 2 0"}));
    EXPECT_TRUE(lib.ftdi.Only({"unclaimed"}).empty());

    lib.ftdi.calls.clear();
    ASSERT_EQ(OpenUsbPort(U, "FT3"), UpgOk); // closes FT2 first
    Calls order = lib.ftdi.Only({"close", "free", "open"});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "close " + ctx);
    EXPECT_EQ(order[1], "free " + ctx); // released before the context goes
    EXPECT_NE(order.back().find("FT3 reattach"), std::string::npos);

    CloseUsbPort(U);
    EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
    EXPECT_EQ(lib.ftdi.Only({"close"}).size(), 2u);
}

TEST(FtdiBackend, UnitThatCannotBeOpenedLeavesNothingBehind) {
    FakeLibrary lib;
    lib.ftdi.bus = {{"FT2", false, true}, {"FT3"}};
    UpgradeState U;
    EXPECT_EQ(OpenUsbPort(U, "FT2"), UpgOpenFailed);
    EXPECT_EQ(OpenUsbPort(U, "FT9"), UpgOpenFailed);
    EXPECT_EQ(U.UsbHandle, nullptr);
    EXPECT_EQ(lib.ftdi.Only({"open"}).size(), 1u); // FT9 is on no bridge: nothing opened
    EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
}

} // namespace
