// Finds the controls of a shown window that a person could not use: a control
// squeezed below its minimum size, one cut off by the widget it sits in, a
// tab hidden behind the tab bar's scroll arrows, an edit box whose text does
// not fit. Header-only; shared by the console and upgrade-tool tests.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyle>
#include <QTabBar>
#include <QWidget>
#include <string>
#include <vector>

namespace layout_check {

inline std::string Describe(const QWidget* w) {
    QString t = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) t += " " + w->objectName();
    QString caption;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        caption = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        caption = l->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        caption = g->title();
    else if (auto* e = qobject_cast<const QLineEdit*>(w))
        caption = e->text();
    if (!caption.isEmpty()) t += " \"" + caption + "\"";
    return t.toStdString();
}

// Parts of a composite control (the edit of a spin box, the viewport and bars
// of a scroll area, the buttons of a tab bar or menu bar) are the control's
// own business: they are judged through the control.
inline bool InsideComposite(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QTabBar*>(p) ||
            qobject_cast<const QMenuBar*>(p))
            return true;
    return false;
}

// The text of an edit box fits the box (the edit of a combo box or spin box included).
inline bool TextFits(const QLineEdit* e) {
    const QString shown =
        e->echoMode() == QLineEdit::Normal ? e->text() : QString(e->text().size(), QChar('*'));
    const QMargins m = e->textMargins();
    int room = e->width() - m.left() - m.right() - 4; // the edit's own 2-pixel margins
    if (e->hasFrame())
        room -= 2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
    return e->fontMetrics().horizontalAdvance(shown) <= room;
}

// Every fault of the shown window top, one line each, prefixed with where.
inline std::vector<std::string> Faults(QWidget* top, const std::string& where) {
    // Let every pending layout request run first.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    if (top->layout()) top->layout()->activate();

    std::vector<std::string> out;
    auto fault = [&](const QWidget* w, const std::string& what) {
        out.push_back(where + ": " + Describe(w) + " " + what);
    };
    const auto all = top->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisible() || w->isWindow() || w->window() != top) continue;
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !TextFits(e))
            fault(w, "does not show its whole text");
        if (InsideComposite(w, top)) continue;

        // The least size a layout keeps: the hint, unless the size policy
        // ignores it, and never below an explicit minimum.
        QSize hint = w->minimumSizeHint();
        if (w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) hint.setWidth(0);
        if (w->sizePolicy().verticalPolicy() == QSizePolicy::Ignored) hint.setHeight(0);
        hint = hint.expandedTo(w->minimumSize());
        const QSize size = w->size();
        if ((hint.width() > 0 && size.width() < hint.width()) ||
            (hint.height() > 0 && size.height() < hint.height()))
            fault(w, QString("is %1x%2, less than its least size %3x%4")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(hint.width())
                         .arg(hint.height())
                         .toStdString());

        // Cut off by any widget it lies in.
        QRect r = w->rect();
        const QWidget* c = w;
        for (const QWidget* p = w->parentWidget(); p; c = p, p = p->parentWidget()) {
            r.translate(c->pos());
            if (!p->rect().contains(r)) {
                fault(w, "is cut off by " + Describe(p));
                break;
            }
            if (p == top) break;
        }

        if (auto* bar = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i) && !bar->rect().contains(bar->tabRect(i)))
                    fault(w, "hides its tab \"" + bar->tabText(i).toStdString() + "\"");
        }
    }
    return out;
}

} // namespace layout_check
