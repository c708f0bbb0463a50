// The BIN-offset dialog: the address at which a binary file begins.
#pragma once

#include <QDialog>

struct ConsoleState;
class QLabel;
class QLineEdit;
class QPushButton;

class TFormOfsAddr : public QDialog {
    Q_OBJECT
  public:
    explicit TFormOfsAddr(ConsoleState& state, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLineEdit* EditOfsAddr = nullptr;
    QPushButton* BitBtn1 = nullptr;

  public slots:
    // Run before each opening: caption, label, BinOffset := FlashStart and its text.
    void FormShow();
    // OK: BinOffset := the typed address - FlashStart; a bad number shows the
    // conversion error. The dialog closes either way.
    void BitBtn1Click();

  private:
    ConsoleState& S;
};
