/*
 * Tests the chip-selection and protection dialogs as a Qt Test class. Each test gets a fresh
 * ConsoleState with start defaults, a McuNameModel, both dialogs and a clock fixed at 08:30. A
 * chip choice runs as DevButtonBegin, then the dialog, then DevButtonFinish, which copies the part
 * into the state and reports through DevButtonOutcome what the window should change. Protection
 * tests choose a part with TakeChipSelection, answer THC32xOptSetFrm and turn the stored flags
 * into option bytes with ApplyProtectionSetting. When TORVEK_SECURITY_CODE is set, it supplies the
 * level-one code.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <optional>

#include "fixed_clock.h"
#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "target/PartSelection.h"
#include "target/ProtectionSet.h"
#include "text/text.h"
#include "ui/ChipSelectHCx.h"
#include "ui/HCxCfgSet.h"

namespace {

// Looks a control up by object name and aborts the whole run with qFatal when it is missing, so
// callers need no null check.
template <typename T> T* Find(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    if (c == nullptr) qFatal("control %s not found", name);
    return c;
}

// Clicks the dialog's button as soon as the modal loop runs.
void ClickWhenShown(QDialog* dlg, const char* button) {
    // A zero-delay single shot fires only once the event loop turns, which here is inside the
    // modal loop that Execute() starts. Using the dialog as context drops the click if the dialog
    // is destroyed first.
    QTimer::singleShot(0, dlg, [dlg, button] {
        QTest::mouseClick(Find<QPushButton>(dlg, button), Qt::LeftButton);
    });
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

  private:
    // Held in an optional so that init() can set the clock and cleanup() can remove it.
    std::optional<testsupport::FixedClock> clock;
    std::unique_ptr<ConsoleState> S;
    McuNameModel box;
    std::unique_ptr<THC32xChipSelFm> chipDlg;
    std::unique_ptr<THC32xOptSetFrm> optDlg;

    // The main window's chip button, the dialog closed with the given button.
    DevButtonOutcome DevButton(const char* button) {
        // Begin must come before the dialog and Finish after it; the click is queued first because
        // Execute() blocks until the dialog closes.
        DevButtonBegin(*S);
        ClickWhenShown(chipDlg.get(), button);
        chipDlg->Execute();
        return DevButtonFinish(*S, box);
    }

    // Formats n option bytes starting at from as two uppercase hex digits each with no separators,
    // so 16 bytes give 32 characters.
    QString OptionBytesHex(size_t from, size_t n) const {
        QString t;
        for (size_t i = from; i < from + n; ++i)
            t += QString::asprintf("%02X", S->OptionBytes[i]);
        return t;
    }

  private slots:
    void init() {
        // Cleared so that no test sees a code unless it sets the variable itself.
        unsetenv("TORVEK_SECURITY_CODE");
        // Every log line is stamped 08:30:00, as the selection message expects.
        clock.emplace(testsupport::ClockAt(8, 30));
        S = std::make_unique<ConsoleState>();
        S->SetStartDefaults();
        box = McuNameModel();
        // Both dialogs are built on the new ConsoleState, after it exists.
        chipDlg = std::make_unique<THC32xChipSelFm>(*S);
        optDlg = std::make_unique<THC32xOptSetFrm>(*S);
    }
    void cleanup() {
        // Dialogs are destroyed first, then the clock, and the variable is cleared so no later
        // test inherits a code.
        optDlg.reset();
        chipDlg.reset();
        clock.reset();
        unsetenv("TORVEK_SECURITY_CODE");
    }

    void chipDialogHasItsControlsAndCaption() {
        QCOMPARE(chipDlg->objectName(), QString("HC32xChipSelFm"));
        QCOMPARE(chipDlg->windowTitle(), QString("HC32xxx Chip Selection Dialog"));
        chipDlg->show();
        auto* series = Find<QListWidget>(chipDlg.get(), "ListBoxSeries");
        // Twelve series, HC32F00xxx first and HC32F12xxx last; the first series lists seven parts.
        QCOMPARE(series->count(), 12);
        QCOMPARE(series->item(0)->text(), QString("HC32F00xxx"));
        QCOMPARE(series->item(11)->text(), QString("HC32F12xxx"));
        QCOMPARE(Find<QListWidget>(chipDlg.get(), "ListBoxChips")->count(), 7);
        // Only looked up: Find aborts the run if BitBtnCancel is missing.
        Find<QPushButton>(chipDlg.get(), "BitBtnCancel");
        chipDlg->hide();
    }

    void okAtOnceSelectsTheFirstPart() {
        // OK with nothing touched takes the first part of the first series. The outcome asks for a
        // name change, a 16K flash-size caption and a hidden option button, and one stamped log
        // line is written.
        DevButtonOutcome r = DevButton("BitBtnOK");
        QCOMPARE(chipDlg->result(), int(QDialog::Accepted));
        QVERIFY(chipDlg->isHidden());
        QCOMPARE(S->McuName, std::string("HC32F003C4UA"));
        QCOMPARE(S->ChipFamily, uint8_t{0x00});
        QCOMPARE(S->PartIndex, uint8_t{0});
        QCOMPARE(S->FlashKb, uint16_t{16});
        QCOMPARE(S->OptionsB, uint8_t{0x00});
        QCOMPARE(S->FamilyClass, uint8_t{0x80});
        QCOMPARE(S->FlashEnd, uint32_t{0x3FFF});
        QCOMPARE(S->ProjectAux, uint8_t{4});
        QVERIFY(r.NameChanged);
        QVERIFY(r.Controls.has_value());
        QVERIFY(!r.Controls->ButtonOptVisible);
        QCOMPARE(box.Text(), std::string("HC32F003C4UA"));
        QCOMPARE(r.lbFlashSizeCaption, std::string("16K"));
        QCOMPARE(S->InfoLog.size(), size_t{1});
        QCOMPARE(std::string(S->InfoLog[0]),
                 std::string("> 08:30:00 Chip \"HC32F003C4UA\" has been selected!"));
    }

    // Choosing the part that is already selected reports no name change and no control update,
    // writes no log line, and leaves ImageLoaded and the option bytes alone.
    void samePartAgainChangesNothing() {
        DevButton("BitBtnOK");
        S->ImageLoaded = 1;
        S->OptionBytes[5] = 0x5A;
        DevButtonOutcome r = DevButton("BitBtnOK");
        QVERIFY(!r.NameChanged);
        QVERIFY(!r.Controls.has_value());
        QCOMPARE(S->InfoLog.size(), size_t{1});
        QCOMPARE(S->ImageLoaded, uint8_t{1});
        QCOMPARE(S->OptionBytes[5], uint8_t{0x5A});
    }

    // Row 4 of the series lists nine parts, and the edit follows the current part. After OK,
    // reopening the dialog starts again at the first series and its first part.
    void chosenPartAndReopeningStartsAtTheFirstSeries() {
        DevButtonBegin(*S);
        chipDlg->show();
        auto* series = Find<QListWidget>(chipDlg.get(), "ListBoxSeries");
        auto* chips = Find<QListWidget>(chipDlg.get(), "ListBoxChips");
        auto* edit = Find<QLineEdit>(chipDlg.get(), "EditSelChip");
        series->setCurrentRow(4);
        QCOMPARE(chips->count(), 9);
        QCOMPARE(edit->text(), QString("HC32F460PETB"));
        chips->setCurrentRow(3);
        QCOMPARE(edit->text(), QString("HC32F460PCTB"));
        QTest::mouseClick(Find<QPushButton>(chipDlg.get(), "BitBtnOK"), Qt::LeftButton);
        QVERIFY(chipDlg->isHidden());
        DevButtonOutcome r = DevButtonFinish(*S, box);
        QCOMPARE(S->ChipFamily, uint8_t{0x30});
        QCOMPARE(S->PartIndex, uint8_t{3});
        QCOMPARE(S->FlashKb, uint16_t{256});
        QVERIFY(r.Controls->ButtonOptVisible);

        chipDlg->show();
        QCOMPARE(series->currentRow(), 0);
        QCOMPARE(chips->currentRow(), 0);
        QCOMPARE(edit->text(), QString("HC32F003C4UA"));
        chipDlg->hide();
    }

    // A typed name is taken as it stands, with the family and sizes of the selected series, row 9.
    void typedNameIsTakenWithTheSelectedSeries() {
        DevButtonBegin(*S);
        chipDlg->show();
        Find<QListWidget>(chipDlg.get(), "ListBoxSeries")->setCurrentRow(9);
        Find<QLineEdit>(chipDlg.get(), "EditSelChip")->setText("HC32L176xhTA");
        QTest::mouseClick(Find<QPushButton>(chipDlg.get(), "BitBtnOK"), Qt::LeftButton);
        DevButtonFinish(*S, box);
        QCOMPARE(S->McuName, std::string("HC32L176xhTA"));
        QCOMPARE(S->ChipFamily, uint8_t{0x40});
        QCOMPARE(S->OptionsB, uint8_t{0x08});
        QCOMPARE(S->FlashKb, uint16_t{1024});
    }

    // A double-click puts the part into McuName at once while the dialog stays open. Cancel
    // afterwards does not undo it, and Finish reports the part's 32K flash.
    void doubleClickTakesThePartAndCancelKeepsIt() {
        DevButtonBegin(*S);
        chipDlg->show();
        // The window must be exposed so that mouse events on the list viewport land at the
        // computed point.
        QVERIFY(QTest::qWaitForWindowExposed(chipDlg.get()));
        Find<QListWidget>(chipDlg.get(), "ListBoxSeries")->setCurrentRow(11);
        auto* chips = Find<QListWidget>(chipDlg.get(), "ListBoxChips");
        const QPoint at = chips->visualItemRect(chips->item(2)).center();
        // The single click makes item 2 current; the double click on the same point then takes it.
        QTest::mouseClick(chips->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(chips->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(chipDlg->isVisible());
        QCOMPARE(S->McuName, std::string("HC32F120H6TA"));
        QTest::mouseClick(Find<QPushButton>(chipDlg.get(), "BitBtnCancel"), Qt::LeftButton);
        QCOMPARE(chipDlg->result(), int(QDialog::Rejected));
        DevButtonOutcome r = DevButtonFinish(*S, box);
        QCOMPARE(box.Text(), std::string("HC32F120H6TA"));
        QCOMPARE(S->ChipFamily, uint8_t{0x20});
        QCOMPARE(S->FlashKb, uint16_t{32});
        QCOMPARE(r.lbFlashSizeCaption, std::string("32K"));
    }

    // Cancel with no part ever chosen empties the name box, keeps the default 128K caption, leaves
    // ChipSelected at 0 and logs nothing.
    void cancelBeforeAnySelectionEmptiesTheBox() {
        DevButtonOutcome r = DevButton("BitBtnCancel");
        QVERIFY(r.NameChanged);
        QVERIFY(!r.Controls.has_value());
        QCOMPARE(box.Text(), std::string());
        QCOMPARE(r.lbFlashSizeCaption, std::string("128K"));
        QCOMPARE(S->ChipSelected, uint8_t{0});
        QVERIFY(S->InfoLog.empty());
    }

    // Once a part is chosen, CanSetProtection holds. The first opening then shows twelve FF bytes
    // each followed by a blank, item 0, and encryption unticked.
    void protectionDialogFirstOpeningShowsTwelveFF() {
        QCOMPARE(optDlg->objectName(), QString("HC32xOptSetFrm"));
        QCOMPARE(optDlg->windowTitle(), QString("HC32x保护配置"));
        DevButtonBegin(*S);
        TakeChipSelection(*S, 4, 0, "HC32F460PETB");
        DevButtonFinish(*S, box);
        QVERIFY(CanSetProtection(*S));
        optDlg->show();
        QCOMPARE(Find<QLineEdit>(optDlg.get(), "EditSecuKey")->text(),
                 QString("FF FF FF FF FF FF FF FF FF FF FF FF "));
        QCOMPARE(optDlg->RopItemIndex(), 0);
        QVERIFY(!Find<QCheckBox>(optDlg.get(), "ChkBoxEnCryp")->isChecked());
        optDlg->hide();
    }

    // Clicking level one fills the key with its twelve-byte code, without a trailing blank. OK
    // stores flag 1, and ApplyProtectionSetting writes that code into option bytes 28 to 39 and
    // sets OptionsB's 0x30 field to 0x10.
    void levelOneClickedThenOkStoresTheCode() {
        TakeChipSelection(*S, 4, 0, "HC32F460PETB");
        DevButtonFinish(*S, box);
        optDlg->show();
        auto* key = Find<QLineEdit>(optDlg.get(), "EditSecuKey");
        auto* item1 = Find<QRadioButton>(optDlg.get(), "RadioGroupROPItem1");
        // The click lands 4 pixels from the left edge, halfway down the radio button.
        QTest::mouseClick(item1, Qt::LeftButton, Qt::NoModifier, QPoint(4, item1->height() / 2));
        QCOMPARE(optDlg->RopItemIndex(), 1);
        QCOMPARE(key->text(), QString("3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D"));
        QTest::mouseClick(Find<QPushButton>(optDlg.get(), "BitBtnOK"), Qt::LeftButton);
        QCOMPARE(optDlg->result(), int(QDialog::Accepted));
        QCOMPARE(S->ProtectFlags, uint8_t{1});
        ApplyProtectionSetting(*S, false);
        QCOMPARE(OptionBytesHex(0, 16), QString("231540EDFFFFFFFF72859276FFFFFFFF"));
        QCOMPARE(OptionBytesHex(16, 12), QString(24, 'F'));
        QCOMPARE(OptionBytesHex(28, 12), QString("3C7A910ED428B653E14F0B2D"));
        QCOMPARE(S->OptionsB & 0x30, 0x10);

        // Opening again shows the stored code; OK without changes stores it again.
        optDlg->show();
        QCOMPARE(optDlg->RopItemIndex(), 1);
        // Reopening formats the stored code with a blank after every byte, unlike the text the
        // item click produced.
        QCOMPARE(key->text(), QString("3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D "));
        QTest::mouseClick(Find<QPushButton>(optDlg.get(), "BitBtnOK"), Qt::LeftButton);
        QCOMPARE(OptionBytesHex(28, 12), QString("3C7A910ED428B653E14F0B2D"));
    }

    // ProtectFlags 0x81 stands for item 1 with encryption ticked. The stored A0..AB code must
    // still appear, so showing the dialog sets the item before the code; the other order would let
    // choosing item 1 replace the key.
    void showSetsTheItemFirstAndTheCodeLast() {
        TakeChipSelection(*S, 4, 0, "HC32F460PETB");
        DevButtonFinish(*S, box);
        for (size_t i = 0; i < 12; ++i)
            S->OptionBytes[28 + i] = static_cast<uint8_t>(0xA0 + i);
        S->ProtectFlags = 0x81;
        // BitBtnNO rejects the dialog, which must change neither the flags nor the option bytes.
        ClickWhenShown(optDlg.get(), "BitBtnNO");
        optDlg->Execute();
        QCOMPARE(optDlg->result(), int(QDialog::Rejected));
        QCOMPARE(optDlg->RopItemIndex(), 1);
        QVERIFY(Find<QCheckBox>(optDlg.get(), "ChkBoxEnCryp")->isChecked());
        QCOMPARE(Find<QLineEdit>(optDlg.get(), "EditSecuKey")->text(),
                 QString("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB "));
        // Cancel changed nothing.
        QCOMPARE(S->ProtectFlags, uint8_t{0x81});
        QCOMPARE(OptionBytesHex(0, 4), QString("FFFFFFFF"));
    }

    // Choosing the item that is already selected runs nothing: a key edited after item 1 stays
    // when item 1 is chosen again, while item 2 refills it with FF.
    void selectingTheSameItemInCodeRunsNothing() {
        // Level one takes its code from this variable; the final 1 lets setenv overwrite any
        // earlier value.
        setenv("TORVEK_SECURITY_CODE", "01 02 03 04 05 06 07 08 09 0A 0B 0C", 1);
        optDlg->show();
        auto* key = Find<QLineEdit>(optDlg.get(), "EditSecuKey");
        optDlg->SetRopItemIndex(1);
        QCOMPARE(key->text(), QString("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
        key->setText("12 34");
        optDlg->SetRopItemIndex(1);
        QCOMPARE(key->text(), QString("12 34"));
        optDlg->SetRopItemIndex(2);
        QCOMPARE(key->text(), QString("FF FF FF FF FF FF FF FF FF FF FF FF"));
        optDlg->hide();
    }

    // Level two with encryption stores flags 0x82 and sets the 0x30 field of OptionsB. A
    // three-byte key fills bytes 28 to 30 and pads the rest of the twelve with FF. After applying,
    // bytes 16 to 27 are zero and bytes 28 to 39 are FF.
    void levelTwoWithEncryption() {
        TakeChipSelection(*S, 4, 0, "HC32F460PETB");
        DevButtonFinish(*S, box);
        optDlg->show();
        optDlg->SetRopItemIndex(2);
        Find<QCheckBox>(optDlg.get(), "ChkBoxEnCryp")->setChecked(true);
        Find<QLineEdit>(optDlg.get(), "EditSecuKey")->setText("11 22 33");
        QTest::mouseClick(Find<QPushButton>(optDlg.get(), "BitBtnOK"), Qt::LeftButton);
        QCOMPARE(S->ProtectFlags, uint8_t{0x82});
        QCOMPARE(S->OptionsB & 0x30, 0x30);
        QCOMPARE(OptionBytesHex(28, 4), QString("112233FF"));
        ApplyProtectionSetting(*S, false);
        QCOMPARE(OptionBytesHex(0, 12), QString("FFFFFFFFEB9012E0FFFFFFFF"));
        QCOMPARE(OptionBytesHex(16, 12), QString(24, '0'));
        QCOMPARE(OptionBytesHex(28, 12), QString(24, 'F'));
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
