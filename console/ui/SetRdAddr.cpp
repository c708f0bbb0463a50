/*
 * Implements the read-address dialog. FormShow fills the fields from ReadAddress and ReadLength on
 * every show event. OK accepts first and then stores both values, with the address rounded down to
 * 16 bytes and the length clamped to 16 to 4096. A conversion error leaves both values unchanged
 * and is shown through the message hook.
 */
#include "SetRdAddr.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "ConsoleLook.h"
#include "MessageHook.h"
#include "target/ConsoleState.h"
#include "text/text.h"

namespace {
// Matches the spin edit's range: 0 becomes 16 and 5000 becomes 4096.
int ClampLength(int v) {
    return v < 16 ? 16 : (v > 4096 ? 4096 : v);
}
} // namespace

TSetAddressForm::TSetAddressForm(ConsoleState& state, QWidget* parent) : QDialog(parent), S(state) {
    setObjectName("SetAddressForm");
    setWindowTitle("Specify Read Address");
    setFont(WindowFont());
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    EditAddr = new QLineEdit(this);
    EditAddr->setObjectName("EditAddr");
    FitText(EditAddr, {"0xDDDDDDDD"});
    auto* length = new TSpinEdit(this);
    length->setObjectName("SpinEditRD");
    // The step is 16, but a typed value need not be a multiple of it.
    length->setRange(16, 4096);
    length->setSingleStep(16);
    length->SetMaxLength(4);
    SpinEditRD = length;
    BitBtnOK = new QPushButton("OK", this);
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnOK->setDefault(true);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(EditAddr, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(SpinEditRD, 1, 1);
    grid->addWidget(BitBtnOK, 2, 1);
    // The dialog closes as accepted before the handler reads the fields.
    connect(BitBtnOK, &QPushButton::clicked, this, [this] {
        accept();
        BitBtnOKClick();
    });
}

void TSetAddressForm::showEvent(QShowEvent* e) {
    // There is no spontaneous check here, so a restore also reloads the fields from the state.
    QDialog::showEvent(e);
    FormShow();
}

void TSetAddressForm::FormShow() {
    Label1->setText("设置需要读取的首地址： ");
    Label2->setText("设置需要读取的数据长度：  ");
    EditAddr->setText(QString::fromStdString(text::Format("0x%.8x", S.ReadAddress)));
    SpinEditRD->setValue(ClampLength(S.ReadLength));
}

void TSetAddressForm::BitBtnOKClick() {
    try {
        const uint32_t address =
            static_cast<uint32_t>(text::StrToInt(EditAddr->text().toStdString()));
        // The address is rounded down to a 16-byte line: 0x08001234 becomes 0x08001230.
        S.ReadAddress = address & ~0xFu;
        // If the spin text cannot be read, 16 is used. ReadAddress has already changed by then.
        const int length = text::StrToIntDef(SpinEditRD->text().toStdString(), 16);
        S.ReadLength = static_cast<uint16_t>(ClampLength(length));
    } catch (const text::EConvertError& e) {
        // StrToInt throws before either value is written, so a bad address leaves both the address
        // and the length as they were.
        MessageHook::Current().Error(this, QString::fromStdString(e.what()));
    }
}
