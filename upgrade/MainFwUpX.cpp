/*
 * Drives the upgrade tool through two flag-controlled loops that the window's timers tick.
 * Timer1Timer identifies the open unit, and TimerTxRxTimer sends one request on one tick and reads
 * its reply on the next. The batch handlers walk the listed units by DeviceIndex up to
 * DeviceTotal: each unit is opened, identified, then sent image blocks or a verify request, and
 * each finished unit opens the next. Every change to a timer flag or a button flag calls
 * ControlsChanged, so the window can re-read Busy and the enabled getters.
 */
#include "MainFwUpX.h"

#include "text/text.h"

UpgradeMain::UpgradeMain(DeviceListView& list, UpgradeView& view) : list_(list), view_(view) {}

// ---- timers and controls ----

void UpgradeMain::SetTimer1(bool on) {
    // The real timer belongs to the window. This flag is what Timer1Running reports and what
    // Timer1Timer checks, so a tick that arrives after the flag is cleared does nothing.
    timer1On_ = on;
    view_.ControlsChanged();
}

void UpgradeMain::SetTimerTxRx(bool on) {
    timerTxRxOn_ = on;
    view_.ControlsChanged();
}

void UpgradeMain::SetButtons(bool downLoad, bool verify) {
    downLoadEnabled_ = downLoad;
    verifyEnabled_ = verify;
    view_.ControlsChanged();
}

// Marks a failed unit with a red bar filled to its maximum.
void UpgradeMain::GaugeRedFull() {
    Gauge.SetColour(GaugeRed);
    Gauge.SetProgress(Gauge.MaxValue());
    view_.GaugeChanged(Gauge);
}

// True only when the port is open and the last identify matched this very serial, both as the
// found port and as the open one. An empty serial never counts.
bool UpgradeMain::OpenUnitIdentified(const std::string& serial) const {
    return U.UsbHandle && U.DeviceFound && !serial.empty() && U.FoundPortName == serial &&
           U.OpenSerial == serial;
}

// ---- start and end ----

void UpgradeMain::FormShow() {
    // Forgets any earlier match before the list is refreshed, so no old identify lets a transfer
    // skip its own identify.
    U.DeviceFound = false;
    U.FoundPortName.clear();
    U.BatchRunning = false;
    CloseUsbPort(U);
    U.PortName.clear();
    if (RefreshDeviceList(U, list_) == UpgOk) StartIdentify();

    U.ExpectedSum1 = U.Firmware->ExpectedSum1;
    U.ExpectedSum2 = U.Firmware->ExpectedSum2;
    // The update area runs from 0x2000 to 0x37FF; StartUpgradeDevice splits it into 1024-byte
    // blocks.
    U.UpdateStart = 0x2000;
    U.UpdateEnd = 0x37FF;

    const char* rule = " *---------------------------------------------------*";
    Log(rule);
    Log(" *     Torvek310QDN Firmware Upgrade, 2021-07-27      *");
    Log(" *                                                   *");
    Log(text::Format(" *           更新区 CheckSum 1 = 0x%.4x              *", U.ExpectedSum1));
    Log(text::Format(" *           更新区 CheckSum 2 = 0x%.4x              *", U.ExpectedSum2));
    Log(rule);
    Log("");
}

void UpgradeMain::FormClose() {
    SetTimer1(false);
    SetTimerTxRx(false);
    CloseUsbPort(U);
}

void UpgradeMain::SpdBtnExitClick() {
    CloseUsbPort(U);
    view_.CloseWindow();
}

void UpgradeMain::ClearInfo1Click() {
    view_.LogClear();
}

void UpgradeMain::About1Click() {
    view_.ShowAbout();
}

// ---- identify loop ----

void UpgradeMain::StartIdentify() {
    IdentifyStep = 0;
    SetTimer1(true);
}

