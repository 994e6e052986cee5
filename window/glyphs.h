// The pictures of the speed buttons: 32 x 16 pixels, two images of 16 x 16 side by side, the
// left one for the enabled button and the right one for the disabled button, on a transparent
// background.
#pragma once

#include <QColor>
#include <QPixmap>

namespace verdan::vcl {

// A lamp in a ring, lit in the given colour; dark, only the grey outline of the ring.
QPixmap LampGlyph(const QColor& lit);

// A page with a red arrow pointing down into a tray; greyed when disabled.
QPixmap SaveGlyph();

// The program's icon, 32 x 32.
QPixmap ProgramIcon();

} // namespace verdan::vcl
