// The one place where the program's colours become Qt colours.
#pragma once

#include "colors.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace verdan::vcl {

// Plain colours are 0x00BBGGRR; system colours come from the application palette, except the
// scroll-bar track, which Qt has no role for.
QColor ToQColor(TColor color);

// Colours a widget's role (its background or its text) and keeps it filled when needed.
void SetWidgetColor(QWidget& widget, QPalette::ColorRole role, TColor color);

} // namespace verdan::vcl
