#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "EditingTestUtil.h"
#include "editing/BmpReader.h"

using namespace zarn;
using namespace zarn::test;

namespace {

constexpr int W = 5, H = 3; // odd width: every depth has row padding

// Colours a palette can hold exactly; index per pixel picks one.
const std::vector<Bgr> Pal16 = {{0, 0, 0},    {255, 255, 255}, {0, 0, 255},    {0, 255, 0},
                                {255, 0, 0},  {10, 20, 30},    {200, 100, 50}, {1, 2, 3},
                                {90, 90, 90}, {0, 128, 255},   {255, 128, 0},  {60, 0, 60},
                                {7, 77, 177}, {250, 5, 120},   {33, 66, 99},   {128, 128, 128}};

int IndexAt(int x, int y, int colors) {
    return (x * 3 + y * 7 + x * y) % colors;
}

// Packs rows of indices (top row first) into padded rows in file order.
std::vector<uint8_t> PackIndices(int bpp, int colors, bool topDown) {
    const int stride = ((W * bpp + 31) / 32) * 4;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * H, 0);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = px.data() + stride * (topDown ? y : H - 1 - y);
        for (int x = 0; x < W; ++x) {
            const int bit = x * bpp;
            row[bit / 8] |= static_cast<uint8_t>(IndexAt(x, y, colors) << (8 - bpp - bit % 8));
        }
    }
    return px;
}

// 16/32-bit pixels from 8-bit colours through the given masks (values cut to
// the mask's width).
std::vector<uint8_t> PackFields(int bpp, const uint32_t (&m)[3], bool topDown) {
    const int stride = ((W * bpp + 31) / 32) * 4;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * H, 0);
    auto field = [](uint8_t v, uint32_t mask) {
        const int shift = __builtin_ctz(mask);
        const int bits = 32 - __builtin_clz(mask >> shift);
        return (bits >= 8 ? uint32_t(v) << (bits - 8) : uint32_t(v) >> (8 - bits)) << shift;
    };
    for (int y = 0; y < H; ++y) {
        uint8_t* row = px.data() + stride * (topDown ? y : H - 1 - y);
        for (int x = 0; x < W; ++x) {
            const Bgr c = Pattern(x, y);
            const uint32_t v = field(c[2], m[0]) | field(c[1], m[1]) | field(c[0], m[2]);
            for (int k = 0; k < bpp / 8; ++k)
                row[x * bpp / 8 + k] = static_cast<uint8_t>(v >> (8 * k));
        }
    }
    return px;
}

void ExpectPicture(const TBgrPicture& p, const std::function<Bgr(int, int)>& want, int tolerance) {
    ASSERT_EQ(p.Width(), W);
    ASSERT_EQ(p.Height(), H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Bgr got = PixelAt(p, x, y), exp = want(x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], exp[k], tolerance) << x << "," << y << " channel " << k;
        }
}

std::vector<uint8_t> Patch(std::vector<uint8_t> f, size_t off, uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
        f[off + i] = static_cast<uint8_t>(v >> (8 * i));
    return f;
}

TBgrPicture Decode(const std::vector<uint8_t>& v) {
    return DecodeBmp(v.data(), v.size());
}

} // namespace

TEST(BmpReader, EveryDepthBothDirections) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        for (int bpp : {1, 4, 8}) {
            SCOPED_TRACE(bpp);
            const int colors = bpp == 1 ? 2 : 16;
            TBmpSpec s;
            s.Width = W, s.Height = topDown ? -H : H, s.Bpp = static_cast<uint16_t>(bpp);
            s.Palette.assign(Pal16.begin(), Pal16.begin() + colors);
            s.ColorsUsed = bpp == 8 ? colors : 0; // 8 bits with a short palette
            s.Pixels = PackIndices(bpp, colors, topDown);
            ExpectPicture(
                Decode(BuildBmp(s)), [&](int x, int y) { return Pal16[IndexAt(x, y, colors)]; }, 0);
        }
        struct TFields {
            const char* Name;
            int Bpp;
            uint32_t Compression;
            uint32_t Masks[3];
            int Tolerance; // short fields lose low bits
        };
        const TFields fields[] = {
            {"16 bits 5-5-5 plain", 16, 0, {0x7C00, 0x03E0, 0x001F}, 8},
            {"16 bits 5-5-5 fields", 16, 3, {0x7C00, 0x03E0, 0x001F}, 8},
            {"16 bits 5-6-5 fields", 16, 3, {0xF800, 0x07E0, 0x001F}, 8},
            {"32 bits plain", 32, 0, {0xFF0000, 0xFF00, 0xFF}, 0},
            {"32 bits fields R-G-B-A order", 32, 3, {0xFF, 0xFF00, 0xFF0000}, 0},
        };
        for (const TFields& f : fields) {
            SCOPED_TRACE(f.Name);
            TBmpSpec s;
            s.Width = W, s.Height = topDown ? -H : H, s.Bpp = static_cast<uint16_t>(f.Bpp),
            s.Compression = f.Compression;
            if (f.Compression == 3) s.Masks.assign(f.Masks, f.Masks + 3);
            s.Pixels = PackFields(f.Bpp, f.Masks, topDown);
            ExpectPicture(Decode(BuildBmp(s)), Pattern, f.Tolerance);
        }
        TBgrPicture src = Patterned(W, H);
        std::vector<uint8_t> file = Bmp24Of(src);
        if (topDown) { // flip the rows and negate the height
            TBmpSpec s;
            s.Width = W, s.Height = -H;
            const int stride = (W * 3 + 3) & ~3;
            for (int y = 0; y < H; ++y) {
                s.Pixels.insert(s.Pixels.end(), src.ScanLine(y), src.ScanLine(y) + W * 3);
                s.Pixels.resize(s.Pixels.size() + stride - W * 3, 0);
            }
            file = BuildBmp(s);
        }
        SCOPED_TRACE("24 bits");
        ExpectPicture(Decode(file), Pattern, 0);
    }
}

