// The effects and watermark dialog's rules without a window: items and
// layers, OK's mapping back into the entry, the range bar, the list order.
#include "app/WaterMarkEditor.h"
#include "app/Snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Text 10 pixels a character wide and as high as the size, so extents are known.
class TFixedText : public ITextRasterizer {
public:
    // Measures 10 pixels per byte of text and takes the font size as height, so "Add Text" in size
    // 26 is 80 x 26.
    TTextExtent Measure(const TFontSpec& font, const std::string& text) override {
        return {static_cast<int32_t>(text.size()) * 10, font.Size};
    }
    // Every pixel of the mask, sized as measured, is fully set to 255.
    TTextMask Rasterize(const TFontSpec& font, const std::string& text) override {
        TTextExtent e = Measure(font, text);
        return {e.Width, e.Height, std::vector<uint8_t>(size_t(e.Width) * e.Height, 255)};
    }
};

// A text watermark (kind 0) in a fixed 40 x 20 box with alpha 200, shown from start to end in
// seconds.
TWmRec TextMark(const std::string& text, int left, int top, int start = 0, int end = 100) {
    TWmRec r;
    r.Kind = 0;
    r.Text = text;
    r.TextLeft = left, r.TextTop = top, r.TextWidth = 40, r.TextHeight = 20, r.TextAlpha = 200;
    r.StartSec = start, r.EndSec = end;
    return r;
}

// Marks are named "mark 1" onwards and placed at (0,0), (10,5), (20,10) and so on; the duration is
// in seconds.
TlvFilesRecord Entry(int marks, int durationSec = 60) {
    TlvFilesRecord e;
    e.Duration = durationSec;
    for (int i = 0; i < marks; ++i)
        e.WaterMarks.push_back(TextMark("mark " + std::to_string(i + 1), 10 * i, 5 * i));
    return e;
}

// Loads the entry, then opens a 720 x 576 clip of the entry's length; FileOpened takes
// microseconds, so the seconds are widened to 64 bits before multiplying.
std::unique_ptr<TWaterMarkEditor> Editor(const TlvFilesRecord& entry) {
    auto ed = std::make_unique<TWaterMarkEditor>(std::make_shared<TFixedText>());
    ed->Load(entry, "Sans");
    ed->FileOpened(int64_t(entry.Duration) * 1000000, 720, 576);
    return ed;
}

// Unlike the helper in the other tests, this one leaves an existing file in place.
std::string Scratch(const std::string& name) {
    fs::path dir = fs::path(ZARN_TEST_TMP) / "watermark-editor";
    fs::create_directories(dir);
    return (dir / name).string();
}

// The list lines in order, used to compare the editor's order with the expected one.
std::vector<std::string> Lines(const TWaterMarkEditor& ed) {
    std::vector<std::string> l;
    for (const auto& item : ed.Items())
        l.push_back(item.Line());
    return l;
}

} // namespace

TEST(WaterMarkEditor, LayerShowsFromStartToTheLastMicrosecondOfEnd) {
    TlvFilesRecord e = Entry(0);
    e.WaterMarks.push_back(TextMark("range", 0, 0, 10, 12));
    auto edOwner = Editor(e);
    TWaterMarkEditor& ed = *edOwner;
    const std::pair<int64_t, bool> cases[] = {
        {9'999'999, false}, {10'000'000, true}, {12'999'000, true}, {12'999'999, true}, {13'000'000, false}};
    for (auto [pts, shown] : cases) {
        ed.ShowAt(pts);
        EXPECT_EQ(ed.Items()[0].Layer.Visible, shown) << pts;
    }
}

