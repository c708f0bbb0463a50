// What the upgrade tool does over time: the identify loop (Timer1, 20 ms),
// the transfer loop (TimerTxRx, 50 ms), the upgrade and verify batches over
// every listed unit, and the handlers of the main window's commands. The
// window owns one UpgradeMain, calls its handlers and its two tick functions,
// and shows what it reports through UpgradeView.
#pragma once

#include "CommFwUpX.h"
#include "DefinFwUgX.h"
#include "FTDI2xxFwUp.h"
#include "common/GaugeModel.h"

#include <string>

// What Upgrade logs, writing nothing, when the tool carries the stand-in
// firmware set and the devices are real ones.
constexpr char NoFirmwareLine[] = "> 本版本不含编程器固件，不能更新设备！";

// The identify loop sends its request on even steps and reads the reply on
// odd ones; after IdentifyLastStep (the ninth request) it gives up.
inline constexpr int IdentifyLastStep = 16;
// Reads of an image-block reply, and of the verify reply, before a unit fails.
inline constexpr uint16_t BlockReplyTries = 50;
inline constexpr uint16_t VerifyReplyTries = 3;

class UpgradeView {
  public:
    virtual ~UpgradeView() = default;
    virtual void LogAppend(const std::string& line) = 0;
    virtual void LogClear() = 0;
    virtual void DevLabelText(const std::string& text) = 0;
    virtual void GaugeChanged(const GaugeModel& gauge) = 0;
    // The enabled state of a control or a timer's state changed.
    virtual void ControlsChanged() = 0;
    // Modal boxes with an OK button.
    virtual void InfoBox(const std::string& text) = 0;
    virtual void ErrorBox(const std::string& text) = 0;
    virtual void ShowAbout() = 0;
    virtual void CloseWindow() = 0;
};

class UpgradeMain {
  public:
    UpgradeMain(DeviceListView& list, UpgradeView& view);

    // Handlers.
    void FormShow();
    void FormClose();
    void SpdBtnExitClick();
    void SpdBtnDownLoadClick(); // the Upgrade button
    void Upgrade1Click();       // the menu entry "&Upgrade": the same command
    void SpdBtnVerifyClick();
    void BitBtnFindClick();
    void ComboBoxCOMChange();
    void BitBtnFreshClick();
    void ClearInfo1Click();
    void About1Click();
    void Timer1Timer();
    void TimerTxRxTimer();

    // Timers and controls as the window shows them.
    bool Timer1Running() const { return timer1On_; }
    bool TimerTxRxRunning() const { return timerTxRxOn_; }
    bool Busy() const { return timer1On_ || timerTxRxOn_; }
    bool DownLoadEnabled() const { return downLoadEnabled_ && !Busy(); } // the button
    // The menu entry, unlike the button, whenever nothing runs: with no unit
    // identified too, since every unit is identified before its first block.
    bool UpgradeMenuEnabled() const { return !Busy(); }
    bool VerifyEnabled() const { return verifyEnabled_ && !Busy(); }
    bool FindEnabled() const { return !Busy(); } // Find, Refresh and the device list

    UpgradeState U;
    GaugeModel Gauge;
    uint16_t BlockCount = 0;
    uint16_t BlockAddr = 0;
    uint16_t RetryCount = 0;
    bool SendPending = false;
    int IdentifyStep = 0;
    int IdentifyWaitMs = 20;

  private:
    void UpgradeCommand();
    void StartUpgradeDevice();
    void StartVerifyDevice();
    void HandleBlockReply();
    void HandleVerifyReply();
    void OpenNextDevice();
    void BeginTransfer(UpgradeMode mode);
    void StartIdentify();
    void IdentifyMatched();
    void SetTimer1(bool on);
    void SetTimerTxRx(bool on);
    void SetButtons(bool downLoad, bool verify);
    void Log(const std::string& line) { view_.LogAppend(line); }
    void GaugeRedFull();
    bool OpenUnitIdentified(const std::string& serial) const;

    DeviceListView& list_;
    UpgradeView& view_;
    bool timer1On_ = false;
    bool timerTxRxOn_ = false;
    bool downLoadEnabled_ = false;
    bool verifyEnabled_ = false;
    // The batch unit at DeviceIndex is open and its transfer waits only for
    // its identify.
    bool awaitingTransfer_ = false;
};
