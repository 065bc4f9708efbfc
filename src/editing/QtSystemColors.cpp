#include "editing/QtSystemColors.h"

#include <QGuiApplication>
#include <QPalette>

namespace zarn {

namespace {

uint32_t ToColorRef(const QColor& c) {
    return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
           static_cast<uint32_t>(c.blue()) << 16;
}

struct TRoleOf {
    int Index;
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// The desktop colour indices that have a counterpart among the palette roles.
constexpr TRoleOf Roles[] = {
    {4, QPalette::Active, QPalette::Window},           // menu
    {5, QPalette::Active, QPalette::Base},             // window
    {7, QPalette::Active, QPalette::WindowText},       // menu text
    {8, QPalette::Active, QPalette::Text},             // window text
    {13, QPalette::Active, QPalette::Highlight},       // highlight
    {14, QPalette::Active, QPalette::HighlightedText}, // highlight text
    {15, QPalette::Active, QPalette::Button},          // button face
    {16, QPalette::Active, QPalette::Dark},            // button shadow
    {17, QPalette::Disabled, QPalette::Text},          // grey text
    {18, QPalette::Active, QPalette::ButtonText},      // button text
    {20, QPalette::Active, QPalette::Light},           // button highlight
    {21, QPalette::Active, QPalette::Shadow},          // 3-D dark shadow
    {22, QPalette::Active, QPalette::Midlight},        // 3-D light
    {23, QPalette::Active, QPalette::ToolTipText},     // tool tip text
    {24, QPalette::Active, QPalette::ToolTipBase},     // tool tip background
    {26, QPalette::Active, QPalette::Link},            // hot light
    {30, QPalette::Active, QPalette::Window},          // menu bar
};

} // namespace

TPaletteSystemColors::TPaletteSystemColors() {
    const TDefaultSystemColors defaults;
    for (int i = 0; i < static_cast<int>(colors_.size()); ++i)
        colors_[i] = defaults.SystemColor(i);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QPalette pal = QGuiApplication::palette();
    for (const TRoleOf& r : Roles)
        colors_[r.Index] = ToColorRef(pal.color(r.Group, r.Role));
}

uint32_t TPaletteSystemColors::SystemColor(int index) const {
    if (index < 0 || index >= static_cast<int>(colors_.size())) return 0;
    return colors_[index];
}

} // namespace zarn
