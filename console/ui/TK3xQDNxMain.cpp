/*
 * Builds the programmer's main window in Qt and turns its buttons, menus and keys into work on the
 * shared ConsoleState S. The constructor lays out the menus, the tool bar, the chip page with its
 * settings tabs and two hex views, the status bar, one serial-port object per channel and a 10 ms
 * timer. Each command goes through OpeningSteps, then guards such as NeedPart, NeedImage,
 * CollectForCommand and PrepareSerialNumbers, any of which reports and stops it, and then
 * StartOnIdle hands the operation to the channel code. That code calls back through S.View into
 * the view methods here to log, redraw gauges and update serial-number boxes. Port events are
 * routed by channel number, the timer drives WatchdogTick, and the first show binds channels to
 * ports and searches for devices.
 */
#include "TK3xQDNxMain.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "About.h"
#include "ChipSelectHCx.h"
#include "ConsoleLook.h"
#include "HCxCfgSet.h"
#include "HexViewModel.h"
#include "MessageHook.h"
#include "SetRdAddr.h"
#include "TK3xQDNxFiles.h"
#include "common/Gauge.h"
#include "link/ChannelOps.h"
#include "link/Comm2GDx.h"
#include "link/HdlZAxComRT.h"
#include "link/TorvekCmdChkZA.h"
#include "link/TorvekComS.h"
#include "link/Watchdog.h"
#include "project/HdlPrjRdWtRT.h"
#include "project/ImageFiles.h"
#include "serial/serial_port.h"
#include "target/ChipCatalogue.h"
#include "target/ProtectionSet.h"
#include "target/RunLog.h"
#include "text/text.h"

namespace {

// The character that Space or Enter types, 0 for none: Shift changes neither,
// Ctrl turns Enter into a line feed (10), and a combination with Alt or the
// system key types no character at all.
int TypedCharacter(int key, Qt::KeyboardModifiers modifiers) {
    // Alt and Meta are tested before the key, so Alt+Space and Alt+Enter both give 0 rather than
    // 32 or 13.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) return 0;
    if (key == Qt::Key_Space) return 32;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return (modifiers & Qt::ControlModifier) ? 10 : 13;
    return 0;
}

// Converts a std::string to a QString, reading its bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Written to the log by OpeningSteps when its separator flag is set, which only the automatic and
// download commands ask for.
const char* const SeparatorLine = "...........................................";

// The information memo shows at most this many lines, the newest; the
// information log itself keeps every line for the run log.
constexpr int InfoMemoLines = 10000;

// A spin edit's value: its text as a number, or its minimum when the text is
// no number, brought into its range.
int SpinValue(const QSpinBox* spin) {
    // cleanText leaves out any prefix or suffix. With a range of 300..1500, a text of "abc" gives
    // 300 (the minimum), and a text of "2500" is clamped to 1500.
    const int v = text::StrToIntDef(spin->cleanText().toStdString(), spin->minimum());
    return std::clamp(v, spin->minimum(), spin->maximum());
}

// Builds a spin box with its object name, range, step and starting value.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int value, int min, int max, int step) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    // The range is set before the value, because the default range of 0..99 would otherwise clip a
    // starting value such as 500 down to 99.
    spin->setRange(min, max);
    spin->setSingleStep(step);
    spin->setValue(value);
    return spin;
}

// Builds a check box, reading its caption as UTF-8 and setting its starting state.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, bool checked) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

// Builds a line edit with a UTF-8 starting text. Setting the maximum length afterwards cuts any
// longer starting text down to that length.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* textValue, int maxLength) {
    auto* edit = new QLineEdit(QString::fromUtf8(textValue), parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    return edit;
}

// Keeps a control's place in the layout while it is hidden, so that showing it
// later moves nothing and needs no more room.
void KeepPlace(QWidget* w) {
    // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
}

// The texts of a serial number, its step or its address, hexadecimal or decimal.
const QStringList SerialNumberSamples{"0xDDDDDDDD", "4294967295"};

} // namespace

// Each radio button gets its index as its group id, so ItemIndex and SetItemIndex work in plain
// item positions. The buttons are named after the group plus that index, as RadioGpVolt0 and
// RadioGpVolt1.
TRadioGroup::TRadioGroup(const char* name, const QString& caption, const QStringList& items,
                         Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setObjectName(name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new QGroupBox(caption, this);
    // The orientation picks the box layout. Horizontal groups get wider spacing and a trailing
    // stretch that keeps the buttons to the left.
    QBoxLayout* layout = orientation == Qt::Horizontal
                             ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(box));
    layout->setContentsMargins(6, 2, 6, 4);
    layout->setSpacing(orientation == Qt::Horizontal ? 12 : 2);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], box);
        b->setObjectName(objectName() + QString::number(i));
        group_->addButton(b, i);
        layout->addWidget(b);
    }
    if (orientation == Qt::Horizontal) layout->addStretch(1);
    outer->addWidget(box);
    // idToggled fires once for the button turning off and once for the button turning on. Passing
    // on only the "on" signal gives one Clicked per change, and a SetItemIndex that changes the
    // choice emits it too.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) emit Clicked();
    });
}

// Gives -1 while no button is checked, as QButtonGroup::checkedId does.
int TRadioGroup::ItemIndex() const {
    return group_->checkedId();
}

// An index with no button leaves the choice as it is. Choosing the button already checked toggles
// nothing, so Clicked is not emitted.
void TRadioGroup::SetItemIndex(int index) {
    if (auto* b = group_->button(index)) b->setChecked(true);
}

TTorvekQDNxFRM::TTorvekQDNxFRM(ConsoleState& state, QWidget* parent)
    : QMainWindow(parent), S(state) {
    setObjectName("TorvekQDNxFRM");
    setWindowTitle("Torvek310QDN Programmer Wizard");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The state's callbacks reach this window through S.View. The destructor resets the view only
    // if it still points here.
    S.View = this;
    // The whole window in the font of the design, whatever the desktop's is,
    // and its tooltips too.
    setFont(WindowFont());
    UseWindowFontInTips();
    // The window previews every key typed in its controls, and gives its
    // popup menus the window font (the first ones are made just below).
    qApp->installEventFilter(this);

    // The menus come first, so the filter installed just above sees their Polish events and gives
    // them the window font.
    BuildMenus();

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    // BuildTopBar creates PanelBtns, so it has to run before the layout adds PanelBtns on the next
    // line.
    BuildTopBar(central);
    v->addWidget(PanelBtns);

    ViewPageCtrl = new QTabWidget(central);
    ViewPageCtrl->setObjectName("ViewPageCtrl");
    ViewPageCtrl->setUsesScrollButtons(false);
    ViewPageCtrl->setElideMode(Qt::ElideNone);
    // BuildChipPage also creates the Gauge and SpdBtnDev widgets. The gauge binding further down
    // depends on this call having run first.
    ChipSett = BuildChipPage();
    ViewPageCtrl->addTab(ChipSett, "Chip Setting");
    TabSheetFlash = new QWidget;
    TabSheetFlash->setObjectName("TabSheetFlash");
    HexViewer = new QTableView(TabSheetFlash);
    HexViewer->setObjectName("HexViewer");
    (new QVBoxLayout(TabSheetFlash))->addWidget(HexViewer);
    ViewPageCtrl->addTab(TabSheetFlash, "Main Flash");
    TabSheetEEP = new QWidget;
    TabSheetEEP->setObjectName("TabSheetEEP");
    EEPDataView = new QTableView(TabSheetEEP);
    EEPDataView->setObjectName("EEPDataView");
    (new QVBoxLayout(TabSheetEEP))->addWidget(EEPDataView);
    ViewPageCtrl->addTab(TabSheetEEP, "OTP Data");
    // The hex views: a fixed header row and a fixed address column (the rows'
    // header), byte columns of 25 pixels, rows of 20.
    for (QTableView* grid : {HexViewer, EEPDataView}) {
        // The grid is the model's parent, so the model goes when the view is destroyed.
        grid->setModel(new HexViewModel(grid));
        QHeaderView* rows = grid->verticalHeader();
        rows->setMinimumSectionSize(10);
        rows->setDefaultSectionSize(20);
        rows->setSectionResizeMode(QHeaderView::Fixed);
        rows->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QHeaderView* columns = grid->horizontalHeader();
        columns->setMinimumSectionSize(10);
        columns->setDefaultSectionSize(25);
        columns->setSectionResizeMode(QHeaderView::Fixed);
        columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The address shows in the fixed column; the model's own column 0 stays hidden.
        grid->setColumnHidden(0, true);
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    // The menu is parented to EEPDataView, whose parent chain leads to this window, so eventFilter
    // gives it the window font when it is polished.
    PopupMenuOTP = new QMenu(EEPDataView);
    PopupMenuOTP->setObjectName("PopupMenuOTP");
    LoadFileOTP = PopupMenuOTP->addAction("Load File");
    LoadFileOTP->setObjectName("LoadFileOTP");
    connect(LoadFileOTP, &QAction::triggered, this, &TTorvekQDNxFRM::LoadOTPDataFile1Click);
    EEPDataView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EEPDataView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenuOTP->popup(EEPDataView->mapToGlobal(p)); });
    // A stretch of 1 gives the tab widget all spare height below the tool bar.
    v->addWidget(ViewPageCtrl, 1);
    setCentralWidget(central);

    // Status bar: file sum, chip sum, file name, online counter.
    auto* bar = new QStatusBar(this);
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(false);
    // Widths and starting texts of the four panels. StatusPanelText later addresses them by index
    // 0..3.
    const int widths[4] = {130, 130, 300, 120};
    const char* texts[4] = {"文件校验和：", "芯片校验和：", "", "联机计数器：0"};
    for (int i = 0; i < 4; ++i) {
        StatusPanel[static_cast<size_t>(i)] = new QLabel(QString::fromUtf8(texts[i]), bar);
        StatusPanel[static_cast<size_t>(i)]->setObjectName(QString("StatusPanel%1").arg(i));
        StatusPanel[static_cast<size_t>(i)]->setFixedWidth(widths[i]);
        bar->addWidget(StatusPanel[static_cast<size_t>(i)]);
    }
    setStatusBar(bar);

    // 778 by 570 below the menu bar, or the least size that shows every control.
    const QSize design(778, 570 + menuBar()->sizeHint().height());
    setFixedSize(design.expandedTo(minimumSizeHint()));
    // Centres the window on the primary screen's free area. Without a primary screen the window
    // stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The four serial-port objects: 1,000,000 baud, 8N2, no flow control, DTR
    // and RTS off, a chunk ends after 5 ms of quiet.
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        // Each port object reports through sink_. Its handlers capture the channel number by
        // value, so data, errors and hang-ups from port 1..ChannelCount reach the slots with their
        // own channel.
        auto comm = std::make_unique<TComm>(&sink_);
        comm->SetBaudRate(1000000);
        comm->SetByteSize(TByteSize::_8);
        comm->SetParity(TParity::None);
        comm->SetStopBits(TStopBits::_2);
        comm->SetDtrControl(TDtrControl::DtrDisable);
        comm->SetRtsControl(TRtsControl::RtsDisable);
        comm->SetTxContinueOnXoff(false);
        comm->SetOutx_XonXoffFlow(false);
        comm->SetInx_XonXoffFlow(false);
        comm->SetReadIntervalTimeout(5);
        comm->OnReceiveData = [this, ch](TComm*, const uint8_t* b, uint16_t n) {
            SPCommReceiveData(ch, b, n);
        };
        comm->OnReceiveError = [this, ch](TComm*, uint32_t mask) { SPCommReceiveError(ch, mask); };
        comm->OnRequestHangup = [this, ch](TComm*) { SPCommRequestHangup(ch); };
        // SPComm owns the port objects. FormShow gives the channel states only raw pointers to
        // them, which is why the destructor clears those pointers.
        SPComm[static_cast<size_t>(ch - 1)] = std::move(comm);
    }

    // The channels' gauges show the channels' gauge models.
    for (int ch = 1; ch <= ChannelCount; ++ch)
        Gauge[static_cast<size_t>(ch - 1)]->Bind(&S.Ch(ch).ChanGauge);

    // The 10 ms timer runs from the window's creation to its end.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, &TTorvekQDNxFRM::Timer1Timer);
    Timer1->start();

    // PanelBtns takes strong focus, so a Space or Enter typed before any control is clicked
    // reaches eventFilter with PanelBtns as the focused object and starts the automatic command.
    PanelBtns->setFocus();
}

