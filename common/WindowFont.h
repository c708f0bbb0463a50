// The font of both programs' windows.
#pragma once

#include <QFont>

class QWidget;

// "宋体" at 12 pixels. Where the font itself is missing (any Linux desktop),
// a font with Chinese glyphs from the distribution stands in for it.
QFont WindowFont();

// A menu opens as a window of its own, in the desktop's font. From this call
// on, every menu that opens from the window or from a control in it (the menu
// bar's, a popup menu, an edit box's own menu, made as it opens) takes the
// window font before it is first shown.
void UseWindowFontInMenus(QWidget* window);

// Tooltips, which Qt draws in the desktop's font, in the window font, for the
// whole program.
void UseWindowFontInTips();
