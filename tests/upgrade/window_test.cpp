// The upgrade tool's window under the offscreen platform: controls found by
// object name, and a batch run by the window's own timers against simulated
// units served from a thread.
#include "AboutFwUpX.h"
#include "FirmWareUG.h"
#include "common/WindowFont.h"
#include "fake_backend.h"
#include "layout_check.h"
#include "sim_fixture.h"
#include "upgrade/UpgradeUnit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <memory>

// QtTest runs each private slot below as one test; each slot builds its own window and, where it
// needs devices, its own SimFolder or FakeBackend, so no test sees another's units.
class WindowTest : public QObject {
    Q_OBJECT

    template <class T> static T* Find(QObject* w, const char* name) {
        // findChild searches all descendants by object name; on a miss it warns with the name and
        // returns null, so the output says which control was absent before a check trips on it.
        T* c = w->findChild<T*>(name);
        if (!c) qWarning("missing control %s", name);
        return c;
    }
    // Returns the whole log text; tests that care only about new lines take mid(before.size()) of
    // it.
    static QString Memo(TFirmWareUG& w) {
        return Find<QPlainTextEdit>(&w, "InfoMemo")->toPlainText();
    }

  private slots:
    // The window is built but never shown, so these are its states straight from construction;
    // SimFolder points the D2XX lookup at an empty private folder.
    void ControlsAndCaptions() {
        SimFolder folder;
        TFirmWareUG w;
        QCOMPARE(w.windowTitle(), QString("Torvek310XX Firmware Upgrade Wizard"));
        // The same 719x231 client area is checked again at every font size in
        // EveryControlIsShownWhole.
        QCOMPARE(Find<QWidget>(&w, "ClientArea")->size(), QSize(719, 231));
        struct Button {
            const char* name;
            const char* caption;
            const char* hint;
        };
        const Button speed[] = {{"SpdBtnExit", "退出", "Exit Application"},
                                {"SpdBtnDownLoad", "下载更新", "下载目标程序到编程器的FLASH中"},
                                {"SpdBtnVerify", "校验", "目标MCU编程结果校验"}};
        for (const Button& b : speed) {
            auto* t = Find<QToolButton>(&w, b.name);
            QVERIFY(t);
            QCOMPARE(t->text(), QString::fromUtf8(b.caption));
            QCOMPARE(t->toolTip(), QString::fromUtf8(b.hint));
            QVERIFY(t->autoRaise());
        }
        QVERIFY(Find<QToolButton>(&w, "SpdBtnExit")->isEnabled());
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnDownLoad")->isEnabled());
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnVerify")->isEnabled());
        QVERIFY(Find<QAction>(&w, "Upgrade1")->isEnabled()); // unlike its button
        QCOMPARE(Find<QLabel>(&w, "DevLabel")->text(), QString::fromUtf8("设备......"));
        QCOMPARE(Find<QGroupBox>(&w, "GroupBox1")->title(), QString::fromUtf8("选择通讯设备"));
        QCOMPARE(Find<QLabel>(&w, "Label1")->text(), QString::fromUtf8("选择通讯设备："));
        auto* combo = Find<QComboBox>(&w, "ComboBoxCOM");
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->currentText(), QString::fromUtf8("请选择通讯口......"));
        QCOMPARE(Find<QPushButton>(&w, "BitBtnFind")->text(), QString::fromUtf8("查找设备"));
        QCOMPARE(Find<QPushButton>(&w, "BitBtnFresh")->text(), QString::fromUtf8("刷新列表"));
        QVERIFY(Find<QPlainTextEdit>(&w, "InfoMemo")->isReadOnly());
        QVERIFY(Find<QWidget>(&w, "Gauge1"));
        // Timer1 ticks every 20 ms and TimerTxRx every 50 ms; neither runs until the window is
        // shown or a batch starts.
        QCOMPARE(Find<QTimer>(&w, "Timer1")->interval(), 20);
        QCOMPARE(Find<QTimer>(&w, "TimerTxRx")->interval(), 50);
        QVERIFY(!Find<QTimer>(&w, "Timer1")->isActive());
        QVERIFY(!Find<QTimer>(&w, "TimerTxRx")->isActive());
        QVERIFY(Find<QMenuBar>(&w, "MainMenu1"));
        const std::pair<const char*, const char*> actions[] = {{"Exit1", "E&xit"},
                                                               {"Upgrade1", "&Upgrade"},
                                                               {"Verification1", "&Verification"},
                                                               {"About1", "About"},
                                                               {"ClearInfo1", "Clear Info"}};
        for (auto& [name, text] : actions)
            QCOMPARE(Find<QAction>(&w, name)->text(), QString(text));
        const std::pair<const char*, const char*> menus[] = {
            {"File1", "&File"}, {"Execute1", "&Execute"}, {"Help1", "&Help"}};
        for (auto& [name, text] : menus)
            QCOMPARE(Find<QMenu>(&w, name)->title(), QString(text));
        QVERIFY(Find<QMenu>(&w, "PopupMenu1"));
    }

    // At the default font of each common desktop (plain X and Xfce 9 pt, KDE
    // 10 pt, GNOME 11 pt) the window and the About box show every control
    // whole, and the window keeps one size.
    void EveryControlIsShownWhole() {
        // The application font is global, so it is saved here and put back once the loop ends,
        // keeping later tests at the old font.
        const QFont old = QApplication::font();
        std::vector<std::string> faults;
        // Each pass makes a fresh folder, two units, About box and window, all destroyed at the
        // end of the pass, so each font size starts from nothing.
        for (int points : {9, 10, 11}) {
            QApplication::setFont(QFont("Sans Serif", points));
            const std::string at = std::to_string(points) + " pt ";
            SimFolder folder;
            sim::UpgradeUnitGroup group(folder.dir, 2);
            group.Start();
            TAboutForm about;
            TFirmWareUG w(&about);
            w.show();
            // Waits, up to 20 s, until identification writes the model name into DevLabel, so the
            // layout is checked with a unit found.
            QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>(&w, "DevLabel")->text(), QString("Torvek310QDN"),
                                      20000);
            // Faults are gathered rather than asserted at once, so one run reports every fault at
            // all three sizes.
            for (auto& f : layout_check::Faults(&w, at + "window"))
                faults.push_back(f);
            // Equal minimum and maximum sizes mean the window cannot be resized.
            if (w.minimumSize() != w.maximumSize()) faults.push_back(at + "window can be resized");
            if (Find<QWidget>(&w, "ClientArea")->size() != QSize(719, 231))
                faults.push_back(at + "client area is not 719x231");
            about.show();
            for (auto& f : layout_check::Faults(&about, at + "About"))
                faults.push_back(f);
            about.hide();
            w.close();
        }
        QApplication::setFont(old);
        QString all;
        for (auto& f : faults)
            all += QString::fromStdString(f) + "\n";
        QVERIFY2(faults.empty(), qPrintable(all));
    }

    // The window and everything in it in the window font.
    static void LookAtFont(QWidget* window, const QString& where, QStringList& faults) {
        // Only family and pixel size are compared; weight, style and point size are not looked at.
        const QFont want = WindowFont();
        QList<QWidget*> all = window->findChildren<QWidget*>();
        // Prepended so the top-level widget's own font is checked too, not only its children.
        all.prepend(window);
        for (QWidget* w : all)
            if (w->font().family() != want.family() || w->font().pixelSize() != want.pixelSize())
                faults << where + ": " + QString::fromStdString(layout_check::Describe(w)) +
                              " is in " + w->font().toString();
    }

    // Message boxes, the About box, menus and tooltips open as windows of
    // their own, which Qt gives the desktop's font; they still show in the
    // window font.
    void BoxesMenusAndTipsTakeTheWindowFont() {
        const QFont old = QApplication::font();
        // A desktop-like 9 pt font, which Qt hands to each window that opens on its own.
        QApplication::setFont(QFont("Sans Serif", 9));
        QStringList faults;
        SimFolder folder;
        // Held in a unique_ptr so the unit can be stopped partway through (group.reset below),
        // letting the later Upgrade find nothing.
        auto group = std::make_unique<sim::UpgradeUnitGroup>(folder.dir, 1);
        group->Start();
        TAboutForm about;
        TFirmWareUG w(&about);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>(&w, "DevLabel")->text(), QString("Torvek310QDN"),
                                  20000);

        // Each menu is opened at a point inside the window, checked while visible, then closed
        // again.
        for (QMenu* menu : w.findChildren<QMenu*>()) {
            menu->popup(w.mapToGlobal(QPoint(20, 20)));
            LookAtFont(menu, "menu " + menu->objectName(), faults);
            menu->close();
        }
        // The menu of the device box's edit field, made when it opens, and the
        // log's menu as the operator opens it.
        auto popupFont = [&](QWidget* target, const QString& where) {
            // A synthetic right-click: the target builds and opens its context menu, which then
            // becomes the active popup widget.
            QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5),
                                target->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(target, &e);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY2(menu, qPrintable(where));
            LookAtFont(menu, where, faults);
            menu->close();
        };
        popupFont(Find<QComboBox>(&w, "ComboBoxCOM")->lineEdit(), "device box's edit menu");
        // A QPlainTextEdit takes its context-menu events on its viewport, not on the editor widget
        // itself.
        popupFont(Find<QPlainTextEdit>(&w, "InfoMemo")->viewport(), "log's menu");

        auto* exitButton = Find<QToolButton>(&w, "SpdBtnExit");
        // A ToolTip help event makes Qt show the button's tip in a QTipLabel, a top-level window
        // of Qt's own, looked for by class name below.
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), exitButton->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(exitButton, &tip);
        QWidget* label = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->inherits("QTipLabel") && t->isVisible()) label = t;
        QVERIFY(label);
        LookAtFont(label, "tooltip", faults);
        QToolTip::hideText();

        // Every box as it opens: an information box at the end of a verify,
        // the About box from the menu, then an error box (Upgrade with no
        // unit listed).
        QStringList boxes;
        // A modal box runs its own event loop and blocks the click or trigger that opened it; this
        // 5 ms timer still fires inside that loop, records and checks the box, and accepts it so
        // the call returns.
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                LookAtFont(box, "box " + box->text(), faults);
                box->accept();
            } else if (auto* shown = qobject_cast<TAboutForm*>(modal)) {
                boxes << shown->objectName();
                LookAtFont(shown, "About box", faults);
                shown->accept();
            }
        });
        watch.start();
        // With the one unit identified, the verify ends in an information box, the first box
        // recorded.
        Find<QToolButton>(&w, "SpdBtnVerify")->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
        // trigger returns only after the About box's loop ends, so the box is already recorded and
        // no QTRY is needed.
        Find<QAction>(&w, "About1")->trigger();
        QCOMPARE(boxes.last(), QString("AboutForm"));
        // Destroying the group stops its unit; Fresh then lists nothing, and Upgrade raises the
        // error box as the third box.
        group.reset();
        Find<QPushButton>(&w, "BitBtnFresh")->click();
        Find<QAction>(&w, "Upgrade1")->trigger();
        QTRY_COMPARE(boxes.size(), 3);
        QCOMPARE(boxes.last(), QString::fromUtf8("初始化通讯设备错误!"));
        w.close();
        // Restored only when every check above passed, since a failed QTRY or QCOMPARE leaves the
        // slot early.
        QApplication::setFont(old);
        QVERIFY2(faults.empty(), qPrintable(faults.join("\n")));
    }

    // An empty folder: the combo shows the no-device text, Timer1 is never started and download
    // stays disabled, while the log still shows the update area's checksum.
    void StartWithoutDevices() {
        SimFolder folder;
        TFirmWareUG w;
        w.show();
        QCOMPARE(Find<QComboBox>(&w, "ComboBoxCOM")->currentText(),
                 QString::fromUtf8("无可用的USB设备"));
        QVERIFY(Memo(w).contains(QString::fromUtf8("更新区 CheckSum 1")));
        QVERIFY(!Find<QTimer>(&w, "Timer1")->isActive());
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnDownLoad")->isEnabled());
    }

    // The menu entry works with no unit identified, and with none listed.
    void UpgradeMenuEntryWithNoListedUnit() {
        SimFolder folder;
        TFirmWareUG w;
        QStringList boxes;
        // ModalHook takes the place of every modal box, so nothing blocks the test; each box is
        // recorded as kind:text.
        w.ModalHook = [&](const QString& kind, const QString& text) { boxes << kind + ":" + text; };
        w.show();
        auto* entry = Find<QAction>(&w, "Upgrade1");
        QVERIFY(entry->isEnabled());
        const QString before = Memo(w);
        entry->trigger();
        // Only the text the trigger added: a total of 0 devices, an attempt at device 1 all the
        // same, then the error.
        QCOMPARE(
            Memo(w).mid(before.size()),
            QString("\n> Total 0 Device will be Upgraded!\n> Start to Upgrade Device 1 ......"));
        QCOMPARE(boxes, QStringList{QString::fromUtf8("error:初始化通讯设备错误!")});
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnDownLoad")->isEnabled());
        QVERIFY(entry->isEnabled()); // nothing runs
        w.close();
    }

    void ListIsSortedAndATypedSerialOverridesAPick() {
        // The fake backend replaces the D2XX folder; listOrder is the order in which it reports
        // serials.
        FakeBackend fake;
        fake.listOrder = {"FT3", "FT10", "FT2"};
        TFirmWareUG w;
        w.show();
        auto* combo = Find<QComboBox>(&w, "ComboBoxCOM");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The combo is sorted as text, so FT10 comes before FT2.
        QCOMPARE(items, (QStringList{"FT10", "FT2", "FT3"}));
        // Collects, in call order, the serial of every fake call ending in " Open", so each
        // comparison shows the whole history of opens.
        auto opened = [&] {
            QStringList out;
            for (const std::string& c : fake.calls)
                if (c.size() > 5 && c.compare(c.size() - 5, 5, " Open") == 0)
                    out << QString::fromStdString(c.substr(0, c.size() - 5));
            return out;
        };
        QCOMPARE(opened(), QStringList{"FT10"}); // the first entry, at start
        auto* find = Find<QPushButton>(&w, "BitBtnFind");
        // The fake units never answer, so Find comes back on only once the identify loop has given
        // up, allowed 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), 20000); // its identify loop gave up

        // The operator picks the next entry from the list and finds it.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        QTRY_VERIFY(view->isVisible());
        // Clicks the centre of the second row of the open popup, FT2 in the sorted list.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(1, 0)).center());
        QCOMPARE(combo->currentText(), QString("FT2"));
        find->click();
        QCOMPARE(opened(), (QStringList{"FT10", "FT2"}));
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), 20000);

        // Then types the serial number of a unit attached since: the typed
        // text wins over the earlier pick.
        fake.listOrder.push_back("FT7");
        // Selecting all first makes the typed serial replace the text shown rather than add to it.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "FT7");
        find->click();
        QCOMPARE(opened(), (QStringList{"FT10", "FT2", "FT7"}));
        QTRY_VERIFY_WITH_TIMEOUT(find->isEnabled(), 20000);
        w.close();
    }

    void AnotherModelIsNotAccepted() {
        SimFolder folder;
        sim::UpgradeUnitGroup group(folder.dir, 1);
        // The unit reports a model other than the one the tool upgrades; the label shows the
        // mismatch and both buttons stay disabled.
        group.Unit(0).SetModel("Torvek310ZA");
        group.Start();
        TFirmWareUG w;
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>(&w, "DevLabel")->text(),
                                  QString::fromUtf8("设备不匹配，请检查并确认"), 20000);
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnDownLoad")->isEnabled());
        QVERIFY(!Find<QToolButton>(&w, "SpdBtnVerify")->isEnabled());
        w.close();
    }

    // No timers are ticked by hand here: the QTRY macros spin the event loop, and the window's
    // Timer1 and TimerTxRx drive identify and download.
    void UpgradeBatchRunsOnTheWindowTimers() {
        SimFolder folder;
        sim::UpgradeUnitGroup group(folder.dir, 2);
        group.Start();
        TAboutForm about;
        TFirmWareUG w(&about);
        QStringList boxes;
        w.ModalHook = [&](const QString& kind, const QString& text) { boxes << kind + ":" + text; };
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>(&w, "DevLabel")->text(), QString("Torvek310QDN"),
                                  20000);
        auto* down = Find<QToolButton>(&w, "SpdBtnDownLoad");
        QTRY_VERIFY_WITH_TIMEOUT(down->isEnabled(), 20000);
        QVERIFY(Find<QAction>(&w, "Upgrade1")->isEnabled());
        QVERIFY(Find<QToolButton>(&w, "SpdBtnVerify")->isEnabled());

        // While the batch runs every input that could start or retarget a run is disabled, the
        // menu entry included.
        down->click();
        QVERIFY(!Find<QPushButton>(&w, "BitBtnFind")->isEnabled());
        QVERIFY(!Find<QPushButton>(&w, "BitBtnFresh")->isEnabled());
        QVERIFY(!Find<QComboBox>(&w, "ComboBoxCOM")->isEnabled());
        QVERIFY(!down->isEnabled());
        QVERIFY(!Find<QAction>(&w, "Upgrade1")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(Memo(w).contains(QString::fromUtf8("> 所有设备固件更新完成！")),
                                 60000);
        QCOMPARE(boxes, QStringList{QString::fromUtf8("info:所有设备固件更新完成！")});
        QVERIFY(Memo(w).contains(QString::fromUtf8("> Device 2 : 数据更新完成！")));
        for (int i = 0; i < 2; ++i) {
            // Each unit's two checksums after the download must equal those expected for the
            // Torvek310QDN_RV3 image.
            QCOMPARE(group.Unit(i).Sum1(), Torvek310QDN_RV3.ExpectedSum1);
            QCOMPARE(group.Unit(i).Sum2(), Torvek310QDN_RV3.ExpectedSum2);
        }
        QVERIFY(down->isEnabled());
        QVERIFY(Find<QPushButton>(&w, "BitBtnFind")->isEnabled());

        Find<QAction>(&w, "ClearInfo1")->trigger();
        QCOMPARE(Memo(w), QString());
        Find<QAction>(&w, "About1")->trigger();
        // With ModalHook set, the About box is recorded as kind "about" with empty text.
        QCOMPARE(boxes.last(), QString("about:"));
        Find<QAction>(&w, "Exit1")->trigger();
        QVERIFY(!w.isVisible());
        // Exit hides the window and closes the open unit, leaving the USB handle null.
        QCOMPARE(w.Core().U.UsbHandle, nullptr);
    }

    void AboutBoxNamesTheProgram() {
        TAboutForm about;
        // Only the version text's prefix is checked, so the number after it may be anything.
        QCOMPARE(Find<QLabel>(&about, "ProductName")->text(), QString("Torvek310X_FwUpX"));
        QVERIFY(Find<QLabel>(&about, "Version")->text().startsWith("Version "));
    }
};

// QTEST_MAIN creates the application and runs the slots in declaration order; the moc file is
// included because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
