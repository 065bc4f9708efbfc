/*
 * Copies an AVSubtitle's bitmap rectangles into owned buffers. Display times in milliseconds
 * become microseconds after the subtitle's own time, or after the fallback time when it has none.
 */
#include "engine/SubtitleBitmaps.h"

#include "engine/FFmpegHeaders.h"

#include <cstring>

namespace zarn {

TSubtitleBitmaps CopySubtitleBitmaps(const AVSubtitle& sub, int64_t fallbackPts, int width, int height) {
    const int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts : fallbackPts;
    TSubtitleBitmaps s;
    // For example, a base of 10000000 with start_display_time 500 gives a Start of 10500000.
    s.Start = base + int64_t(sub.start_display_time) * 1000;
    // End stays INT64_MAX when the end is not after the start or is UINT32_MAX.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        s.End = base + int64_t(sub.end_display_time) * 1000;
    s.Width = width;
    s.Height = height;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1]) continue;
        TSubtitleRect rect;
        rect.X = r->x;
        rect.Y = r->y;
        rect.Width = r->w;
        rect.Height = r->h;
        rect.Pixels.resize(static_cast<size_t>(r->w) * r->h);
        // Rows are copied one at a time because linesize may exceed the width, so Pixels holds the
        // rows tightly packed.
        for (int y = 0; y < r->h; ++y)
            std::memcpy(&rect.Pixels[static_cast<size_t>(y) * r->w],
                        r->data[0] + static_cast<size_t>(y) * r->linesize[0], static_cast<size_t>(r->w));
        // Entries past nb_colors stay 0, whose alpha makes them invisible.
        rect.Palette.assign(256, 0);
        std::memcpy(rect.Palette.data(), r->data[1], sizeof(uint32_t) * std::clamp(r->nb_colors, 0, 256));
        s.Rects.push_back(std::move(rect));
    }
    return s;
}

} // namespace zarn
