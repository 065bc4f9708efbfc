#include "editing/SystemColors.h"

namespace zarn {

namespace {

constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return r | g << 8 | static_cast<uint32_t>(b) << 16;
}

// Indices 0 (scroll bar) to 30 (menu bar) of the desktop's colour set.
constexpr uint32_t Defaults[] = {
    Rgb(200, 200, 200), // scroll bar
    Rgb(0, 0, 0),       // desktop background
    Rgb(153, 180, 209), // active caption
    Rgb(191, 205, 219), // inactive caption
    Rgb(240, 240, 240), // menu
    Rgb(255, 255, 255), // window
    Rgb(100, 100, 100), // window frame
    Rgb(0, 0, 0),       // menu text
    Rgb(0, 0, 0),       // window text
    Rgb(0, 0, 0),       // caption text
    Rgb(180, 180, 180), // active border
    Rgb(244, 247, 252), // inactive border
    Rgb(171, 171, 171), // application workspace
    Rgb(0, 120, 215),   // highlight
    Rgb(255, 255, 255), // highlight text
    Rgb(240, 240, 240), // button face
    Rgb(160, 160, 160), // button shadow
    Rgb(109, 109, 109), // grey text
    Rgb(0, 0, 0),       // button text
    Rgb(0, 0, 0),       // inactive caption text
    Rgb(255, 255, 255), // button highlight
    Rgb(105, 105, 105), // 3-D dark shadow
    Rgb(227, 227, 227), // 3-D light
    Rgb(0, 0, 0),       // tool tip text
    Rgb(255, 255, 225), // tool tip background
    Rgb(0, 0, 0),       // (unused)
    Rgb(0, 102, 204),   // hot light
    Rgb(185, 209, 234), // gradient active caption
    Rgb(215, 228, 242), // gradient inactive caption
    Rgb(51, 153, 255),  // menu highlight
    Rgb(240, 240, 240), // menu bar
};

} // namespace

uint32_t TDefaultSystemColors::SystemColor(int index) const {
    if (index < 0 || index >= static_cast<int>(sizeof Defaults / sizeof Defaults[0])) return 0;
    return Defaults[index];
}

uint32_t ResolveColor(uint32_t color, const ISystemColors* colors) {
    if ((color >> 24) == 0x80) {
        static const TDefaultSystemColors fallback;
        const ISystemColors& c = colors ? *colors : fallback;
        return c.SystemColor(static_cast<int>(color & 0xFF)) & 0x00FFFFFF;
    }
    return color & 0x00FFFFFF;
}

} // namespace zarn
