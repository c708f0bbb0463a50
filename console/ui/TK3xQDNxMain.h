// The console's main window: top bar, menus, settings pages, the information
// log, the channel gauges and indicators, the port list, the 10 ms timer, and
// the handlers of the operator's commands. Every named control carries its
// name as objectName.
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "QtCommEventSink.h"
#include "link/SPCOMMA.h"
#include "target/ConsoleState.h"
#include "target/PartSelection.h"
#include "target/SettingsCollector.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QGroupBox;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;
class TGauge;
class TAboutForm;
class THC32xChipSelFm;
class THC32xOptSetFrm;

// A group of radio buttons with an item index, like a radio group.
class TRadioGroup;

class TTorvekQDNxFRM : public QMainWindow, public ConsoleView {
    Q_OBJECT
  public:
    explicit TTorvekQDNxFRM(ConsoleState& state, QWidget* parent = nullptr);
    ~TTorvekQDNxFRM() override;

    ConsoleState& State() { return S; }
    // The long-lived dialogs that the program creates after the window (the
    // window creates any of them it was not given when first needed).
    void SetAboutForm(TAboutForm* about) { aboutForm_ = about; }
    void SetChipSelForm(THC32xChipSelFm* form) { chipSelForm_ = form; }
    void SetOptSetForm(THC32xOptSetFrm* form) { optSetForm_ = form; }

    // The part-name box: sets its text; a real change (or any, with always)
    // runs MCUNameEditChange.
    void SetPartNameText(const std::string& text, bool always = false);
    const McuNameModel& PartName() const { return mcuName_; }

    // The channel's serial-port object (channel 1..4).
    TComm& Comm(int channel) { return *SPComm[static_cast<size_t>(channel - 1)]; }

    // ConsoleView
    void LogAppended(const std::string& line) override;
    void LogCleared() override;
    void GaugeChanged(int channel) override;
    void StatusPanelText(int panel, const std::string& text) override;
    void Beep() override;
    bool AskMismatch(const std::string& text) override;
    void RefreshImageViews() override;
    void ChannelCaption(int channel, const std::string& text) override;
    void InfoPanelCaption(const std::string& text) override;
    void DeviceEnabled(int channel, bool enabled) override;
    void AdvanceSerialNumbers(int channel) override;
    void ShowFileError(const std::string& text) override;
    void FlashRowsChanged(uint32_t offset) override;
    void FillFlashView(uint32_t from, uint32_t to) override;
    void ReportImageSums(uint32_t from, uint32_t to) override;
    void SerialNumberGiven(int channel, uint32_t given, uint32_t next) override;
    void OtpDataRead() override;

    // The settings controls as plain values.
    SettingsSnapshot ReadSettings() const;

  public slots:
    // Start-up and shut-down.
    void FormShow();
    void InitDefaults();
    void SpdBtnExitClick();
    void FormClose();
    void LogLine(const QString& text);
    void ClearInformation1Click();
    void CopytoCli1Click();
    void About1Click();

    // Device search, port events and the watchdog.
    void ListFtdiComPorts();
    void FreshBtnClick();
    void BitBtnFindDevClick();
    void QueryDevice(int index);
    void Timer1Timer();
    // The handlers of the serial-port objects' events (channel 1..4).
    void SPCommReceiveData(int channel, const uint8_t* buffer, uint16_t length);
    void SPCommReceiveError(int channel, uint32_t eventMask);
    void SPCommRequestHangup(int channel);

    // Operation commands.
    void SpdBtnDownLoadClick();
    void AutoSpdBtnClick();
    void SpdBtnBlankChkClick();
    void SpdBtnEraseClick();
    void SpdBtnProgClick();
    void SpdBtnVerifyClick();
    void ReadOptionByte1Click();
    void SpdBtnWrtOPBClick();
    void WriteOTPDataMemory1Click();
    void ReadMG32xxChipID1Click();
    void ReadChipMemory1Click();
    void ReadOTPMemory1Click();
    void ReadAddress1Click();

