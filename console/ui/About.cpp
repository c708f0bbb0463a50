/*
 * Builds the About dialog: labels for the product name and version above a centred default OK
 * button.
 */
#include "About.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConsoleLook.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    setFont(WindowFont());
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel("Torvek310QDN Programmer Wizard", this);
    product->setObjectName("ProductName");
    auto* version = new QLabel("Version 1.0", this);
    version->setObjectName("Version");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKButton");
    ok->setDefault(true);
    // OK accepts, so a modal exec() returns and the box closes.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(product);
    layout->addWidget(version);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}