// Each tick does half a round: even steps send the identify request, and odd steps read its reply,
// waiting up to IdentifyWaitMs. Steps 0 to 16 give nine requests. A failed read or a NotIdentify
// answer just moves on to the next step.
void UpgradeMain::Timer1Timer() {
    if (!timer1On_) return;
    if (IdentifyStep % 2 == 0) {
        SendIdentifyRequest(U);
    } else if (ReadIdentifyReply(U, IdentifyWaitMs) == UpgOk) {
        IdentifyResult r = TestIdentifyReply(U);
        // Any real answer discards the previous match, so a Mismatch or NoUnit leaves no unit
        // marked identified.
        if (r != IdentifyResult::NotIdentify) {
            U.DeviceFound = false;
            U.FoundPortName.clear();
        }
        if (r == IdentifyResult::NoUnit) {
            // With the increment below, this makes the step 17, so the give-up branch runs on this
            // same tick.
            IdentifyStep = IdentifyLastStep; // no unit: give up now
        } else if (r == IdentifyResult::Mismatch) {
            awaitingTransfer_ = false;
            SetTimer1(false);
            view_.DevLabelText("设备不匹配，请检查并确认");
            return;
        } else if (r == IdentifyResult::Match) {
            SetTimer1(false);
            IdentifyMatched();
            return;
        }
    }
    ++IdentifyStep;
    if (IdentifyStep > IdentifyLastStep) {
        Log("未发现设备!，请检查连接！");
        awaitingTransfer_ = false;
        SetTimer1(false);
        U.DeviceFound = false;
        U.FoundPortName.clear();
    }
}

// Records the match so that OpenUnitIdentified holds for this serial. Outside a batch, this only
// enables the buttons. In a batch, a unit that waits for its transfer starts it at once.
// Otherwise, as after OpenNextDevice, the device's start function runs again and now finds the
// unit identified.
void UpgradeMain::IdentifyMatched() {
    view_.DevLabelText(std::string(U.DeviceModel.data()));
    U.DeviceFound = true;
    U.FoundPortName = U.OpenSerial;
    SetButtons(true, true);
    if (!U.BatchRunning) {
        awaitingTransfer_ = false;
        return;
    }
    bool awaiting = awaitingTransfer_;
    awaitingTransfer_ = false;
    // The serial check keeps a match on a port other than the batch unit's from starting that
    // unit's transfer.
    if (awaiting && U.OpenSerial == list_.Item(U.DeviceIndex))
        BeginTransfer(U.OpMode);
    else if (U.OpMode == ModeUpgrade)
        StartUpgradeDevice();
    else
        StartVerifyDevice();
}

// ---- transfer loop ----

void UpgradeMain::BeginTransfer(UpgradeMode mode) {
    U.OpMode = mode;
    SendPending = true;
    SetTimerTxRx(true);
}

// Two ticks per request: the tick with SendPending sends, and the next one reads. The timer is
// stopped before the reply is handled, and the handler restarts it for another read or for the
// next block.
void UpgradeMain::TimerTxRxTimer() {
    if (!timerTxRxOn_) return;
    if (SendPending) {
        SendPending = false;
        if (U.OpMode == ModeVerify)
            SendVerifyRequest(U, CmdVerifyImage, 0x37FF);
        else
            SendImageBlock(U, CmdWriteImageBlock, BlockAddr, static_cast<uint8_t>(BlockCount));
        return;
    }
    SetTimerTxRx(false);
    if (U.OpMode == ModeUpgrade)
        HandleBlockReply();
    else
        HandleVerifyReply();
}

void UpgradeMain::HandleBlockReply() {
    // A retry re-arms the timer without SendPending, so the block is not sent again; only its
    // reply is read again, up to BlockReplyTries reads.
    if (ReadBlockReply(U) != UpgOk) {
        ++RetryCount;
        if (RetryCount >= BlockReplyTries) {
            GaugeRedFull();
            view_.InfoBox("命令操作失败！");
            SetButtons(false, verifyEnabled_);
        } else {
            SetTimerTxRx(true);
        }
        return;
    }
    RetryCount = 0;
    Gauge.AddProgress(1);
    view_.GaugeChanged(Gauge);
    // With six blocks, they go to 0x2000, 0x2400 and so on up to 0x3400. After the last one
    // BlockAddr is 0x3800, which is not below 0x37FF, so the unit is done.
    BlockAddr = static_cast<uint16_t>(BlockAddr + 0x400);
    if (BlockAddr < U.UpdateEnd) {
        SendPending = true;
        SetTimerTxRx(true);
        return;
    }
    Gauge.SetProgress(Gauge.MaxValue());
    view_.GaugeChanged(Gauge);
    Log(text::Format("> Device %d : 数据更新完成！", U.DeviceIndex + 1));
    // The next unit, if any, is opened and identified before it gets any blocks.
    ++U.DeviceIndex;
    if (U.DeviceIndex < U.DeviceTotal) {
        OpenNextDevice();
        return;
    }
    U.BatchRunning = false;
    view_.InfoBox("所有设备固件更新完成！");
    Log("");
    Log("> 所有设备固件更新完成！");
    SetButtons(true, verifyEnabled_);
}

