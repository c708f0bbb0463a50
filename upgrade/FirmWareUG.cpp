/*
 * Builds the upgrade tool's main window and passes its events on to UpgradeMain. The window serves
 * as UpgradeMain's UpgradeView: UpgradeMain reaches the log, the device label, the gauge and the
 * message boxes through it. It also calls ControlsChanged, which reads back from UpgradeMain which
 * controls are enabled and which timers should run. ComboDeviceList presents the device combo box
 * to UpgradeMain, and its selected index follows both the operator's picks and selections made in
 * code. UpgradeMain is created after every control and menu exists and before any signal is
 * connected, and ControlsChanged runs once at the end of construction.
 */
#include "FirmWareUG.h"

#include "AboutFwUpX.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "common/Gauge.h"
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The device list over the editable combo box: items in string order; the
// selection is what the operator picked or the code selected, and typing a
// text that is not an item leaves no entry selected.
class ComboDeviceList : public DeviceListView {
  public:
    // box_ is the window's combo box; Qt's parent chain owns it, not this adapter.
    explicit ComboDeviceList(QComboBox* box) : box_(box) {}
    void Clear() override {
        box_->clear();
        selected_ = -1;
    }
    void AddSorted(const std::string& item) override {
        // Inserting into an editable combo box can change its current item and edit text, so the
        // text is saved and restored. The stored selection shifts the same way as in
        // DeviceListModel.
        QString text = box_->currentText();
        int at = 0;
        // The linear scan stops at the first item greater than the new one, so equal items stay in
        // insertion order, as with upper_bound.
        while (at < box_->count() && box_->itemText(at).toStdString() <= item)
            ++at;
        box_->insertItem(at, QString::fromStdString(item));
        if (selected_ >= at) ++selected_;
        box_->setEditText(text);
    }
    int Count() const override { return box_->count(); }
    std::string Item(int index) const override {
        if (index < 0 || index >= box_->count()) return {};
        return box_->itemText(index).toStdString();
    }
    int SelectedIndex() const override { return selected_; }
    void Select(int index) override {
        if (index < 0 || index >= box_->count()) {
            selected_ = -1;
            return;
        }
        selected_ = index;
        // The edit text is set after the index, so the box shows the item even if the operator had
        // typed over it.
        box_->setCurrentIndex(index);
        box_->setEditText(box_->itemText(index));
    }
    std::string Text() const override { return box_->currentText().toStdString(); }
    void SetText(const std::string& text) override {
        // The text is not matched against the items, so no entry becomes selected even when the
        // text equals one.
        selected_ = -1;
        box_->setEditText(QString::fromStdString(text));
    }
    // The operator's own choices.
    void Picked(int index) { selected_ = index; }
    // Typing a text equal to an item selects that item; any other text gives -1 from findText.
    void Typed(const QString& text) { selected_ = box_->findText(text, Qt::MatchExactly); }

  private:
    QComboBox* box_;
    int selected_ = -1;
};

} // namespace

