/*
 * Builds the protection dialog. Each opening reads level, encryption flag and security code from
 * the console state (FormShow, run from showEvent). Picking a level rewrites the code text. OK
 * passes all three back through TakeProtectionDialog before the dialog is accepted. The button
 * group's ids 0 to 2 are the item indexes the state functions use.
 */
#include "ui/HCxCfgSet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "target/ConsoleState.h"
#include "target/ProtectionSet.h"
#include "text/text.h"
#include "ui/ConsoleLook.h"

THC32xOptSetFrm::THC32xOptSetFrm(ConsoleState& S, QWidget* parent) : QDialog(parent), S_(S) {
    setObjectName("HC32xOptSetFrm");
    setWindowTitle("HC32x保护配置");
    setModal(true);
    setFont(WindowFont());

    RadioGroupROP = new QGroupBox("保护设置", this);
    RadioGroupROP->setObjectName("RadioGroupROP");
    ropItems_ = new QButtonGroup(this);
    auto* ropLayout = new QVBoxLayout(RadioGroupROP);
    const char* items[] = {"未保护", "一级读保护", "二级读保护"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::fromUtf8(items[i]), RadioGroupROP);
        b->setObjectName(QString("RadioGroupROPItem%1").arg(i));
        // The id equals the item index, so checkedId and button(item) map straight to protection
        // levels.
        ropItems_->addButton(b, i);
        ropLayout->addWidget(b);
    }
    // This runs before the idToggled connection below exists, so it does not trigger
    // RadioGroupROPClick and the default code text stays.
    ropItems_->button(0)->setChecked(true);

    ChkBoxEnCryp = new QCheckBox("启用数据加密功能", this);
    ChkBoxEnCryp->setObjectName("ChkBoxEnCryp");
    EditSecuKey = new QLineEdit(this);
    EditSecuKey->setObjectName("EditSecuKey");
    EditSecuKey->setMaxLength(static_cast<int>(SecurityCodeTextMax));
    EditSecuKey->setText(QString::fromStdString(DefaultSecurityCode()));
    // Room for the whole code: twelve pairs, each with its blank.
    FitText(EditSecuKey, {QString("DD ").repeated(12)});
    BitBtnOK = new QPushButton("OK", this);
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnOK->setDefault(true);
    BitBtnNO = new QPushButton("Cancel", this);
    BitBtnNO->setObjectName("BitBtnNO");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RadioGroupROP);
    layout->addWidget(ChkBoxEnCryp);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel("设置安全认证码：    ", this));
    keyRow->addWidget(EditSecuKey, 1);
    layout->addLayout(keyRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtnOK);
    buttons->addWidget(BitBtnNO);
    layout->addLayout(buttons);

    // The group's click runs when an item becomes selected, by the operator or in code.
    connect(ropItems_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) RadioGroupROPClick();
    });
    connect(BitBtnOK, &QPushButton::clicked, this, [this] {
        // The setting is stored before accept, so it is already in the state when Execute returns.
        BitBtnOKClick();
        accept();
    });
    connect(BitBtnNO, &QPushButton::clicked, this, &QDialog::reject);
}

int THC32xOptSetFrm::Execute() {
    return exec();
}

void THC32xOptSetFrm::showEvent(QShowEvent* e) {
    // A window shown again by the window system (restored) is no new opening.
    if (!e->spontaneous()) FormShow();
    QDialog::showEvent(e);
}

int THC32xOptSetFrm::RopItemIndex() const {
    return ropItems_->checkedId();
}

void THC32xOptSetFrm::SetRopItemIndex(int item) {
    // An id with no button, such as -1, leaves the selection unchanged.
    if (QAbstractButton* b = ropItems_->button(item)) b->setChecked(true);
}

void THC32xOptSetFrm::FormShow() {
    // Selecting the item can replace the code text through RadioGroupROPClick. The stored code is
    // written after it, so the stored code wins.
    SetRopItemIndex(ProtectionDialogItem(S_));
    ChkBoxEnCryp->setChecked(ProtectionDialogEncrypt(S_));
    EditSecuKey->setText(QString::fromStdString(SecurityCodeText(S_)));
}

void THC32xOptSetFrm::RadioGroupROPClick() {
    // Every change of level overwrites whatever code the operator has typed with that level's
    // code.
    EditSecuKey->setText(QString::fromStdString(SecurityCodeForItem(RopItemIndex())));
}

void THC32xOptSetFrm::BitBtnOKClick() {
    // The code text is read as the console's code page holds it.
    TakeProtectionDialog(S_, RopItemIndex(), ChkBoxEnCryp->isChecked(),
                         text::Utf8ToGbk(EditSecuKey->text().toStdString()));
}