void UpgradeMain::HandleVerifyReply() {
    // Each failed read also moves the bar on by one. After VerifyReplyTries reads, the unit fails.
    if (ReadVerifyReply(U, 28) != UpgOk) {
        ++RetryCount;
        Gauge.AddProgress(1);
        view_.GaugeChanged(Gauge);
        if (RetryCount >= VerifyReplyTries) {
            GaugeRedFull();
            view_.InfoBox("命令执行超时！");
            SetButtons(downLoadEnabled_, true);
        } else {
            SetTimerTxRx(true);
        }
        return;
    }
    Gauge.SetProgress(Gauge.MaxValue());
    view_.GaugeChanged(Gauge);
    const uint8_t* f = U.FrameBuf.data();
    // The checksums come little-endian from the reply frame: bytes 8 and 9 hold sum 2, bytes 10
    // and 11 hold sum 1. Both must equal the firmware's expected sums.
    uint16_t sum2 = static_cast<uint16_t>(f[8] | f[9] << 8);
    uint16_t sum1 = static_cast<uint16_t>(f[10] | f[11] << 8);
    if (sum2 != U.ExpectedSum2 || sum1 != U.ExpectedSum1) {
        Gauge.SetColour(GaugeRed);
        view_.GaugeChanged(Gauge);
        view_.InfoBox("数据校验和不一致！");
        SetButtons(downLoadEnabled_, true);
        return;
    }
    Log(text::Format("> Device %d : 数据校验成功！", U.DeviceIndex + 1));
    ++U.DeviceIndex;
    if (U.DeviceIndex < U.DeviceTotal) {
        OpenNextDevice();
        return;
    }
    U.BatchRunning = false;
    view_.InfoBox("所有设备固件 数据校验完成！");
    Log("");
    Log("> 所有设备固件 数据校验完成！");
    SetButtons(downLoadEnabled_, true);
}

// ---- batches ----

void UpgradeMain::SpdBtnDownLoadClick() {
    // The enabled check is repeated here because the handler can be called directly, even while a
    // loop runs.
    if (DownLoadEnabled()) UpgradeCommand();
}

void UpgradeMain::Upgrade1Click() {
    if (UpgradeMenuEnabled()) UpgradeCommand();
}

void UpgradeMain::UpgradeCommand() {
    // The stand-in firmware set is made for the simulated units: a real unit
    // would be left with filler in place of its firmware.
    if (U.Firmware->StandIn && !ftd2xx::DevicesAreSimulated()) {
        Log(NoFirmwareLine);
        return;
    }
    U.BatchRunning = true;
    U.OpMode = ModeUpgrade;
    // The Upgrade button is off while the batch runs; Verify keeps its state.
    SetButtons(false, verifyEnabled_);
    U.DeviceTotal = list_.Count();
    U.DeviceIndex = 0;
    Log(text::Format("> Total %d Device will be Upgraded!", U.DeviceTotal));
    StartUpgradeDevice();
}

void UpgradeMain::SpdBtnVerifyClick() {
    if (!VerifyEnabled()) return;
    U.BatchRunning = true;
    U.OpMode = ModeVerify;
    SetButtons(downLoadEnabled_, false);
    U.DeviceTotal = list_.Count();
    U.DeviceIndex = 0;
    Log(text::Format("> Total %d Device will be Verifyied!", U.DeviceTotal));
    StartVerifyDevice();
}

