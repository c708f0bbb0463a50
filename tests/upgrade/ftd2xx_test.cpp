// The D2XX stand-in: safe with no device open, the simulated back-end, and
// the libftdi1 back-end as far as it goes without a device.
#include "ftd2xx/backend.h"
#include "ftd2xx/ftd2xx.h"
#include "sim_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

// Each call is tried on three handles that name no open device: null, INVALID_HANDLE_VALUE, and
// one that was opened and then closed. Every call must return false or a status other than FT_OK.
TEST(Ftd2xx, EveryCallFailsHarmlesslyWithoutAnOpenDevice) {
    SimFolder folder;
    RawPeer peer(folder.dir, "A1");
    // The peer named A1 in the folder gives this open a device to find. The handle is closed at
    // once so the loop can also try a handle that was once valid.
    FT_HANDLE closed =
        FT_W32_CreateFile("A1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FT_W32_CloseHandle(closed));

    for (FT_HANDLE h : {FT_HANDLE{nullptr}, INVALID_HANDLE_VALUE, closed}) {
        SCOPED_TRACE(testing::Message() << "handle " << h);
        FTTIMEOUTS t{};
        FTDCB dcb{};
        FTCOMSTAT stat{};
        // The outputs start at nonzero values (77 queued, 9 bytes) so the checks show that a
        // failing call still writes zero into them rather than leaving the caller's values.
        stat.cbInQue = 77;
        uint32_t errors = 5, n = 9;
        uint8_t buf[4] = {};
        EXPECT_FALSE(FT_W32_SetupComm(h, 600, 600));
        EXPECT_FALSE(FT_W32_SetCommTimeouts(h, &t));
        EXPECT_FALSE(FT_W32_GetCommState(h, &dcb));
        EXPECT_FALSE(FT_W32_SetCommState(h, &dcb));
        EXPECT_FALSE(FT_W32_PurgeComm(h, 15));
        EXPECT_FALSE(FT_W32_EscapeCommFunction(h, CLRRTS));
        EXPECT_FALSE(FT_W32_ClearCommError(h, &errors, &stat));
        EXPECT_EQ(stat.cbInQue, 0u);
        EXPECT_FALSE(FT_W32_ReadFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(n, 0u);
        // n is set back to 9 so the write is shown to zero it itself, not to pass on the zero the
        // read left.
        n = 9;
        EXPECT_FALSE(FT_W32_WriteFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(FlushFileBuffers(h));
        EXPECT_FALSE(FT_W32_CloseHandle(h));
        EXPECT_NE(FT_Close(h), FT_OK);
        char serial[16];
        EXPECT_NE(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
    }
}

TEST(Ftd2xx, SimulatedDevicesAreTheSocketsOfTheFolder) {
    SimFolder folder;
    // There are two peers and one plain file, and the listing counts 2, so the plain file is not
    // taken for a device.
    RawPeer a(folder.dir, "FT3"), b(folder.dir, "FT10");
    int fd = open((folder.dir + "/notasocket").c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);

    uint32_t count = 0;
    ASSERT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    ASSERT_EQ(count, 2u);
    std::vector<std::string> serials;
    for (int i = 0; i < 2; ++i) {
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(i, &h), FT_OK);
        char serial[16] = {}, desc[64] = {};
        uint32_t type = 0, id = 0;
        ASSERT_EQ(FT_GetDeviceInfo(h, &type, &id, serial, desc, nullptr), FT_OK);
        serials.emplace_back(serial);
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
    // The test does not check which index FT_Open gives each serial, so the serials are sorted
    // first; as strings, "FT10" comes before "FT3".
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"FT10", "FT3"}));
    FT_HANDLE none = nullptr;
    EXPECT_NE(FT_Open(2, &none), FT_OK);

    const uint32_t flags = FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER;
    // Only an exact serial opens: the empty name, a prefix of FT10, a name shorter than both, a
    // path leading out of the folder to FT3, the plain file, and FT3 with a trailing space all
    // fail.
    for (const char* bad : {"", "FT1", "FT", "../FT3", "notasocket", "FT3 "}) {
        SCOPED_TRACE(testing::Message() << '"' << bad << '"');
        EXPECT_EQ(FT_W32_CreateFile(bad, GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr),
                  INVALID_HANDLE_VALUE);
    }
}

TEST(Ftd2xx, SimulatedDeviceQueueReadAndPurge) {
    SimFolder folder;
    RawPeer peer(folder.dir, "U1");
    FT_HANDLE h = FT_W32_CreateFile("U1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(peer.Accept());
    // These are the read time-outs of 10, 10 and 50 that the link test expects OpenUsbPort to set.
    FTTIMEOUTS t{10, 10, 50, 0, 0};
    ASSERT_TRUE(FT_W32_SetCommTimeouts(h, &t));

    uint8_t out[3] = {1, 2, 3};
    uint32_t written = 0;
    ASSERT_TRUE(FT_W32_WriteFile(h, out, 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    // The flush comes before Receive so that the three bytes have gone out to the peer.
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(peer.Receive(3), (std::vector<uint8_t>{1, 2, 3}));

    peer.Send({9, 8, 7, 6, 5});
    FTCOMSTAT stat{};
    uint32_t errors = 0;
    // The peer's bytes reach the handle in their own time, so the queued count is polled until all
    // five have arrived.
    ASSERT_TRUE(PollUntil([&] {
        FT_W32_ClearCommError(h, &errors, &stat);
        return stat.cbInQue == 5;
    }));
    uint8_t in[8] = {};
    uint32_t got = 0;
    // Reading 2 of the 5 takes 9 and 8 in order and leaves 3 queued; the receive-side purge then
    // drops those 3, so the count returns 0.
    ASSERT_TRUE(FT_W32_ReadFile(h, in, 2, &got, nullptr));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(in[0], 9);
    EXPECT_EQ(in[1], 8);
    ASSERT_TRUE(FT_W32_PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
    ASSERT_TRUE(FT_W32_ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_TRUE(FT_W32_EscapeCommFunction(h, CLRRTS));
    EXPECT_TRUE(FT_W32_EscapeCommFunction(h, CLRDTR));
    EXPECT_TRUE(FT_W32_CloseHandle(h));
}

TEST(Ftd2xx, RealDevicesAreOpenedByExactSerialNumberOnly) {
    // TORVEK_D2XX_SIM is unset so the opens below are not served by the simulated back-end.
    unsetenv("TORVEK_D2XX_SIM");
    const uint32_t flags = FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER;
    // An empty serial number never stands for the first device.
    EXPECT_EQ(FT_W32_CreateFile("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(FT_W32_CreateFile("NO-SUCH-UNIT-7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags,
                                nullptr),
              INVALID_HANDLE_VALUE);
    // Without FT_OPEN_BY_SERIAL_NUMBER the same unknown name must still fail; dropping the flag
    // does not make the open fall back to some other device.
    EXPECT_EQ(FT_W32_CreateFile("NO-SUCH-UNIT-7", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

} // namespace