TTorvekQDNxFRM::~TTorvekQDNxFRM() {
    // The application-wide filter is removed first, so no event reaches eventFilter while the
    // window is being torn down.
    qApp->removeEventFilter(this);
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        // A channel's pointer is cleared only when it still refers to this window's port object,
        // which is freed together with SPComm.
        if (S.Ch(ch).ChanComm == SPComm[static_cast<size_t>(ch - 1)].get())
            S.Ch(ch).ChanComm = nullptr;
        SPComm[static_cast<size_t>(ch - 1)]->ClosePort();
    }
    // Detaches the state from this view only if no other view has taken its place.
    if (S.View == this) S.ResetView();
}

void TTorvekQDNxFRM::BuildMenus() {
    // Each action gets an object name and its slot. An empty key sequence, written {}, leaves it
    // with no shortcut.
    auto act = [this](QMenu* menu, const char* name, const char* caption, const QKeySequence& key,
                      void (TTorvekQDNxFRM::*slot)()) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(name);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("File1");
    Execute1 = act(file, "Execute1", "&Load Object File", QKeySequence(Qt::Key_F3),
                   &TTorvekQDNxFRM::FileOpenBtnClick);
    LoadOptionByteFile1 = act(file, "LoadOptionByteFile1", "Load Option Byte File", {},
                              &TTorvekQDNxFRM::LoadOptionByteFile1Click);
    LoadOTPDataFile1 = act(file, "LoadOTPDataFile1", "Load OTP Data File", {},
                           &TTorvekQDNxFRM::LoadOTPDataFile1Click);
    // The four OTP items start hidden. ApplyPartControls shows or hides them together through
    // OtpMenuItemsVisible.
    LoadOTPDataFile1->setVisible(false);
    file->addSeparator();
    SaveFile1 = act(file, "SaveFile1", "&Save Memory to File", QKeySequence(Qt::Key_F2),
                    &TTorvekQDNxFRM::FileSaveBtnClick);
    SaveOptionByte1 = act(file, "SaveOptionByte1", "Save Option Byte to File", {},
                          &TTorvekQDNxFRM::SaveOptionByte1Click);
    SaveOTPDatatoFile1 = act(file, "SaveOTPDatatoFile1", "Save OTP Data to File", {},
                             &TTorvekQDNxFRM::SaveOTPDatatoFile1Click);
    SaveOTPDatatoFile1->setVisible(false);
    file->addSeparator();
    ShowOptionByte1 =
        act(file, "ShowOptionByte1", "Show &Option Byte", QKeySequence(Qt::CTRL | Qt::Key_S),
            &TTorvekQDNxFRM::ShowOptionByte1Click);
    file->addSeparator();
    SavetoProjectFile1 =
        act(file, "SavetoProjectFile1", "Save to Project File", QKeySequence(Qt::CTRL | Qt::Key_F2),
            &TTorvekQDNxFRM::SavetoProjectFile1Click);
    // The project load shares its slot with SpdBtnLdPrj, so it stays reachable from the menu and
    // Ctrl+F3 while that tool button is hidden.
    LoadFromProjectFile1 =
        act(file, "LoadFromProjectFile1", "Load From Project File",
            QKeySequence(Qt::CTRL | Qt::Key_F3), &TTorvekQDNxFRM::SpdBtnLdPrjClick);
    file->addSeparator();
    // Exit1 and the tool bar's exit button share SpdBtnExitClick.
    Exit1 = act(file, "Exit1", "E&xit", QKeySequence(Qt::CTRL | Qt::Key_X),
                &TTorvekQDNxFRM::SpdBtnExitClick);

    QMenu* cmd = menuBar()->addMenu("&Command");
    cmd->setObjectName("Command1");
    Download1 = act(cmd, "Download1", "&Download", QKeySequence(Qt::Key_F4),
                    &TTorvekQDNxFRM::SpdBtnDownLoadClick);
    cmd->addSeparator();
    AutoProgram1 = act(cmd, "AutoProgram1", "&Auto Program", QKeySequence(Qt::Key_F5),
                       &TTorvekQDNxFRM::AutoSpdBtnClick);
    cmd->addSeparator();
    BlankCheck1 = act(cmd, "BlankCheck1", "&Blank Check", QKeySequence(Qt::Key_F7),
                      &TTorvekQDNxFRM::SpdBtnBlankChkClick);
    EraseChip1 = act(cmd, "EraseChip1", "&Erase Chip", QKeySequence(Qt::Key_F8),
                     &TTorvekQDNxFRM::SpdBtnEraseClick);
    Programming1 = act(cmd, "Programming1", "&Programming", QKeySequence(Qt::Key_F9),
                       &TTorvekQDNxFRM::SpdBtnProgClick);
    VeriufyDownload1 = act(cmd, "VeriufyDownload1", "&Verification", QKeySequence(Qt::Key_F10),
                           &TTorvekQDNxFRM::SpdBtnVerifyClick);
    cmd->addSeparator();
    ReadOptionByte1 =
        act(cmd, "ReadOptionByte1", "Read  Option Byte", QKeySequence(Qt::CTRL | Qt::Key_O),
            &TTorvekQDNxFRM::ReadOptionByte1Click);
    WriteOptionByte1 = act(cmd, "WriteOptionByte1", "Write &Option Byte", QKeySequence(Qt::Key_F11),
                           &TTorvekQDNxFRM::SpdBtnWrtOPBClick);
    WriteOTPDataMemory1 = act(cmd, "WriteOTPDataMemory1", "Write OTP Memory", {},
                              &TTorvekQDNxFRM::WriteOTPDataMemory1Click);
    WriteOTPDataMemory1->setVisible(false);
    cmd->addSeparator();
    ReadMG32xxChipID1 =
        act(cmd, "ReadMG32xxChipID1", "&Read Chip ID", QKeySequence(Qt::CTRL | Qt::Key_I),
            &TTorvekQDNxFRM::ReadMG32xxChipID1Click);
    ReadChipMemory1 = act(cmd, "ReadChipMemory1", "Read Chip Memory", QKeySequence(Qt::Key_F12),
                          &TTorvekQDNxFRM::ReadChipMemory1Click);
    ReadOTPMemory1 =
        act(cmd, "ReadOTPMemory1", "Read OTP Memory", {}, &TTorvekQDNxFRM::ReadOTPMemory1Click);
    ReadOTPMemory1->setVisible(false);

    // The action sits directly on the menu bar with no submenu, so clicking the bar item runs
    // ReadAddressClick at once.
    ReadAddress1 = menuBar()->addAction("Read Address");
    ReadAddress1->setObjectName("ReadAddress1");
    connect(ReadAddress1, &QAction::triggered, this, &TTorvekQDNxFRM::ReadAddress1Click);

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("Help1");
    About1 = act(help, "About1", "About", QKeySequence(Qt::Key_F1), &TTorvekQDNxFRM::About1Click);
}

