// The black-bar finder on pictures made here: bars of each kind, a title
// that starts black, dark scenes and a subtitle over a bar.
#include "editing/BlackBars.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace zarn;

namespace {

// A 320 x 240 picture: a textured scene of mean grey `scene` inside bars of
// near-black noise (the remains of lossy coding).
TBgrPicture Scene(TCropMargins bars, int scene, unsigned seed) {
    TBgrPicture p(320, 240);
    std::srand(seed);
    for (int y = 0; y < p.Height(); ++y) {
        uint8_t* row = p.ScanLine(y);
        for (int x = 0; x < p.Width(); ++x) {
            const bool bar =
                y < bars.Top || y >= p.Height() - bars.Bottom || x < bars.Left || x >= p.Width() - bars.Right;
            const int noise = std::rand() % 9;
            const int v = bar ? noise : std::clamp(scene + ((x / 8 + y / 8) % 2 ? 20 : -20) + noise, 0, 255);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(v);
        }
    }
    return p;
}

struct BarsCase {
    std::string name;
    TCropMargins bars;  // painted
    TCropMargins found; // expected
};

class BlackBarsTable : public ::testing::TestWithParam<BarsCase> {};

TEST_P(BlackBarsTable, FindsTheBarsOverTenPictures) {
    const BarsCase& c = GetParam();
    TBlackBarFinder finder;
    for (unsigned i = 0; i < 10; ++i)
        finder.AddPicture(Scene(c.bars, 110, i));
    EXPECT_EQ(finder.Result(), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BlackBarsTable,
    ::testing::Values(BarsCase{"letterbox", {30, 30, 0, 0}, {30, 30, 0, 0}},
                      BarsCase{"pillarbox", {0, 0, 40, 40}, {0, 0, 40, 40}},
                      BarsCase{"both", {24, 24, 16, 16}, {24, 24, 16, 16}},
                      BarsCase{"none", {0, 0, 0, 0}, {0, 0, 0, 0}},
                      // Odd bars are cut to the even number below: never more than the bar.
                      BarsCase{"odd", {31, 29, 7, 0}, {30, 28, 6, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(BlackBars, PicturesBlackAllOverSayNothing) {
    // A title that starts black: the black pictures neither widen nor cancel the bars.
    TBlackBarFinder finder;
    for (unsigned i = 0; i < 3; ++i)
        finder.AddPicture(Scene({120, 120, 0, 0}, 0, i));
    EXPECT_EQ(finder.Samples(), 0);
    EXPECT_TRUE(finder.Result().Empty());
    for (unsigned i = 0; i < 7; ++i)
        finder.AddPicture(Scene({20, 20, 0, 0}, 110, i));
    EXPECT_EQ(finder.Result(), (TCropMargins{20, 20, 0, 0}));
}

TEST(BlackBars, ADarkSceneDoesNotWidenTheBars) {
    TBlackBarFinder finder;
    // A scene whose upper half is as dark as the bars, in three of ten pictures.
    for (unsigned i = 0; i < 10; ++i) {
        TBgrPicture p = Scene({20, 20, 0, 0}, 110, i);
        if (i < 3)
            for (int y = 20; y < 120; ++y)
                std::fill(p.ScanLine(y), p.ScanLine(y) + 3 * p.Width(), uint8_t(4));
        finder.AddPicture(p);
    }
    EXPECT_EQ(finder.Result(), (TCropMargins{20, 20, 0, 0}));
}

TEST(BlackBars, ADarkTitleWithBarsStillFindsThem) {
    // Every picture dim (just above the threshold): the bars are found all the same.
    TBlackBarFinder finder;
    for (unsigned i = 0; i < 10; ++i)
        finder.AddPicture(Scene({40, 40, 0, 0}, 60, i));
    EXPECT_EQ(finder.Result(), (TCropMargins{40, 40, 0, 0}));
}

TEST(BlackBars, ASubtitleInOneBarPictureIsPassedOver) {
    TBlackBarFinder finder;
    for (unsigned i = 0; i < 10; ++i) {
        TBgrPicture p = Scene({30, 30, 0, 0}, 110, i);
        if (i == 4) // white text in the bottom bar
            for (int y = 220; y < 230; ++y)
                std::fill(p.ScanLine(y) + 3 * 100, p.ScanLine(y) + 3 * 220, uint8_t(235));
        finder.AddPicture(p);
    }
    EXPECT_EQ(finder.Result(), (TCropMargins{30, 30, 0, 0}));
}

TEST(BlackBars, BarsThatLeaveNextToNothingAreNoBars) {
    // A line of light across a black picture is a dark title, not a letterbox.
    TBlackBarFinder finder;
    for (unsigned i = 0; i < 10; ++i)
        finder.AddPicture(Scene({110, 110, 0, 0}, 110, i));
    EXPECT_EQ(finder.Result(), (TCropMargins{0, 0, 0, 0}));
}

TEST(BlackBars, LumaPlanesAndPicturesOfAnotherSize) {
    // Planes come straight from a decoder; a size change (a new title) gives up.
    std::vector<uint8_t> plane(64 * 48, 0);
    for (int y = 8; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            plane[y * 64 + x] = 120;
    TBlackBarFinder finder;
    finder.AddLuma(plane.data(), 64, 64, 48);
    EXPECT_EQ(finder.Result(), (TCropMargins{8, 8, 0, 0}));
    finder.AddPicture(Scene({30, 30, 0, 0}, 110, 1));
    EXPECT_TRUE(finder.Result().Empty());
}

} // namespace
