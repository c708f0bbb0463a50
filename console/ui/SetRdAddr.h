// The read-address dialog: start address and length of the address read.
// Created for each use and freed after it.
#pragma once

#include <QDialog>

struct ConsoleState;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;

class TSetAddressForm : public QDialog {
    Q_OBJECT
  public:
    TSetAddressForm(ConsoleState& S, QWidget* parent = nullptr);

  public slots:
    void FormShow();
    void BitBtnOKClick();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    ConsoleState& S;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* EditAddr;
    QSpinBox* SpinEditRD;
    QPushButton* BitBtnOK;
};