// The tool bar fills PanelBtns from left to right, in the order the buttons are made.
void TTorvekQDNxFRM::BuildTopBar(QWidget* parent) {
    PanelBtns = new QWidget(parent);
    PanelBtns->setObjectName("PanelBtns");
    PanelBtns->setFocusPolicy(Qt::StrongFocus);
    auto* h = new QHBoxLayout(PanelBtns);
    h->setContentsMargins(2, 2, 2, 2);
    h->setSpacing(2);
    // Flat buttons with a picture above the caption: the desktop's icon where
    // its theme has one, else the style's own.
    auto btn = [this, h](const char* name, const char* caption, const char* hint,
                         std::initializer_list<const char*> icons, QStyle::StandardPixmap fallback,
                         void (TTorvekQDNxFRM::*slot)()) {
        auto* b = new QToolButton(PanelBtns);
        b->setObjectName(name);
        b->setText(QString::fromUtf8(caption));
        if (hint) b->setToolTip(QString::fromUtf8(hint));
        b->setIcon(ThemeIcon(icons, fallback));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        // Tool buttons take no focus, so clicking one leaves keyboard focus where it was, and a
        // later Space or Enter is checked against that control.
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumWidth(56);
        connect(b, &QToolButton::clicked, this, slot);
        h->addWidget(b);
        return b;
    };
    SpdBtnExit = btn("SpdBtnExit", "退出", "Exit Application", {"application-exit"},
                     QStyle::SP_DialogCloseButton, &TTorvekQDNxFRM::SpdBtnExitClick);
    SpdBtnOpen = btn("SpdBtnOpen", "&加载数据", "Load Object File", {"document-open"},
                     QStyle::SP_DialogOpenButton, &TTorvekQDNxFRM::FileOpenBtnClick);
    SpdBtnLoadMore = btn("SpdBtnLoadMore", "加载更多数据", nullptr, {"list-add", "document-new"},
                         QStyle::SP_FileDialogNewFolder, &TTorvekQDNxFRM::SpdBtnLoadMoreClick);
    SpdBtnLdPrj = btn("SpdBtnLdPrj", "打开工程", "加载工程文件", {"folder-open"},
                      QStyle::SP_DirOpenIcon, &TTorvekQDNxFRM::SpdBtnLdPrjClick);
    // The project button is hidden. Loading a project then goes through LoadFromProjectFile1.
    SpdBtnLdPrj->setVisible(false);
    SpdBtnDownLoad =
        btn("SpdBtnDownLoad", "下载", "下载目标程序到编程器的FLASH中", {"go-down", "document-send"},
            QStyle::SP_ArrowDown, &TTorvekQDNxFRM::SpdBtnDownLoadClick);
    AutoSpdBtn = btn("AutoSpdBtn", "自动", "编程、校验并写入Option Bytes", {"media-playback-start"},
                     QStyle::SP_MediaPlay, &TTorvekQDNxFRM::AutoSpdBtnClick);
    SpdBtnBlankChk = btn("SpdBtnBlankChk", "查空", "目标MCU Flash查空", {"edit-find"},
                         QStyle::SP_FileDialogContentsView, &TTorvekQDNxFRM::SpdBtnBlankChkClick);
    SpdBtnErase = btn("SpdBtnErase", "擦除", "在线擦除目标MCU Flash", {"edit-clear", "edit-delete"},
                      QStyle::SP_TrashIcon, &TTorvekQDNxFRM::SpdBtnEraseClick);
    SpdBtnProg = btn("SpdBtnProg", "编程", "将目标代码写入到MCU的Flash中", {"document-save"},
                     QStyle::SP_DialogSaveButton, &TTorvekQDNxFRM::SpdBtnProgClick);
    SpdBtnVerify = btn("SpdBtnVerify", "校验", "编程数据的校验", {"object-select", "dialog-ok"},
                       QStyle::SP_DialogApplyButton, &TTorvekQDNxFRM::SpdBtnVerifyClick);
    SpdBtnWrtOPB =
        btn("SpdBtnWrtOPB", "设置保护", "保护数据写入", {"security-high", "changes-prevent"},
            QStyle::SP_MessageBoxWarning, &TTorvekQDNxFRM::SpdBtnWrtOPBClick);
    // The trailing stretch keeps the buttons packed to the left as the bar widens.
    h->addStretch(1);
}

