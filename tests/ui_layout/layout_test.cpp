// Every screen of the console as a person sees it at a desktop's default
// font: each page of both page controls before and after a part is chosen,
// both hex views with data, and each dialog as the window opens it. No shown
// control may be squeezed below its least size, cut off, hidden behind tab
// arrows, or too narrow for its text, and every window, the message boxes,
// popup menus, tooltips and file dialogs included, is in the console's window
// font.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>

#include "common/WindowFont.h"
#include "layout_check.h"
#include "target/ChipCatalogue.h"
#include "test_files.h"
#include "ui/ChipSelectHCx.h"
#include "ui/FileDialogHook.h"
#include "ui/HexViewModel.h"
#include "ui/TK3xQDNxFiles.h"
#include "window_fixture.h"

namespace {

// The default fonts of the common desktops: plain X and Xfce (9 pt), KDE (10 pt), GNOME (11 pt).
struct DesktopFont {
    const char* name;
    int points;
};
const DesktopFont DesktopFonts[] = {{"plain", 9}, {"kde", 10}, {"gnome", 11}};

void PrintTo(const DesktopFont& f, std::ostream* os) {
    *os << f.name << " desktop font, " << f.points << " pt";
}

struct OneFile : FileDialogHook {
    std::string name;
    bool Run(QWidget*, FileDialogRequest&, QString& fileName) override {
        fileName = QString::fromStdString(name);
        return true;
    }
};

struct LayoutTest : WindowFixture, ::testing::WithParamInterface<DesktopFont> {
    QFont oldFont;
    OneFile file;
    std::vector<std::string> faults;
    std::set<std::string> opened; // the dialogs looked at

