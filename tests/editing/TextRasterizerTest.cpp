/*
 * Tests TQtTextRasterizer, which measures text and draws it through Qt into coverage masks, along
 * with FontPixelSize and the palette-based system colours. The fixture makes sure the GUI
 * application object exists before the suite runs, because text measuring and drawing need it. The
 * test without that object checks that its absence raises an exception.
 */
#include <gtest/gtest.h>

#include <QPalette>
#include <thread>

#include "EditingTestUtil.h"
#include "editing/QtSystemColors.h"
#include "editing/QtTextRasterizer.h"

using namespace zarn;
using namespace zarn::test;

namespace {

class TextRasterizer : public testing::Test {
protected:
    // Runs once before the first test of the suite.
    static void SetUpTestSuite() { EnsureGuiApp(); }
    TQtTextRasterizer r;
};

TFontSpec Font(const char* face, int size, bool bold = false, bool italic = false, bool underline = false,
               bool strike = false) {
    TFontSpec f;
    f.Name = face, f.Size = size, f.Bold = bold, f.Italic = italic, f.Underline = underline,
    f.StrikeOut = strike;
    return f;
}

// Counts the pixels with any coverage at all.
int Ink(const TTextMask& m) {
    int n = 0;
    for (uint8_t c : m.Coverage)
        n += c > 0;
    return n;
}

// Rows where most of the width is covered: an underline or a strike-out line.
int SolidRows(const TTextMask& m) {
    int rows = 0;
    for (int y = 0; y < m.Height; ++y) {
        int covered = 0;
        for (int x = 0; x < m.Width; ++x)
            covered += m.At(x, y) >= 128;
        // A row counts when at least 90 % of its width has coverage 128 or more, that is covered *
        // 10 >= width * 9.
        rows += covered * 10 >= m.Width * 9;
    }
    return rows;
}

} // namespace

TEST_F(TextRasterizer, DrawnMaskHasTheMeasuredExtent) {
    // Includes a face that does not exist and size 0; both must still give a positive extent and
    // drawn pixels.
    const TFontSpec fonts[] = {Font("DejaVu Sans", 26), Font("DejaVu Serif", 12, true, true),
                               Font("DejaVu Sans Mono", 70, false, false, true, true),
                               Font("No Such Face", 20), Font("DejaVu Sans", 0)};
    for (const TFontSpec& f : fonts)
        for (const char* text : {"Zarn", "Wg|", "Über 100 %"}) {
            SCOPED_TRACE(testing::Message() << f.Name << " " << f.Size << " \"" << text << "\"");
            const TTextExtent ext = r.Measure(f, text);
            // Must match MeasureText, which RealTextLandsInItsMeasuredBox uses to size the box.
            EXPECT_EQ(ext, MeasureText(f, text));
            const TTextMask m = r.Rasterize(f, text);
            EXPECT_GT(ext.Width, 0);
            EXPECT_GT(ext.Height, 0);
            EXPECT_EQ(m.Width, ext.Width);
            EXPECT_EQ(m.Height, ext.Height);
            EXPECT_EQ(m.Coverage.size(), size_t(m.Width) * m.Height);
            EXPECT_GT(Ink(m), 0);
        }
}