// The page "Chip Setting": the chip group and the link group on the left;
// the information log over the settings pages on the right.
QWidget* TTorvekQDNxFRM::BuildChipPage() {
    auto* page = new QWidget;
    page->setObjectName("ChipSett");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);

    auto* left = new QVBoxLayout;
    left->setSpacing(4);

    auto* chip = new QGroupBox("芯片设置", page);
    chip->setObjectName("GroupBoxChip");
    auto* cg = new QGridLayout(chip);
    cg->setContentsMargins(6, 4, 6, 6);
    cg->setVerticalSpacing(4);
    // The part name is read-only and at most 16 characters. It is filled only by SetPartNameText
    // and DevButtonClick.
    MCUNameEdit = MakeEdit(chip, "MCUNameEdit", McuNamePrompt, 16);
    MCUNameEdit->setReadOnly(true);
    {
        // Room for the prompt and for every part name of the catalogue.
        QStringList names{QString::fromUtf8(McuNamePrompt)};
        for (const ChipSeries& series : ChipCatalogue)
            for (const char* part : series.Parts)
                names << QString::fromUtf8(part);
        FitText(MCUNameEdit, names);
    }
    DevButton = new QToolButton(chip);
    DevButton->setObjectName("DevButton");
    DevButton->setText("...");
    DevButton->setFocusPolicy(Qt::NoFocus);
    connect(DevButton, &QToolButton::clicked, this, &TTorvekQDNxFRM::DevButtonClick);
    lbFlashSize = new QLabel(chip);
    lbFlashSize->setObjectName("lbFlashSize");
    lbEEPSize = new QLabel(chip);
    lbEEPSize->setObjectName("lbEEPSize");
    // lbEEPSize shares grid cell (1,0) with lbFlashSize and starts hidden.
    lbEEPSize->setVisible(false);
    ButtonOpt = new QPushButton("Set Option Byte", chip);
    ButtonOpt->setObjectName("ButtonOpt");
    KeepPlace(ButtonOpt);
    ButtonOpt->setVisible(false);
    connect(ButtonOpt, &QPushButton::clicked, this, &TTorvekQDNxFRM::ButtonOptClick);
    ProductEdit = MakeEdit(chip, "ProductEdit", "", 20);
    ProductEdit->setVisible(false);
    RadioGpVolt =
        new TRadioGroup("RadioGpVolt", " 接口电平 ", {"3.3V", "5.0V"}, Qt::Horizontal, chip);
    // Starts on the second item, 5.0V. The Clicked signal this emits has no receiver yet.
    RadioGpVolt->SetItemIndex(1);
    CheckBoxOpt = MakeCheck(chip, "CheckBoxOpt", "Program Option Byte", true);
    CheckBoxOpt->setVisible(false);
    CheckBoxOTP = MakeCheck(chip, "CheckBoxOTP", "Program OTP", false);
    KeepPlace(CheckBoxOTP);
    CheckBoxOTP->setVisible(false);
    ChkBoxEnROP = MakeCheck(chip, "ChkBoxEnROP", "使能读保护功能", false);
    KeepPlace(ChkBoxEnROP);
    ChkBoxEnROP->setVisible(false);
    ChkBoxBSL = MakeCheck(chip, "ChkBoxBSL", "Use  BSL", false);
    ChkBoxBSL->setVisible(false);
    ChkBoxTrimQDN = MakeCheck(chip, "ChkBoxTrimQDN", "Trim QDN Clock", false);
    ChkBoxTrimQDN->setVisible(false);
    cg->addWidget(MCUNameEdit, 0, 0, 1, 2);
    cg->addWidget(DevButton, 0, 2);
    cg->addWidget(lbFlashSize, 1, 0);
    cg->addWidget(lbEEPSize, 1, 0);
    cg->addWidget(ButtonOpt, 1, 1, 1, 2, Qt::AlignRight);
    cg->addWidget(RadioGpVolt, 2, 0, 1, 3);
    cg->addWidget(ChkBoxEnROP, 3, 0);
    cg->addWidget(CheckBoxOTP, 3, 1, 1, 2);
    cg->addWidget(CheckBoxOpt, 4, 0);
    cg->addWidget(ChkBoxBSL, 4, 1, 1, 2);
    cg->addWidget(ChkBoxTrimQDN, 5, 0);
    cg->addWidget(ProductEdit, 5, 1, 1, 2);
    // Column 0 takes the spare width, so the part name widens while the "..." button keeps its
    // size.
    cg->setColumnStretch(0, 1);
    left->addWidget(chip);

    auto* link = new QGroupBox("通讯配置", page);
    link->setObjectName("GroupBoxComm");
    auto* lg = new QGridLayout(link);
    lg->setContentsMargins(6, 4, 6, 6);
    lg->setVerticalSpacing(3);
    lg->addWidget(new QLabel("选择设备：", link), 0, 0);
    ComboBoxCOM = new QComboBox(link);
    ComboBoxCOM->setObjectName("ComboBoxCOM");
    // The box is editable but NoInsert keeps typed text out of the list. BitBtnFindDevClick opens
    // only the listed items after relisting, so a name that is only typed is never opened.
    ComboBoxCOM->setEditable(true);
    ComboBoxCOM->setInsertPolicy(QComboBox::NoInsert);
    // Room for a port name such as /dev/ttyUSB10 and for the list's texts.
    ComboBoxCOM->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBoxCOM->setMinimumContentsLength(13);
    // A prompt text only. The next ListFtdiComPorts call replaces it.
    ComboBoxCOM->setEditText("请选择通讯口......");
    lg->addWidget(ComboBoxCOM, 0, 1);
    // FreshBtn lies under BitBtnFindDev, which covers it.
    FreshBtn = new QPushButton("刷新列表", link);
    FreshBtn->setObjectName("FreshBtn");
    FreshBtn->setVisible(false);
    connect(FreshBtn, &QPushButton::clicked, this, &TTorvekQDNxFRM::FreshBtnClick);
    BitBtnFindDev = new QPushButton("连接设备", link);
    BitBtnFindDev->setObjectName("BitBtnFindDev");
    BitBtnFindDev->setFocusPolicy(Qt::NoFocus);
    connect(BitBtnFindDev, &QPushButton::clicked, this, &TTorvekQDNxFRM::BitBtnFindDevClick);
    lg->addWidget(FreshBtn, 1, 1, Qt::AlignRight);
    lg->addWidget(BitBtnFindDev, 1, 1, Qt::AlignRight);
    // Four rows, 2..5, each with a device button and a gauge. Both start disabled until
    // DeviceEnabled turns them on for a connected channel.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(link);
        b->setObjectName(QString("SpdBtnDev%1").arg(i + 1));
        b->setText(QString("设备%1").arg(i + 1));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(false);
        auto* g = new TGauge(link);
        g->setObjectName(QString("Gauge%1").arg(i + 1));
        g->setEnabled(false);
        SpdBtnDev[static_cast<size_t>(i)] = b;
        Gauge[static_cast<size_t>(i)] = g;
        lg->addWidget(b, i + 2, 0);
        lg->addWidget(g, i + 2, 1);
    }
    InfoPanel = new QLabel("Device = ??????", link);
    InfoPanel->setObjectName("InfoPanel");
    InfoPanel->setFrameShape(QFrame::Panel);
    InfoPanel->setFrameShadow(QFrame::Sunken);
    // A long model text is cut rather than pushing the other controls aside.
    InfoPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The panel takes row 6, below the four device rows, and spans both columns.
    lg->addWidget(InfoPanel, 6, 0, 1, 2);
    lg->setColumnStretch(1, 1);
    left->addWidget(link);
    left->addStretch(1);

    PageControlSet = new QTabWidget(page);
    PageControlSet->setObjectName("PageControlSet");
    PageControlSet->setUsesScrollButtons(false);
    PageControlSet->setElideMode(Qt::ElideNone);
    // The count page is tab 1, which FormShow selects at start-up.
    PageControlSet->addTab(BuildSerialPage(), "序列号设置");
    PageControlSet->addTab(BuildCountPage(), "数量设置和芯片检测");
    PageControlSet->addTab(BuildOutputPage(), "信号输出控制");

    // The information log.
    InfoMemo = new QPlainTextEdit(page);
    InfoMemo->setObjectName("InfoMemo");
    InfoMemo->setReadOnly(true);
    // Caps the memo at InfoMemoLines, dropping the oldest lines first.
    InfoMemo->setMaximumBlockCount(InfoMemoLines);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    InfoMemo->setFont(WindowFont());
    QPalette pal = InfoMemo->palette();
    // Blue text on the button colour, so the read-only log looks set apart from an editable box.
    pal.setColor(QPalette::Text, QColor(0, 0, 255));
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    InfoMemo->setPalette(pal);
    // Parented to InfoMemo, so eventFilter finds this window up the chain and gives the menu the
    // window font.
    PopupMenu2 = new QMenu(InfoMemo);
    PopupMenu2->setObjectName("PopupMenu2");
    ClearInformation1 = PopupMenu2->addAction("Clear Information");
    ClearInformation1->setObjectName("ClearInformation1");
    connect(ClearInformation1, &QAction::triggered, this, &TTorvekQDNxFRM::ClearInformation1Click);
    CopytoCli1 = PopupMenu2->addAction("Copy Information");
    CopytoCli1->setObjectName("CopytoCli1");
    connect(CopytoCli1, &QAction::triggered, this, &TTorvekQDNxFRM::CopytoCli1Click);
    InfoMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(InfoMemo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu2->popup(InfoMemo->mapToGlobal(p)); });

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(InfoMemo, 1);
    right->addWidget(PageControlSet);

    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

// The settings pages lay their controls out in two columns.
QWidget* TTorvekQDNxFRM::BuildSerialPage() {
    // Column 2 is an empty spacer with a minimum width of 8, and columns 2 and 5 take spare width.
    // The serial numbers stay in columns 0–1 and the step, address and flags in columns 3–4.
    auto* page = new QWidget;
    page->setObjectName("TabSheetSN");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(6, 6, 6, 6);
    g->setVerticalSpacing(3);
    g->setHorizontalSpacing(6);
    CheckBoxSN = MakeCheck(page, "CheckBoxSN", "添加序列号功能", false);
    CheckBoxSN->setToolTip("序列号只存储于Flash区域！");
    connect(CheckBoxSN, &QCheckBox::toggled, this, &TTorvekQDNxFRM::CheckBoxSNClick);
    g->addWidget(CheckBoxSN, 0, 0, 1, 2);
    ChkBoxSNDP = MakeCheck(page, "ChkBoxSNDP", "序列号十进制显示", false);
    connect(ChkBoxSNDP, &QCheckBox::toggled, this, &TTorvekQDNxFRM::ChkBoxSNDPClick);
    g->addWidget(ChkBoxSNDP, 0, 3, 1, 2);
    // One starting number per channel. Each fits the length limit of 10, as "0x" plus eight hex
    // digits.
    const char* defaults[4] = {"0x00000000", "0x40000000", "0x80000000", "0xC0000000"};
    for (int i = 0; i < 4; ++i) {
        auto* e = MakeEdit(page, "", defaults[i], 10);
        e->setObjectName(QString("SNEdit%1").arg(i + 1));
        // The edits start disabled. CheckBoxSNClick enables them together with the step, address
        // and flag controls.
        e->setEnabled(false);
        FitText(e, SerialNumberSamples);
        SNEdit[static_cast<size_t>(i)] = e;
        g->addWidget(new QLabel(QString("SN%1：").arg(i + 1), page), i + 1, 0);
        g->addWidget(e, i + 1, 1);
    }
    // A limit of 4 characters allows, for example, "0x01" or "9999" as the step.
    GainEdit = MakeEdit(page, "GainEdit", "0x01", 4);
    GainEdit->setEnabled(false);
    FitText(GainEdit, SerialNumberSamples);
    g->addWidget(new QLabel("步进：", page), 1, 3);
    g->addWidget(GainEdit, 1, 4);
    AddrEdit = MakeEdit(page, "AddrEdit", "0x08001FF0", 10);
    AddrEdit->setEnabled(false);
    FitText(AddrEdit, SerialNumberSamples);
    g->addWidget(new QLabel("地址：", page), 2, 3);
    g->addWidget(AddrEdit, 2, 4);
    SNOrderChk = MakeCheck(page, "SNOrderChk", "大端模式(Big Endian)", true);
    SNOrderChk->setEnabled(false);
    g->addWidget(SNOrderChk, 3, 3, 1, 2);
    ChkBoxPCSN = MakeCheck(page, "ChkBoxPCSN", "允许联机序列号", false);
    ChkBoxPCSN->setEnabled(false);
    // Writes S.SnByPc directly. Unticking this box from CheckBoxSNClick also runs this handler and
    // so sets it back to 0.
    connect(ChkBoxPCSN, &QCheckBox::toggled, this, [this](bool on) { S.SnByPc = on ? 1 : 0; });
    g->addWidget(ChkBoxPCSN, 4, 3, 1, 2);
    g->setColumnMinimumWidth(2, 8);
    g->setColumnStretch(2, 1);
    g->setColumnStretch(5, 1);
    g->setRowStretch(5, 1);
    return page;
}