TEST(WaterMarkEditor, DeleteSelectsTheLineAbove) {
    struct Case {
        int lines, deleted;
        int selected;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {1, 0, -1, {}},
        {5, 2, 1, {"mark 1", "mark 2", "mark 4", "mark 5"}},
        {3, 0, 0, {"mark 2", "mark 3"}},
    };
    for (const Case& c : cases) {
        auto edOwner = Editor(Entry(c.lines));
        TWaterMarkEditor& ed = *edOwner;
        ed.Select(c.deleted);
        ed.Delete();
        EXPECT_EQ(Lines(ed), c.left) << c.lines << "/" << c.deleted;
        EXPECT_EQ(ed.Selected(), c.selected) << c.lines << "/" << c.deleted;
        EXPECT_FALSE(ed.LayerSelected());
    }
}

TEST(WaterMarkEditor, UpAndDownKeepTheEndsAndNeedASelectedLayer) {
    auto edOwner = Editor(Entry(3));
    TWaterMarkEditor& ed = *edOwner;
    const std::vector<std::string> start = {"mark 1", "mark 2", "mark 3"};
    // Up on the first line and Down on the last change nothing and keep the selection.
    ed.Select(0);
    ed.Up();
    EXPECT_EQ(Lines(ed), start);
    ed.Select(2);
    ed.Down();
    EXPECT_EQ(Lines(ed), start);
    EXPECT_EQ(ed.Selected(), 2);

    ed.Up();
    EXPECT_EQ(Lines(ed), (std::vector<std::string>{"mark 1", "mark 3", "mark 2"}));
    EXPECT_EQ(ed.Selected(), 1);
    ed.ClearSelection(); // no layer selected: the buttons do nothing
    ed.Up();
    EXPECT_EQ(Lines(ed), (std::vector<std::string>{"mark 1", "mark 3", "mark 2"}));

    // OK writes the list's order, which is the drawing order.
    TlvFilesRecord out;
    ed.Store(out);
    ASSERT_EQ(out.WaterMarks.size(), 3u);
    EXPECT_EQ(out.WaterMarks[1].Text, "mark 3");
}

TEST(WaterMarkEditor, OkWritesOneFreshRecordPerLine) {
    // Marks 1 and 2 are deleted below, leaving "mark 3", which keeps its left edge of 20.
    TlvFilesRecord e = Entry(3);
    e.WaterMarks[0].UseBackColor = true;
    e.WaterMarks[0].Font.Bold = true;
    e.Brightness = 300, e.Exposure = -20;
    auto edOwner = Editor(e);
    TWaterMarkEditor& ed = *edOwner;
    ed.Select(0);
    ed.Delete();
    ed.Select(0);
    ed.Delete();
    const std::string logo = Scratch("logo.bmp");
    TBgrPicture pic(8, 6);
    ASSERT_TRUE(WriteBmp24(logo, pic));
    // The 8 x 6 image is centred on (100, 100): left 100 - 4 = 96, top 100 - 3 = 97; an empty
    // message means it was added.
    ASSERT_EQ(ed.AddImage(logo, 100, 100), "");
    ed.SetContrast(30);

    ed.Store(e);
    ASSERT_EQ(e.WaterMarks.size(), 2u);
    EXPECT_EQ(e.WaterMarks[0].Text, "mark 3");
    EXPECT_EQ(e.WaterMarks[0].TextLeft, 20);
    const TWmRec& image = e.WaterMarks[1];
    // The image line was the old first text item's record: nothing of it stays.
    EXPECT_EQ(image.Kind, 1);
    EXPECT_EQ(image.Text, "");
    EXPECT_FALSE(image.UseBackColor);
    EXPECT_FALSE(image.Font.Bold);
    EXPECT_EQ(image.ImageFile, logo);
    EXPECT_EQ(image.ImageLeft, 96);
    EXPECT_EQ(image.ImageTop, 97);
    EXPECT_EQ(image.ImageWidth, 8);
    EXPECT_EQ(image.ImageAlpha, 200); // "Transparency" showed the selected line's alpha
    // A new line runs to the end of the entry's 60 seconds; effects not set keep their loaded
    // values.
    EXPECT_EQ(image.EndSec, 60);
    EXPECT_EQ(e.Brightness, 300);
    EXPECT_EQ(e.Contrast, 30);
    EXPECT_EQ(e.Exposure, -20);
}