    // Settings and serial numbers.
    void CheckBoxSNClick();
    void ChkBoxSNDPClick();
    void CheckBoxCtrlClick();
    void ChkBoxAutoClick();

    // Files, views, chip selection, protection and projects.
    void FileOpenBtnClick();
    void SpdBtnLoadMoreClick();
    void FileSaveBtnClick();
    void LoadOptionByteFile1Click();
    void SaveOptionByte1Click();
    void ShowOptionByte1Click();
    void LoadOTPDataFile1Click();
    void SaveOTPDatatoFile1Click();
    void SavetoProjectFile1Click();
    void SpdBtnLdPrjClick();
    void DevButtonClick();
    void MCUNameEditChange();
    void ButtonOptClick();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

  private:
    void BuildMenus();
    void BuildTopBar(QWidget* parent);
    QWidget* BuildChipPage();
    QWidget* BuildSerialPage();
    QWidget* BuildCountPage();
    QWidget* BuildOutputPage();
    void SetupHexGrid(QTableView* grid, int firstColumnWidth);

    // Common course of the commands.
    void OpeningSteps(bool separator, bool page, bool focus);
    bool NeedPart();
    bool NeedImage();
    // The settings collector; with apply false (a command that will start no
    // channel) it collects into a copy, so that only a field that holds no
    // number is reported and nothing changes.
    bool RunCollectSettings(bool apply = true);
    // The channels a command on every connected idle channel starts (bit n-1
    // for channel n); a command that starts none is refused and changes nothing.
    unsigned StartingChannels() const;
    // The collection of a command on every connected idle channel.
    bool CollectForCommand();
    // Starts the operation on every connected idle channel (the automatic
    // chain with chain set); "请连接好设备！" when none started.
    bool StartOnIdle(ChannelOpCode op, bool chain = false);
    // Serial numbering by the PC before programming: refuses a number outside
    // the programmed flash and a start that would give a number twice (the
    // box names the channels and the number), stamps the numbers, or ends the
    // stamps when off; nothing when the command starts no channel.
    bool PrepareSerialNumbers();
    std::string SerialNumberClashText(const SerialNumberClash& clash) const;
    // Channel 1 connected (busy or not), else "请连接好设备！".
    bool Channel1Connected();
    void ShowSerialNumbers(const std::array<uint32_t, 4>& values);
    void ResetChannels(bool clearConnected);
    void ClosePorts();
    void ApplyPartControls(const PartControls& c);
    // Opens an object file (fresh: a new image) after the file dialog.
    void LoadObjectFileCommand(const std::string& fileName, bool fresh);

    ConsoleState& S;
    bool shown_ = false;
    bool closed_ = false;
    TAboutForm* aboutForm_ = nullptr;
    THC32xChipSelFm* chipSelForm_ = nullptr;
    THC32xOptSetFrm* optSetForm_ = nullptr;
    McuNameModel mcuName_;
    QtCommEventSink sink_;
    std::array<std::unique_ptr<TComm>, 4> SPComm;

  public:
    // Controls (named as in the design).
    QWidget* PanelBtns = nullptr;
    QToolButton* SpdBtnExit = nullptr;
    QToolButton* SpdBtnOpen = nullptr;
    QToolButton* SpdBtnLoadMore = nullptr;
    QToolButton* SpdBtnLdPrj = nullptr;
    QToolButton* SpdBtnDownLoad = nullptr;
    QToolButton* AutoSpdBtn = nullptr;
    QToolButton* SpdBtnBlankChk = nullptr;
    QToolButton* SpdBtnErase = nullptr;
    QToolButton* SpdBtnProg = nullptr;
    QToolButton* SpdBtnVerify = nullptr;
    QToolButton* SpdBtnWrtOPB = nullptr;

    QTabWidget* ViewPageCtrl = nullptr;
    QWidget* ChipSett = nullptr;
    QWidget* TabSheetFlash = nullptr;
    QWidget* TabSheetEEP = nullptr;
    QTableView* HexViewer = nullptr;
    QTableView* EEPDataView = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenuOTP = nullptr;
    QLabel* InfoPanel = nullptr;