QWidget* TTorvekQDNxFRM::BuildCountPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetCount");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(6, 6, 6, 6);
    g->setVerticalSpacing(3);
    g->setHorizontalSpacing(6);
    ChkBoxAuto = MakeCheck(page, "ChkBoxAuto", "自动芯片检测", true);
    connect(ChkBoxAuto, &QCheckBox::toggled, this, &TTorvekQDNxFRM::ChkBoxAutoClick);
    g->addWidget(ChkBoxAuto, 0, 0, 1, 2);
    // The insert and remove delays, in milliseconds, range over 300..1500 and 300..2000 in steps
    // of 10. ChkBoxAutoClick enables them only while automatic detection is on.
    SpinEditIn = MakeSpin(page, "SpinEditIn", 500, 300, 1500, 10);
    g->addWidget(new QLabel("插入(ms)：", page), 1, 0);
    g->addWidget(SpinEditIn, 1, 1);
    SpinEditOut = MakeSpin(page, "SpinEditOut", 500, 300, 2000, 10);
    g->addWidget(new QLabel("取出(ms)：", page), 2, 0);
    g->addWidget(SpinEditOut, 2, 1);
    CheckBoxCtrl = MakeCheck(page, "CheckBoxCtrl", "限制烧写总数", false);
    connect(CheckBoxCtrl, &QCheckBox::toggled, this, &TTorvekQDNxFRM::CheckBoxCtrlClick);
    g->addWidget(CheckBoxCtrl, 0, 3);
    // The total-count limit is a TSpinEdit so that the length of its typed text can be capped.
    // ReadSettings reads it through SpinValue like the other spins.
    auto* num = new TSpinEdit(page);
    num->setObjectName("SpinEditNum");
    num->setRange(0, 999999999);
    num->setSingleStep(100);
    num->setValue(0);
    num->SetMaxLength(8);
    SpinEditNum = num;
    // Disabled until CheckBoxCtrl is ticked, through CheckBoxCtrlClick.
    SpinEditNum->setEnabled(false);
    g->addWidget(SpinEditNum, 1, 3);
    ChkBoxBlkEr = MakeCheck(page, "ChkBoxBlkEr", "非空报错退出", false);
    g->addWidget(ChkBoxBlkEr, 2, 3);
    g->setColumnMinimumWidth(2, 8);
    g->setColumnStretch(2, 1);
    g->setColumnStretch(4, 1);
    g->setRowStretch(3, 1);
    return page;
}

QWidget* TTorvekQDNxFRM::BuildOutputPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetOutput");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(6, 6, 6, 6);
    g->setVerticalSpacing(3);
    g->setHorizontalSpacing(6);
    // VDD, RESET and run times in milliseconds, all stepping by 10. Only their minimums differ:
    // 100, 10 and 100.
    SpinEditVddTim = MakeSpin(page, "SpinEditVddTim", 100, 100, 2000, 10);
    g->addWidget(new QLabel("VDD(ms)：", page), 0, 0);
    g->addWidget(SpinEditVddTim, 0, 1);
    SpinEditRstTim = MakeSpin(page, "SpinEditRstTim", 100, 10, 2000, 10);
    g->addWidget(new QLabel("RESET(ms)：", page), 1, 0);
    g->addWidget(SpinEditRstTim, 1, 1);
    SpinEditRTM = MakeSpin(page, "SpinEditRTM", 500, 100, 2000, 10);
    g->addWidget(new QLabel("运行(ms)：", page), 2, 0);
    g->addWidget(SpinEditRTM, 2, 1);
    ChkBoxVDD = MakeCheck(page, "ChkBoxVDD", "编程完成后关闭电源输出", true);
    g->addWidget(ChkBoxVDD, 3, 0, 1, 2);
    CheckBoxRun = MakeCheck(page, "CheckBoxRun", "编程完成后启动芯片", false);
    g->addWidget(CheckBoxRun, 4, 0, 1, 2);
    // The reset output mode has three items with ids 0..2. It starts on 0 and spans rows 0..3 of
    // column 3, above ChkBoxRunSHT.
    RadioGrpRST =
        new TRadioGroup("RadioGrpRST", "复位信号（RESET）",
                        {"输出常低电平", "关闭输出(高阻)", "输出复位后关闭"}, Qt::Vertical, page);
    RadioGrpRST->SetItemIndex(0);
    g->addWidget(RadioGrpRST, 0, 3, 4, 1, Qt::AlignTop);
    ChkBoxRunSHT = MakeCheck(page, "ChkBoxRunSHT", "Run and then Shut", false);
    g->addWidget(ChkBoxRunSHT, 4, 3);
    g->setColumnMinimumWidth(2, 8);
    g->setColumnStretch(2, 1);
    g->setColumnStretch(4, 1);
    g->setRowStretch(5, 1);
    return page;
}

// Called from InitDefaults with 70 for the flash view and 73 for the OTP view.
void TTorvekQDNxFRM::SetupHexGrid(QTableView* grid, int firstColumnWidth) {
    // The header row's texts come from the model. The address column is at
    // least as wide as designed, and wider where its text needs it.
    grid->verticalHeader()->setMinimumWidth(firstColumnWidth);
    // Column 0 is hidden, but its width is still set to the same value as the address column.
    grid->setColumnWidth(0, firstColumnWidth);
    // Column 17 is fixed at 130 pixels, against 25 for the default columns.
    grid->setColumnWidth(17, 130);
}

// ---------------------------------------------------------------- view

void TTorvekQDNxFRM::LogAppended(const std::string& line) {
    InfoMemo->appendPlainText(Q(line));
}

void TTorvekQDNxFRM::LogCleared() {
    InfoMemo->clear();
}

// Channels outside 1..ChannelCount are ignored. update() repaints the gauge from its bound
// ChanGauge model.
void TTorvekQDNxFRM::GaugeChanged(int channel) {
    if (channel >= 1 && channel <= ChannelCount) Gauge[static_cast<size_t>(channel - 1)]->update();
}

// Panel indexes outside 0..3 are ignored.
void TTorvekQDNxFRM::StatusPanelText(int panel, const std::string& t) {
    if (panel >= 0 && panel < 4) StatusPanel[static_cast<size_t>(panel)]->setText(Q(t));
}

void TTorvekQDNxFRM::Beep() {
    QApplication::beep();
}

// Gives back the message hook's yes/abort answer for the mismatch text.
bool TTorvekQDNxFRM::AskMismatch(const std::string& t) {
    return MessageHook::Current().AskYesAbort(this, Q(t));
}

void TTorvekQDNxFRM::RefreshImageViews() {
    files::RefreshImageViews(*this);
}

// The channel number is ignored: every channel writes its caption into the single InfoPanel.
void TTorvekQDNxFRM::ChannelCaption(int, const std::string& t) {
    InfoPanel->setText(Q(t));
}

void TTorvekQDNxFRM::InfoPanelCaption(const std::string& t) {
    InfoPanel->setText(Q(t));
}

void TTorvekQDNxFRM::DeviceEnabled(int channel, bool enabled) {
    if (channel < 1 || channel > ChannelCount) return;
    SpdBtnDev[static_cast<size_t>(channel - 1)]->setEnabled(enabled);
    Gauge[static_cast<size_t>(channel - 1)]->setEnabled(enabled);
}

// The leading :: picks the free function of the same name. Without it the call would reach this
// member again.
void TTorvekQDNxFRM::AdvanceSerialNumbers(int channel) {
    ::AdvanceSerialNumbers(S, channel);
}

void TTorvekQDNxFRM::ShowFileError(const std::string& t) {
    MessageHook::Current().Error(this, Q(t));
}

void TTorvekQDNxFRM::FlashRowsChanged(uint32_t offset) {
    files::RefreshFlashRows(*this, offset);
}

void TTorvekQDNxFRM::FillFlashView(uint32_t from, uint32_t to) {
    files::FillFlashView(*this, from, to);
}

// Forwards to the free ::ReportImageSums on the shared state, not to this member.
void TTorvekQDNxFRM::ReportImageSums(uint32_t from, uint32_t to) {
    ::ReportImageSums(S, from, to);
}

// Advances a channel's box after its number is given. For example, if the box reads 5 and given is
// 5 with next 6, the box now shows 6 in the current display mode. If the operator had typed 9
// meanwhile, 9 differs from 5 and the box is left alone.
void TTorvekQDNxFRM::SerialNumberGiven(int channel, uint32_t given, uint32_t next) {
    if (channel < 1 || channel > ChannelCount) return;
    QLineEdit* box = SNEdit[static_cast<size_t>(channel - 1)];
    // A box that shows another number (or no number) since the cycle began
    // was set by the operator or a project: it keeps that.
    try {
        if (ParseSerialNumber(box->text().toStdString()) != given) return;
    } catch (const text::EConvertError&) {
        return;
    }
    box->setText(Q(SerialNumberText(next, ChkBoxSNDP->isChecked())));
}

void TTorvekQDNxFRM::OtpDataRead() {
    // The OTP view is redrawn with its sums computed afresh from the data just read.
    files::ShowOtpDataWithSums(*this, true);
}

// All four boxes are rewritten in the mode ChkBoxSNDP selects.
void TTorvekQDNxFRM::ShowSerialNumbers(const std::array<uint32_t, 4>& values) {
    const bool decimal = ChkBoxSNDP->isChecked();
    for (size_t i = 0; i < 4; ++i)
        SNEdit[i]->setText(Q(SerialNumberText(values[i], decimal)));
}

