/*
 * Implements the BIN-offset dialog. Before each showing, the caller runs FormShow, which fills
 * caption, label and edit from BinOffsetDialogOpen. OK passes the typed text to BinOffsetDialogOk.
 * A conversion error is shown through the message hook, and the dialog is accepted either way.
 */
#include "SetOfsAddr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConsoleLook.h"
#include "MessageHook.h"
#include "project/ImageFiles.h"
#include "target/ConsoleState.h"
#include "text/text.h"

TFormOfsAddr::TFormOfsAddr(ConsoleState& state, QWidget* parent) : QDialog(parent), S(state) {
    setObjectName("FormOfsAddr");
    setModal(true);
    setFont(WindowFont());
    auto* v = new QVBoxLayout(this);
    auto* h = new QHBoxLayout;
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    // The text given here only holds until FormShow replaces it with the state's value.
    EditOfsAddr = new QLineEdit("0x00008000", this);
    EditOfsAddr->setObjectName("EditOfsAddr");
    FitText(EditOfsAddr, {"0xDDDDDDDD"});
    h->addWidget(Label1);
    h->addWidget(EditOfsAddr);
    v->addLayout(h);
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    v->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    connect(BitBtn1, &QPushButton::clicked, this, &TFormOfsAddr::BitBtn1Click);
}

void TFormOfsAddr::FormShow() {
    setWindowTitle(QString::fromUtf8("设置BIN文件偏移地址"));
    Label1->setText(QString::fromUtf8("设置BIN文件偏移地址：      "));
    // BinOffsetDialogOpen both produces the edit's text and sets the state's offset, so calling it
    // counts as opening the dialog.
    EditOfsAddr->setText(QString::fromStdString(BinOffsetDialogOpen(S)));
}

void TFormOfsAddr::BitBtn1Click() {
    try {
        BinOffsetDialogOk(S, EditOfsAddr->text().toStdString());
    } catch (const text::EConvertError& e) {
        MessageHook::Current().Error(this, QString::fromStdString(e.what()));
    }
    // This runs after the catch, so a bad number still closes the dialog, with the state left as
    // BinOffsetDialogOk left it.
    accept();
}
