// Small helpers shared by the renderer's tests: pictures with known pixels, a
// bitmap file writer, and the application object that fonts need.
#pragma once

#include <QGuiApplication>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/BgrPicture.h"

namespace zarn::test {

using Bgr = std::array<uint8_t, 3>;

inline Bgr G(uint8_t v) {
    return {v, v, v};
}
inline Bgr PixelAt(const TBgrPicture& p, int x, int y) {
    const uint8_t* s = p.ScanLine(y) + x * 3;
    return {s[0], s[1], s[2]};
}
inline void SetPixel(TBgrPicture& p, int x, int y, Bgr c) {
    uint8_t* d = p.ScanLine(y) + x * 3;
    d[0] = c[0], d[1] = c[1], d[2] = c[2];
}
inline TBgrPicture Filled(int w, int h, Bgr c) {
    TBgrPicture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(p, x, y, c);
    return p;
}
// Distinct colours per position, so misplaced pixels show.
inline Bgr Pattern(int x, int y) {
    return {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 71 + 9),
            static_cast<uint8_t>(200 - x * 3 - y)};
}
inline TBgrPicture Patterned(int w, int h) {
    TBgrPicture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(p, x, y, Pattern(x, y));
    return p;
}

// Fonts need a QGuiApplication on the main thread; gtest runs tests there.
inline void EnsureGuiApp() {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "editing_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives for the whole test process
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string TmpPath(const std::string& name) {
    return std::string(ZARN_TEST_TMP) + "/editing_" + name;
}

// Little-endian writers for building bitmap files by hand.
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF), v.push_back((x >> 8) & 0xFF);
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF), Put16(v, x >> 16);
}

struct TBmpSpec {
    int32_t Width = 0, Height = 0; // negative height: top-down
    uint16_t Bpp = 24;
    uint32_t Compression = 0;
    std::vector<uint32_t> Masks; // written after a 40-byte header (bit fields)
    std::vector<Bgr> Palette;
    uint32_t ColorsUsed = 0;
    std::vector<uint8_t> Pixels; // as stored, rows padded, in file order
};

// A file header, a 40-byte info header, masks, palette and pixels.
inline std::vector<uint8_t> BuildBmp(const TBmpSpec& s) {
    std::vector<uint8_t> v;
    const uint32_t headers =
        14 + 40 + 4 * static_cast<uint32_t>(s.Masks.size()) + 4 * static_cast<uint32_t>(s.Palette.size());
    v.push_back('B'), v.push_back('M');
    Put32(v, headers + static_cast<uint32_t>(s.Pixels.size()));
    Put32(v, 0);
    Put32(v, headers);
    Put32(v, 40);
    Put32(v, static_cast<uint32_t>(s.Width));
    Put32(v, static_cast<uint32_t>(s.Height));
    Put16(v, 1);
    Put16(v, s.Bpp);
    Put32(v, s.Compression);
    Put32(v, static_cast<uint32_t>(s.Pixels.size()));
    Put32(v, 2835), Put32(v, 2835);
    Put32(v, s.ColorsUsed);
    Put32(v, 0);
    for (uint32_t m : s.Masks)
        Put32(v, m);
    for (const Bgr& c : s.Palette)
        v.push_back(c[0]), v.push_back(c[1]), v.push_back(c[2]), v.push_back(0);
    v.insert(v.end(), s.Pixels.begin(), s.Pixels.end());
    return v;
}

// A 24-bit bottom-up bitmap file of a picture.
inline std::vector<uint8_t> Bmp24Of(const TBgrPicture& p) {
    TBmpSpec s;
    s.Width = p.Width(), s.Height = p.Height();
    const int stride = (p.Width() * 3 + 3) & ~3;
    for (int y = p.Height() - 1; y >= 0; --y) {
        const uint8_t* row = p.ScanLine(y);
        s.Pixels.insert(s.Pixels.end(), row, row + p.Width() * 3);
        s.Pixels.resize(s.Pixels.size() + (stride - p.Width() * 3), 0);
    }
    return BuildBmp(s);
}

} // namespace zarn::test
