// Picture subtitles (DVD subpictures and the like) copied out of the
// library's AVSubtitle with their display times, and the walk over the
// picture pixels they cover. The conversion burns them into YUV pictures,
// the player blends them into BGR ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct AVSubtitle;

namespace zarn {

struct TSubtitleRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;   // Width x Height palette indexes
    std::vector<uint32_t> Palette; // 256 entries, 0xAARRGGBB
};

struct TSubtitleBitmaps {
    int64_t Start = 0, End = INT64_MAX; // microseconds; an open end lasts until the next subtitle
    int Width = 0, Height = 0;          // the picture size they were made for (0: the video's own)
    std::vector<TSubtitleRect> Rects;   // empty for a subtitle that only clears the screen
};

// The bitmap rectangles of `sub` (text ones are left out). `fallbackPts`
// (microseconds) is its time when it carries none.
TSubtitleBitmaps CopySubtitleBitmaps(const AVSubtitle& sub, int64_t fallbackPts, int width, int height);

// Calls put(x, y, argb) for every pixel of a width x height picture that a
// rectangle covers with a visible colour, the rectangles scaled from the size
// they were made for.
template <class F> void ForEachSubtitlePixel(const TSubtitleBitmaps& s, int width, int height, F&& put) {
    const double sx = s.Width > 0 ? static_cast<double>(width) / s.Width : 1.0;
    const double sy = s.Height > 0 ? static_cast<double>(height) / s.Height : 1.0;
    for (const TSubtitleRect& r : s.Rects) {
        const int x0 = static_cast<int>(r.X * sx), y0 = static_cast<int>(r.Y * sy);
        const int w = std::max(1, static_cast<int>(r.Width * sx)),
                  h = std::max(1, static_cast<int>(r.Height * sy));
        for (int y = std::max(0, -y0); y < h && y0 + y < height; ++y) {
            const uint8_t* src =
                &r.Pixels[static_cast<size_t>(std::min(r.Height - 1, static_cast<int>(y / sy))) * r.Width];
            for (int x = std::max(0, -x0); x < w && x0 + x < width; ++x) {
                const uint32_t argb = r.Palette[src[std::min(r.Width - 1, static_cast<int>(x / sx))]];
                if (argb >> 24) put(x0 + x, y0 + y, argb);
            }
        }
    }
}

} // namespace zarn
