/*
 * Turns the program's colour numbers into QColor and puts them into widget palettes. System
 * colours are looked up at the moment of the call, so a colour already set on a widget does not
 * follow a later palette change.
 */
#include "system_colors.h"

#include <QGuiApplication>
#include <QWidget>

namespace verdan::vcl {

namespace {

// Windows' default scroll-bar track colour; Qt's palettes have no such role.
constexpr QRgb kScrollBarTrack = qRgb(200, 200, 200);

} // namespace

QColor ToQColor(TColor color) {
    // Red is in the lowest byte: 0x00FF0000 gives (0, 0, 255), which is blue.
    if (!IsSystemColor(color))
        return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
    const QPalette palette = QGuiApplication::palette();
    switch (color) {
    case clScrollBar:
        return QColor(kScrollBarTrack);
    case clWindow:
        return palette.color(QPalette::Base);
    case clWindowText:
        return palette.color(QPalette::WindowText);
    case clBtnFace:
        return palette.color(QPalette::Button);
    case clInfoBk:
        return palette.color(QPalette::ToolTipBase);
    // A system colour without a case of its own gets the window background.
    default:
        return palette.color(QPalette::Window);
    }
}

void SetWidgetColor(QWidget& widget, QPalette::ColorRole role, TColor color) {
    QPalette palette = widget.palette();
    palette.setColor(role, ToQColor(color));
    widget.setPalette(palette);
    if (role == QPalette::Window)
        widget.setAutoFillBackground(true);
}

} // namespace verdan::vcl