// ---------------------------------------------------------------- start-up and shut-down

void TTorvekQDNxFRM::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // shown_ makes FormShow run only on the first show, not again when the window is restored or
    // shown later.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TTorvekQDNxFRM::FormShow() {
    // The application directory is the current directory at first show. The Log folder is then
    // checked relative to it and created under it.
    S.AppDir = QDir::currentPath().toStdString();
    PageControlSet->setCurrentIndex(1);
    LogLine("Hello! Torvek310QDN User!");
    LogBareLine(S, "");
    if (!QDir("Log").exists()) QDir().mkpath(Q(S.AppDir + "/Log"));
    // Each channel state gets its port object here, before the device search below opens any of
    // them.
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        S.Ch(ch).ChanComm = SPComm[static_cast<size_t>(ch - 1)].get();
        // ChanGauge is the channel's gauge model, shown by Gauge1..Gauge4.
    }
    InitDefaults();
    // FreshBtnClick clears the list before listing again, so this first listing leaves no
    // duplicates. BitBtnFindDevClick then relists and opens the ports.
    ListFtdiComPorts();
    FreshBtnClick();
    BitBtnFindDevClick();
}

void TTorvekQDNxFRM::InitDefaults() {
    // Resets the state to its start values, selects the chip page, sizes both hex views and shows
    // the part-name prompt.
    S.SetStartDefaults();
    ViewPageCtrl->setCurrentWidget(ChipSett);
    SetupHexGrid(HexViewer, 70);
    SetupHexGrid(EEPDataView, 73);
    SetPartNameText(McuNamePrompt);
    // The OTP tab starts hidden.
    ViewPageCtrl->setTabVisible(ViewPageCtrl->indexOf(TabSheetEEP), false);
}

void TTorvekQDNxFRM::LogLine(const QString& t) {
    LogInfoLine(S, t.toStdString());
}

void TTorvekQDNxFRM::ClearInformation1Click() {
    // Clears the stored log as well as the memo, so cleared lines are missing from the run log
    // saved at close.
    S.InfoLog.clear();
    LogCleared();
}

void TTorvekQDNxFRM::CopytoCli1Click() {
    // Copies only when text is selected, so an empty selection leaves the clipboard unchanged.
    if (InfoMemo->textCursor().hasSelection()) InfoMemo->copy();
}

void TTorvekQDNxFRM::About1Click() {
    // The About form is made on first use, parented to this window, and reused afterwards.
    if (!aboutForm_) aboutForm_ = new TAboutForm(this);
    MessageHook::Current().RunDialog(aboutForm_);
}

void TTorvekQDNxFRM::ClosePorts() {
    // Ports without an open handle are skipped, so calling this twice, as Exit and FormClose do,
    // closes each port once.
    for (auto& comm : SPComm)
        if (comm->PortHandle()) comm->ClosePort();
}

void TTorvekQDNxFRM::SpdBtnExitClick() {
    // close() raises closeEvent, which runs FormClose. There ClosePorts finds the ports already
    // closed.
    ClosePorts();
    close();
}

void TTorvekQDNxFRM::closeEvent(QCloseEvent* e) {
    FormClose();
    // The close is always accepted, whatever the run log's outcome.
    e->accept();
}

void TTorvekQDNxFRM::FormClose() {
    // closed_ makes the shutdown work run once even if a close event repeats.
    if (closed_) return;
    closed_ = true;
    ClosePorts();
    // The whole S.InfoLog is saved with the local time. Only RunLogResult::Failed is reported to
    // the operator.
    const RunLogResult r = SaveRunLog(S.AppDir, S.InfoLog, text::LocalNow());
    if (r == RunLogResult::Failed) MessageHook::Current().Plain(this, "Write Log File error!");
}

// ---------------------------------------------------------------- device search and watchdog

void TTorvekQDNxFRM::ListFtdiComPorts() {
    // Each port goes into the sorted list at its place in plain text order
    // ("/dev/ttyUSB10" before "/dev/ttyUSB2").
    for (const std::string& port : serial::ListSerialPorts()) {
        // Finds the first item greater than port. For example, with "/dev/ttyUSB0" and
        // "/dev/ttyUSB2" listed, "/dev/ttyUSB10" passes the first ('0' ≤ '1') but not the second
        // ('2' > '1'), so it goes at index 1. An equal name lands after the existing one.
        int at = 0;
        while (at < ComboBoxCOM->count() && ComboBoxCOM->itemText(at).toStdString() <= port)
            ++at;
        ComboBoxCOM->insertItem(at, Q(port));
    }
    // Adds to the list without clearing it, so the callers clear it first. The edit then shows the
    // last item, which is the greatest in text order.
    if (ComboBoxCOM->count() == 0)
        ComboBoxCOM->setEditText("无可用的串口");
    else
        ComboBoxCOM->setEditText(ComboBoxCOM->itemText(ComboBoxCOM->count() - 1));
}

// Brings every channel back to idle: buffers, busy, reply and late-reply counters zeroed, gauges
// set to 0 and blue and disabled, open ports closed, device buttons disabled. The connection flag
// is cleared only when clearConnected is set.
void TTorvekQDNxFRM::ResetChannels(bool clearConnected) {
    for (int ch = 1; ch <= ChannelCount; ++ch) {
        ChannelState& C = S.Ch(ch);
        C.ChanRxLength = 0;
        C.ChanBusy = 0;
        // The port opens afresh: no answer of what was sent before can come.
        C.ChanReplyDue = 0;
        C.ChanLateReplies = 0;
        if (clearConnected) C.ChanConnected = 0;
        TGauge* g = Gauge[static_cast<size_t>(ch - 1)];
        g->setEnabled(false);
        C.ChanGauge.SetProgress(0);
        C.ChanGauge.SetColour(GaugeBlue);
        g->update();
        TComm& comm = Comm(ch);
        if (comm.PortHandle()) comm.ClosePort();
    }
    for (auto* b : SpdBtnDev)
        b->setEnabled(false);
}

void TTorvekQDNxFRM::FreshBtnClick() {
    // Closes the ports but keeps each channel's connection flag, then relists the ports without
    // opening any.
    ComboBoxCOM->clear();
    ResetChannels(false);
    ListFtdiComPorts();
}

void TTorvekQDNxFRM::BitBtnFindDevClick() {
    ComboBoxCOM->clear();
    ResetChannels(true);
    ListFtdiComPorts();
    // Ports go to channels in list order. For example, six ports and four channels give the first
    // four names in sorted order to channels 1..4, and the rest stay unused.
    const int n = std::min(ComboBoxCOM->count(), ChannelCount);
    for (int i = 0; i < n; ++i) {
        LogLine(Q(text::Format("查找设备%d............", i + 1)));
        ChannelState& C = S.Ch(i + 1);
        C.ChanConnected = 0;
        C.ChanTimeout = 500; // idle, so not counted
        C.ChanPortName = ComboBoxCOM->itemText(i).toStdString();
        TComm& comm = Comm(i + 1);
        comm.SetCommName(C.ChanPortName);
        try {
            comm.OpenPort();
        } catch (const ECommsError& e) {
            MessageHook::Current().Error(this, Q(e.what()));
        }
        // A 50 ms pause after opening, before the identify request is sent.
        QThread::msleep(50);
        if (comm.PortHandle()) QueryDevice(i);
    }
}

// index counts from 0, so the request goes to channel index + 1.
void TTorvekQDNxFRM::QueryDevice(int index) {
    // A port that refuses the request stays unconnected, as one whose unit is silent does.
    static_cast<void>(SendIdentify(S, index + 1));
}

void TTorvekQDNxFRM::SPCommReceiveData(int channel, const uint8_t* buffer, uint16_t length) {
    // The channel number was bound in the port's handler, so the shared receive code knows which
    // channel the bytes belong to.
    OnChannelReceive(S, channel, buffer, length);
}

void TTorvekQDNxFRM::SPCommReceiveError(int channel, uint32_t) {
    // The held bytes are dropped; a running operation stays busy, so that its
    // watchdog ends it with the time-out line if no good reply follows.
    S.Ch(channel).ChanRxLength = 0;
}

void TTorvekQDNxFRM::SPCommRequestHangup(int channel) {
    // Closes the port, marks the channel unconnected, disables its button and gauge, and then
    // takes its port out of the list.
    ChannelState& C = S.Ch(channel);
    Comm(channel).ClosePort();
    C.ChanConnected = 0;
    DeviceEnabled(channel, false);
    // The list entry of the channel's own port goes.
    const int at =
        C.ChanPortName.empty()
            ? -1
            : ComboBoxCOM->findText(Q(C.ChanPortName), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) ComboBoxCOM->removeItem(at);
    // With the list empty, the edit shows the prompt again.
    if (ComboBoxCOM->count() == 0) ComboBoxCOM->setEditText("请选择通讯口......");
}

void TTorvekQDNxFRM::Timer1Timer() {
    // Runs every 10 ms for the window's whole life, so the watchdog's timing is counted in these
    // ticks.
    WatchdogTick(S);
}

// ---------------------------------------------------------------- key preview

