// Bitmap subtitles as the player keeps them between the subtitle thread and
// the display: the decoded rectangles copied out of the library's AVSubtitle,
// with their display times, and the blend into a BGR picture.
#pragma once

#include "common/BgrPicture.h"

#include <cstdint>
#include <limits>
#include <vector>

struct AVSubtitle;

namespace zarn {

struct TSubRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;   // Width x Height palette indexes
    std::vector<uint32_t> Palette; // 256 entries, 0xAARRGGBB
};

struct TSubPicture {
    // Seconds on the source's clock; an open end lasts until the next subtitle.
    double Start = 0, End = std::numeric_limits<double>::infinity();
    // The picture size the rectangles are placed in (0: the video's own).
    int CanvasWidth = 0, CanvasHeight = 0;
    int Serial = 0;
    std::vector<TSubRect> Rects; // empty for a subtitle that only clears the screen
};

// The bitmap rectangles and display times of a decoded subtitle. `base` is
// its time in seconds when the subtitle carries none. Text rectangles are
// left out (the player draws bitmaps only).
TSubPicture MakeSubPicture(const AVSubtitle& sub, double base);

// Whether `sub` no longer shows at `pts`: its end has come, or the subtitle
// after it (`next`, may be null) has begun.
bool SubtitleOver(const TSubPicture& sub, const TSubPicture* next, double pts);

// Blends the rectangles into `picture` with their palettes' alpha, scaled
// from the subtitle's canvas to the picture's size.
void BlendSubPicture(TBgrPicture& picture, const TSubPicture& sub);

} // namespace zarn
