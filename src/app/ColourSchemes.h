// The seven colour schemes of the windows: their names, colours (0xRRGGBB) and
// the contrast measure that keeps each readable.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

struct TColourScheme {
    const char* Name;
    uint32_t Window, WindowText; // dialogs and the main window's face
    uint32_t Base, Text;         // lists and boxes
    uint32_t Button, ButtonText;
    uint32_t Highlight, HighlightedText;
    uint32_t Accent; // group titles and frames
    uint32_t OddRow; // the queue's odd rows
};

constexpr int ColourSchemeCount = 7;
// Schemes 0..6 ("Default" ... "Light blue"); any other index gives "Default".
const TColourScheme& ColourScheme(int index);

// Contrast ratio of two colours by their relative luminance (1 to 21).
double ContrastRatio(uint32_t a, uint32_t b);

} // namespace zarn