    void SetUp() override {
        oldFont = QApplication::font();
        QApplication::setFont(QFont("Sans Serif", GetParam().points));
        WindowFixture::SetUp();
        FileDialogHook::Install(&file);
        // Every dialog the window opens is shown and looked at, then answered.
        hook.dialog = [this](QDialog* d) {
            opened.insert(d->objectName().toStdString());
            d->show();
            LookAtFont(d, d->objectName().toStdString());
            if (auto* chips = qobject_cast<THC32xChipSelFm*>(d)) {
                // The series of the HC32F460 parts, its first part.
                d->findChild<QListWidget*>("ListBoxSeries")->setCurrentRow(4);
                Look(d, "chip selection");
                // Every series and every part of the series listed without scrolling.
                for (const char* list : {"ListBoxSeries", "ListBoxChips"}) {
                    SCOPED_TRACE(list);
                    EXPECT_EQ(d->findChild<QListWidget*>(list)->verticalScrollBar()->maximum(), 0);
                }
                chips->BitBtnOKClick();
            } else {
                Look(d, d->objectName().toStdString());
            }
            d->hide();
            return int(QDialog::Accepted);
        };
    }
    void TearDown() override {
        FileDialogHook::Install(nullptr);
        WindowFixture::TearDown();
        QApplication::setFont(oldFont);
    }
    void Look(QWidget* w, const std::string& where) {
        for (auto& f : layout_check::Faults(w, where))
            faults.push_back(f);
    }
    // The window and everything in it in the window font.
    void LookAtFont(QWidget* window, const std::string& where) {
        const QFont want = WindowFont();
        QList<QWidget*> all = window->findChildren<QWidget*>();
        all.prepend(window);
        for (QWidget* w : all)
            if (w->font().family() != want.family() || w->font().pixelSize() != want.pixelSize())
                faults.push_back(where + ": " + layout_check::Describe(w) + " is in " +
                                 w->font().toString().toStdString());
    }
    std::string AllFaults() const {
        std::string all;
        for (auto& f : faults)
            all += f + "\n";
        return all;
    }
    // Every page of the settings pages and the view pages.
    void LookAtPages(const std::string& when) {
        auto* pages = W->PageControlSet;
        for (int v = 0; v < W->ViewPageCtrl->count(); ++v) {
            if (!W->ViewPageCtrl->isTabVisible(v)) continue;
            W->ViewPageCtrl->setCurrentIndex(v);
            const std::string view = W->ViewPageCtrl->tabText(v).toStdString();
            if (W->ViewPageCtrl->currentWidget() != W->ChipSett) {
                Look(W.get(), when + ", " + view);
                continue;
            }
            for (int p = 0; p < pages->count(); ++p) {
                pages->setCurrentIndex(p);
                Look(W.get(), when + ", " + view + ", " + pages->tabText(p).toStdString());
            }
        }
    }
    // A hex view shows each address whole in a column that stays at the left,
    // bytes in 25-pixel columns, 20-pixel rows.
    void LookAtHexView(QTableView* grid, const std::string& where) {
        W->ViewPageCtrl->setCurrentWidget(grid->parentWidget());
        layout_check::Faults(W.get(), where); // lays the page out
        auto& model = files::HexModel(grid);
        ASSERT_GT(model.rowCount(), 0) << where;
        const QString address = model.CellText(model.rowCount() - 1, 0);
        const int need = grid->fontMetrics().horizontalAdvance(address);
        QHeaderView* rows = grid->verticalHeader();
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        if (rows->isVisible() && grid->isColumnHidden(0)) {
            EXPECT_EQ(rows->model()->headerData(0, Qt::Vertical).toString(), model.CellText(0, 0))
                << where;
            EXPECT_GE(rows->width(), need + 4)
                << where << ": address column cuts " << address.toStdString();
        } else {
            EXPECT_GE(grid->columnWidth(0), need + 4)
                << where << ": address column cuts " << address.toStdString();
            EXPECT_GE(grid->columnViewportPosition(0), 0)
                << where << ": the address column scrolls away";
        }
        for (int c = 1; c <= 16; ++c)
            EXPECT_EQ(grid->columnWidth(c), 25) << where << " column " << c;
        EXPECT_EQ(grid->columnWidth(17), 130) << where << " text column";
        EXPECT_LE(grid->fontMetrics().horizontalAdvance("DD") + 4, 25) << where;
        EXPECT_EQ(grid->rowHeight(0), 20) << where;
        EXPECT_TRUE(grid->horizontalHeader()->isVisible()) << where;
        grid->horizontalScrollBar()->setValue(0);
    }
};

TEST_P(LayoutTest, EveryControlIsShownWhole) {
    Open();
    // The designed 778 by 570 below the menu bar hold every control.
    EXPECT_EQ(W->size(), QSize(778, 570 + W->menuBar()->height()));
    LookAtPages("no part");
    W->About1Click();

    // A part of the family with the protection dialog; its controls appear.
    W->DevButtonClick();
    ASSERT_EQ(S->McuName, "HC32F460PETB");
    W->ViewPageCtrl->setCurrentWidget(W->ChipSett);
    layout_check::Faults(W.get(), ""); // lays the page out
    for (const char* volt : {"3.3V", "5.0V"}) {
        SCOPED_TRACE(volt);
        QRadioButton* button = nullptr;
        for (auto* b : W->RadioGpVolt->findChildren<QRadioButton*>())
            if (b->text() == volt) button = b;
        ASSERT_NE(button, nullptr) << volt;
        EXPECT_TRUE(button->isVisible()) << volt;
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << volt;
    }
    LookAtPages("part chosen");
    W->ButtonOptClick();

    // A binary file asks for its offset; the OTP page shows data.
    file.name = (dir.path() + "/prog.bin").toStdString();
    std::ofstream(file.name, std::ios::binary) << std::string(4096, 'A');
    W->FileOpenBtnClick();
    S->OtpSize = 528;
    files::FillOtpView(*W);
    LookAtPages("data loaded");
    LookAtHexView(W->HexViewer, "flash view");
    LookAtHexView(W->EEPDataView, "OTP view");

    // The read-address dialog of a connected channel 1.
    S->Ch(1).ChanConnected = 1;
    W->ReadAddress1Click();

    EXPECT_EQ(opened, (std::set<std::string>{"AboutForm", "HC32xChipSelFm", "HC32xOptSetFrm",
                                             "FormOfsAddr", "SetAddressForm"}));
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << AllFaults();
}

// Message boxes, the About box, popup menus (an edit box's own, made as it
// opens, too), tooltips and file dialogs open as windows of their own and
// still take the window font; the file dialogs list each filter's description
// once, as the designer wrote it, and hand back the filter chosen.
TEST_P(LayoutTest, BoxesMenusAndFileDialogsTakeTheWindowFont) {
    Open();
    for (QMenu* menu : W->findChildren<QMenu*>()) {
        menu->popup(W->mapToGlobal(QPoint(20, 20)));
        LookAtFont(menu, "menu of " + layout_check::Describe(menu->parentWidget()));
        menu->hide();
    }
    // An edit box makes its menu when the operator opens it.
    auto* edit = W->findChild<QLineEdit*>("ProductEdit");
    ASSERT_NE(edit, nullptr);
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(5, 5),
                                edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &menuAsked);
    auto* editMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(editMenu, nullptr);
    LookAtFont(editMenu, "menu of " + layout_check::Describe(edit));
    editMenu->close();
    // A tooltip, as hovering shows it.
    QWidget* hinted = nullptr;
    for (QWidget* w : W->findChildren<QWidget*>())
        if (!w->toolTip().isEmpty() && w->isVisible()) hinted = w;
    ASSERT_NE(hinted, nullptr);
    QHelpEvent tipAsked(QEvent::ToolTip, QPoint(5, 5), hinted->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(hinted, &tipAsked);
    QWidget* tip = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->inherits("QTipLabel") && t->isVisible()) tip = t;
    ASSERT_NE(tip, nullptr);
    LookAtFont(tip, "tooltip of " + layout_check::Describe(hinted));
    QToolTip::hideText();

