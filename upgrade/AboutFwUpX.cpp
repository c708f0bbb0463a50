/*
 * Builds the About dialog: a bold product name, a "Version" line and an OK button stacked in one
 * column, with OK wired to accept so that exec returns.
 */
#include "AboutFwUpX.h"
#include "FirmWareUG.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#ifndef TORVEK_VERSION
// A build can pass its own TORVEK_VERSION; otherwise the About box shows 1.0.0.
#define TORVEK_VERSION "1.0.0"
#endif

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    setFont(WindowFont());
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("Torvek310X_FwUpX", this);
    name->setObjectName("ProductName");
    QFont f = name->font();
    f.setBold(true);
    name->setFont(f);
    auto* version = new QLabel(QString("Version %1").arg(TORVEK_VERSION), this);
    version->setObjectName("Version");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName("OKButton");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(buttons);
}