TEST(WaterMarkEditor, LinesWithoutALayerKeepTheirStoredPlace) {
    TlvFilesRecord e = Entry(0);
    // A text of blanks and an image whose file is removed get no layer, so the editor has nothing
    // to draw or move for them.
    e.WaterMarks.push_back(TextMark("   ", 33, 44));
    TWmRec image;
    image.Kind = 1;
    image.ImageFile = Scratch("gone.bmp");
    image.ImageLeft = 55, image.ImageTop = 66, image.ImageWidth = 7, image.ImageHeight = 8,
    image.ImageAlpha = 99;
    fs::remove(image.ImageFile);
    e.WaterMarks.push_back(image);
    auto edOwner = Editor(e);
    TWaterMarkEditor& ed = *edOwner;
    for (int line : {0, 1}) {
        ed.Select(line);
        EXPECT_FALSE(ed.LayerSelected());
        ed.SetPosX(300); // nothing to move
        ed.MoveLayer(1, 1);
        ed.SetTransparency(10);
    }
    TlvFilesRecord out;
    ed.Store(out);
    ASSERT_EQ(out.WaterMarks.size(), 2u);
    // Their stored geometry and alpha come back through OK unchanged.
    EXPECT_EQ(out.WaterMarks[0].TextLeft, 33);
    EXPECT_EQ(out.WaterMarks[0].TextTop, 44);
    EXPECT_EQ(out.WaterMarks[0].TextWidth, 40);
    EXPECT_EQ(out.WaterMarks[0].TextAlpha, 200);
    const TWmRec& img = out.WaterMarks[1];
    EXPECT_EQ(std::tie(img.ImageLeft, img.ImageTop, img.ImageWidth, img.ImageHeight, img.ImageAlpha),
              std::make_tuple(55, 66, 7, 8, 99));
}

TEST(WaterMarkEditor, CaptionCutsLongNamesAt56Characters) {
    const std::string name55 = std::string(51, 'a') + ".vob";
    const std::string name56 = std::string(52, 'b') + ".vob";
    // 55 characters fit whole after the prefix; at 56 the name keeps 50 characters, then "...",
    // the extension without its dot and two spaces.
    EXPECT_EQ(TWaterMarkEditor::Caption(name55), "Water Mark  " + name55);
    EXPECT_EQ(TWaterMarkEditor::Caption(name56), "Water Mark  " + std::string(50, 'b') + "...vob  ");
}