bool TTorvekQDNxFRM::eventFilter(QObject* obj, QEvent* e) {
    // A popup menu opens as a window of its own, in the desktop's font: every
    // menu of the window and of the boxes and dialogs it opens (the menu bar's,
    // the information log's, an edit box's own) takes the window font before
    // it is first shown.
    if (e->type() == QEvent::Polish) {
        // Polish comes before a widget is first shown, so the font is set in time. Only menus
        // whose parent chain reaches this window are changed; menus of other windows keep theirs.
        if (auto* menu = qobject_cast<QMenu*>(obj))
            for (QWidget* p = menu->parentWidget(); p; p = p->parentWidget())
                if (p == this) {
                    UseWindowFont(menu);
                    break;
                }
    }
    // A typed key goes first to the focused control (to the window when none
    // has the focus); a key that control ignores goes on to its parents. The
    // window previews it once, where it goes first: a space (32) or a carriage
    // return (13) typed starts the automatic command.
    if (e->type() == QEvent::KeyPress) {
        QWidget* first = focusWidget() ? focusWidget() : this;
        // A key ignored by its control is passed on to the parents and passes this
        // application-wide filter again with obj set to each parent. Comparing with the focused
        // control makes one key press trigger at most once.
        if (obj == first) {
            const auto* key = static_cast<QKeyEvent*>(e);
            const int typed = TypedCharacter(key->key(), key->modifiers());
            // The check ignores what the focused control is, so a Space typed into a line edit or
            // on a check box also starts the automatic command.
            if (typed == 32 || typed == 13) AutoSpdBtnClick();
        }
    }
    // The result comes from the base class, so this filter does not consume the event and the key
    // still goes on to its control.
    return QMainWindow::eventFilter(obj, e);
}

// ---------------------------------------------------------------- settings

SettingsSnapshot TTorvekQDNxFRM::ReadSettings() const {
    // Copies each control's state into plain values, with the spins read through SpinValue and the
    // text boxes copied unparsed. CollectSettings then works on this snapshot.
    SettingsSnapshot c;
    c.RadioGpVolt = RadioGpVolt->ItemIndex();
    c.CheckBoxOpt = CheckBoxOpt->isChecked();
    c.CheckBoxOTP = CheckBoxOTP->isChecked();
    c.ChkBoxEnROP = ChkBoxEnROP->isChecked();
    c.ChkBoxBSL = ChkBoxBSL->isChecked();
    c.SNOrderChk = SNOrderChk->isChecked();
    c.ChkBoxTrimQDN = ChkBoxTrimQDN->isChecked();
    c.ChkBoxAuto = ChkBoxAuto->isChecked();
    c.SpinEditIn = SpinValue(SpinEditIn);
    c.SpinEditOut = SpinValue(SpinEditOut);
    c.SpinEditVddTim = SpinValue(SpinEditVddTim);
    c.SpinEditRstTim = SpinValue(SpinEditRstTim);
    c.ChkBoxVDD = ChkBoxVDD->isChecked();
    c.RadioGrpRST = RadioGrpRST->ItemIndex();
    c.CheckBoxRun = CheckBoxRun->isChecked();
    c.ChkBoxBlkEr = ChkBoxBlkEr->isChecked();
    c.ChkBoxRunSHT = ChkBoxRunSHT->isChecked();
    c.SpinEditRTM = SpinValue(SpinEditRTM);
    c.CheckBoxCtrl = CheckBoxCtrl->isChecked();
    c.SpinEditNum = SpinValue(SpinEditNum);
    c.CheckBoxSN = CheckBoxSN->isChecked();
    c.GainEdit = GainEdit->text().toStdString();
    for (size_t i = 0; i < 4; ++i)
        c.SNEdit[i] = SNEdit[i]->text().toStdString();
    c.AddrEdit = AddrEdit->text().toStdString();
    return c;
}

bool TTorvekQDNxFRM::RunCollectSettings(bool apply) {
    SettingsSnapshot c = ReadSettings();
    JobSettings scratch;
    // When apply is false, a copy of S's JobSettings part takes the collected values, so the
    // settings are checked for errors while S is left untouched.
    if (!apply) scratch = S;
    bool failed = false;
    std::string error;
    try {
        CollectSettings(apply ? static_cast<JobSettings&>(S) : scratch, c);
    } catch (const text::EConvertError& e) {
        failed = true;
        error = e.what();
    }
    // A zero count limit unticks the box (its handler disables SpinEditNum) even
    // when a later field stopped the collection: the limit is already off.
    if (apply && !c.CheckBoxCtrl && CheckBoxCtrl->isChecked()) CheckBoxCtrl->setChecked(false);
    // A conversion error is shown to the operator and stops the command by returning false.
    if (failed) {
        MessageHook::Current().Error(this, Q(error));
        return false;
    }
    return true;
}

void TTorvekQDNxFRM::CheckBoxSNClick() {
    const bool on = CheckBoxSN->isChecked();
    AddrEdit->setEnabled(on);
    for (auto* e : SNEdit)
        e->setEnabled(on);
    GainEdit->setEnabled(on);
    SNOrderChk->setEnabled(on);
    ChkBoxPCSN->setEnabled(on);
    // Unticking the online-serial box runs its own handler, which sets S.SnByPc back to 0.
    if (!on) ChkBoxPCSN->setChecked(false);
    S.SnOn = on ? 15 : 0;
}

void TTorvekQDNxFRM::ChkBoxSNDPClick() {
    // All four boxes are parsed before any is rewritten, so one bad text leaves every box as it
    // was and reports the error.
    std::array<uint32_t, 4> values{};
    try {
        for (size_t i = 0; i < 4; ++i)
            values[i] = ParseSerialNumber(SNEdit[i]->text().toStdString());
    } catch (const text::EConvertError& e) {
        MessageHook::Current().Error(this, Q(e.what()));
        return;
    }
    ShowSerialNumbers(values);
}

void TTorvekQDNxFRM::CheckBoxCtrlClick() {
    const bool on = CheckBoxCtrl->isChecked();
    // Disabled together with the box, the limit cannot be edited while it is off.
    SpinEditNum->setEnabled(on);
    S.CountLimitOn = on ? 15 : 0;
}

void TTorvekQDNxFRM::ChkBoxAutoClick() {
    const bool on = ChkBoxAuto->isChecked();
    // Only the two delay spins follow the box. Their last values stay in them while they are
    // disabled.
    SpinEditIn->setEnabled(on);
    SpinEditOut->setEnabled(on);
}

// ---------------------------------------------------------------- commands

void TTorvekQDNxFRM::OpeningSteps(bool separator, bool page, bool focus) {
    // Each command asks for its own mix of separator, page switch and focus reset.
    if (separator) LogBareLine(S, SeparatorLine);
    if (page) ViewPageCtrl->setCurrentWidget(ChipSett);
    if (focus) PanelBtns->setFocus();
}

bool TTorvekQDNxFRM::NeedPart() {
    // These guards report a message and return false, which stops the command that called them.
    if (S.ChipSelected) return true;
    MessageHook::Current().Information(this, "请选择并确认芯片型号！");
    return false;
}

bool TTorvekQDNxFRM::NeedImage() {
    if (S.ImageLoaded) return true;
    MessageHook::Current().Information(this, "请加载目标文件！");
    return false;
}

bool TTorvekQDNxFRM::CollectForCommand() {
    // Settings are written into S only when some channel is about to start. For example, with
    // channel 1 busy and the others unconnected, the mask is 0 and the settings are only checked.
    return RunCollectSettings(StartingChannels() != 0);
}

unsigned TTorvekQDNxFRM::StartingChannels() const {
    // One bit per channel, bit ch-1, for channels that are connected and not busy. For example,
    // channels 1 and 3 idle with channel 2 busy give 0b101, which is 5.
    unsigned starting = 0;
    for (int ch = 1; ch <= ChannelCount; ++ch)
        if (S.Ch(ch).ChanConnected && !S.Ch(ch).ChanBusy) starting |= 1u << (ch - 1);
    return starting;
}

bool TTorvekQDNxFRM::StartOnIdle(ChannelOpCode op, bool chain) {
    // chain is passed on with the operation. Only the automatic command sets it.
    if (StartOnIdleChannels(S, op, chain)) return true;
    MessageHook::Current().Information(this, "请连接好设备！");
    return false;
}

bool TTorvekQDNxFRM::PrepareSerialNumbers() {
    // Only the channels this command starts take the new stamp: a busy channel
    // goes on with the number it is programming and will verify.
    const unsigned starting = StartingChannels();
    // With no channel starting there is nothing to stamp, and the command goes on.
    if (!starting) return true;
    if (!ChkBoxPCSN->isChecked()) {
        ClearSerialStamps(S, starting);
        return true;
    }
    // The address is checked first, then clashes between numbers, and only when both pass are the
    // starting channels stamped, in the byte order SNOrderChk selects.
    if (!SerialAddressInFlash(S)) {
        MessageHook::Current().Information(
            this, Q(text::Format("序列号地址 0x%.8x 超出芯片Flash范围！", S.SnAddress)));
        return false;
    }
    if (const auto clash = FindSerialNumberClash(S, starting)) {
        MessageHook::Current().Information(this, Q(SerialNumberClashText(*clash)));
        return false;
    }
    StampSerialNumber(S, SNOrderChk->isChecked(), starting);
    return true;
}

