/*
 * Shared look helpers for the console's dialogs. There is a font setter, an icon lookup with a
 * style fallback, and a width fitter for line edits. TSpinEdit's validate and fixup work as a
 * pair: a number typed outside the range is held as Intermediate while it is being typed, then
 * clamped into the range.
 */
#include "ConsoleLook.h"

#include <QApplication>
#include <algorithm>

// Sets the font on the window itself; the window's children that have not set their own font take
// it from there.
void UseWindowFont(QWidget* window) {
    window->setFont(WindowFont());
}

QIcon ThemeIcon(std::initializer_list<const char*> themeNames, QStyle::StandardPixmap fallback) {
    for (const char* name : themeNames)
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return QApplication::style()->standardIcon(fallback);
}

// The width is measured in the edit's current font, so call this after the font is set. Otherwise
// the edit is sized for the wrong glyphs.
void FitText(QLineEdit* edit, const QStringList& texts) {
    int widest = 0;
    for (const QString& t : texts)
        widest = std::max(widest, edit->fontMetrics().horizontalAdvance(t));
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    edit->setMinimumWidth(widest + 2 * frame + 4 + 2); // the edit's margins and the cursor
}

// The length limit is checked on the untrimmed input before anything else, so with MaxLength 4 the
// text "12345" is refused outright. Empty or sign-only text stays Intermediate so typing can go
// on. With range 16 to 4096, "5000" is Intermediate rather than Invalid, which leaves it for fixup
// to turn into 4096.
QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
    const QString t = input.trimmed();
    if (maxLength_ > 0 && input.size() > maxLength_) return QValidator::Invalid;
    if (t.isEmpty() || t == "-" || t == "+") return QValidator::Intermediate;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok) return QValidator::Invalid;
    if (v < minimum() || v > maximum()) return QValidator::Intermediate;
    return QSpinBox::validate(input, pos);
}

void TSpinEdit::fixup(QString& input) const {
    bool ok = false;
    const qlonglong v = input.trimmed().toLongLong(&ok);
    // Text that is not a number is left as it is; only numbers are clamped, for example -3 becomes
    // the minimum.
    if (!ok) return;
    input = QString::number(std::clamp<qlonglong>(v, minimum(), maximum()));
}