void UpgradeMain::StartUpgradeDevice() {
    list_.Select(U.DeviceIndex);
    Log(text::Format("> Start to Upgrade Device %d ......", U.DeviceIndex + 1));
    RetryCount = 0;
    Gauge.SetColour(GaugeBlue);
    BlockAddr = U.UpdateStart;
    unsigned span = U.UpdateEnd - U.UpdateStart;
    // The span is rounded up to whole 1024-byte blocks: 0x37FF - 0x2000 = 6143 gives 5 full blocks
    // plus 1023 bytes, so six blocks.
    BlockCount = static_cast<uint16_t>(span / 1024 + (span % 1024 ? 1 : 0));
    Gauge.SetProgress(2);
    Gauge.SetMaxValue(BlockCount);
    view_.GaugeChanged(Gauge);
    U.PortName = list_.SelectedIndex() >= 0 ? list_.Item(list_.SelectedIndex()) : std::string();
    // Whether the unit is already identified is read before the port is opened.
    bool identified = OpenUnitIdentified(U.PortName);
    if (OpenUsbPort(U, U.PortName) != UpgOk) {
        view_.ErrorBox("初始化通讯设备错误!");
        return;
    }
    U.OpMode = ModeUpgrade;
    if (identified) {
        BeginTransfer(ModeUpgrade);
    } else {
        // No block goes to a unit before it has answered the identify.
        awaitingTransfer_ = true;
        StartIdentify();
    }
}

// Unlike the upgrade start, a unit that is already identified is not reopened; its transfer begins
// at once.
void UpgradeMain::StartVerifyDevice() {
    list_.Select(U.DeviceIndex);
    Log(text::Format("> Start to Verify Device %d ......", U.DeviceIndex + 1));
    Gauge.SetColour(GaugeBlue);
    Gauge.SetProgress(20);
    Gauge.SetMaxValue(100);
    view_.GaugeChanged(Gauge);
    RetryCount = 0;
    U.OpMode = ModeVerify;
    U.PortName = list_.Item(U.DeviceIndex);
    if (OpenUnitIdentified(U.PortName)) {
        BeginTransfer(ModeVerify);
        return;
    }
    if (OpenUsbPort(U, U.PortName) != UpgOk) {
        view_.ErrorBox("初始化通讯设备错误!");
        return;
    }
    awaitingTransfer_ = true;
    StartIdentify();
}

void UpgradeMain::OpenNextDevice() {
    Log("");
    view_.DevLabelText(text::Format("查找设备 %d............", U.DeviceIndex + 1));
    // Clearing this sends a match to IdentifyMatched's restart path, which then finds the unit
    // identified and begins its transfer. A failed open only logs, and the batch stays at this
    // unit.
    awaitingTransfer_ = false;
    U.PortName = list_.Item(U.DeviceIndex);
    if (OpenUsbPort(U, U.PortName) == UpgOk)
        StartIdentify();
    else
        Log("未找到USB设备或未连接!");
}

// ---- device list commands ----

void UpgradeMain::BitBtnFindClick() {
    if (!FindEnabled()) return;
    int selected = list_.SelectedIndex();
    // With nothing selected, the list's typed text is used as the serial.
    U.PortName = selected >= 0 ? list_.Item(selected) : list_.Text();
    awaitingTransfer_ = false;
    if (OpenUsbPort(U, U.PortName) != UpgOk)
        Log("串口错误!");
    else
        StartIdentify();
}

void UpgradeMain::ComboBoxCOMChange() {
    int selected = list_.SelectedIndex();
    // This only records the chosen serial; no port is opened until Find or a batch.
    U.PortName = selected >= 0 ? list_.Item(selected) : std::string();
}

void UpgradeMain::BitBtnFreshClick() {
    if (!FindEnabled()) return;
    // Both commands stay off until a later identify matches, and the refresh itself starts no
    // identify.
    SetButtons(false, false);
    U.DeviceFound = false;
    U.FoundPortName.clear();
    awaitingTransfer_ = false;
    list_.Clear();
    RefreshDeviceList(U, list_);
    Log(text::Format("> Find %d Devices!", list_.Count()));
}
