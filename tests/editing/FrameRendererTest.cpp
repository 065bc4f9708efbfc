/*
 * Exercises TFrameRenderer and the helpers around it on small BGR pictures whose expected pixels
 * are computed in the test itself. A fake rasterizer returns one fixed 4 x 2 coverage cell, so
 * text compositing, clipping and time selection can be checked pixel by pixel. The fixture builds
 * one renderer around that fake and a default TlvFilesRecord. Each test fills the record's effect
 * fields and WaterMarks list, then calls RenderEntry. Further tests cover the engine hook, image
 * files and their per-run cache, a Qt-drawn text, the preview crop outline, the preview bitmap
 * keeper and system colour references.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "EditingTestUtil.h"
#include "editing/BmpReader.h"
#include "editing/FrameRenderer.h"
#include "editing/PixelOps.h"
#include "editing/PreviewBitmap.h"
#include "editing/QtTextRasterizer.h"

using namespace zarn;
using namespace zarn::test;

namespace {

// A text "drawn" as a fixed coverage pattern, so that composed pixels can be
// checked exactly: the cell is 4 x 2 with coverage 0, 255, 128, 255 / 255 ...
class TFakeRasterizer : public ITextRasterizer {
public:
    // Reports the same 4 x 2 extent as the mask below, so a box given by a test and the drawn cell
    // agree in size.
    TTextExtent Measure(const TFontSpec&, const std::string&) override { return {4, 2}; }
    TTextMask Rasterize(const TFontSpec&, const std::string& text) override {
        // Counted so TextOpaqueAndTransparent can check that the drawn text is kept between
        // RenderEntry calls rather than drawn again.
        ++Calls;
        TTextMask m;
        m.Width = 4, m.Height = 2;
        // The text argument is ignored, so every text item draws this same cell: row 0 has mixed
        // coverage and row 1 is fully covered.
        m.Coverage = {0, 255, 128, 255, 255, 255, 255, 255};
        return m;
    }
    int Calls = 0;
};

// Builds a text watermark with white glyphs on a blue background. Opaque sets UseBackColor, and
// start/end are whole seconds that the time test compares against the frame's PTS.
TWmRec TextItem(int left, int top, int w, int h, int alpha, bool opaque, int start = 0, int end = 100) {
    TWmRec wm;
    wm.Kind = 0;
    wm.Text = "T";
    wm.TextLeft = left, wm.TextTop = top, wm.TextWidth = w, wm.TextHeight = h;
    wm.TextAlpha = alpha;
    wm.Font.Color = 0x00FFFFFF; // white glyphs
    wm.BackColor = 0x00FF0000;  // blue cell (0x00BBGGRR)
    wm.UseBackColor = opaque;
    wm.StartSec = start, wm.EndSec = end;
    return wm;
}

// Image watermark that reads a BMP file. Kind 1 marks an image item throughout these tests,
// against Kind 0 for text.
TWmRec ImageItem(const std::string& file, int left, int top, int alpha, int start = 0, int end = 100) {
    TWmRec wm;
    wm.Kind = 1;
    wm.ImageFile = file;
    wm.ImageLeft = left, wm.ImageTop = top, wm.ImageAlpha = alpha;
    wm.StartSec = start, wm.EndSec = end;
    return wm;
}

// Writes the picture as a 24-bit BMP at the TmpPath location and returns that path for ImageItem.
std::string WriteImage(const std::string& name, const TBgrPicture& p) {
    const std::string path = TmpPath(name);
    WriteFile(path, Bmp24Of(p));
    return path;
}

// Exact comparison: sizes first, then every pixel through PixelAt, so row padding bytes play no
// part.
bool SamePixels(const TBgrPicture& a, const TBgrPicture& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (PixelAt(a, x, y) != PixelAt(b, x, y)) return false;
    return true;
}

class FrameRenderer : public testing::Test {
protected:
    // Shared with the renderer, so tests can read Calls after rendering.
    std::shared_ptr<TFakeRasterizer> fake = std::make_shared<TFakeRasterizer>();
    TFrameRenderer renderer{fake};
    // Left at its default values; NeutralEntryLeavesThePicture checks that these defaults change
    // nothing.
    TlvFilesRecord entry;
};

} // namespace

TEST_F(FrameRenderer, NeutralEntryLeavesThePicture) {
    // The three neutral values would turn white into 254 if applied.
    TBgrPicture pic = Filled(6, 4, G(255));
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_TRUE(SamePixels(pic, Filled(6, 4, G(255))));
    // ...so the engine need not hand the picture over at all; any effect does.
    EXPECT_FALSE(EntryChangesPicture(entry, 0));
    // Each lambda moves one field a single step away from its neutral value. Any one of them alone
    // must make EntryChangesPicture true.
    for (auto change :
         {+[](TlvFilesRecord& e) { e.Brightness = 254; }, +[](TlvFilesRecord& e) { e.Contrast = -1; },
          +[](TlvFilesRecord& e) { e.Saturation = 256; }, +[](TlvFilesRecord& e) { e.Exposure = 1; }}) {
        // A copy, so every lambda starts again from the neutral entry.
        TlvFilesRecord changed = entry;
        change(changed);
        EXPECT_TRUE(EntryChangesPicture(changed, 0));
    }
}

TEST_F(FrameRenderer, EffectsInOrderThenWatermarks) {
    // The expected picture is built on a copy by running the colour adjustment first and exposure
    // second; RenderEntry must match that order exactly.
    entry.Brightness = 300, entry.Contrast = 50, entry.Saturation = 100, entry.Exposure = 100;
    TBgrPicture pic = Patterned(8, 5), want = Patterned(8, 5);
    ApplyColorAdjust(want, 300, 50, 100);
    ApplyExposure(want, 100.0f);
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_TRUE(SamePixels(pic, want));

    // Only exposure: the colour adjustment is skipped, so white stays white.
    TlvFilesRecord onlyExposure;
    // In the PixelOps table, exposure -100 keeps 255 at 255, while the neutral colour values would
    // give 254. A result of 255 here therefore proves the adjustment did not run.
    onlyExposure.Exposure = -100;
    TBgrPicture white = Filled(3, 3, G(255));
    renderer.RenderEntry(white, onlyExposure, 0);
    EXPECT_EQ(PixelAt(white, 1, 1), G(255));
}

TEST_F(FrameRenderer, TextOpaqueAndTransparent) {
    // Frame black; box 6 x 3 at (1, 1) is larger than the 4 x 2 cell.
    for (bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "transparent");
        // The box is 6 x 3 at (1, 1). The fake cell fills box columns 0-3 of rows 0-1, and the
        // rest of the box has coverage 0.
        entry.WaterMarks = {TextItem(1, 1, 6, 3, 255, opaque)};
        TBgrPicture pic = Patterned(10, 6);
        const TBgrPicture before = pic;
        renderer.RenderEntry(pic, entry, 0);
        // Reference blend for alpha 255 is (under + 255 * over) >> 8. For example, under 0 and
        // over 255 gives 65025 >> 8 = 254.
        auto blend = [](Bgr under, Bgr over) {
            Bgr r;
            for (int k = 0; k < 3; ++k)
                r[k] = static_cast<uint8_t>((under[k] + 255 * over[k]) >> 8);
            return r;
        };
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const Bgr under = PixelAt(before, x, y);
                const int cx = x - 1, cy = y - 1;
                Bgr want = under;
                // cx and cy are coordinates inside the box; pixels outside it must stay as they
                // were.
                if (cx >= 0 && cx < 6 && cy >= 0 && cy < 3) {
                    const bool inCell = cx < 4 && cy < 2;
                    const int cov = inCell ? (cy == 0 ? std::array{0, 255, 128, 255}[cx] : 255) : 0;
                    // Opaque items put blue under the cell and white in the rest of the box.
                    // Transparent items use the frame pixel itself as the background.
                    Bgr back = opaque ? (inCell ? Bgr{255, 0, 0} : G(255)) : under;
                    Bgr src = back;
                    for (int k = 0; k < 3; ++k)
                        src[k] = static_cast<uint8_t>((back[k] * (255 - cov) + 255 * cov + 127) / 255);
                    want = blend(under, src);
                    if (!opaque && cov == 0) want = under; // a pixel blended with itself
                }
                EXPECT_EQ(PixelAt(pic, x, y), want) << x << "," << y;
            }
    }
    EXPECT_EQ(fake->Calls, 1) << "the drawn text is kept for the next pictures";
}

TEST_F(FrameRenderer, TextAlphaAndClipping) {
    // Alpha 0 draws nothing; 255 turns black under a white glyph into 254.
    entry.WaterMarks = {TextItem(0, 0, 4, 2, 0, true)};
    TBgrPicture pic = Filled(5, 5, G(0));
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_TRUE(SamePixels(pic, Filled(5, 5, G(0))));
    entry.WaterMarks = {TextItem(0, 0, 4, 2, 255, false)};
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_EQ(PixelAt(pic, 1, 0), G(254));
    // Cell (0, 0) has coverage 0, so a transparent item leaves black there.
    EXPECT_EQ(PixelAt(pic, 0, 0), G(0));

    // Partly left of and above the frame: only the overlapping part, shifted
    // correctly; entirely outside or absurdly large boxes raise nothing.
    entry.WaterMarks = {TextItem(-1, -1, 4, 2, 255, false)};
    pic = Filled(5, 5, G(0));
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), G(254)); // cell (1, 1)
    EXPECT_EQ(PixelAt(pic, 1, 0), G(254)); // cell (2, 1)
    // Frame row 1 is cell row 2, below the 2-row cell, so it stays black.
    EXPECT_EQ(PixelAt(pic, 0, 1), G(0));
    // The boxes sit just past the right edge, the left edge and the top, one has zero width, and
    // one has position and size at INT32_MAX, which overflow if summed in 32 bits. Each must leave
    // the grey-7 frame unchanged.
    for (const TWmRec& wm :
         {TextItem(5, 0, 4, 2, 255, true), TextItem(-4, 0, 4, 2, 255, true), TextItem(0, -2, 4, 2, 255, true),
          TextItem(0, 0, 0, 2, 255, true), TextItem(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 255, true)}) {
        entry.WaterMarks = {wm};
        pic = Filled(5, 5, G(7));
        EXPECT_NO_THROW(renderer.RenderEntry(pic, entry, 0));
        EXPECT_TRUE(SamePixels(pic, Filled(5, 5, G(7))));
    }
    entry.WaterMarks = {TextItem(-10, -10, INT32_MAX, INT32_MAX, 255, true)};
    pic = Filled(5, 5, G(7));
    EXPECT_NO_THROW(renderer.RenderEntry(pic, entry, 0)); // covers the frame with white
    // Frame pixel (4, 4) is box pixel (14, 14), past the 4 x 2 cell, so the opaque white
    // background applies: (7 + 255 * 255) >> 8 = 254.
    EXPECT_EQ(PixelAt(pic, 4, 4), G(254));
}

TEST_F(FrameRenderer, TimeRangeSelection) {
    // Pts is in microseconds. The item is drawn when the whole seconds, truncated towards zero,
    // fall within Start..End inclusive.
    struct TCase {
        int64_t Pts;
        int32_t Start, End;
        bool Drawn;
    };
    // For example, 12'999'999 truncates to 12 and is inside 10..12, while 13'000'000 gives 13 and
    // falls out. NoValue is never drawn, even with the widest range. The last pair checks the
    // upper end at INT32_MAX seconds.
    const TCase cases[] = {
        {9'999'999, 10, 12, false},
        {10'000'000, 10, 12, true},
        {12'999'999, 10, 12, true},
        {13'000'000, 10, 12, false},
        {-999'999, 0, 0, true}, // truncation towards zero: t = 0
        {-1'000'000, 0, 0, false},
        {NoValue, INT32_MIN, INT32_MAX, false},
        {int64_t(INT32_MAX) * 1'000'000 + 999'999, 0, INT32_MAX, true},
        {int64_t(INT32_MAX) * 1'000'000 + 1'000'000, 0, INT32_MAX, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Pts << " in " << c.Start << ".." << c.End);
        entry.WaterMarks = {TextItem(0, 0, 4, 2, 255, true, c.Start, c.End)};
        TBgrPicture pic = Filled(4, 2, G(0));
        renderer.RenderEntry(pic, entry, c.Pts);
        EXPECT_EQ(PixelAt(pic, 0, 0) != G(0), c.Drawn);
        // EntryChangesPicture must agree with what RenderEntry actually drew, for every case.
        EXPECT_EQ(EntryChangesPicture(entry, c.Pts), c.Drawn);
    }
}

TEST_F(FrameRenderer, ImagesAndListOrder) {
    TBgrPicture red = Filled(3, 2, {0, 0, 255});
    TBgrPicture blue = Filled(2, 2, {255, 0, 0});
    const std::string redFile = WriteImage("red.bmp", red), blueFile = WriteImage("blue.bmp", blue);
    // An 8-bit palette picture is converted to 24 bits before blending.
    TBmpSpec s;
    s.Width = 1, s.Height = 1, s.Bpp = 8, s.ColorsUsed = 2;
    s.Palette = {{0, 0, 0}, {0, 255, 0}};
    // Palette index 1 (green), then three bytes that fill the row to the 4-byte BMP row length.
    s.Pixels = {1, 0, 0, 0};
    const std::string greenFile = TmpPath("green8.bmp");
    WriteFile(greenFile, BuildBmp(s));

    TWmRec skipped;
    // Kind 2 is neither text nor image here, so the item must be skipped even though it names a
    // readable file.
    skipped.Kind = 2, skipped.Text = "x", skipped.ImageFile = redFile, skipped.EndSec = 100;
    // An image item without a file and a text item with an empty text are both ignored rather than
    // raising errors.
    TWmRec noFile = ImageItem("", 0, 0, 255);
    TWmRec noText = TextItem(0, 0, 4, 2, 255, true);
    noText.Text.clear();
    // Red is 3 x 2 at (1, 1) and blue is 2 x 2 at (2, 2), so they overlap at (2, 2) and (3, 2).
    // List order decides which one ends on top.
    entry.WaterMarks = {ImageItem(redFile, 1, 1, 255),
                        ImageItem(blueFile, 2, 2, 255),
                        ImageItem(greenFile, 4, 0, 255),
                        skipped,
                        noFile,
                        noText};
    TBgrPicture pic = Filled(6, 5, G(0));
    renderer.RenderEntry(pic, entry, 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), G(0));
    EXPECT_EQ(PixelAt(pic, 1, 1), (Bgr{0, 0, 254})); // red only
    EXPECT_EQ(PixelAt(pic, 2, 2), (Bgr{254, 0, 0})); // the later blue covers the red
    EXPECT_EQ(PixelAt(pic, 3, 3), (Bgr{254, 0, 0}));
    EXPECT_EQ(PixelAt(pic, 4, 0), (Bgr{0, 254, 0})); // the palette picture
    // The palette picture is 1 pixel wide, so (5, 0) stays black.
    EXPECT_EQ(PixelAt(pic, 5, 0), G(0));

    // Files are read once per run: removing one does not matter until the
    // cache is cleared for the next run.
    std::remove(redFile.c_str());
    pic = Filled(6, 5, G(0));
    EXPECT_NO_THROW(renderer.RenderEntry(pic, entry, 0));
    EXPECT_EQ(PixelAt(pic, 1, 1), (Bgr{0, 0, 254}));
    renderer.ClearCache();
    // After ClearCache the removed file is read again, and the failure surfaces as
    // std::runtime_error.
    EXPECT_THROW(renderer.RenderEntry(pic, entry, 0), std::runtime_error);
}

TEST_F(FrameRenderer, UnreadableImageThrowsAndLeavesThePicture) {
    const std::string missing = TmpPath("missing.bmp");
    std::remove(missing.c_str());
    const std::string junk = TmpPath("junk_image.bmp");
    // Only the BM signature and two zero bytes, far too short for a BMP header.
    WriteFile(junk, {'B', 'M', 0, 0});
    for (const std::string& file : {missing, junk}) {
        entry.Contrast = 50; // effects that would change the picture
        // The text item comes before the broken image, yet the picture must show neither the text
        // nor the contrast change.
        entry.WaterMarks = {TextItem(0, 0, 4, 2, 255, true), ImageItem(file, 0, 0, 255)};
        TBgrPicture pic = Patterned(6, 4);
        try {
            renderer.RenderEntry(pic, entry, 0);
            ADD_FAILURE() << "no error for " << file;
        } catch (const std::runtime_error& e) {
            // The error message must name the file that failed.
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_TRUE(SamePixels(pic, Patterned(6, 4))) << "the picture stays as decoded";
        // Outside its time range the broken item is not read at all.
        entry.WaterMarks[1].StartSec = 50;
        EXPECT_NO_THROW(renderer.RenderEntry(pic, entry, 0));
    }
}

TEST_F(FrameRenderer, HookFindsTheTaskEntry) {
    TlvFilesRecord other;
    // Drawn only for seconds 2..3; the PTS of 2'500'000 used below truncates to 2.
    entry.WaterMarks = {TextItem(0, 0, 4, 2, 255, true, 2, 3)};
    // Task 1 maps to the watermarked entry, task 0 to a neutral one, and any other task to no
    // entry at all.
    auto lookup = [&](int32_t task) -> const TlvFilesRecord* {
        return task == 1 ? &entry : task == 0 ? &other : nullptr;
    };
    for (int32_t task : {0, 1, 7}) {
        TBgrPicture pic = Filled(4, 2, G(0));
        THookInfo info;
        info.TaskIndex = task, info.Bitmap = &pic, info.PTS = 2'500'000, info.Update = true,
        info.StopHook = false;
        renderer.CCAVCCustomHook(&info, lookup);
        EXPECT_EQ(PixelAt(pic, 0, 0) != G(0), task == 1) << task;
        EXPECT_EQ(TFrameRenderer::CCAVCHookWants(task, info.PTS, lookup), task == 1) << task;
        // The hook leaves the engine's Update and StopHook flags as they were set.
        EXPECT_TRUE(info.Update);
        EXPECT_FALSE(info.StopHook);
    }
    // A hook info without a bitmap and a null info pointer must both be ignored without throwing.
    THookInfo noPicture;
    EXPECT_NO_THROW(renderer.CCAVCCustomHook(&noPicture, lookup));
    EXPECT_NO_THROW(renderer.CCAVCCustomHook(nullptr, lookup));
}

TEST(FrameRendererQt, RealTextLandsInItsMeasuredBox) {
    EnsureGuiApp();
    TFrameRenderer renderer;
    TlvFilesRecord entry;
    TWmRec wm;
    wm.Text = "Zarn 50";
    wm.Font.Name = "DejaVu Sans", wm.Font.Size = 20, wm.Font.Color = 0x00FFFFFF;
    // The box is the measured extent, so the rendered text must land entirely inside it.
    const TTextExtent ext = MeasureText(wm.Font, wm.Text);
    wm.TextLeft = 5, wm.TextTop = 3, wm.TextWidth = ext.Width, wm.TextHeight = ext.Height;
    wm.TextAlpha = 255, wm.EndSec = 10;
    entry.WaterMarks = {wm};
    const int fw = ext.Width + 10, fh = ext.Height + 6;
    TBgrPicture pic = Filled(fw, fh, G(0));
    renderer.RenderEntry(pic, entry, 0);
    int ink = 0, top = 0;
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
            const Bgr p = PixelAt(pic, x, y);
            const bool inBox = x >= 5 && x < 5 + ext.Width && y >= 3 && y < 3 + ext.Height;
            if (!inBox) {
                EXPECT_EQ(p, G(0)) << x << "," << y;
            }
            // White glyphs on black keep the three channels equal, even at anti-aliased edges.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]); // white on black stays grey
            ink += p[0] > 0;
            top = std::max<int>(top, p[0]);
        }
    EXPECT_GT(ink, 20);
    // Fully covered pixels reach 254, the alpha-255 blend of white over black.
    EXPECT_EQ(top, 254);

    // Opaque: the whole measured cell takes the background colour where no glyph is.
    entry.WaterMarks[0].UseBackColor = true;
    entry.WaterMarks[0].BackColor = 0x00008000; // green
    pic = Filled(fw, fh, G(0));
    renderer.RenderEntry(pic, entry, 0);
    // Bottom-left and top-right corners of the box: green 128 blended at alpha 255 gives (128 *
    // 255) >> 8 = 127.
    EXPECT_EQ(PixelAt(pic, 5, 3 + ext.Height - 1), (Bgr{0, 127, 0}));
    EXPECT_EQ(PixelAt(pic, 5 + ext.Width - 1, 3), (Bgr{0, 127, 0}));
}

TEST(RenderPreviewFrame, CropOutlineAndEffects) {
    TlvFilesRecord e;
    // Margins are cut from each side: x runs from 2 to 12 - 3 = 9 and y from 1 to 9 - 2 = 7, the
    // rectangle the loop below expects.
    e.CropLeft = 2, e.CropTop = 1, e.CropRight = 3, e.CropBottom = 2;
    const int w = 12, h = 9;
    TBgrPicture pic = Filled(w, h, G(255));
    RenderPreviewFrame(pic, e, 255, 0, 255, 0); // neutral: only the outline
    const Bgr green{0, 0x80, 0};
    // Rectangle (2, 1) - (9, 7), drawn 2 pixels wide inside its edges.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inRect = x >= 2 && x < 9 && y >= 1 && y < 7;
            // Edge pixels lie within 2 of a side: x 2-3 or 7-8, y 1-2 or 5-6.
            const bool edge = inRect && (x < 4 || x >= 7 || y < 3 || y >= 5);
            EXPECT_EQ(PixelAt(pic, x, y), edge ? green : G(255)) << x << "," << y;
        }

    // No crop: the outline runs along the frame's edges.
    TlvFilesRecord none;
    pic = Filled(w, h, G(255));
    RenderPreviewFrame(pic, none, 255, 0, 255, 0);
    EXPECT_EQ(PixelAt(pic, 0, 0), green);
    EXPECT_EQ(PixelAt(pic, w - 1, h - 1), green);
    // (1, 1) is still in the 2-pixel outline; (2, 2) is the first pixel inside it.
    EXPECT_EQ(PixelAt(pic, 1, 1), green);
    EXPECT_EQ(PixelAt(pic, 2, 2), G(255));

    // Only exposure set: the neutral colour values still run, so white inside
    // becomes 254 and the outline is adjusted too.
    pic = Filled(w, h, G(255));
    RenderPreviewFrame(pic, none, 255, 0, 255, 50);
    EXPECT_EQ(PixelAt(pic, 5, 5), G(254));
    EXPECT_NE(PixelAt(pic, 0, 0), green);

    // Crop margins larger than the frame draw only what is inside.
    TlvFilesRecord wild;
    // The left margin exceeds the width, right and top are negative, and bottom exceeds the
    // height; the test only demands that nothing throws.
    wild.CropLeft = 100, wild.CropRight = -50, wild.CropTop = -7, wild.CropBottom = 1000;
    pic = Filled(w, h, G(255));
    EXPECT_NO_THROW(RenderPreviewFrame(pic, wild, 255, 0, 255, 0));
}

TEST(PreviewBitmapKeeper, KeepsACopyWhileItExists) {
    TPreviewBitmapKeeper keeper;
    TBgrPicture frame = Patterned(4, 3), out;
    TPreviewInfo info;
    info.Bitmap = &frame;
    keeper.CCAVCPreviewBitmap(info); // before the main window showed: dropped
    EXPECT_FALSE(keeper.CopyPicture(out));
    keeper.Create();
    keeper.CCAVCPreviewBitmap(info);
    frame = Filled(4, 3, G(1)); // the engine reuses its picture
    ASSERT_TRUE(keeper.CopyPicture(out));
    // The keeper holds its own copy, so the later change to frame is not seen.
    EXPECT_TRUE(SamePixels(out, Patterned(4, 3)));

    TBgrPicture empty(0, 5);
    info.Bitmap = &empty;
    keeper.CCAVCPreviewBitmap(info); // empty pictures are not copied
    info.Bitmap = nullptr;
    keeper.CCAVCPreviewBitmap(info);
    // The empty and null pictures left the earlier copy in place.
    ASSERT_TRUE(keeper.CopyPicture(out));
    EXPECT_TRUE(SamePixels(out, Patterned(4, 3)));

    keeper.Free();
    // After Free, the keeper reports no picture again.
    EXPECT_FALSE(keeper.CopyPicture(out));
}

TEST(SystemColors, ReferencesResolveThroughTheLookup) {
    class TFixed : public ISystemColors {
    public:
        // Only index 5 is known to this lookup; every other index gives 0.
        uint32_t SystemColor(int index) const override { return index == 5 ? 0x00123456 : 0; }
    } fixed;
    // A value without 0x80000000 set is a plain colour and passes through unchanged.
    EXPECT_EQ(ResolveColor(0x00FF8000), 0x00FF8000u);
    // With a lookup, the reference's index (5 here) is resolved through it; without one, the
    // built-in defaults below apply.
    EXPECT_EQ(ResolveColor(0x80000005, &fixed), 0x00123456u);
    EXPECT_EQ(ResolveColor(0x80000005), 0x00FFFFFFu); // window: white by default
    EXPECT_EQ(ResolveColor(0x80000008), 0x00000000u); // window text: black
    EXPECT_EQ(ResolveColor(0x800000FF), 0x00000000u); // unknown index
}