TEST(BmpReader, FullRangeFieldsWidenToWhite) {
    // 5-bit and 6-bit maxima must become 255, not 248 or 252.
    TBmpSpec s;
    s.Width = 1, s.Height = 1, s.Bpp = 16, s.Compression = 3;
    s.Masks = {0xF800, 0x07E0, 0x001F};
    s.Pixels = {0xFF, 0xFF, 0, 0};
    EXPECT_EQ(PixelAt(Decode(BuildBmp(s)), 0, 0), (Bgr{255, 255, 255}));
}

TEST(BmpReader, RunLengthAndCoreHeader) {
    // RLE8, 4x3 bottom-up: a run, an absolute run, a delta, end of line and of
    // bitmap; skipped pixels stay black.
    TBmpSpec s;
    s.Width = 4, s.Height = 3, s.Bpp = 8, s.Compression = 1;
    s.Palette = {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}, {30, 30, 30}};
    s.Pixels = {4, 1, 0, 0,       // bottom row: 1 1 1 1, end of line
                0, 3, 2, 3, 1, 0, // middle row: 2 3 1 (absolute, padded)
                0, 2, 0, 1,       // delta: one row up, same column
                1, 3, 0, 1};      // top row: . . . 3, end of bitmap
    const TBgrPicture p = Decode(BuildBmp(s));
    const int want8[3][4] = {{0, 0, 0, 30}, {20, 30, 10, 0}, {10, 10, 10, 10}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(p, x, y)[0], want8[y][x]) << x << "," << y;

    // RLE4, 5x1: a run alternating two indices, then an absolute run of one.
    TBmpSpec r4;
    r4.Width = 5, r4.Height = 1, r4.Bpp = 4, r4.Compression = 2;
    r4.Palette = {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}};
    r4.Pixels = {4, 0x12, 0, 3, 0x21, 0x00, 0, 1};
    const TBgrPicture q = Decode(BuildBmp(r4));
    const int want[] = {10, 20, 10, 20, 20};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(PixelAt(q, x, 0)[0], want[x]) << x;

    // OS/2 core header: 16-bit sizes and 3-byte palette entries.
    std::vector<uint8_t> core = {'B', 'M'};
    Put32(core, 14 + 12 + 6 + 4), Put32(core, 0), Put32(core, 14 + 12 + 6);
    Put32(core, 12), Put16(core, 2), Put16(core, 1), Put16(core, 1), Put16(core, 1);
    core.insert(core.end(), {1, 2, 3, 250, 251, 252}); // palette: two BGR entries
    core.insert(core.end(), {0x40, 0, 0, 0});          // pixels 0 1
    const TBgrPicture c = Decode(core);
    EXPECT_EQ(PixelAt(c, 0, 0), (Bgr{1, 2, 3}));
    EXPECT_EQ(PixelAt(c, 1, 0), (Bgr{250, 251, 252}));
}

