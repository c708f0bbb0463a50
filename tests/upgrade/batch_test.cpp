// Identify loop, transfer loop and the two batches against simulated units.
#include "batch_fixture.h"
#include "fake_backend.h"
#include "ftd2xx/backend.h"

#include <gtest/gtest.h>

namespace {

using Events = std::vector<std::string>;
using F = sim::UpgradeFault;

// Builds a fault with only kind and status filled in; tests that need sums or a reply length set
// those fields on the returned copy before scripting it.
F Fault(F::Kind kind, uint8_t status = 0) {
    F f;
    f.kind = kind;
    f.status = status;
    return f;
}

// The simulated units of a folder, passed off as real bridges.
struct LooksReal : ftd2xx::Backend {
    // Every count and open call is forwarded to this simulated backend over the folder, so the
    // only difference from it that the upgrade code can see is Simulated().
    std::unique_ptr<ftd2xx::Backend> sim;
    explicit LooksReal(const std::string& folder) : sim(ftd2xx::MakeSimBackend(folder)) {
        // Registers this object as the backend for as long as it lives, and the destructor
        // unregisters it, so devices look real only while a LooksReal is in scope.
        ftd2xx::SetBackendForTests(this);
    }
    ~LooksReal() override { ftd2xx::SetBackendForTests(nullptr); }
    // Reporting false makes the upgrade code treat the simulated units as real devices, which is
    // what the StandIn check below depends on.
    bool Simulated() const override { return false; }
    bool Count(uint32_t& n) override { return sim->Count(n); }
    std::unique_ptr<ftd2xx::Device> OpenIndex(int i) override { return sim->OpenIndex(i); }
    std::unique_ptr<ftd2xx::Device> OpenSerial(const std::string& s) override {
        return sim->OpenSerial(s);
    }
};

// Checks that firmware with StandIn set is refused while devices report as real, that Verify still
// runs then, and that the same firmware is written once the units report as simulated again.
TEST(UpgradeBatch, StandInFirmwareIsNeverWrittenToRealDevices) {
    Batch b(2);
    // The two copies differ only in the StandIn flag, so any difference in what gets written comes
    // from that flag alone.
    FirmwareSet standIn = Torvek310QDN_RV3, real = Torvek310QDN_RV3;
    standIn.StandIn = true;
    real.StandIn = false;
    b.main.U.Firmware = &standIn;
    // A verify answer carrying the set's own expected sums, so the Verify run below succeeds on
    // both units.
    F right = Fault(F::Sums);
    right.sum1 = standIn.ExpectedSum1;
    right.sum2 = standIn.ExpectedSum2;
    {
        // Only inside this block do the simulated units report as real; leaving it restores the
        // plain simulated backend.
        LooksReal bridges(b.folder.dir);
        b.main.FormShow();
        b.Run();
        ASSERT_TRUE(b.main.DownLoadEnabled());
        size_t mark = b.view.events.size();
        // With StandIn firmware and real-looking devices, the click logs exactly NoFirmwareLine
        // and nothing else, starts no timer, leaves BatchRunning off and Download enabled, and
        // sends no block.
        b.main.SpdBtnDownLoadClick();
        EXPECT_FALSE(b.main.Busy());
        EXPECT_EQ(b.view.Since(mark), (Events{std::string("log:") + NoFirmwareLine}));
        EXPECT_FALSE(b.main.U.BatchRunning);
        EXPECT_TRUE(b.main.DownLoadEnabled());
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(b.Unit(i).BlockAddresses().empty()) << i;

        // Verify still runs.
        for (int i = 0; i < 2; ++i)
            b.Unit(i).Script(sim::UpgradeRequest::Verify, right, -1);
        b.main.SpdBtnVerifyClick();
        b.Run();
        EXPECT_EQ(b.view.log.back(), "> 所有设备固件 数据校验完成！");

        // Firmware from a real image goes to real devices.
        b.main.U.Firmware = &real;
        b.main.SpdBtnDownLoadClick();
        b.Run();
        EXPECT_EQ(b.view.log.back(), "> 所有设备固件更新完成！");
        // Six addresses from 0x2000 to 0x3400 in steps of 0x400, one per block of the image.
        EXPECT_EQ(b.Unit(1).BlockAddresses(), SixBlocks());
    }
    // The stand-in goes to simulated units.
    b.main.U.Firmware = &standIn;
    // Outside the block the StandIn firmware is accepted, so unit 1 now holds twelve block
    // addresses: six from the real-image upgrade and six from this one.
    b.main.SpdBtnDownLoadClick();
    b.Run();
    EXPECT_EQ(b.view.log.back(), "> 所有设备固件更新完成！");
    EXPECT_EQ(b.Unit(1).BlockAddresses().size(), 12u);
}

// FormShow starts Timer1, the identify loop, and Download and Find stay disabled until that loop
// ends.
TEST(UpgradeBatch, StartIdentifiesTheFirstUnitAndWritesTheBanner) {
    Batch b(2);
    b.main.FormShow();
    ASSERT_TRUE(b.main.Timer1Running());
    EXPECT_FALSE(b.main.DownLoadEnabled());
    EXPECT_FALSE(b.main.FindEnabled()); // no Find or Refresh while the identify loop runs
    // With IdentifyWaitMs at zero, the loop ends as soon as unit 0 answers its first request.
    b.Run();
    const FirmwareSet& fw = Torvek310QDN_RV3;
    // The two checksum lines are built from the firmware's expected sums as four hex digits, so
    // they follow any change to those sums.
    char sum1[80], sum2[80];
    std::snprintf(sum1, sizeof sum1, " *           更新区 CheckSum 1 = 0x%04X              *",
                  fw.ExpectedSum1);
    std::snprintf(sum2, sizeof sum2, " *           更新区 CheckSum 2 = 0x%04X              *",
                  fw.ExpectedSum2);
    const std::string rule = " *---------------------------------------------------*";
    // A successful identify logs the seven banner lines, the last one empty, and nothing more; the
    // model then appears only as the label.
    EXPECT_EQ(b.view.log, (Events{rule, " *     Torvek310QDN Firmware Upgrade, 2021-07-27      *",
                                  " *                                                   *", sum1,
                                  sum2, rule, ""}));
    EXPECT_EQ(b.view.events.back(), "label:Torvek310QDN");
    EXPECT_TRUE(b.main.DownLoadEnabled());
    EXPECT_TRUE(b.main.VerifyEnabled());
    EXPECT_TRUE(b.main.FindEnabled());
    // Only the first listed unit is selected and identified, so the second unit receives no
    // identify request.
    EXPECT_EQ(b.list.Text(), "TVK0001");
    EXPECT_EQ(b.Unit(0).IdentifyRequests(), 1);
    EXPECT_EQ(b.Unit(1).IdentifyRequests(), 0);
}

TEST(UpgradeBatch, StartWithoutDevicesSendsNothing) {
    // No device at all, and one listed device that fails its setup.
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        // In the listed case there is one device "U" whose SetupComm call is made to fail.
        FakeBackend fake;
        if (listed) {
            fake.listOrder = {"U"};
            fake.failAt = {"SetupComm"};
        }
        DeviceListModel list;
        RecordingView view;
        UpgradeMain main(list, view);
        main.FormShow();
        // Neither case leaves a timer running, so the direct timer calls below test the handlers
        // with no open device.
        EXPECT_FALSE(main.Busy()) << listed;
        // Both handlers are called twenty times whether or not they run, and none of these calls
        // may write anything to the backend.
        for (int i = 0; i < 20; ++i) {
            main.Timer1Timer();
            main.TimerTxRxTimer();
        }
        EXPECT_TRUE(fake.written.empty()) << listed;
        // Listing the device, opening it, closing it again after the failure.
        const Events calls = {"U Close",   "U Open",    "U SetupComm", "U Purge15",
                              "U Escape4", "U Escape6", "U Close"};
        EXPECT_EQ(fake.calls, listed ? calls : Events{}) << listed;
        // Without devices the list shows its empty-list text; with one listed device, that
        // device's serial stays in the list even though its setup failed.
        EXPECT_EQ(list.Text(), listed ? "U" : "无可用的USB设备");
        ASSERT_EQ(view.log.size(), 7u);
        EXPECT_EQ(view.log.front(), " *---------------------------------------------------*");
        // Seven events are the seven banner lines: no label, box or further log line appears in
        // either case.
        EXPECT_EQ(view.events.size(), 7u) << listed; // the banner and nothing else
        EXPECT_FALSE(main.DownLoadEnabled());
        EXPECT_FALSE(main.VerifyEnabled());
    }
}

