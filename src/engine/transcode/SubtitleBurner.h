// Picture subtitles (DVD subpictures and the like) drawn into the video. Each
// decoded subtitle is kept with its display times and drawn into every picture
// whose time lies between them; a new subtitle ends those still showing.
#pragma once

#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"
#include "engine/SubtitleBitmaps.h"

#include <cstdint>
#include <vector>

namespace zarn {

class TSubtitleBurner {
public:
    // Keeps the bitmaps of `sub`. `fallbackPts` (microseconds, the video's
    // clock) is its time when it carries none; `width` x `height` is the
    // picture size it was made for (0 when unknown).
    void Keep(const AVSubtitle& sub, int64_t fallbackPts, int width, int height);
    // Draws the subtitles showing at f->pts into the picture (planar 8-bit YUV
    // only). A picture that is not ours to write is first copied into `holder`.
    void Draw(AVFrame*& f, AVFramePtr& holder);

private:
    std::vector<TSubtitleBitmaps> shown_;
};

} // namespace zarn
