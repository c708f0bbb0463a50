// The upgrade tool's main window. It holds the controls and the two timers;
// all logic is in UpgradeMain, whose handlers the controls and timers call.
#pragma once

#include "MainFwUpX.h"
#include "common/WindowFont.h"

#include <QMainWindow>
#include <QMessageBox>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TAboutForm;
class TGauge;

class TFirmWareUG : public QMainWindow, private UpgradeView {
    Q_OBJECT
  public:
    explicit TFirmWareUG(TAboutForm* about = nullptr, QWidget* parent = nullptr);
    ~TFirmWareUG() override;

    UpgradeMain& Core() { return *core_; }
    void SetAbout(TAboutForm* about) { about_ = about; }
    // Tests answer the modal boxes here ("info", "error", "about") instead of
    // a nested loop.
    std::function<void(const QString& kind, const QString& text)> ModalHook;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // UpgradeView
    void LogAppend(const std::string& line) override;
    void LogClear() override;
    void DevLabelText(const std::string& text) override;
    void GaugeChanged(const GaugeModel& gauge) override;
    void ControlsChanged() override;
    void InfoBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void ShowAbout() override;
    void CloseWindow() override;

    void BuildControls();
    void BuildMenus();
    void Box(QMessageBox::Icon icon, const QString& text);

    QToolButton* SpdBtnExit = nullptr;
    QToolButton* SpdBtnDownLoad = nullptr;
    QToolButton* SpdBtnVerify = nullptr;
    QLabel* DevLabel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QComboBox* ComboBoxCOM = nullptr;
    QPushButton* BitBtnFind = nullptr;
    QPushButton* BitBtnFresh = nullptr;
    QPlainTextEdit* InfoMemo = nullptr;
    TGauge* Gauge1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* TimerTxRx = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Upgrade1 = nullptr;

    TAboutForm* about_;
    std::unique_ptr<DeviceListView> list_;
    std::unique_ptr<UpgradeMain> core_;
    bool shown_ = false;
};