    MessageHook::Install(nullptr); // the real boxes
    using Box = std::function<void()>;
    const std::pair<const char*, Box> boxes[] = {
        {"information", [&] { W->AutoSpdBtnClick(); }},
        {"error",
         [&] { MessageHook::Current().Error(W.get(), "'x' is not a valid integer value"); }},
        {"plain", [&] { MessageHook::Current().Plain(W.get(), "Write Log File error!"); }},
        {"yes or abort",
         [&] { W->AskMismatch("Chip 1 ：Buffer Address 0x00000010 = 0xFF, Chip = 0x00"); }},
        {"About", [&] { W->About1Click(); }},
    };
    for (const auto& [kind, show] : boxes) {
        bool seen = false;
        QTimer::singleShot(0, [&, kind = kind] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr) << kind;
            EXPECT_TRUE(qobject_cast<QMessageBox*>(box) || box->objectName() == "AboutForm")
                << kind << ": " << layout_check::Describe(box);
            seen = true;
            LookAtFont(box, std::string(kind) + " box");
            Look(box, std::string(kind) + " box");
            QTest::keyClick(box, Qt::Key_Escape);
        });
        show();
        EXPECT_TRUE(seen) << kind;
    }
    MessageHook::Install(&hook);

    FileDialogHook::Install(nullptr); // the real dialogs
    S->ChipSelected = 1;
    S->ImageLoaded = 1;
    struct Dialog {
        const char* command;
        std::function<void()> run;
        QStringList listed;
        int preselected;
    };
    const Dialog dialogs[] = {
        {"load object file",
         [&] { W->FileOpenBtnClick(); },
         {"All Files (*.*)", "All Binary Files (*.Bin)", "All Intel Hex Files (*.Hex)",
          "All Motorola Hex Files(*.S19)", "All Hex/Binary Files (*.Hex,*.S1*,*.Bin)"},
         4},
        {"save memory",
         [&] { W->FileSaveBtnClick(); },
         {"All Binary Files(*.BIN)", "Intel Hex Files(*.HEX)", "Motorola S-record Files(*.mot)"},
         0},
        {"load OTP data",
         [&] { W->LoadOTPDataFile1Click(); },
         {"All Binary Files (*.Bin)", "All Object Files(*.S19,*.HEX)",
          "All Hex/Binary Files (*.HEX,*.S1*,*.Bin)"},
         0},
        {"load project", [&] { W->SpdBtnLdPrjClick(); }, {"Torvekxx Project Files(*.tvp)"}, 0},
        {"save project",
         [&] { W->SavetoProjectFile1Click(); },
         {"Torvekxx Project File(*.tvpj)"},
         0},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.command);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            LookAtFont(dialog, d.command);
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            QStringList listed;
            for (int i = 0; i < types->count(); ++i)
                listed << types->itemText(i);
            EXPECT_EQ(listed, d.listed);
            EXPECT_EQ(types->currentIndex(), d.preselected);
            dialog->reject();
        });
        d.run();
        EXPECT_TRUE(seen);
    }

    // The second filter of the save dialog, chosen by the operator, saves Intel HEX.
    const QString saved = dir.path() + "/image.bin";
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog->findChild<QComboBox*>("fileTypeCombo"), Qt::Key_Down);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(saved);
        QTest::keyClick(name, Qt::Key_Return);
    });
    W->FileSaveBtnClick();
    EXPECT_EQ(testsupport::ReadFileText(saved.toStdString()).substr(0, 1), ":");

    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << AllFaults();
}

INSTANTIATE_TEST_SUITE_P(Desktops, LayoutTest, ::testing::ValuesIn(DesktopFonts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