// about_ may be null, in which case ShowAbout shows nothing.
TFirmWareUG::TFirmWareUG(TAboutForm* about, QWidget* parent) : QMainWindow(parent), about_(about) {
    setObjectName("FirmWareUG");
    setWindowTitle("Torvek310XX Firmware Upgrade Wizard");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Controls and menus come first because UpgradeMain is handed the device list and this view,
    // and the handlers below reach controls such as Upgrade1.
    BuildControls();
    BuildMenus();
    // list_ owns the adapter. combo keeps a typed pointer for the two handlers that report the
    // operator's own choices, which DeviceListView does not offer.
    auto* combo = new ComboDeviceList(ComboBoxCOM);
    list_.reset(combo);
    core_ = std::make_unique<UpgradeMain>(*list_, static_cast<UpgradeView&>(*this));

    // activated fires only when the operator picks an item, not on setCurrentIndex from code, so
    // the pick is recorded before UpgradeMain hears of the change.
    connect(ComboBoxCOM, qOverload<int>(&QComboBox::activated), this, [this, combo](int i) {
        combo->Picked(i);
        core_->ComboBoxCOMChange();
    });
    // textEdited fires only when the operator types, not on setEditText, so text set by code never
    // calls ComboBoxCOMChange.
    connect(ComboBoxCOM->lineEdit(), &QLineEdit::textEdited, this, [this, combo](const QString& t) {
        combo->Typed(t);
        core_->ComboBoxCOMChange();
    });
    connect(SpdBtnExit, &QToolButton::clicked, this, [this] { core_->SpdBtnExitClick(); });
    connect(SpdBtnDownLoad, &QToolButton::clicked, this, [this] { core_->SpdBtnDownLoadClick(); });
    connect(SpdBtnVerify, &QToolButton::clicked, this, [this] { core_->SpdBtnVerifyClick(); });
    connect(BitBtnFind, &QPushButton::clicked, this, [this] { core_->BitBtnFindClick(); });
    connect(BitBtnFresh, &QPushButton::clicked, this, [this] { core_->BitBtnFreshClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] { core_->Timer1Timer(); });
    connect(TimerTxRx, &QTimer::timeout, this, [this] { core_->TimerTxRxTimer(); });
    // Brings buttons and timers in line with UpgradeMain's initial state.
    ControlsChanged();
}

TFirmWareUG::~TFirmWareUG() {
    Timer1->stop();
    TimerTxRx->stop();
    // CloseUsbPort returns at once when no device is open, so this step also holds after an
    // earlier close.
    CloseUsbPort(core_->U);
}