TEST(BmpReader, HostileFilesFailCleanly) {
    TBmpSpec base;
    base.Width = W, base.Height = H, base.Bpp = 8, base.ColorsUsed = 4;
    base.Palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    base.Pixels = PackIndices(8, 4, false);
    const std::vector<uint8_t> good = BuildBmp(base);
    ASSERT_NO_THROW(Decode(good));

    // Every shorter prefix of a valid file is refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(DecodeBmp(good.data(), n), std::runtime_error) << n;

    auto with = [&](size_t off, uint32_t v, int bytes = 4) { return Patch(good, off, v, bytes); };
    struct TBad {
        const char* Name;
        std::vector<uint8_t> File;
    };
    const TBad bad[] = {
        {"magic", with(0, 'B' | 'A' << 8, 2)},
        {"header size 39", with(14, 39)},
        {"header size beyond the file", with(14, 124)},
        {"header size huge", with(14, 0xFFFFFFF0u)},
        {"width 0", with(18, 0)},
        {"width negative", with(18, static_cast<uint32_t>(-5))},
        {"width huge", with(18, 100000)},
        {"height 0", with(22, 0)},
        {"height most negative", with(22, static_cast<uint32_t>(INT32_MIN))},
        {"height huge", with(22, 0x7FFFFFFF)},
        {"planes 2", with(26, 2, 2)},
        {"depth 7", with(28, 7, 2)},
        {"depth 0", with(28, 0, 2)},
        {"compression 5", with(30, 5)},
        {"bit fields on 8 bits", with(30, 3)},
        {"RLE4 on 8 bits", with(30, 2)},
        {"pixel offset beyond the file", with(10, 0xFFFFFF00u)},
        {"pixel offset inside the headers", with(10, 20)},
        {"top-down run-length data", Patch(with(30, 1), 22, static_cast<uint32_t>(-H))},
        // Run-length data could claim any size from a few bytes: 768 MB here.
        {"run-length picture over the pixel limit", Patch(Patch(with(30, 1), 18, 16384), 22, 16384)},
    };
    for (const TBad& b : bad)
        EXPECT_THROW(Decode(b.File), std::runtime_error) << b.Name;

    // A colour count beyond any palette reads only the entries before the pixels.
    EXPECT_TRUE(Decode(with(46, 0x7FFFFFFF)).Width() == W);

    // Run-length streams that end inside an absolute run or a delta.
    TBmpSpec r;
    r.Width = 4, r.Height = 2, r.Bpp = 8, r.Compression = 1;
    r.Palette = {{0, 0, 0}, {9, 9, 9}};
    for (const std::vector<uint8_t>& px :
         {std::vector<uint8_t>{0, 200, 1, 1}, std::vector<uint8_t>{0, 2, 1}}) {
        r.Pixels = px;
        EXPECT_THROW(Decode(BuildBmp(r)), std::runtime_error);
    }
    // Runs, deltas and indices beyond the picture or the palette are dropped,
    // not written out of bounds.
    r.Pixels = {255, 1, 255, 7, 0, 2, 255, 255, 3, 1, 0, 0, 255, 1, 0, 1};
    EXPECT_NO_THROW(Decode(BuildBmp(r)));
}

TEST(BmpReader, FileErrorsNameTheFile) {
    const std::string missing = TmpPath("no_such_file.bmp");
    std::remove(missing.c_str());
    try {
        ReadBmpFile(missing);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    const std::string junk = TmpPath("junk.bmp");
    WriteFile(junk, {'B', 'M', 1, 2, 3});
    EXPECT_THROW(ReadBmpFile(junk), std::runtime_error);
    EXPECT_THROW(ReadBmpFile(ZARN_TEST_TMP), std::runtime_error); // a folder

    const std::string ok = TmpPath("ok.bmp");
    WriteFile(ok, Bmp24Of(Patterned(W, H)));
    ExpectPicture(ReadBmpFile(ok), Pattern, 0);
}

// Damaged copies of valid files (fixed seed) either decode or throw; under the
// sanitizer build this also shows that nothing is read out of bounds.
TEST(BmpReader, RandomDamageNeverCrashes) {
    std::vector<std::vector<uint8_t>> seeds;
    for (int bpp : {1, 4, 8}) {
        TBmpSpec s;
        s.Width = W, s.Height = H, s.Bpp = static_cast<uint16_t>(bpp);
        s.Palette.assign(Pal16.begin(), Pal16.begin() + (bpp == 1 ? 2 : 16));
        s.Pixels = PackIndices(bpp, bpp == 1 ? 2 : 16, false);
        seeds.push_back(BuildBmp(s));
    }
    TBmpSpec rle;
    rle.Width = 4, rle.Height = 3, rle.Bpp = 8, rle.Compression = 1;
    rle.Palette = {{0, 0, 0}, {10, 10, 10}};
    rle.Pixels = {4, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 2, 0, 1, 1, 1, 0, 1};
    seeds.push_back(BuildBmp(rle));
    const uint32_t fields[3] = {0xF800, 0x07E0, 0x001F};
    TBmpSpec f16;
    f16.Width = W, f16.Height = H, f16.Bpp = 16, f16.Compression = 3;
    f16.Masks.assign(fields, fields + 3);
    f16.Pixels = PackFields(16, fields, false);
    seeds.push_back(BuildBmp(f16));
    seeds.push_back(Bmp24Of(Patterned(W, H)));

    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    int decoded = 0;
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> f = seeds[i % seeds.size()];
        const int changes = 1 + next() % 4;
        for (int c = 0; c < changes; ++c) {
            // Most damage goes to the headers, where the sizes and offsets are.
            const size_t at = next() % 2 ? next() % std::min<size_t>(f.size(), 70) : next() % f.size();
            f[at] = static_cast<uint8_t>(next() % 3 == 0 ? 0xFF : next());
        }
        if (next() % 8 == 0) f.resize(next() % f.size());
        try {
            const TBgrPicture p = Decode(f);
            EXPECT_GT(p.Width(), 0);
            ++decoded;
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_GT(decoded, 0);
}
