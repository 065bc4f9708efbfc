// The trim and crop dialogs' rules without a window: what OK stores, the
// cell and time texts, the fitting of the picture, the rectangle's drag and
// field rules, the rounding to source pixels, and the bars of a real clip.
#include "app/CropEditor.h"
#include "app/TrimEditor.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

struct TrimCase {
    const char* what;
    int64_t start, end, duration;
    bool stored;
    int64_t trimStart, trimLength;
    const char* cell; // "" when the cell is left alone
};

TEST(TrimRules, WhatOkStoresAndTheCellShows) {
    const int64_t d = 60'000'000;
    const TrimCase cases[] = {
        {"a part in the middle", 10'000'000, 15'000'000, d, true, 10'000'000, 5'000'000, "   0:00:05"},
        {"the end before the start: from the start to the end", 20'000'000, 5'000'000, d, true, 20'000'000, 0,
         "   0:01:00"},
        {"an end within 1 ms of the duration", 0, d - 999, d, true, 0, 0, "   0:00:59"},
        {"a selection of 999 us", 5'000'000, 5'000'999, d, true, 5'000'000, 0, "   0:00:00"},
        {"the whole source", 0, d, d, true, 0, 0, "   0:01:00"},
        {"an end past the duration", 1'000'000, d + 5, d, true, 1'000'000, 0, "   0:01:00"},
        {"a negative start", -5, 30'000'000, d, true, 0, 0, "   0:01:00"},
        // Sources that did not open or have no length: nothing to store, no division.
        {"no duration", 0, 0, 0, false, 0, 0, ""},
        {"an unknown duration", 0, 10, -1, false, 0, 0, ""},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TTrimResult r = TrimResultOf(c.start, c.end, c.duration);
        EXPECT_EQ(r.Stored, c.stored);
        EXPECT_EQ(r.TrimStart, c.trimStart);
        EXPECT_EQ(r.TrimLength, c.trimLength);
        EXPECT_EQ(r.ShownLength > 0 ? TrimCellText(r.ShownLength) : "", c.cell);
    }
}

TEST(TrimRules, BarPositionsAndCaption) {
    EXPECT_EQ(TrimBarPos(564, 30'000'000, 60'000'000), 282);
    EXPECT_EQ(TrimBarPos(564, 90'000'000, 60'000'000), 564);
    EXPECT_EQ(TrimBarPos(564, 5, 0), 0);
    EXPECT_EQ(TrimBarPos(564, 5, -1), 0);
    EXPECT_EQ(TrimBarTime(282, 564, 60'000'000), 30'000'000);
    EXPECT_EQ(TrimBarTime(282, 0, 60'000'000), 0);
    EXPECT_EQ(TrimBarTime(282, 564, -1), 0);
    EXPECT_EQ(TrimCaption("DVD Title 2"), "Trim   DVD Title 2");
    const std::string longName = "/home/user/videos/" + std::string(40, 'a') + ".mkv";
    EXPECT_EQ(TrimCaption(longName), "Trim   " + longName.substr(0, 50) + "...mkv  ");
}

TEST(CropRules, FittingThePicture) {
    struct {
        int w, h;
        TCropRect fitted;
    } cases[] = {
        {720, 576, {27, 0, 316, 253}}, // higher than the area: full height, centred
        {720, 480, {0, 3, 370, 246}},  // wider: full width
        {370, 253, {0, 0, 370, 253}},  // the area's own shape
        {0, 0, {0, 0, 370, 253}},      // no picture: the whole area
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(FitCropPicture(370, 253, c.w, c.h), c.fitted);
    }
}

TEST(CropRules, ShownMarginsToEvenSourcePixels) {
    // 10 x 576 / 253 = 22.77 -> 23 -> 22; 20 x 720 / 316 = 45.57 -> 46.
    EXPECT_EQ(ShownToSource({10, 20, 10, 20}, 316, 253, 720, 576), (TCropMargins{22, 22, 46, 46}));
    struct {
        double v;
        int stored;
    } rounding[] = {{13.5, 14}, {12.5, 12}, {14.5, 14}, {13.49, 12}, {0.5, 0}, {1.5, 2}, {0, 0}};
    for (const auto& r : rounding)
        EXPECT_EQ(EvenSourcePixels(r.v), r.stored) << r.v;
    // Bars found in source pixels are shown without growing.
    const TCropShown shown = SourceToShown({72, 72, 0, 0}, 316, 253, 720, 576);
    EXPECT_EQ(shown, (TCropShown{31, 0, 31, 0}));
    const TCropMargins back = ShownToSource(shown, 316, 253, 720, 576);
    EXPECT_LE(back.Top, 72);
}

class CropGeometryTest : public ::testing::Test {
protected:
    void SetUp() override { g.Setup({27, 0, 316, 253}, {0, 0, 0, 0}); }
    TCropGeometry g;
};

