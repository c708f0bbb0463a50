// The look the console's windows share: the 12-pixel "宋体" of the design for
// every window, pictures for the top bar's buttons, and spin edits that limit
// what can be typed into them.
#pragma once

#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>

#include "common/WindowFont.h"

// Gives a window of its own (a message box, a file dialog, a popup menu) the
// window font: Qt gives such a window the desktop's font, not its parent's.
void UseWindowFont(QWidget* window);

// The desktop's icon of the first theme name it has, else the style's own picture.
QIcon ThemeIcon(std::initializer_list<const char*> themeNames, QStyle::StandardPixmap fallback);

// An edit box at least as wide as the widest of the texts it is to show whole.
void FitText(QLineEdit* edit, const QStringList& texts);

// A spin edit that takes at most MaxLength typed characters. A typed number
// outside the range stays as typed until the edit is left (or its text is
// read), and is then brought into the range; the arrows stop at the range.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    explicit TSpinEdit(QWidget* parent = nullptr) : QSpinBox(parent) {}
    void SetMaxLength(int n) { maxLength_ = n; }
    int MaxLength() const { return maxLength_; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

  private:
    int maxLength_ = 0; // 0: no limit
};
