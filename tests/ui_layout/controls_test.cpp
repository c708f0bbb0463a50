// How single controls of the console behave for the operator: the keys that
// start the automatic command, the limits of the spin edits, the verify
// mismatch box and the pictures of the top bar.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ui/SetRdAddr.h"
#include "window_fixture.h"

namespace {

// Space and Enter start the automatic command as the characters they type:
// a space (32) or a carriage return (13), also with Shift held; Ctrl+Enter
// types a line feed (10) and an Alt combination types nothing.
TEST_F(WindowFixture, SpaceAndEnterStartTheAutomaticCommandAsTypedCharacters) {
    Open();
    struct Case {
        Qt::Key held; // pressed before and still down
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool starts;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::Key_Space, Qt::NoModifier, true},
        {Qt::Key_A, Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_A, Qt::Key_Enter, Qt::KeypadModifier, true},
        {Qt::Key_Shift, Qt::Key_Space, Qt::ShiftModifier, true},
        {Qt::Key_Shift, Qt::Key_Return, Qt::ShiftModifier, true},
        {Qt::Key_Control, Qt::Key_Return, Qt::ControlModifier, false},
        {Qt::Key_Control, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false},
        {Qt::Key_Alt, Qt::Key_Return, Qt::AltModifier, false},
        {Qt::Key_Alt, Qt::Key_Space, Qt::AltModifier, false},
        {Qt::Key_Alt, Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier, false},
    };
    auto* edit = Find<QLineEdit>("ProductEdit");
    edit->setVisible(true);
    for (QWidget* target : {static_cast<QWidget*>(edit), W->PanelBtns}) {
        SCOPED_TRACE(target->objectName().toStdString());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "key " << QKeySequence(c.key).toString().toStdString() << " with "
                         << c.modifiers.toInt() << ", "
                         << QKeySequence(c.held).toString().toStdString() << " held");
            target->setFocus(); // the command gave it to the top bar
            hook.boxes.clear();
            QTest::keyPress(target, c.held);
            QTest::keyClick(target, c.key, c.modifiers);
            QTest::keyRelease(target, c.held);
            EXPECT_EQ(hook.boxes, c.starts
                                      ? std::vector<std::string>{"info: 请选择并确认芯片型号！"}
                                      : std::vector<std::string>{});
        }
    }
}

TEST_F(WindowFixture, SpinEditsTakeTheirRangeAndLength) {
    Open();
    TSetAddressForm dialog(*S, W.get());
    dialog.FormShow();
    auto* length = dialog.findChild<QSpinBox*>("SpinEditRD");
    auto* count = Find<QSpinBox>("SpinEditNum");
    count->setEnabled(true);
    struct Case {
        QSpinBox* spin;
        const char* typed;
        int value; // after the edit is left
        const char* shown;
    };
    const Case cases[] = {
        {length, "5000", 4096, "4096"},
        {length, "0", 16, "16"},
        {length, "12345", 1234, "1234"},
        {length, "256", 256, "256"},
        {count, "123456789", 12345678, "12345678"},
        {count, "99999999", 99999999, "99999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.spin->selectAll();
        QTest::keyClicks(c.spin, c.typed);
        c.spin->interpretText();
        EXPECT_EQ(c.spin->value(), c.value);
        EXPECT_EQ(c.spin->text().toStdString(), c.shown);
    }
    // The arrows stop at the ends of the range.
    length->setValue(4096);
    length->stepUp();
    EXPECT_EQ(length->value(), 4096);
    length->setValue(16);
    length->stepDown();
    EXPECT_EQ(length->value(), 16);
    EXPECT_EQ(length->singleStep(), 16);
}

TEST_F(WindowFixture, MismatchBoxIsAnErrorBoxWithYesTheDefault) {
    Open();
    MessageHook::Install(nullptr); // the real box
    struct Case {
        const char* answer; // "enter", "escape", "abort"
        bool goesOn;
    };
    for (const Case c : {Case{"enter", true}, Case{"escape", true}, Case{"abort", false}}) {
        SCOPED_TRACE(c.answer);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            byDefault = box->standardButton(box->defaultButton());
            if (std::string(c.answer) == "abort")
                box->button(QMessageBox::Abort)->click();
            else
                QTest::keyClick(box,
                                std::string(c.answer) == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        });
        const bool goesOn =
            W->AskMismatch("Chip 1 ：Buffer Address 0x00000010 = 0xFF, Chip = 0x00");
        EXPECT_EQ(icon, QMessageBox::Critical) << c.answer;
        EXPECT_EQ(byDefault, QMessageBox::Yes) << c.answer;
        EXPECT_EQ(goesOn, c.goesOn) << c.answer;
    }
}

TEST_F(WindowFixture, TopBarButtonsAreFlatWithPictures) {
    Open();
    const auto buttons = W->PanelBtns->findChildren<QToolButton*>();
    EXPECT_EQ(buttons.size(), 11);
    for (QToolButton* b : buttons) {
        EXPECT_TRUE(b->autoRaise()) << b->objectName().toStdString();
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon)
            << b->objectName().toStdString();
    }
}

} // namespace
