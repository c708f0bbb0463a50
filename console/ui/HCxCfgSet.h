// The protection dialog of the HC32F46x parts: protection level, data
// encryption and the 12-byte security code, written into the option bytes.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
struct ConsoleState;

class THC32xOptSetFrm : public QDialog {
    Q_OBJECT

  public:
    explicit THC32xOptSetFrm(ConsoleState& S, QWidget* parent = nullptr);

    // Shows the dialog modally and returns the QDialog result; OK has stored
    // the protection setting by then. The main window calls it from
    // ButtonOptClick when CanSetProtection holds.
    int Execute();

    // The selected item of RadioGroupROP (0 none, 1 level 1, 2 level 2).
    int RopItemIndex() const;
    // Selects an item as an operator's click would (a new item runs RadioGroupROPClick).
    void SetRopItemIndex(int item);

  public slots:
    void FormShow();
    void RadioGroupROPClick();
    void BitBtnOKClick();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    ConsoleState& S_;
    QGroupBox* RadioGroupROP;
    QButtonGroup* ropItems_;
    QCheckBox* ChkBoxEnCryp;
    QLineEdit* EditSecuKey;
    QPushButton* BitBtnOK;
    QPushButton* BitBtnNO;
};