    QLineEdit* MCUNameEdit = nullptr;
    QToolButton* DevButton = nullptr;
    QLabel* lbFlashSize = nullptr;
    QLabel* lbEEPSize = nullptr;
    QPushButton* ButtonOpt = nullptr;
    QLineEdit* ProductEdit = nullptr;
    TRadioGroup* RadioGpVolt = nullptr;
    QCheckBox* CheckBoxOpt = nullptr;
    QCheckBox* CheckBoxOTP = nullptr;
    QCheckBox* ChkBoxEnROP = nullptr;
    QCheckBox* ChkBoxBSL = nullptr;
    QCheckBox* ChkBoxTrimQDN = nullptr;

    QComboBox* ComboBoxCOM = nullptr;
    QPushButton* BitBtnFindDev = nullptr;
    QPushButton* FreshBtn = nullptr;
    std::array<QToolButton*, 4> SpdBtnDev{};
    std::array<TGauge*, 4> Gauge{};

    QTabWidget* PageControlSet = nullptr;
    QCheckBox* CheckBoxSN = nullptr;
    QLineEdit* GainEdit = nullptr;
    std::array<QLineEdit*, 4> SNEdit{};
    QLineEdit* AddrEdit = nullptr;
    QCheckBox* SNOrderChk = nullptr;
    QCheckBox* ChkBoxSNDP = nullptr;
    QCheckBox* ChkBoxPCSN = nullptr;
    QCheckBox* ChkBoxAuto = nullptr;
    QSpinBox* SpinEditIn = nullptr;
    QSpinBox* SpinEditOut = nullptr;
    QCheckBox* CheckBoxCtrl = nullptr;
    QSpinBox* SpinEditNum = nullptr;
    QCheckBox* ChkBoxBlkEr = nullptr;
    QSpinBox* SpinEditVddTim = nullptr;
    QSpinBox* SpinEditRstTim = nullptr;
    QCheckBox* ChkBoxVDD = nullptr;
    TRadioGroup* RadioGrpRST = nullptr;
    QCheckBox* CheckBoxRun = nullptr;
    QCheckBox* ChkBoxRunSHT = nullptr;
    QSpinBox* SpinEditRTM = nullptr;

    std::array<QLabel*, 4> StatusPanel{};
    QTimer* Timer1 = nullptr;

    // Menu items.
    QAction* Execute1 = nullptr;
    QAction* LoadOptionByteFile1 = nullptr;
    QAction* LoadOTPDataFile1 = nullptr;
    QAction* SaveFile1 = nullptr;
    QAction* SaveOptionByte1 = nullptr;
    QAction* SaveOTPDatatoFile1 = nullptr;
    QAction* ShowOptionByte1 = nullptr;
    QAction* SavetoProjectFile1 = nullptr;
    QAction* LoadFromProjectFile1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Download1 = nullptr;
    QAction* AutoProgram1 = nullptr;
    QAction* BlankCheck1 = nullptr;
    QAction* EraseChip1 = nullptr;
    QAction* Programming1 = nullptr;
    QAction* VeriufyDownload1 = nullptr;
    QAction* ReadOptionByte1 = nullptr;
    QAction* WriteOptionByte1 = nullptr;
    QAction* WriteOTPDataMemory1 = nullptr;
    QAction* ReadMG32xxChipID1 = nullptr;
    QAction* ReadChipMemory1 = nullptr;
    QAction* ReadOTPMemory1 = nullptr;
    QAction* ReadAddress1 = nullptr;
    QAction* About1 = nullptr;
    QAction* ClearInformation1 = nullptr;
    QAction* CopytoCli1 = nullptr;
    QAction* LoadFileOTP = nullptr;
};

// Radio buttons in a titled group box, with the item index of the checked one.
class TRadioGroup : public QWidget {
    Q_OBJECT
  public:
    TRadioGroup(const char* name, const QString& caption, const QStringList& items,
                Qt::Orientation orientation, QWidget* parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
  signals:
    void Clicked();

  private:
    QButtonGroup* group_;
};