void TFirmWareUG::BuildControls() {
    setFont(WindowFont());
    UseWindowFontInMenus(this);
    UseWindowFontInTips();
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    setCentralWidget(client);
    auto* outer = new QVBoxLayout(client);
    outer->setContentsMargins(0, 4, 0, 0);
    outer->setSpacing(6);

    // Top row: the flat buttons and the device panel.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 0, 8, 0);
    top->setSpacing(4);
    // Each speed button is a flat tool button at least 80 by 36, added to the top row in the order
    // the buttons are made.
    auto speed = [client, top](const char* name, const char* caption, const char* hint) {
        auto* b = new QToolButton(client);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(caption));
        b->setToolTip(QString::fromUtf8(hint));
        b->setAutoRaise(true); // flat
        // A speed button never takes the focus, so that a key meant for a
        // box just closed cannot press it (some desktops press a focused
        // button with Enter).
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumSize(80, 36);
        top->addWidget(b);
        return b;
    };
    SpdBtnExit = speed("SpdBtnExit", "退出", "Exit Application");
    SpdBtnDownLoad = speed("SpdBtnDownLoad", "下载更新", "下载目标程序到编程器的FLASH中");
    SpdBtnVerify = speed("SpdBtnVerify", "校验", "目标MCU编程结果校验");
    // Download and verify start disabled, and ControlsChanged enables them when UpgradeMain
    // allows.
    SpdBtnDownLoad->setEnabled(false);
    SpdBtnVerify->setEnabled(false);
    DevLabel = new QLabel(QString::fromUtf8("设备......"), client);
    DevLabel->setObjectName("DevLabel");
    DevLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
    DevLabel->setAlignment(Qt::AlignCenter);
    // The label shows, in bold red, whatever UpgradeMain passes to DevLabelText.
    DevLabel->setStyleSheet("color: rgb(255, 0, 0); font-weight: bold;");
    // A model text of up to 51 characters is cut rather than widening the window.
    DevLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    DevLabel->setMinimumHeight(36);
    top->addSpacing(4);
    top->addWidget(DevLabel, 1);
    outer->addLayout(top);

    // Middle: the device group and the log.
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(8, 0, 8, 0);
    middle->setSpacing(8);
    GroupBox1 = new QGroupBox(QString::fromUtf8("选择通讯设备"), client);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setMinimumWidth(256);
    auto* group = new QGridLayout(GroupBox1);
    group->setContentsMargins(10, 6, 10, 8);
    group->setVerticalSpacing(6);
    group->setHorizontalSpacing(12);
    auto* label = new QLabel(QString::fromUtf8("选择通讯设备："), GroupBox1);
    label->setObjectName("Label1");
    group->addWidget(label, 0, 0, 1, 2);
    ComboBoxCOM = new QComboBox(GroupBox1);
    ComboBoxCOM->setObjectName("ComboBoxCOM");
    // The box is editable so that a serial number can be typed. NoInsert keeps typed text out of
    // the item list, which only enumeration fills.
    ComboBoxCOM->setEditable(true);
    ComboBoxCOM->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxCOM->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBoxCOM->setMinimumContentsLength(16);
    // This prompt shows until a device list replaces the text.
    ComboBoxCOM->setEditText(QString::fromUtf8("请选择通讯口......"));
    group->addWidget(ComboBoxCOM, 1, 0, 1, 2);
    BitBtnFind = new QPushButton(QString::fromUtf8("查找设备"), GroupBox1);
    BitBtnFind->setObjectName("BitBtnFind");
    BitBtnFind->setMinimumHeight(28);
    group->addWidget(BitBtnFind, 3, 0);
    BitBtnFresh = new QPushButton(QString::fromUtf8("刷新列表"), GroupBox1);
    BitBtnFresh->setObjectName("BitBtnFresh");
    BitBtnFresh->setMinimumHeight(28);
    group->addWidget(BitBtnFresh, 3, 1);
    group->setRowMinimumHeight(2, 4);
    // Row 2, between the combo box and the buttons, and row 4, below them, share the spare height.
    group->setRowStretch(2, 1);
    group->setRowStretch(4, 1);
    middle->addWidget(GroupBox1);

    InfoMemo = new QPlainTextEdit(client);
    InfoMemo->setObjectName("InfoMemo");
    InfoMemo->setReadOnly(true);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    InfoMemo->setStyleSheet("color: rgb(0, 0, 255);");
    // The log's own context menu is replaced by PopupMenu1, whose one action clears the log
    // through UpgradeMain.
    InfoMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    middle->addWidget(InfoMemo, 1);
    outer->addLayout(middle, 1);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    QAction* clear = PopupMenu1->addAction("Clear Info");
    clear->setObjectName("ClearInfo1");
    connect(clear, &QAction::triggered, this, [this] { core_->ClearInfo1Click(); });
    connect(InfoMemo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(InfoMemo->mapToGlobal(at)); });

    // The gauge along the bottom, edge to edge.
    Gauge1 = new TGauge(client);
    Gauge1->setObjectName("Gauge1");
    Gauge1->setFixedHeight(22);
    outer->addWidget(Gauge1);

    // 719 by 231, or the least size that shows every control; the window
    // takes the size of its menu bar and client area and keeps it.
    client->setFixedSize(QSize(719, 231).expandedTo(outer->minimumSize()));
    // SetFixedSize on the main window's layout fixes the window to its size hint, so the operator
    // cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Timer1 ticks every 20 ms and TimerTxRx every 50 ms. Neither starts here: ControlsChanged
    // starts and stops them as UpgradeMain reports.
    Timer1->setInterval(20);
    TimerTxRx = new QTimer(this);
    TimerTxRx->setObjectName("TimerTxRx");
    TimerTxRx->setInterval(50);
}

void TFirmWareUG::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("File1");
    QAction* exit = file->addAction("E&xit");
    exit->setObjectName("Exit1");
    connect(exit, &QAction::triggered, this, [this] { core_->SpdBtnExitClick(); });
    QMenu* execute = bar->addMenu("&Execute");
    execute->setObjectName("Execute1");
    // Upgrade1 is kept as a member so that ControlsChanged can enable or disable it.
    Upgrade1 = execute->addAction("&Upgrade");
    Upgrade1->setObjectName("Upgrade1");
    connect(Upgrade1, &QAction::triggered, this, [this] { core_->Upgrade1Click(); });
    QAction* verification = execute->addAction("&Verification");
    verification->setObjectName("Verification1");
    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("Help1");
    QAction* about = help->addAction("About");
    about->setObjectName("About1");
    connect(about, &QAction::triggered, this, [this] { core_->About1Click(); });
}

