// Bitmap subtitles as the player keeps them between the subtitle thread and
// the display, and the blend into a BGR picture.
#pragma once

#include "common/BgrPicture.h"
#include "engine/SubtitleBitmaps.h"

#include <cstdint>

namespace zarn {

// A decoded subtitle (times in microseconds of the source's clock) and the
// seek serial it was decoded for.
struct TSubPicture : TSubtitleBitmaps {
    int Serial = 0;
};

// Whether `sub` no longer shows at `pts` (microseconds): its end has come, or
// the subtitle after it (`next`, may be null) has begun.
bool SubtitleOver(const TSubPicture& sub, const TSubPicture* next, int64_t pts);

// Blends the rectangles into `picture` with their palettes' alpha, scaled
// from the size they were made for to the picture's.
void BlendSubPicture(TBgrPicture& picture, const TSubPicture& sub);

} // namespace zarn