TEST(UpgradeBatch, TwoUnitsUpgradedThenVerified) {
    Batch b(2);
    b.main.FormShow();
    b.Run();
    size_t mark = b.view.events.size();
    // The click starts the transfer loop at once and disables Find, Download and Verify until the
    // batch ends.
    b.main.SpdBtnDownLoadClick();
    EXPECT_TRUE(b.main.Busy());
    EXPECT_FALSE(b.main.FindEnabled());
    EXPECT_FALSE(b.main.DownLoadEnabled());
    EXPECT_FALSE(b.main.VerifyEnabled());
    b.Run();
    // Between units the label first shows the search for the next unit and then its model once it
    // is identified; the info box comes before the final log line.
    EXPECT_EQ(b.view.Since(mark),
              (Events{"log:> Total 2 Device will be Upgraded!",
                      "log:> Start to Upgrade Device 1 ......", "log:> Device 1 : 数据更新完成！",
                      "log:", "label:查找设备 2............", "label:Torvek310QDN",
                      "log:> Start to Upgrade Device 2 ......", "log:> Device 2 : 数据更新完成！",
                      "info:所有设备固件更新完成！", "log:", "log:> 所有设备固件更新完成！"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(b.Unit(i).BlockAddresses(), SixBlocks()) << i;
        EXPECT_EQ(b.Unit(i).Sum1(), Torvek310QDN_RV3.ExpectedSum1) << i;
        EXPECT_EQ(b.Unit(i).Sum2(), Torvek310QDN_RV3.ExpectedSum2) << i;
        EXPECT_EQ(b.Unit(i).BadRequests(), 0) << i;
    }
    EXPECT_FALSE(b.main.U.BatchRunning);
    EXPECT_TRUE(b.main.DownLoadEnabled());
    // An upgrade gauge has a maximum of six, one step per block, and ends full.
    EXPECT_EQ(b.main.Gauge.Progress(), 6);
    EXPECT_EQ(b.main.Gauge.MaxValue(), 6);

    mark = b.view.events.size();
    b.main.SpdBtnVerifyClick();
    // Verify sets progress before raising the maximum to 100, so right after the click progress
    // still reads the upgrade's final 6.
    EXPECT_EQ(b.main.Gauge.Progress(), 6); // progress set before the maximum
    EXPECT_EQ(b.main.Gauge.MaxValue(), 100);
    b.Run();
    // Unlike the upgrade, verify opens and identifies unit 1 again, which adds a model label
    // before that unit's result line.
    EXPECT_EQ(
        b.view.Since(mark),
        (Events{"log:> Total 2 Device will be Verifyied!", "log:> Start to Verify Device 1 ......",
                "label:Torvek310QDN", // unit 1 is opened and identified again
                "log:> Device 1 : 数据校验成功！", "log:", "label:查找设备 2............",
                "label:Torvek310QDN", "log:> Start to Verify Device 2 ......",
                "log:> Device 2 : 数据校验成功！", "info:所有设备固件 数据校验完成！",
                "log:", "log:> 所有设备固件 数据校验完成！"}));
    EXPECT_EQ(b.Unit(0).VerifyRequests(), 1);
    EXPECT_EQ(b.Unit(1).VerifyRequests(), 1);
}

TEST(UpgradeBatch, FirstUnitIsIdentifiedBeforeItsFirstBlock) {
    Batch b(2);
    // Unit 0 answers with another model, so the identify loop ends on the mismatch label with
    // Download disabled.
    b.Unit(0).SetModel("Torvek310ZA");
    b.main.FormShow();
    b.Run();
    EXPECT_EQ(b.view.events.back(), "label:设备不匹配，请检查并确认");
    EXPECT_FALSE(b.main.DownLoadEnabled());
    // The operator finds the second unit, which matches.
    b.list.Select(1);
    b.main.ComboBoxCOMChange();
    b.main.BitBtnFindClick();
    b.Run();
    ASSERT_TRUE(b.main.DownLoadEnabled());
    size_t mark = b.view.events.size();
    // The batch starts again at Device 1 and identifies it before its first block; the mismatch
    // stops the batch there, with no block written to either unit and BatchRunning left on.
    b.main.SpdBtnDownLoadClick();
    b.Run();
    EXPECT_EQ(b.view.Since(mark),
              (Events{"log:> Total 2 Device will be Upgraded!",
                      "log:> Start to Upgrade Device 1 ......", "label:设备不匹配，请检查并确认"}));
    EXPECT_TRUE(b.Unit(0).BlockAddresses().empty());
    EXPECT_TRUE(b.Unit(1).BlockAddresses().empty());
    EXPECT_TRUE(b.main.U.BatchRunning);
}

TEST(UpgradeBatch, ReplyNamingAnotherModelUnidentifiesTheUnit) {
    Batch b(1);
    b.main.FormShow();
    b.Run();
    ASSERT_TRUE(b.main.U.DeviceFound);
    // The same unit now answers with another model.
    b.Unit(0).SetModel("Torvek310ZA");
    b.main.BitBtnFindClick();
    b.Run();
    EXPECT_EQ(b.view.events.back(), "label:设备不匹配，请检查并确认");
    EXPECT_FALSE(b.main.U.DeviceFound);
    EXPECT_EQ(b.main.U.FoundPortName, "");
    // The buttons stay as they were, but no block and no verify request
    // goes to the unit: each command identifies it first.
    ASSERT_TRUE(b.main.DownLoadEnabled());
    b.main.SpdBtnDownLoadClick();
    b.Run();
    b.main.SpdBtnVerifyClick();
    b.Run();
    EXPECT_TRUE(b.Unit(0).BlockAddresses().empty());
    EXPECT_EQ(b.Unit(0).VerifyRequests(), 0);
    EXPECT_EQ(b.view.events.back(), "label:设备不匹配，请检查并确认");
}

TEST(UpgradeBatch, UpgradeOpensTheOpenUnitAgain) {
    Batch b(1);
    b.main.FormShow();
    b.Run();
    // Identify has opened the unit once; the download opens it a second time, so Connections goes
    // from 1 to 2 and all six blocks still arrive.
    ASSERT_EQ(b.Unit(0).Connections(), 1);
    b.main.SpdBtnDownLoadClick();
    b.Run();
    EXPECT_EQ(b.Unit(0).Connections(), 2);
    EXPECT_EQ(b.Unit(0).BlockAddresses(), SixBlocks());
}

TEST(UpgradeBatch, VerifyGaugeGainsOnePerFailedRead) {
    Batch b(1);
    b.main.FormShow();
    b.Run();
    // Silence on every verify request means every read finds nothing.
    b.Unit(0).Script(sim::UpgradeRequest::Verify, Fault(F::Silence), -1);
    b.main.SpdBtnVerifyClick();
    b.Tick(); // the request
    // After the request tick, each empty read adds one to the gauge and the timeout sets it to 100
    // in red: 20, 21, 22, then 100, so three reads are made.
    std::vector<int> progress{b.main.Gauge.Progress()};
    while (b.main.Busy()) {
        b.Tick();
        progress.push_back(b.main.Gauge.Progress());
    }
    EXPECT_EQ(progress, (std::vector<int>{20, 21, 22, 100}));
    EXPECT_EQ(b.main.Gauge.Colour(), GaugeRed);
    EXPECT_EQ(b.view.events.back(), "info:命令执行超时！");
}

TEST(UpgradeBatch, BlockReplyOnTheFiftiethReadIsAccepted) {
    Batch b(1);
    b.main.FormShow();
    b.Run();
    // Hold keeps the unit's first block reply back until ReleaseHeld is called.
    b.Unit(0).Script(sim::UpgradeRequest::Block, Fault(F::Hold));
    b.main.SpdBtnDownLoadClick();
    // The click alone sets the gauge to 2 of 6, before any block is sent.
    EXPECT_EQ(b.main.Gauge.Progress(), 2);
    EXPECT_EQ(b.main.Gauge.MaxValue(), 6);
    b.Tick(); // sends the first block
    // Forty-nine ticks are forty-nine reads with no reply, and RetryCount counts each of them.
    for (int i = 0; i < 49; ++i)
        b.Tick();
    EXPECT_EQ(b.main.RetryCount, 49);
    ASSERT_TRUE(b.main.TimerTxRxRunning());
    // Releasing and pumping before the fiftieth tick puts the reply in place, so that read accepts
    // it: RetryCount resets, BlockAddr moves to 0x2400 and progress rises to 3.
    b.Unit(0).ReleaseHeld();
    b.Pump();
    b.Tick(); // the fiftieth read
    EXPECT_EQ(b.main.RetryCount, 0);
    EXPECT_EQ(b.main.BlockAddr, 0x2400);
    EXPECT_EQ(b.main.Gauge.Progress(), 3);
    b.Run();
    EXPECT_EQ(b.view.log.back(), "> 所有设备固件更新完成！");
    EXPECT_EQ(b.Unit(0).BlockAddresses(), SixBlocks());
}

TEST(UpgradeBatch, NoBlockReplyByTheFiftiethReadStopsTheBatch) {
    Batch b(2);
    b.main.FormShow();
    b.Run();
    b.Unit(0).Script(sim::UpgradeRequest::Block, Fault(F::Hold), -1);
    b.main.SpdBtnDownLoadClick();
    int ticks = b.Run();
    // The 51 ticks are one send of block 0x2000 and fifty empty reads; after them the batch stops
    // with the failure box, and unit 2 never gets a block.
    EXPECT_EQ(ticks, 51); // one send, fifty reads
    EXPECT_EQ(b.view.events.back(), "info:命令操作失败！");
    EXPECT_EQ(b.Unit(0).BlockAddresses(), std::vector<uint16_t>{0x2000});
    EXPECT_TRUE(b.Unit(1).BlockAddresses().empty());
    EXPECT_EQ(b.main.Gauge.Colour(), GaugeRed);
    // A failed batch leaves the gauge red and full, Download off and BatchRunning on, while Find
    // stays enabled.
    EXPECT_EQ(b.main.Gauge.Progress(), b.main.Gauge.MaxValue());
    EXPECT_FALSE(b.main.DownLoadEnabled());
    EXPECT_TRUE(b.main.U.BatchRunning);
    EXPECT_TRUE(b.main.FindEnabled());
}

TEST(UpgradeBatch, VerifyComparesBothSums) {
    const uint16_t s1 = Torvek310QDN_RV3.ExpectedSum1, s2 = Torvek310QDN_RV3.ExpectedSum2;
    // The sums must differ, or the swapped case below would pass as correct.
    ASSERT_NE(s1, s2);
    struct Case {
        F fault;
        std::string last;
        bool red;
    };
    auto sums = [](uint16_t sum1, uint16_t sum2) {
        F f = Fault(F::Sums);
        f.sum1 = sum1;
        f.sum2 = sum2;
        return f;
    };
    // XOR with a nonzero mask changes one sum while the other stays right, so each sum is tested
    // on its own.
    const uint16_t off = 0x0101;
    // Both sums right succeeds; swapped sums or either one wrong gives the mismatch box; a Status
    // fault with status 0 ends as a timeout. Every failure turns the gauge red.
    const Case cases[] = {
        {sums(s1, s2), "log:> 所有设备固件 数据校验完成！", false},
        {sums(s2, s1), "info:数据校验和不一致！", true},
        {sums(static_cast<uint16_t>(s1 ^ off), s2), "info:数据校验和不一致！", true},
        {sums(s1, static_cast<uint16_t>(s2 ^ off)), "info:数据校验和不一致！", true},
        {Fault(F::Status, 0), "info:命令执行超时！", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        Batch b(1);
        b.main.FormShow();
        b.Run();
        b.Unit(0).Script(sim::UpgradeRequest::Verify, c.fault, -1);
        b.main.SpdBtnVerifyClick();
        b.Run();
        EXPECT_EQ(b.view.events.back(), c.last);
        EXPECT_EQ(b.main.Gauge.Colour() == GaugeRed, c.red);
        // A failing reply leads to further reads, never to a second request, so each case sends
        // exactly one verify request.
        EXPECT_EQ(b.Unit(0).VerifyRequests(), 1); // read again, never asked again
        EXPECT_TRUE(b.main.VerifyEnabled());
        bool success = std::find(b.view.log.begin(), b.view.log.end(),
                                 "> Device 1 : 数据校验成功！") != b.view.log.end();
        EXPECT_EQ(success, !c.red);
    }
}

TEST(UpgradeBatch, VerifyBatchCoversEveryUnitOnceInListOrder) {
    Batch b(3);
    F right = Fault(F::Sums);
    right.sum1 = Torvek310QDN_RV3.ExpectedSum1;
    right.sum2 = Torvek310QDN_RV3.ExpectedSum2;
    for (int i = 0; i < 3; ++i)
        b.Unit(i).Script(sim::UpgradeRequest::Verify, right, -1);
    b.main.FormShow();
    b.Run();
    // The third unit is the identified one, yet the verify batch still starts at Device 1 and
    // follows list order.
    b.list.Select(2);
    b.main.BitBtnFindClick(); // the third unit is the identified one
    b.Run();
    size_t mark = b.view.events.size();
    b.main.SpdBtnVerifyClick();
    b.Run();
    Events logs;
    // Keeps only lines starting "log:> " and drops the four-character "log:" prefix, leaving text
    // that starts with "> ".
    for (auto& e : b.view.Since(mark))
        if (e.rfind("log:> ", 0) == 0) logs.push_back(e.substr(4));
    EXPECT_EQ(logs,
              (Events{"> Total 3 Device will be Verifyied!", "> Start to Verify Device 1 ......",
                      "> Device 1 : 数据校验成功！", "> Start to Verify Device 2 ......",
                      "> Device 2 : 数据校验成功！", "> Start to Verify Device 3 ......",
                      "> Device 3 : 数据校验成功！", "> 所有设备固件 数据校验完成！"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b.Unit(i).VerifyRequests(), 1) << i;
}

TEST(UpgradeBatch, SilentDeviceGetsNineRequests) {
    Batch b(1);
    // A nonzero wait spreads the identify requests over ticks; with Silence on each request, 17
    // ticks send 9 requests before the loop gives up.
    b.main.IdentifyWaitMs = 20;
    b.Unit(0).Script(sim::UpgradeRequest::Identify, Fault(F::Silence), -1);
    b.main.FormShow();
    EXPECT_EQ(b.Run(), 17);
    EXPECT_EQ(b.Unit(0).IdentifyRequests(), 9);
    EXPECT_EQ(b.view.log.back(), "未发现设备!，请检查连接！");
    EXPECT_FALSE(b.main.U.DeviceFound);
    EXPECT_FALSE(b.main.DownLoadEnabled());
    // A failed identify leaves the device handle open rather than closing it.
    EXPECT_NE(b.main.U.UsbHandle, nullptr); // the device stays open
}

TEST(UpgradeBatch, UnitThatReportsNoUnitEndsTheLoopAtOnce) {
    // The full reply, and whole replies shorter than a model verdict needs.
    for (size_t length : {0u, 30u, 32u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Batch b(1);
        F noUnit = Fault(F::NoUnit);
        noUnit.length = length;
        b.Unit(0).Script(sim::UpgradeRequest::Identify, noUnit, -1);
        b.main.FormShow();
        // Each length ends the loop after one request and two ticks, with the no-device line
        // logged and DeviceFound left off.
        EXPECT_EQ(b.Run(), 2);
        EXPECT_EQ(b.Unit(0).IdentifyRequests(), 1);
        EXPECT_EQ(b.view.log.back(), "未发现设备!，请检查连接！");
        EXPECT_FALSE(b.main.U.DeviceFound);
    }
}

TEST(UpgradeBatch, CutOffIdentifyReplyIsReadAgain) {
    // Decoded shorter than the compared model text: no verdict, so the loop
    // goes on and takes the next whole reply.
    for (size_t length : {30u, 32u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Batch b(1);
        F cut = Fault(F::ShortReply);
        cut.length = length;
        // Only the first identify reply is cut short; the second request gets a whole reply, and
        // the unit is then identified.
        b.Unit(0).Script(sim::UpgradeRequest::Identify, cut);
        b.main.FormShow();
        b.Run();
        EXPECT_EQ(b.Unit(0).IdentifyRequests(), 2) << length;
        EXPECT_EQ(b.view.events.back(), "label:Torvek310QDN") << length;
        // A short reply yields no verdict rather than a wrong one, so the mismatch label never
        // appears.
        EXPECT_EQ(std::count(b.view.events.begin(), b.view.events.end(),
                             "label:设备不匹配，请检查并确认"),
                  0)
            << length;
        EXPECT_TRUE(b.main.U.DeviceFound) << length;
        EXPECT_TRUE(b.main.DownLoadEnabled()) << length;
    }
}

TEST(UpgradeBatch, BatchFailingAtUnitTwoResumesThereAfterFind) {
    Batch b(3);
    b.main.FormShow();
    b.Run();
    // Status 0x31 on unit 2's blocks stops the batch after its first block, with DeviceIndex 1 and
    // that unit selected in the list.
    b.Unit(1).Script(sim::UpgradeRequest::Block, Fault(F::Status, 0x31), -1);
    b.main.SpdBtnDownLoadClick();
    b.Run();
    EXPECT_EQ(b.view.events.back(), "info:命令操作失败！");
    EXPECT_EQ(b.main.U.DeviceIndex, 1);
    EXPECT_EQ(b.list.SelectedIndex(), 1);
    EXPECT_TRUE(b.main.U.BatchRunning);
    EXPECT_EQ(b.Unit(1).BlockAddresses(), std::vector<uint16_t>{0x2000});

    // Removing the scripted status lets the resumed batch succeed on unit 2.
    b.Unit(1).ClearFaults();
    size_t mark = b.view.events.size();
    // With BatchRunning still on, Find resumes at the stopped unit without a new Total line; units
    // 2 and 3 are upgraded and unit 1 is not touched.
    b.main.BitBtnFindClick();
    b.Run();
    Events logs;
    for (auto& e : b.view.Since(mark))
        if (e.rfind("log:", 0) == 0) logs.push_back(e.substr(4));
    EXPECT_EQ(logs, (Events{"> Start to Upgrade Device 2 ......", "> Device 2 : 数据更新完成！", "",
                            "> Start to Upgrade Device 3 ......", "> Device 3 : 数据更新完成！", "",
                            "> 所有设备固件更新完成！"}));
    EXPECT_EQ(b.Unit(0).BlockAddresses(), SixBlocks());
    // Unit 2's 0x2000 from the failed try comes first, then all six blocks from the resumed run.
    std::vector<uint16_t> second{0x2000};
    for (uint16_t a : SixBlocks())
        second.push_back(a);
    EXPECT_EQ(b.Unit(1).BlockAddresses(), second); // written again from its first block
    EXPECT_EQ(b.Unit(2).BlockAddresses(), SixBlocks());
    EXPECT_EQ(b.Unit(1).Sum2(), Torvek310QDN_RV3.ExpectedSum2);
}

TEST(UpgradeBatch, UpgradeMenuEntryStartsANewBatchAfterAFailure) {
    Batch b(2);
    b.main.FormShow();
    b.Run();
    b.Unit(1).Script(sim::UpgradeRequest::Block, Fault(F::Status, 0x31));
    b.main.SpdBtnDownLoadClick();
    b.Run();
    ASSERT_EQ(b.view.events.back(), "info:命令操作失败！");
    ASSERT_EQ(b.main.U.DeviceIndex, 1);
    EXPECT_FALSE(b.main.DownLoadEnabled());
    EXPECT_TRUE(b.main.UpgradeMenuEnabled());
    // Download is disabled after the failure, so the click starts nothing.
    b.main.SpdBtnDownLoadClick(); // the disabled button does nothing
    EXPECT_FALSE(b.main.Busy());

    size_t mark = b.view.events.size();
    // The menu entry starts a fresh batch from Device 1 with a new Total line instead of resuming
    // at unit 2, so unit 1 receives its six blocks a second time.
    b.main.Upgrade1Click();
    EXPECT_FALSE(b.main.UpgradeMenuEnabled()); // while it runs
    b.Run();
    Events logs;
    for (auto& e : b.view.Since(mark))
        if (e.rfind("log:> ", 0) == 0) logs.push_back(e.substr(4));
    EXPECT_EQ(logs,
              (Events{"> Total 2 Device will be Upgraded!", "> Start to Upgrade Device 1 ......",
                      "> Device 1 : 数据更新完成！", "> Start to Upgrade Device 2 ......",
                      "> Device 2 : 数据更新完成！", "> 所有设备固件更新完成！"}));
    std::vector<uint16_t> twice = SixBlocks();
    for (uint16_t a : SixBlocks())
        twice.push_back(a);
    EXPECT_EQ(b.Unit(0).BlockAddresses(), twice);
    EXPECT_EQ(b.Unit(1).Sum2(), Torvek310QDN_RV3.ExpectedSum2);
}

TEST(UpgradeBatch, EveryVerifyUnitHasItsOwnThreeReads) {
    // Unit 1 answers on its third read; unit 2 on its second.
    Batch b(2);
    b.main.FormShow();
    b.Run();
    b.main.SpdBtnDownLoadClick();
    b.Run();
    for (int i = 0; i < 2; ++i)
        b.Unit(i).Script(sim::UpgradeRequest::Verify, Fault(F::Hold));
    // Ticks through the current unit's identify step until the transfer timer starts or nothing is
    // running any more.
    auto identify = [&b] {
        while (!b.main.TimerTxRxRunning() && b.main.Busy())
            b.Tick();
    };
    b.main.SpdBtnVerifyClick();
    identify();
    b.Tick(); // the request
    b.Tick(); // two reads with nothing come
    b.Tick();
    // Unit 1 has had two reads with no reply so far.
    ASSERT_EQ(b.main.RetryCount, 2);
    b.Unit(0).ReleaseHeld();
    b.Pump();
    // The third read finds unit 1's reply, and the batch moves on to unit 2.
    b.Tick(); // the third read
    ASSERT_EQ(b.main.U.DeviceIndex, 1);
    identify();
    b.Tick(); // the request
    // Unit 2 starts its own count of reads and does not inherit unit 1's two, so answering on its
    // second read still succeeds and no timeout box appears.
    b.Tick(); // one read with nothing come
    ASSERT_TRUE(b.main.TimerTxRxRunning());
    b.Unit(1).ReleaseHeld();
    b.Run();
    EXPECT_EQ(b.view.log.back(), "> 所有设备固件 数据校验完成！");
    EXPECT_EQ(std::count(b.view.events.begin(), b.view.events.end(), "info:命令执行超时！"), 0);
}

TEST(UpgradeBatch, VerifyBatchStoppedByATimeOutResumesAtThatUnit) {
    Batch b(3);
    b.main.FormShow();
    b.Run();
    b.main.SpdBtnDownLoadClick();
    b.Run();
    // Unit 2 is silent on its first verify, so the timeout stops the batch at DeviceIndex 1 with
    // BatchRunning still on.
    b.Unit(1).Script(sim::UpgradeRequest::Verify, Fault(F::Silence));
    b.main.SpdBtnVerifyClick();
    b.Run();
    ASSERT_EQ(b.view.events.back(), "info:命令执行超时！");
    EXPECT_EQ(b.main.U.DeviceIndex, 1);
    EXPECT_TRUE(b.main.U.BatchRunning);

    size_t mark = b.view.events.size();
    // Find resumes the verify batch at unit 2, which gets a second request, while units 1 and 3
    // each get only one.
    b.main.BitBtnFindClick(); // the batch left unit 2 selected
    b.Run();
    Events logs;
    for (auto& e : b.view.Since(mark))
        if (e.rfind("log:> ", 0) == 0) logs.push_back(e.substr(4));
    EXPECT_EQ(logs, (Events{"> Start to Verify Device 2 ......", "> Device 2 : 数据校验成功！",
                            "> Start to Verify Device 3 ......", "> Device 3 : 数据校验成功！",
                            "> 所有设备固件 数据校验完成！"}));
    EXPECT_EQ(b.Unit(0).VerifyRequests(), 1);
    EXPECT_EQ(b.Unit(1).VerifyRequests(), 2);
    EXPECT_EQ(b.Unit(2).VerifyRequests(), 1);
}

TEST(UpgradeBatch, RefreshListsAgainWithoutIdentifying) {
    Batch b(2);
    b.main.FormShow();
    b.Run();
    ASSERT_TRUE(b.main.DownLoadEnabled());
    // Refresh lists the units again and logs their count without identifying any: no timer runs,
    // both buttons go off and DeviceFound is cleared, while OpenSerial keeps the first serial.
    b.main.BitBtnFreshClick();
    EXPECT_EQ(b.view.log.back(), "> Find 2 Devices!");
    EXPECT_FALSE(b.main.Busy());
    EXPECT_FALSE(b.main.DownLoadEnabled());
    EXPECT_FALSE(b.main.VerifyEnabled());
    EXPECT_FALSE(b.main.U.DeviceFound);
    EXPECT_EQ(b.main.U.OpenSerial, "TVK0001");
    // Find on a serial number that is not there.
    b.list.SetText("NOPE");
    b.main.BitBtnFindClick();
    EXPECT_EQ(b.view.log.back(), "串口错误!");
    EXPECT_EQ(b.main.U.UsbHandle, nullptr);
}

TEST(UpgradeBatch, MoreThan255UnitsDoNotWrapTheCount) {
    // With 256 units the total must read 256, so the count must not be held in a single byte.
    Batch b(256);
    b.main.FormShow();
    b.Run();
    ASSERT_EQ(b.list.Count(), 256);
    b.main.SpdBtnDownLoadClick();
    EXPECT_EQ(b.main.U.DeviceTotal, 256);
    // One log line follows the Total line immediately after the click, so the Total line is second
    // from the end.
    EXPECT_EQ(b.view.log[b.view.log.size() - 2], "> Total 256 Device will be Upgraded!");
}

} // namespace
