// The renderer's view of text drawing: measure a string in a font, and draw it
// at (0, 0) as a coverage mask of exactly the measured extent. Colours and
// backgrounds are composed by the renderer, so this stays free of any toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/WaterMark.h"

namespace zarn {

struct TTextExtent {
    int32_t Width = 0, Height = 0;
    bool operator==(const TTextExtent&) const = default;
};

// Anti-aliased glyph coverage, 0 (background) to 255 (fully inside a glyph),
// one byte per pixel, rows of Width bytes.
struct TTextMask {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Coverage;
    uint8_t At(int x, int y) const { return Coverage[static_cast<size_t>(y) * Width + x]; }
};

class ITextRasterizer {
public:
    virtual ~ITextRasterizer() = default;
    // Width and height of the text's cell in the font (the font colour plays no
    // part). Throws std::runtime_error when text cannot be drawn at all.
    virtual TTextExtent Measure(const TFontSpec& font, const std::string& text) = 0;
    // The text drawn at (0, 0) in the font's face, size and style; the mask has
    // the size that Measure gives. Safe to call from a worker thread.
    virtual TTextMask Rasterize(const TFontSpec& font, const std::string& text) = 0;
};

// The rasteriser of renderers and editors that are given none. QtDefaultText.cpp
// makes it TQtTextRasterizer; the command-line program defines its own, which
// draws through Qt in a module it loads only for text watermarks, so that its
// other runs map neither Qt's GUI library nor the display and font libraries
// behind it (the linker then leaves QtDefaultText.o out of it).
std::shared_ptr<ITextRasterizer> DefaultTextRasterizer();

} // namespace zarn
