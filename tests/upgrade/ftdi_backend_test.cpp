// The libftdi1 back-end over a fake library: which calls and modes it uses to
// list the bridges, to open one unit and to close it again, so that the kernel
// keeps its serial ports (ftdi_sio) outside the unit the tool has open.
#include "FTDI2xxFwUp.h"
#include "fake_ftdi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

    EXPECT_TRUE(lib.ftdi.bus[1].driverBound); // FT2 has its serial port again
    EXPECT_FALSE(lib.ftdi.bus[0].driverBound);

    CloseUsbPort(U);
    EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
    EXPECT_EQ(lib.ftdi.Only({"close"}).size(), 2u);
    EXPECT_TRUE(lib.ftdi.EveryDriverBound());
}

TEST(FtdiBackend, UnitThatCannotBeOpenedLeavesNothingBehind) {
    // The claim refused, and a failure after the claim (the library closes
    // the device without releasing its interface): either way the bridge
    // keeps its serial port, and the other bridge can be opened.
    struct Case {
        const char* what;
        bool openFails, failsAfterClaim;
    };
    const Case cases[] = {{"claim refused", true, false},
                          {"reset fails after the claim", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLibrary lib;
        lib.ftdi.bus = {{"FT2"}, {"FT3"}};
        lib.ftdi.bus[0].openFails = c.openFails;
        lib.ftdi.bus[0].failsAfterClaim = c.failsAfterClaim;
        UpgradeState U;
        EXPECT_EQ(OpenUsbPort(U, "FT2"), UpgOpenFailed);
        EXPECT_EQ(OpenUsbPort(U, "FT9"), UpgOpenFailed);
        EXPECT_EQ(U.UsbHandle, nullptr);
        EXPECT_EQ(lib.ftdi.Only({"open"}).size(), 1u); // FT9 is on no bridge: nothing opened
        EXPECT_TRUE(lib.ftdi.Only({"free-claimed", "unclaimed"}).empty());
        EXPECT_TRUE(lib.ftdi.EveryDriverBound());
        ASSERT_EQ(OpenUsbPort(U, "FT3"), UpgOk);
        EXPECT_FALSE(lib.ftdi.bus[1].driverBound);
        CloseUsbPort(U);
        EXPECT_TRUE(lib.ftdi.EveryDriverBound());
    }
}

} // namespace