void TFirmWareUG::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Centring and FormShow run on the first show only; later show events only go to the base
    // class.
    if (shown_) return;
    shown_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect s = screen->availableGeometry();
        // Centres the window on the primary screen's available area. With no primary screen the
        // window stays where it is.
        move(s.center() - rect().center());
    }
    core_->FormShow();
}

void TFirmWareUG::closeEvent(QCloseEvent* event) {
    // UpgradeMain never sees the event, so it cannot keep the window open.
    core_->FormClose();
    QMainWindow::closeEvent(event);
}

void TFirmWareUG::LogAppend(const std::string& line) {
    InfoMemo->appendPlainText(QString::fromStdString(line));
}

void TFirmWareUG::LogClear() {
    InfoMemo->clear();
}

void TFirmWareUG::DevLabelText(const std::string& text) {
    DevLabel->setText(QString::fromStdString(text));
}

void TFirmWareUG::GaugeChanged(const GaugeModel& gauge) {
    Gauge1->Bind(&gauge);
}

void TFirmWareUG::ControlsChanged() {
    // The queries are guarded for the case where core_ is null. Then download, upgrade and verify
    // are disabled, the device controls are enabled, and the timers are left alone.
    SpdBtnDownLoad->setEnabled(core_ && core_->DownLoadEnabled());
    Upgrade1->setEnabled(core_ && core_->UpgradeMenuEnabled());
    SpdBtnVerify->setEnabled(core_ && core_->VerifyEnabled());
    // The Find and Refresh buttons and the combo box are always enabled or disabled together.
    bool free = !core_ || core_->FindEnabled();
    BitBtnFind->setEnabled(free);
    BitBtnFresh->setEnabled(free);
    ComboBoxCOM->setEnabled(free);
    if (!core_) return;
    // A timer is touched only when its state differs. Calling start on a running QTimer would
    // restart its interval.
    if (core_->Timer1Running() != Timer1->isActive()) {
        if (core_->Timer1Running())
            Timer1->start();
        else
            Timer1->stop();
    }
    if (core_->TimerTxRxRunning() != TimerTxRx->isActive()) {
        if (core_->TimerTxRxRunning())
            TimerTxRx->start();
        else
            TimerTxRx->stop();
    }
}

// A box with an OK button in the window font (Qt gives a window of its own
// the desktop's font).
void TFirmWareUG::Box(QMessageBox::Icon icon, const QString& text) {
    // exec blocks in a local event loop until the operator presses OK.
    QMessageBox box(icon, windowTitle(), text, QMessageBox::Ok, this);
    box.setFont(WindowFont());
    box.exec();
}

void TFirmWareUG::InfoBox(const std::string& text) {
    QString t = QString::fromStdString(text);
    // With ModalHook set, the text goes to the hook with a kind tag and no box is shown, so no
    // modal loop runs.
    if (ModalHook) return ModalHook("info", t);
    Box(QMessageBox::Information, t);
}

void TFirmWareUG::ErrorBox(const std::string& text) {
    QString t = QString::fromStdString(text);
    if (ModalHook) return ModalHook("error", t);
    Box(QMessageBox::Critical, t);
}

void TFirmWareUG::ShowAbout() {
    if (ModalHook) return ModalHook("about", QString());
    // The same About form is shown modally on every call.
    if (about_) about_->exec();
}

void TFirmWareUG::CloseWindow() {
    // close() sends a close event, so closeEvent and FormClose run just as when the operator
    // closes the window.
    close();
}
