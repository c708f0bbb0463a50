// The About box of the upgrade tool: program name and version.
#pragma once

#include <QDialog>

class TAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
};