std::string TTorvekQDNxFRM::SerialNumberClashText(const SerialNumberClash& clash) const {
    const std::string number = SerialNumberText(clash.Number, ChkBoxSNDP->isChecked());
    std::string channels;
    // Lists the starting chips named by clash.Starting, joined with "、".
    for (int ch = 1; ch <= ChannelCount; ++ch)
        if (clash.Starting & (1u << (ch - 1)))
            channels += (channels.empty() ? "" : "、") + text::Format("芯片%d", ch);
    if (clash.Running)
        return text::Format("%s ：序列号 %s 与正在编程的芯片%d 重复，请修改序列号！",
                            channels.c_str(), number.c_str(), clash.Running);
    // x & (x-1) is non-zero only when more than one bit is set. For example, Starting 0b0110
    // (chips 2 and 3) gives 6 & 5 = 4, so the duplicate-among-starting text is used.
    if (clash.Starting & (clash.Starting - 1))
        return text::Format("%s ：序列号 %s 重复，请修改序列号！", channels.c_str(),
                            number.c_str());
    return text::Format("%s ：序列号 %s 已由芯片%d 写入过，请修改序列号！", channels.c_str(),
                        number.c_str(), clash.GivenBy);
}

bool TTorvekQDNxFRM::Channel1Connected() {
    // The memory, OTP and address reads work on channel 1 alone, so they check only that channel.
    if (S.Ch(1).ChanConnected) return true;
    MessageHook::Current().Information(this, "请连接好设备！");
    return false;
}

void TTorvekQDNxFRM::AutoSpdBtnClick() {
    // Also reached by Space or Enter through eventFilter. It runs a chained sequence that starts
    // with the blank check.
    OpeningSteps(true, true, true);
    if (!NeedPart() || !NeedImage() || !CollectForCommand() || !PrepareSerialNumbers()) return;
    StartOnIdle(OpBlankCheck, true);
}

void TTorvekQDNxFRM::SpdBtnDownLoadClick() {
    OpeningSteps(true, true, true);
    // The option checksum of the option bytes the collection leaves (it
    // writes the protection words), as the header sends them.
    if (!NeedPart() || !NeedImage()) return;
    // The starting mask is taken once, so the same answer decides both whether settings are
    // applied and whether the option checksum is computed.
    const bool starts = StartingChannels() != 0;
    if (!RunCollectSettings(starts)) return;
    if (starts) ComputeOptionChecksum(S);
    StartOnIdle(OpRamLoader);
}

void TTorvekQDNxFRM::SpdBtnBlankChkClick() {
    // The blank check needs no image, only the part and valid settings.
    OpeningSteps(false, true, false);
    if (!NeedPart() || !CollectForCommand()) return;
    StartOnIdle(OpBlankCheck);
}

void TTorvekQDNxFRM::SpdBtnEraseClick() {
    // Erasing also needs no image.
    OpeningSteps(false, true, false);
    if (!NeedPart() || !CollectForCommand()) return;
    StartOnIdle(OpErase);
}

void TTorvekQDNxFRM::SpdBtnProgClick() {
    // Programming stamps serial numbers, like the automatic command. Verification, below, does
    // not.
    OpeningSteps(false, true, false);
    if (!NeedPart() || !NeedImage() || !CollectForCommand() || !PrepareSerialNumbers()) return;
    StartOnIdle(OpProgram);
}

void TTorvekQDNxFRM::SpdBtnVerifyClick() {
    // Verification needs the image and leaves the serial stamps as they are.
    OpeningSteps(false, true, true);
    if (!NeedPart() || !NeedImage() || !CollectForCommand()) return;
    StartOnIdle(OpVerify);
}

void TTorvekQDNxFRM::ReadOptionByte1Click() {
    OpeningSteps(false, true, false);
    // The option-byte read needs the part and valid settings, but no image.
    if (!NeedPart() || !CollectForCommand()) return;
    StartOnIdle(OpReadOptions);
}

void TTorvekQDNxFRM::SpdBtnWrtOPBClick() {
    OpeningSteps(false, true, false);
    // The option-byte write needs the part and valid settings, but no image.
    if (!NeedPart() || !CollectForCommand()) return;
    StartOnIdle(OpWriteOptions);
}

void TTorvekQDNxFRM::WriteOTPDataMemory1Click() {
    OpeningSteps(false, true, false);
    // The OTP write needs the image as well as the part.
    if (!NeedPart() || !NeedImage() || !CollectForCommand()) return;
    StartOnIdle(OpWriteOtp);
}

void TTorvekQDNxFRM::ReadMG32xxChipID1Click() {
    OpeningSteps(false, true, false);
    // Only the part has to be chosen: no image is needed and no settings are collected.
    if (!NeedPart()) return;
    StartOnIdle(OpReadChipId);
}

// The channel-1 reads replace whatever channel 1 runs.
void TTorvekQDNxFRM::ReadChipMemory1Click() {
    OpeningSteps(false, true, false);
    if (!NeedPart() || !Channel1Connected()) return;
    // The flash size in kilobytes is set back to its saved value before the read.
    S.FlashKb = S.SavedFlashKb;
    StartChannelOperation(S, 1, OpReadMemory);
}

void TTorvekQDNxFRM::ReadOTPMemory1Click() {
    // Runs no OpeningSteps, so the page, focus and log stay as they are.
    if (!NeedPart() || !Channel1Connected()) return;
    StartChannelOperation(S, 1, OpReadOtp);
}

// Tests nothing: without a unit on channel 1 the read ends as its frame is refused.
void TTorvekQDNxFRM::ReadAddress1Click() {
    {
        // The dialog is scoped so that it is destroyed before the read starts. The read then runs
        // whatever the dialog's result was.
        TSetAddressForm dialog(S, this);
        MessageHook::Current().RunDialog(&dialog);
    }
    StartChannelOperation(S, 1, OpReadAddress);
}

// ---------------------------------------------------------------- files, chip, projects

void TTorvekQDNxFRM::ApplyPartControls(const PartControls& c) {
    // Each checked state is set before the visibility, so a box shown here already shows its new
    // value.
    ButtonOpt->setVisible(c.ButtonOptVisible);
    ChkBoxEnROP->setChecked(c.ChkBoxEnROPChecked);
    ChkBoxEnROP->setVisible(c.ChkBoxEnROPVisible);
    ChkBoxTrimQDN->setVisible(c.ChkBoxTrimQDNVisible);
    CheckBoxOpt->setChecked(c.CheckBoxOptChecked);
    CheckBoxOpt->setVisible(c.CheckBoxOptVisible);
    RadioGpVolt->SetItemIndex(c.RadioGpVoltIndex);
    RadioGpVolt->setEnabled(c.RadioGpVoltEnabled);
    lbFlashSize->setText(Q(c.lbFlashSizeCaption));
    CheckBoxOTP->setChecked(c.CheckBoxOTPChecked);
    CheckBoxOTP->setVisible(c.CheckBoxOTPVisible);
    for (QAction* a : {ReadOTPMemory1, WriteOTPDataMemory1, SaveOTPDatatoFile1, LoadOTPDataFile1})
        a->setVisible(c.OtpMenuItemsVisible);
    // Only when the part asks for it is the flash view cut back to its header row.
    if (c.EmptyHexViewer) {
        files::EmptyFlashView(*this);
    }
}

void TTorvekQDNxFRM::SetPartNameText(const std::string& t, bool always) {
    // When SetText returns false the edit is left as is, unless always is set. Otherwise the shown
    // text is written and the part-change handling runs.
    if (!mcuName_.SetText(t) && !always) return;
    MCUNameEdit->setText(Q(mcuName_.ShownText()));
    MCUNameEditChange();
}

void TTorvekQDNxFRM::DevButtonClick() {
    // The selection dialog is made once and reused. DevButtonBegin runs before it opens and
    // DevButtonFinish after it closes.
    DevButtonBegin(S);
    if (!chipSelForm_) chipSelForm_ = new THC32xChipSelFm(S, this);
    MessageHook::Current().RunDialog(chipSelForm_);
    const DevButtonOutcome out = DevButtonFinish(S, mcuName_);
    // The name is written straight to the edit rather than through SetPartNameText, so
    // MCUNameEditChange is not run here. The outcome's own controls, if any, are applied instead.
    MCUNameEdit->setText(Q(mcuName_.ShownText()));
    if (out.Controls) ApplyPartControls(*out.Controls);
    lbFlashSize->setText(Q(out.lbFlashSizeCaption));
    lbEEPSize->setText(Q(out.lbEEPSizeCaption));
}

void TTorvekQDNxFRM::MCUNameEditChange() {
    // Controls are applied only when PartNameChanged returns some. Otherwise the controls keep
    // their state.
    if (auto c = PartNameChanged(S, mcuName_.Text())) ApplyPartControls(*c);
}

void TTorvekQDNxFRM::ButtonOptClick() {
    // The option-byte dialog opens only when CanSetProtection agrees. It is made once and reused.
    if (!CanSetProtection(S)) return;
    if (!optSetForm_) optSetForm_ = new THC32xOptSetFrm(S, this);
    MessageHook::Current().RunDialog(optSetForm_);
}
