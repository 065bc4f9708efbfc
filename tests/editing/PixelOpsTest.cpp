/*
 * Checks the pixel operations against hand-computed values. A table of edge cases runs
 * ApplyColorAdjust, ApplyExposure and BlendOverlay on one-row pictures, and the saturation tables
 * are inspected directly. Further tests check that row padding is never written and that overlays
 * clip on every side, even at int32 extremes. The last test checks that ApplyEffects in one pass
 * matches the colour adjustment followed by exposure.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <climits>

#include "EditingTestUtil.h"
#include "editing/PixelOps.h"

using namespace zarn;
using namespace zarn::test;

namespace {

// Selects which operation an edge case runs, and so how A, B, C and In are read.
enum class Op { Color, Exposure, Blend };

struct TEdgeCase {
    const char* Name;
    Op Kind;
    int32_t A, B, C;     // Color: brightness, contrast, saturation; Exposure: A; Blend: alpha
    std::vector<Bgr> In; // frame pixels (Blend: pairs of frame, overlay)
    // Expected pixels. For Blend there is one per frame/overlay pair, so half as many as In.
    std::vector<Bgr> Out;
};

// Grey pixels with all three channels at each given level, built through G.
std::vector<Bgr> Greys(std::initializer_list<int> levels) {
    std::vector<Bgr> v;
    for (int l : levels)
        v.push_back(G(static_cast<uint8_t>(l)));
    return v;
}
// Black, white, saturated and near-limit colours, used where a result must not depend on the
// input.
const std::vector<Bgr> Colourful = {{0, 0, 0},     {255, 255, 255}, {10, 200, 255},
                                    {255, 0, 128}, {1, 254, 77},    {33, 33, 200}};

// clang-format off
std::vector<TEdgeCase> EdgeCases() {
    // Worked examples: saturation 0 turns {10, 200, 255} into their mean, 465 / 3 = 155. Every
    // Blend row fits (frame * (256 - alpha) + overlay * alpha) >> 8; for example, alpha 128 over
    // 100 and 200 gives 38400 >> 8 = 150.
    return {
        {"contrast -100 gives 170 everywhere (dark, bright, desaturated)", Op::Color, 0, -100, 0, Colourful, std::vector<Bgr>(Colourful.size(), G(170))},
        {"contrast -100 gives 170 everywhere (strong gain and saturation)", Op::Color, 512, -100, 512, Colourful, std::vector<Bgr>(Colourful.size(), G(170))},
        {"contrast 100 behaves as 99", Op::Color, 256, 100, 256, Greys({0, 167, 168, 169, 170, 171, 172, 255}), Greys({0, 0, 43, 106, 170, 234, 255, 255})},
        {"contrast 50", Op::Color, 256, 50, 256, Greys({0, 32, 64, 96, 128, 160, 192, 224}), Greys({0, 0, 20, 65, 111, 156, 201, 246})},
        {"contrast -50", Op::Color, 256, -50, 256, Greys({0, 32, 64, 96, 128, 160, 192, 224}), Greys({50, 72, 95, 118, 140, 163, 186, 208})},
        {"brightness 0 maps every channel to level 1", Op::Color, 0, 0, 256, Colourful, std::vector<Bgr>(Colourful.size(), G(1))},
        {"brightness 256, contrast 0, saturation 256 is the identity", Op::Color, 256, 0, 256, Colourful, Colourful},
        {"saturation 255 is the identity", Op::Color, 256, 0, 255, Colourful, Colourful},
        {"brightness 255 (the three neutral values)", Op::Color, 255, 0, 255, Greys({255, 128, 1, 0}), Greys({254, 127, 1, 0})},
        {"saturation 0 turns the pixel grey before brightness", Op::Color, 256, 0, 0, {{10, 200, 255}, {0, 0, 3}}, {G(155), G(1)}},
        {"brightness 512 doubles and clamps", Op::Color, 512, 0, 256, Greys({0, 1, 100, 128, 200}), Greys({0, 1, 199, 255, 255})},
        {"saturation 65536 pushes channels apart to the ends", Op::Color, 256, 0, 65536, {{10, 200, 255}, G(77)}, {{0, 255, 255}, G(77)}},
        {"exposure 0 is the identity", Op::Exposure, 0, 0, 0, Colourful, Colourful},
        {"exposure 100", Op::Exposure, 100, 0, 0, Greys({0, 32, 64, 96, 128, 160, 192, 224, 255}), Greys({0, 71, 125, 166, 196, 219, 235, 247, 255})},
        {"exposure -100", Op::Exposure, -100, 0, 0, Greys({0, 32, 64, 96, 128, 160, 192, 224, 255}), Greys({0, 0, 0, 0, 0, 3, 52, 134, 255})},
        {"exposure 512 keeps 255 fixed", Op::Exposure, 512, 0, 0, Greys({255}), Greys({255})},
        {"alpha 0 leaves the frame", Op::Blend, 0, 0, 0, {{1, 2, 3}, {255, 255, 255}, {200, 0, 9}, {0, 0, 0}}, {{1, 2, 3}, {200, 0, 9}}},
        {"alpha 255 gives 255/256 of the overlay", Op::Blend, 255, 0, 0, {G(0), G(255), G(255), G(0), {0, 100, 255}, {255, 100, 0}}, {G(254), G(0), {254, 100, 0}}},
        {"alpha 128 averages", Op::Blend, 128, 0, 0, {{100, 0, 255}, {200, 255, 1}}, {{150, 127, 128}}},
    };
}
// clang-format on

// A one-row picture of the given pixels, three wide rows so padding exists.
TBgrPicture Row(const std::vector<Bgr>& px) {
    // Width is the pixel count and height 1; PixelAt later reads back only these pixels.
    TBgrPicture p(static_cast<int>(px.size()), 1);
    for (size_t i = 0; i < px.size(); ++i)
        SetPixel(p, static_cast<int>(i), 0, px[i]);
    return p;
}

} // namespace

TEST(PixelOps, NumericEdgeCases) {
    for (const TEdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.Name);
        TBgrPicture out;
        if (c.Kind == Op::Blend) {
            std::vector<Bgr> frame, overlay;
            // In alternates frame and overlay pixels; the i + 1 < size test drops an unpaired last
            // entry.
            for (size_t i = 0; i + 1 < c.In.size(); i += 2)
                frame.push_back(c.In[i]), overlay.push_back(c.In[i + 1]);
            out = Row(frame);
            // The overlay sits at (0, 0) with the same width, so it covers each frame pixel
            // exactly once.
            BlendOverlay(out, Row(overlay), 0, 0, c.A);
        } else {
            out = Row(c.In);
            if (c.Kind == Op::Color)
                ApplyColorAdjust(out, c.A, c.B, c.C);
            else
                ApplyExposure(out, static_cast<float>(c.A));
        }
        // Checking the width first keeps the per-pixel loop from indexing past the end of Out.
        ASSERT_EQ(out.Width(), static_cast<int>(c.Out.size()));
        for (int i = 0; i < out.Width(); ++i)
            EXPECT_EQ(PixelAt(out, i, 0), c.Out[i]) << "pixel " << i;
    }
}

// The saturation gain table holds l + 1, and the combined table gives the
// mean level minus its gain.
TEST(PixelOps, SaturationTablesUseLPlusOne) {
    TColorAdjustTables t;
    // At saturation 255, ((l + 1) * 255) >> 8 equals l for every l from 0 to 255; for example,
    // (256 * 255) >> 8 = 255.
    BuildColorAdjustTables(t, 255, 0, 255);
    for (int l = 0; l < 256; ++l)
        EXPECT_EQ(t.SatGain[l], l);
    BuildColorAdjustTables(t, 255, 0, 100);
    EXPECT_EQ(t.SatGain[0], 0); // (1 * 100) >> 8
    EXPECT_EQ(t.SatGain[2], 1); // (3 * 100) >> 8
    EXPECT_EQ(t.SatGain[255], 100);
    // The test expects index 3 * 200 + 2 = 602 to act as mean level 200, since 602 / 3 truncates
    // to 200.
    EXPECT_EQ(t.SatBase[3 * 200 + 2], 200 - t.SatGain[200]);
}

// Rows are reached through their start address: the padding bytes after each
// row never change, whatever the operation.
TEST(PixelOps, PaddingBytesUntouched) {
    // Rows hold 3, 6, 9 and 15 pixel bytes; the ASSERT makes sure each row has padding to mark.
    for (int w : {1, 2, 3, 5}) {
        TBgrPicture p = Patterned(w, 4);
        const int used = w * 3;
        ASSERT_GT(p.Stride(), used);
        for (int y = 0; y < 4; ++y)
            for (int i = used; i < p.Stride(); ++i)
                p.ScanLine(y)[i] = 0xA5;
        ApplyColorAdjust(p, 0, 50, 0);
        ApplyExposure(p, 300.0f);
        // An overlay 4 wider and 2 taller, placed at (-2, -1), spills past every edge of the
        // frame.
        BlendOverlay(p, Filled(w + 4, 6, G(255)), -2, -1, 255);
        for (int y = 0; y < 4; ++y)
            for (int i = used; i < p.Stride(); ++i)
                EXPECT_EQ(p.ScanLine(y)[i], 0xA5) << "w " << w << " row " << y;
    }
}

TEST(PixelOps, OverlayClippedOnEverySide) {
    const int fw = 7, fh = 5, ow = 3, oh = 4;
    struct TPos {
        int32_t X, Y;
    };
    // Positions inside the frame, overlapping each edge, just outside each edge, far away, and at
    // int32 limits where adding a coordinate to the overlay size would overflow in 32 bits.
    const TPos cases[] = {{0, 0},
                          {2, 1},
                          {-1, -2},
                          {-3, 0},
                          {0, -4},
                          {5, 3},
                          {7, 0},
                          {0, 5},
                          {6, 4},
                          {-2, 3},
                          {100, 100},
                          {-100, -100},
                          {INT32_MAX, 0},
                          {0, INT32_MIN},
                          {INT32_MIN, INT32_MIN},
                          {INT32_MAX - 1, INT32_MAX - 1}};
    const TBgrPicture overlay = Patterned(ow, oh);
    for (const TPos& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.X << "," << c.Y);
        TBgrPicture frame = Filled(fw, fh, G(0));
        BlendOverlay(frame, overlay, c.X, c.Y, 255);
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x) {
                // Computed in 64 bits, so INT32_MIN and INT32_MAX positions give the true offset
                // into the overlay.
                const int64_t ox = int64_t(x) - c.X, oy = int64_t(y) - c.Y;
                Bgr want = G(0);
                if (ox >= 0 && ox < ow && oy >= 0 && oy < oh) {
                    const Bgr o = Pattern(static_cast<int>(ox), static_cast<int>(oy));
                    for (int k = 0; k < 3; ++k)
                        want[k] = static_cast<uint8_t>((255 * o[k]) >> 8);
                }
                EXPECT_EQ(PixelAt(frame, x, y), want) << x << "," << y;
            }
    }
}

// One fused pass gives exactly what the two operations give one after the
// other, on pictures large enough to be split into row ranges and on small ones.
TEST(PixelOps, FusedEffectsEqualTheTwoPasses) {
    struct {
        int32_t b, c, s, e;
        bool adjust, expose;
    } cases[] = {
        {300, 50, 180, 100, true, true},    {255, 0, 255, -80, false, true},
        {120, -40, 400, 0, true, false},    {255, 0, 255, 0, true, true},
        {255, 0, 40000, 512, true, true}, // the wide-range path
        {200, 30, 0, 50, true, true},       {255, 99, 32767, -255, true, true},
        {255, -100, 32768, 0, true, false},
    };
    for (auto [w, h] : {std::pair{720, 576}, std::pair{33, 7}}) {
        TBgrPicture src(w, h);
        // Byte values vary with x, y and their product, so neighbouring pixels and channels
        // differ.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                src.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x * y) % 11);
        // The adjust and expose flags decide which of the two passes run, and ApplyEffects
        // receives the same flags.
        for (const auto& c : cases) {
            TBgrPicture two = src, fused = src;
            if (c.adjust) ApplyColorAdjust(two, c.b, c.c, c.s);
            if (c.expose) ApplyExposure(two, static_cast<float>(c.e));
            ApplyEffects(fused, c.adjust, c.b, c.c, c.s, c.expose, static_cast<float>(c.e));
            bool same = true;
            for (int y = 0; y < h && same; ++y)
                same = std::equal(two.ScanLine(y), two.ScanLine(y) + w * 3, fused.ScanLine(y));
            EXPECT_TRUE(same) << w << "x" << h << " b=" << c.b << " c=" << c.c << " s=" << c.s
                              << " e=" << c.e;
        }
    }
}