TEST_F(CropGeometryTest, FieldsPlaceTheRectangleAndKeepItsMinimum) {
    using S = TCropGeometry::TSide;
    EXPECT_EQ(g.SetMargin(S::Up, 10), 10);
    EXPECT_EQ(g.SetMargin(S::Left, 20), 20);
    EXPECT_EQ(g.Rect(), (TCropRect{47, 10, 296, 243}));
    // Down to a rectangle 10 high: stepping Up further is refused, stepping back is taken.
    EXPECT_EQ(g.SetMargin(S::Down, 233), 233);
    EXPECT_EQ(g.Rect().Height, 10);
    EXPECT_EQ(g.SetMargin(S::Up, 11), 10);
    EXPECT_EQ(g.SetMargin(S::Up, 9), 9);
    EXPECT_EQ(g.Rect().Height, 11);
    // A page step or a typed number past the picture is cut back to the minimum.
    EXPECT_EQ(g.SetMargin(S::Right, 5000), 316 - 20 - 10);
    EXPECT_EQ(g.Rect().Width, 10);
    EXPECT_EQ(g.SetMargin(S::Left, -4), 0);
    // Margins set together (the row's, or bars found) obey the same limits.
    g.SetMargins({300, 0, 300, 0});
    EXPECT_GE(g.Rect().Height, TCropGeometry::MinSize);
    EXPECT_GE(g.Rect().Top, 0);
    g.Reset();
    EXPECT_EQ(g.Rect(), g.Picture());
}

TEST_F(CropGeometryTest, DragsStayOnThePicture) {
    // A side dragged past the picture stops at its edge.
    g.Drag({10, 0, 333, 253}, false);
    EXPECT_EQ(g.Rect(), (TCropRect{27, 0, 316, 253}));
    // A side dragged in: the margins follow.
    g.Drag({27, 40, 316, 213}, false);
    EXPECT_EQ(g.Margins(), (TCropShown{40, 0, 0, 0}));
    // A move past the right and the bottom keeps the size and stops at the edges.
    g.Drag({27, 40, 200, 100}, false);
    g.Drag({300, 300, 200, 100}, true);
    EXPECT_EQ(g.Rect(), (TCropRect{143, 153, 200, 100}));
    EXPECT_EQ(g.Margins(), (TCropShown{153, 116, 0, 0}));
    // A side dragged past the opposite one stops at the minimum.
    g.Drag({143, 153, 3, 100}, false);
    EXPECT_EQ(g.Rect().Width, TCropGeometry::MinSize);
    EXPECT_EQ(g.Rect().Left, 143);
}

TEST(RectTrackerRules, HandlesAndDrags) {
    // A 100 x 60 control: handles on the dotted rectangle 2 pixels inside.
    struct {
        int x, y;
        TDragKind kind;
    } hits[] = {
        {2, 2, TDragKind::TopLeft},       {97, 2, TDragKind::TopRight},    {2, 57, TDragKind::BottomLeft},
        {97, 57, TDragKind::BottomRight}, {50, 2, TDragKind::Top},         {50, 57, TDragKind::Bottom},
        {2, 30, TDragKind::Left},         {97, 30, TDragKind::Right},      {30, 20, TDragKind::Move},
        {0, 30, TDragKind::Left},         {99, 59, TDragKind::BottomRight}};
    for (const auto& h : hits)
        EXPECT_EQ(TrackerHit(100, 60, h.x, h.y), h.kind) << h.x << "," << h.y;
    const TCropRect r{10, 10, 100, 60};
    EXPECT_EQ(TrackerDrag(TDragKind::Move, r, 5, -3, 10), (TCropRect{15, 7, 100, 60}));
    EXPECT_EQ(TrackerDrag(TDragKind::Left, r, 20, 9, 10), (TCropRect{30, 10, 80, 60}));
    EXPECT_EQ(TrackerDrag(TDragKind::BottomRight, r, -5, 7, 10), (TCropRect{10, 10, 95, 67}));
    // Never narrower or lower than the minimum, whichever way the mouse goes.
    EXPECT_EQ(TrackerDrag(TDragKind::Right, r, -200, 0, 10), (TCropRect{10, 10, 10, 60}));
    EXPECT_EQ(TrackerDrag(TDragKind::TopLeft, r, 500, 500, 10), (TCropRect{100, 60, 10, 10}));
}

TEST(SourceBars, ALetterboxedClipMadeHere) {
    const fs::path dir = fs::path(ZARN_TEST_TMP) / "app-editors";
    fs::create_directories(dir);
    struct {
        const char* name;
        int rows, columns;
        TCropMargins found;
    } clips[] = {{"letterbox.mp4", 40, 0, {40, 40, 0, 0}},
                 {"pillarbox.mp4", 0, 32, {0, 0, 32, 32}},
                 {"plain.mp4", 0, 0, {0, 0, 0, 0}}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        testmedia::TestClipSpec media;
        media.path = (dir / c.name).string();
        media.acodec = "";
        media.seconds = 4;
        media.barRows = c.rows;
        media.barColumns = c.columns;
        std::string err;
        ASSERT_TRUE(testmedia::MakeTestClip(media, &err)) << err;
        TCropMargins bars;
        ASSERT_TRUE(FindSourceBars(media.path, bars, err)) << err;
        // Coding blurs the edge by a row or two; never more than the bar.
        EXPECT_LE(bars.Top, c.found.Top);
        EXPECT_GE(bars.Top, c.found.Top - 2);
        EXPECT_LE(bars.Bottom, c.found.Bottom);
        EXPECT_GE(bars.Bottom, c.found.Bottom - 2);
        EXPECT_LE(bars.Left, c.found.Left);
        EXPECT_GE(bars.Left, c.found.Left - 2);
        EXPECT_LE(bars.Right, c.found.Right);
        EXPECT_GE(bars.Right, c.found.Right - 2);
    }
    TCropMargins bars;
    std::string err;
    EXPECT_FALSE(FindSourceBars((dir / "gone.mp4").string(), bars, err));
    EXPECT_FALSE(err.empty());
}

} // namespace
