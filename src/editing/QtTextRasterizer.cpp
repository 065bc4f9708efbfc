#include "editing/QtTextRasterizer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <stdexcept>

namespace zarn {

namespace {

// Fonts are only usable once the application object exists; without it Qt
// would abort the process instead of failing.
void RequireGuiApplication() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("text cannot be drawn: the application's font system is not running");
}

QFont MakeFont(const TFontSpec& font) {
    // A face that is not installed falls back to the default through Qt's matching.
    QFont f(QString::fromStdString(font.Name));
    f.setPixelSize(FontPixelSize(font.Size));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The measuring and the drawing use the same kind of paint device, so both see
// the same font metrics.
constexpr QImage::Format MaskFormat = QImage::Format_ARGB32_Premultiplied;

// A cell larger than this would come only from a broken size and would take
// hundreds of megabytes.
constexpr int64_t MaxMaskPixels = int64_t(1) << 26;

TTextExtent MeasureWith(const QFont& font, const QString& text) {
    QImage device(1, 1, MaskFormat);
    const QFontMetrics fm(font, &device);
    return {fm.horizontalAdvance(text), fm.height()};
}

} // namespace

int FontPixelSize(int32_t points) {
    // A size of 0 (a size the editor's list does not hold) takes the default
    // of 8 points; absurd sizes are held to a drawable range.
    if (points <= 0) points = 8;
    points = std::min(points, 1000);
    return (points * 96 + 36) / 72;
}

TTextExtent TQtTextRasterizer::Measure(const TFontSpec& font, const std::string& text) {
    RequireGuiApplication();
    return MeasureWith(MakeFont(font), QString::fromStdString(text));
}

TTextMask TQtTextRasterizer::Rasterize(const TFontSpec& font, const std::string& text) {
    RequireGuiApplication();
    const QFont f = MakeFont(font);
    const QString s = QString::fromStdString(text);
    const TTextExtent ext = MeasureWith(f, s);
    TTextMask mask;
    mask.Width = std::max(ext.Width, 0);
    mask.Height = std::max(ext.Height, 0);
    if (int64_t(mask.Width) * mask.Height > MaxMaskPixels)
        throw std::runtime_error("text watermark too large to draw");
    mask.Coverage.assign(static_cast<size_t>(mask.Width) * mask.Height, 0);
    if (mask.Coverage.empty()) return mask;

    // White glyphs on a transparent image: the alpha channel is the coverage.
    QImage img(mask.Width, mask.Height, MaskFormat);
    if (img.isNull()) throw std::runtime_error("out of memory drawing a text watermark");
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(0, QFontMetrics(f, &img).ascent(), s);
    }
    for (int y = 0; y < mask.Height; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* out = mask.Coverage.data() + static_cast<size_t>(y) * mask.Width;
        for (int x = 0; x < mask.Width; ++x)
            out[x] = static_cast<uint8_t>(qAlpha(line[x]));
    }
    return mask;
}

TTextExtent MeasureText(const TFontSpec& font, const std::string& text) {
    TQtTextRasterizer r;
    return r.Measure(font, text);
}

} // namespace zarn