TEST_F(TextRasterizer, SizeAndStylesShapeTheText) {
    const std::string text = "Watermark";
    const TTextExtent small = r.Measure(Font("DejaVu Sans", 10), text);
    const TTextExtent large = r.Measure(Font("DejaVu Sans", 40), text);
    // Four times the point size must give more than three times the extent in both directions.
    EXPECT_GT(large.Width, small.Width * 3);
    EXPECT_GT(large.Height, small.Height * 3);
    EXPECT_GT(r.Measure(Font("DejaVu Sans", 20, true), text).Width,
              r.Measure(Font("DejaVu Sans", 20), text).Width);

    // Anti-aliased: edge pixels carry partial coverage.
    const TTextMask plain = r.Rasterize(Font("DejaVu Sans", 20), text);
    bool partial = false;
    for (uint8_t c : plain.Coverage)
        partial |= c > 0 && c < 255;
    EXPECT_TRUE(partial);

    // Underline and strike-out each add a line across the whole text.
    const int base = SolidRows(plain);
    EXPECT_GT(SolidRows(r.Rasterize(Font("DejaVu Sans", 20, false, false, true), text)), base);
    EXPECT_GT(SolidRows(r.Rasterize(Font("DejaVu Sans", 20, false, false, false, true), text)), base);

    // An empty text has no width; nothing to draw.
    const TTextMask empty = r.Rasterize(Font("DejaVu Sans", 20), "");
    EXPECT_EQ(empty.Width, 0);
    EXPECT_TRUE(empty.Coverage.empty());
}

TEST_F(TextRasterizer, WorkerThreadDrawsTheSame) {
    const TFontSpec f = Font("DejaVu Sans", 18, true);
    const TTextMask here = r.Rasterize(f, "Thread");
    TTextMask there;
    // A separate rasterizer on another thread must produce identical coverage bytes.
    std::thread t([&] { there = TQtTextRasterizer().Rasterize(f, "Thread"); });
    t.join();
    EXPECT_EQ(there.Width, here.Width);
    EXPECT_EQ(there.Height, here.Height);
    EXPECT_EQ(there.Coverage, here.Coverage);
}

TEST(FontPixelSize, PointsOnThe96DpiGrid) {
    // Points convert to pixels at 96 / 72, rounded: 12 gives 16, 26 gives 34.67 rounded to 35, and
    // 7 gives 9.33 rounded to 9. Zero and negative sizes act as 8, and 1000000 acts as 1000.
    EXPECT_EQ(FontPixelSize(12), 16);
    EXPECT_EQ(FontPixelSize(26), 35);
    EXPECT_EQ(FontPixelSize(7), 9);
    EXPECT_EQ(FontPixelSize(0), FontPixelSize(8));
    EXPECT_EQ(FontPixelSize(-3), FontPixelSize(8));
    EXPECT_EQ(FontPixelSize(1000000), FontPixelSize(1000));
}

// Without the application object text fails with an error instead of taking
// the process down. (CTest runs every test in a process of its own; in a run
// of the whole program an earlier test may have made the object already.)
TEST(TextRasterizerNoApp, FailsCleanly) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "application object already made by an earlier test";
    TQtTextRasterizer r;
    EXPECT_THROW(r.Measure(TFontSpec{}, "x"), std::runtime_error);
    EXPECT_THROW(r.Rasterize(TFontSpec{}, "x"), std::runtime_error);
}

TEST_F(TextRasterizer, SystemColorsFromTheApplicationPalette) {
    QPalette pal = QGuiApplication::palette();
    const QPalette saved = pal;
    pal.setColor(QPalette::Active, QPalette::Base, QColor(1, 2, 3));
    pal.setColor(QPalette::Active, QPalette::Highlight, QColor(200, 100, 50));
    QGuiApplication::setPalette(pal);
    // Colours are captured at construction, so the palette can be restored before the checks run.
    const TPaletteSystemColors colors; // reads the palette now
    QGuiApplication::setPalette(saved);
    // QColor(1, 2, 3) packs as 0x00BBGGRR, giving 0x00030201; likewise (200, 100, 50) gives
    // 0x003264C8.
    EXPECT_EQ(ResolveColor(0x80000005, &colors), 0x00030201u);              // window
    EXPECT_EQ(ResolveColor(0x8000000D, &colors), 0x003264C8u);              // highlight
    // For a reference with no palette role, the result equals the default given without a lookup.
    EXPECT_EQ(ResolveColor(0x80000001, &colors), ResolveColor(0x80000001)); // no role: default
    EXPECT_EQ(ResolveColor(0x00123456, &colors), 0x00123456u);
}
