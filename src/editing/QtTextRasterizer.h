// Text measuring and drawing through QtGui. Fonts need the application object
// (QGuiApplication or QApplication) to exist; the drawing itself goes to a
// QImage, which Qt allows on any thread.
#pragma once

#include "editing/TextRasterizer.h"

namespace zarn {

class TQtTextRasterizer : public ITextRasterizer {
public:
    TTextExtent Measure(const TFontSpec& font, const std::string& text) override;
    TTextMask Rasterize(const TFontSpec& font, const std::string& text) override;
};

// The extent the editor stores as TextWidth x TextHeight; the same code the
// renderer draws with.
TTextExtent MeasureText(const TFontSpec& font, const std::string& text);

// Pixel size of a point size on the 96 dpi grid the stored positions use.
int FontPixelSize(int32_t points);

} // namespace zarn
