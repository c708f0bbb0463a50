// The font of both programs' windows.
#pragma once

#include <QFont>

// "宋体" at 12 pixels. Where the font itself is missing (any Linux desktop),
// a font with Chinese glyphs from the distribution stands in for it.
QFont WindowFont();
