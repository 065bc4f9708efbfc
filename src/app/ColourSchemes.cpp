#include "app/ColourSchemes.h"

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {

// Faces are light tints of each scheme's hue, text stays dark, the accent is
// the hue itself darkened enough to read on the face; the odd-row tints of the
// queue are fixed per scheme.
const TColourScheme kSchemes[ColourSchemeCount] = {
    {"Default", 0xEEF1FA, 0x1A1F2E, 0xFFFFFF, 0x101010, 0xE3E8F5, 0x1A1F2E, 0xB9CCEC, 0x101010, 0x2F4F8F,
     0xE2E6F6},
    {"Gray", 0xEDEDED, 0x1E1E1E, 0xFFFFFF, 0x101010, 0xDCDCDC, 0x1E1E1E, 0xC4C4C4, 0x101010, 0x4A4A4A,
     0xECECEC},
    {"Orange", 0xFBF3E6, 0x2B1D0C, 0xFFFFFF, 0x101010, 0xF6E3C4, 0x2B1D0C, 0xF3C98A, 0x101010, 0x8A4A00,
     0xF8F2E0},
    {"Purple", 0xF6EDF4, 0x27142A, 0xFFFFFF, 0x101010, 0xEBD8E8, 0x27142A, 0xD9B3D4, 0x101010, 0x6B2C72,
     0xF6E6F1},
    {"Red", 0xF9ECEC, 0x2D1010, 0xFFFFFF, 0x101010, 0xF0D6D6, 0x2D1010, 0xEDB4B4, 0x101010, 0x8E1F1F,
     0xF7E1E1},
    {"Green", 0xEDF8EC, 0x122612, 0xFFFFFF, 0x101010, 0xD8EFD6, 0x122612, 0xB3E0AF, 0x101010, 0x2A6B24,
     0xE2F7E1},
    {"Light blue", 0xECF5FA, 0x0F2230, 0xFFFFFF, 0x101010, 0xD6EAF4, 0x0F2230, 0xA9D5EC, 0x101010, 0x1F5F86,
     0xE1F0F7},
};

double Channel(uint32_t c) {
    double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double Luminance(uint32_t rgb) {
    return 0.2126 * Channel((rgb >> 16) & 0xFF) + 0.7152 * Channel((rgb >> 8) & 0xFF) +
           0.0722 * Channel(rgb & 0xFF);
}

} // namespace

const TColourScheme& ColourScheme(int index) {
    return kSchemes[index >= 0 && index < ColourSchemeCount ? index : 0];
}

double ContrastRatio(uint32_t a, uint32_t b) {
    double la = Luminance(a), lb = Luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

} // namespace zarn
