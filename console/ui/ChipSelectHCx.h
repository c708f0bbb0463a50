// The chip-selection dialog: series list, part list and the part name that OK
// takes into the chip settings.
#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;
struct ConsoleState;

class THC32xChipSelFm : public QDialog {
    Q_OBJECT

  public:
    explicit THC32xChipSelFm(ConsoleState& S, QWidget* parent = nullptr);

    // Shows the dialog modally (it starts again at the first series and part)
    // and returns the QDialog result; OK and a double click on a part have
    // taken the selection into the chip settings by then.
    int Execute();

  public slots:
    void FormShow();
    void ListBoxSeriesClick();
    void ListBoxChipsClick();
    void BitBtnOKClick();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    ConsoleState& S_;
    QListWidget* ListBoxSeries;
    QListWidget* ListBoxChips;
    QLineEdit* EditSelChip;
    QPushButton* BitBtnOK;
    QPushButton* BitBtnCancel;
};
