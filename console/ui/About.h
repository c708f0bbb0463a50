// The About box, created at start and shown modally by Help, About.
#pragma once

#include <QDialog>

class TAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
};
