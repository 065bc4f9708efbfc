// The watermark record of a queue entry and the font it draws its text with.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// A font as the watermark items store it. Colours are 0x00BBGGRR or a system
// colour reference (high byte 0x80, low byte the system colour index).
struct TFontSpec {
    std::string Name = "Arial";
    int32_t Size = 12; // points
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    uint32_t Color = 0x00000000;
};

// One watermark of a queue entry, text (Kind 0) or image (Kind 1).
struct TWmRec {
    std::string Text;
    TFontSpec Font;
    int32_t TextLeft = 0, TextTop = 0, TextWidth = 0, TextHeight = 0;
    int32_t TextAlpha = 255;
    uint32_t BackColor = 0x00FFFFFF;
    bool UseBackColor = false;
    std::string ImageFile;
    int32_t ImageLeft = 0, ImageTop = 0, ImageWidth = 0, ImageHeight = 0;
    int32_t ImageAlpha = 255;
    int32_t Kind = 0;
    int32_t StartSec = 0, EndSec = 0;
};

} // namespace zarn