TEST(WaterMarkEditor, RangeBarKeepsItsThumbsApart) {
    // A clip shorter than a second still gets a bar of 0..1.
    auto shortClipOwner = Editor(Entry(0, 0));
    TWaterMarkEditor& shortClip = *shortClipOwner;
    // 0.4 seconds still gives a bar maximum of 1.
    shortClip.FileOpened(400'000, 320, 240);
    EXPECT_EQ(shortClip.Controls().RangeMax, 1);
    EXPECT_EQ(shortClip.Controls().RangeLow, 0);
    EXPECT_EQ(shortClip.Controls().RangeHigh, 1);

    TlvFilesRecord e = Entry(0, 3700);
    e.WaterMarks.push_back(TextMark("long", 0, 0, 5, 5000));
    auto edOwner = Editor(e);
    TWaterMarkEditor& ed = *edOwner;
    ed.Select(0);
    // The bar clamps what it shows; the item keeps its own end until a thumb moves.
    EXPECT_EQ(ed.Controls().RangeHigh, 3700);
    // 3700 seconds read as 1:01:40.
    EXPECT_EQ(ed.Controls().EndText, "1:01:40");
    EXPECT_EQ(ed.Controls().StartText, "0:00:05");
    EXPECT_EQ(ed.Items()[0].EndSec, 5000);

    // 4000 goes past the upper thumb, so the lower one stops at 3699, one below it, and the item's
    // end is written as the clamped 3700.
    ed.SetStart(4000); // pushed against the upper thumb
    EXPECT_EQ(ed.Controls().RangeLow, 3699);
    EXPECT_EQ(ed.Items()[0].StartSec, 3699);
    EXPECT_EQ(ed.Items()[0].EndSec, 3700);
    ed.StepEnd(-1); // the arrow cannot bring it onto the lower thumb
    EXPECT_EQ(ed.Controls().RangeHigh, 3700);
    // Moving the lower thumb down first leaves room, so the upper one can follow: 3698 and 3699.
    ed.StepStart(-1);
    ed.StepEnd(-1);
    EXPECT_EQ(ed.Items()[0].StartSec, 3698);
    EXPECT_EQ(ed.Items()[0].EndSec, 3699);
    // A negative start clamps to 0.
    ed.SetStart(-5);
    EXPECT_EQ(ed.Items()[0].StartSec, 0);
}

TEST(WaterMarkEditor, FontSizesOutsideTheListAreHeldTo7To70) {
    // Sizes below 7 or above 70 are held to 7 or 70; 26 is kept.
    const std::pair<std::string, int> cases[] = {{"26", 26}, {"5", 7}, {"99", 70}, {"0", 7}};
    auto edOwner = Editor(Entry(1));
    TWaterMarkEditor& ed = *edOwner;
    ed.Select(0);
    for (const auto& [text, size] : cases) {
        ed.SetFontSize(text);
        EXPECT_EQ(ed.Controls().FontSize, size) << text;
        EXPECT_EQ(ed.Items()[0].Font.Size, size) << text;
        EXPECT_EQ(ed.Items()[0].Layer.Height, size) << text; // redrawn in the new size
    }
    TlvFilesRecord stored = Entry(1);
    // A stored size of 0 also loads as 7.
    stored.WaterMarks[0].Font.Size = 0;
    auto fromStoreOwner = Editor(stored);
    TWaterMarkEditor& fromStore = *fromStoreOwner;
    EXPECT_EQ(fromStore.Controls().FontSize, 7);
}

TEST(WaterMarkEditor, NewTextIsTransparentCentredAndSelected) {
    auto edOwner = Editor(Entry(0, 90));
    TWaterMarkEditor& ed = *edOwner;
    EXPECT_TRUE(ed.Controls().UseBackColor); // "Background color" at opening
    // The transparency set before adding becomes the new layer's alpha.
    ed.SetTransparency(180);
    ed.AddText(360, 288);
    ASSERT_EQ(ed.Items().size(), 1u);
    const TWmItemRec& item = ed.Items()[0];
    EXPECT_EQ(item.Text, "Add Text");
    EXPECT_FALSE(item.UseBackColor);
    EXPECT_FALSE(ed.Controls().UseBackColor);
    EXPECT_EQ(item.Font.Size, 26);
    EXPECT_EQ(item.Font.Color, WmBlue);
    EXPECT_EQ(item.BackColor, WmGreen);
    // "Add Text" measures 80 x 26 and is centred on (360, 288): left 360 - 40 = 320, top 288 - 13
    // = 275.
    EXPECT_EQ(item.Layer.Width, 80);
    EXPECT_EQ(item.Layer.Left, 320);
    EXPECT_EQ(item.Layer.Top, 275);
    EXPECT_EQ(item.Layer.Alpha, 180);
    // The new line ends with the clip's 90 seconds.
    EXPECT_EQ(item.EndSec, 90);
    EXPECT_TRUE(ed.LayerSelected());

    // Typing resizes the layer and keeps its left and top edges.
    ed.SetText(0, "Hi");
    EXPECT_EQ(ed.Items()[0].Layer.Width, 20);
    EXPECT_EQ(ed.Items()[0].Layer.Left, 320);
    // Background colour and italic set on the selected line are written back by OK together with
    // the new width.
    ed.SetUseBackColor(true);
    ed.SetStyle(TWmStyle::Italic, true);
    TlvFilesRecord out;
    ed.Store(out);
    EXPECT_TRUE(out.WaterMarks[0].UseBackColor);
    EXPECT_TRUE(out.WaterMarks[0].Font.Italic);
    EXPECT_EQ(out.WaterMarks[0].TextWidth, 20);
}

TEST(WaterMarkEditor, AnImageThatCannotBeReadIsNamedAndNotAdded) {
    const std::string bad = Scratch("not-a-bitmap.bmp");
    { std::ofstream(bad) << "this is text"; }
    auto edOwner = Editor(Entry(1));
    TWaterMarkEditor& ed = *edOwner;
    // A file that is not a bitmap and a missing file each return a message naming the path, and
    // the list keeps its one line.
    for (const std::string& path : {bad, Scratch("missing.bmp")}) {
        const std::string message = ed.AddImage(path, 0, 0);
        EXPECT_NE(message.find(path), std::string::npos) << message;
    }
    EXPECT_EQ(ed.Items().size(), 1u);
}

TEST(WaterMarkEditor, PositionBarsMoveOnlyLayersInsideTheirRange) {
    TlvFilesRecord e = Entry(0);
    e.WaterMarks.push_back(TextMark("inside", 100, 50));
    e.WaterMarks.push_back(TextMark("outside", -30, 50));
    auto edOwner = Editor(e);
    TWaterMarkEditor& ed = *edOwner;
    ed.Select(0);
    // A position within range is taken, 700, while 9999 is held to the frame height, 576.
    ed.SetPosX(700);
    ed.SetPosY(9999);
    EXPECT_EQ(ed.Items()[0].Layer.Left, 700);
    EXPECT_EQ(ed.Items()[0].Layer.Top, 576);
    ed.Select(1);
    // The layer at -30 lies outside the bar's range, so the bar does not move it.
    ed.SetPosX(10);
    EXPECT_EQ(ed.Items()[1].Layer.Left, -30);
    ed.MoveLayer(12.4, 7.6); // the mouse may put it anywhere
    // Dragging sets the bars to the rounded position: 12.4 gives 12 and 7.6 gives 8.
    EXPECT_EQ(ed.Controls().PosX, 12);
    EXPECT_EQ(ed.Controls().PosY, 8);
}

TEST(WaterMarkEditor, EffectsAreClampedResetAndRenderedOnlyWhenNotNeutral) {
    auto edOwner = Editor(Entry(0));
    TWaterMarkEditor& ed = *edOwner;
    // Each setter clamps its out-of-range value; all four fields are compared at once.
    ed.SetBrightness(900);
    ed.SetContrast(-300);
    ed.SetExposure(-999);
    EXPECT_EQ(ed.Effects(), (TWmEffects{512, -100, 255, -255}));

    TBgrPicture pic(16, 16);
    // Sixteen pixels of three bytes make 48 bytes per line, all set to level 60.
    for (int y = 0; y < 16; ++y)
        std::fill(pic.ScanLine(y), pic.ScanLine(y) + 48, uint8_t(60));
    ed.ResetEffects();
    EXPECT_EQ(ed.Effects(), TWmEffects{});
    TBgrPicture neutral = pic;
    // With neutral effects the preview only paints the crop outline and leaves pixel levels alone.
    ed.RenderPreview(neutral);
    // Byte 24 of row 8 is the blue byte of pixel 8, away from the edges; byte 1 of row 0 is the
    // first pixel's green.
    EXPECT_EQ(neutral.ScanLine(8)[24], 60);  // inside the crop outline: untouched
    EXPECT_EQ(neutral.ScanLine(0)[1], 0x80); // the outline is green

    ed.SetContrast(-100); // every level becomes 170
    // Effects that are not neutral change the pixels inside the outline.
    ed.RenderPreview(pic);
    EXPECT_EQ(pic.ScanLine(8)[24], 170);
}
