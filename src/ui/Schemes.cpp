/*
 * Turns a colour scheme's 0xRRGGBB values into a Qt palette and a style sheet, applies both to the
 * whole application, and remembers the applied index for CurrentScheme. The palette and the sheet
 * read the same scheme record. The palette colours what the style draws. The sheet styles group
 * boxes, menus and the menu bar itself.
 */
#include "ui/Schemes.h"

#include "app/ColourSchemes.h"

#include <QApplication>

namespace zarn {

namespace {

// The index last applied. It is 0 until ApplyScheme runs and changes only there, after the index
// has been clamped.
int gCurrent = 0;

// Takes the low 24 bits as red, green and blue, so 0x336699 gives red 0x33, green 0x66 and blue
// 0x99; any top byte is ignored.
QColor Rgb(uint32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString Css(uint32_t rgb) {
    return Rgb(rgb).name();
}

} // namespace

QPalette SchemePalette(int scheme) {
    const TColourScheme& s = ColourScheme(scheme);
    QPalette p;
    p.setColor(QPalette::Window, Rgb(s.Window));
    p.setColor(QPalette::WindowText, Rgb(s.WindowText));
    p.setColor(QPalette::Base, Rgb(s.Base));
    p.setColor(QPalette::AlternateBase, Rgb(s.OddRow));
    p.setColor(QPalette::Text, Rgb(s.Text));
    p.setColor(QPalette::Button, Rgb(s.Button));
    p.setColor(QPalette::ButtonText, Rgb(s.ButtonText));
    p.setColor(QPalette::Highlight, Rgb(s.Highlight));
    p.setColor(QPalette::HighlightedText, Rgb(s.HighlightedText));
    p.setColor(QPalette::ToolTipBase, Rgb(s.Base));
    p.setColor(QPalette::ToolTipText, Rgb(s.Text));
    // The bevel roles are derived, not stored: lighter(110) raises the brightness by 10%, and
    // darker(130) divides it by 1.3.
    p.setColor(QPalette::Light, Rgb(s.Window).lighter(110));
    p.setColor(QPalette::Midlight, Rgb(s.Button).lighter(105));
    p.setColor(QPalette::Mid, Rgb(s.Button).darker(130));
    p.setColor(QPalette::Dark, Rgb(s.Button).darker(160));
    p.setColor(QPalette::Link, Rgb(s.Accent));
    // Disabled text stays grey on every face.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

QString SchemeStyleSheet(int scheme) {
    const TColourScheme& s = ColourScheme(scheme);
    // The border for group boxes and menus is the accent lightened to 170%.
    QString frame = Rgb(s.Accent).lighter(170).name();
    return QString("QGroupBox { border: 1px solid %1; border-radius: 4px; margin-top: 8px; }"
                   "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: %2; }"
                   "QMenuBar { background: %3; color: %4; }"
                   "QMenuBar::item:selected, QMenu::item:selected { background: %5; color: %6; }"
                   "QMenu { background: %7; color: %8; border: 1px solid %1; }"
                   "QMenu::item:disabled { color: #808080; }")
        .arg(frame, Css(s.Accent), Css(s.Button), Css(s.ButtonText), Css(s.Highlight), Css(s.HighlightedText),
             Css(s.Base), Css(s.Text));
}

void ApplyScheme(int scheme) {
    // An out-of-range index falls back to 0 before it is stored, so CurrentScheme never reports a
    // scheme that was not applied.
    if (scheme < 0 || scheme >= ColourSchemeCount) scheme = 0;
    gCurrent = scheme;
    QApplication::setPalette(SchemePalette(scheme));
    qApp->setStyleSheet(SchemeStyleSheet(scheme));
}

int CurrentScheme() {
    return gCurrent;
}

} // namespace zarn
