#include "common/WindowFont.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QToolTip>

QFont WindowFont() {
    static const bool substituted = [] {
        // Like "宋体", the first stand-ins draw Latin letters at half the
        // width of a Chinese character, so that columns of text line up.
        QFont::insertSubstitutions(QString::fromUtf8("宋体"),
                                   {"SimSun", "NSimSun", "WenQuanYi Zen Hei Mono",
                                    "Noto Sans Mono CJK SC", "WenQuanYi Zen Hei",
                                    "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
        return true;
    }();
    (void)substituted;
    QFont font(QString::fromUtf8("宋体"));
    font.setPixelSize(12);
    return font;
}

namespace {

// Watches every widget of the program as Qt polishes it, before it is first
// shown; it goes with the window.
class MenuFont : public QObject {
  public:
    explicit MenuFont(QWidget* window) : QObject(window), window_(window) {}
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Polish)
            if (auto* menu = qobject_cast<QMenu*>(obj))
                for (QWidget* p = menu->parentWidget(); p; p = p->parentWidget())
                    if (p == window_) {
                        menu->setFont(WindowFont());
                        break;
                    }
        return false;
    }

  private:
    QWidget* window_;
};

} // namespace

void UseWindowFontInMenus(QWidget* window) {
    qApp->installEventFilter(new MenuFont(window));
}

void UseWindowFontInTips() {
    QToolTip::setFont(WindowFont());
}
