#include "common/WindowFont.h"

#include <QString>
#include <QStringList>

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
