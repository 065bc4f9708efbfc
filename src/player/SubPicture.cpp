#include "player/SubPicture.h"

#include "engine/FFmpegHeaders.h"

#include <algorithm>
#include <cstring>

namespace zarn {

TSubPicture MakeSubPicture(const AVSubtitle& sub, double base) {
    TSubPicture sp;
    if (sub.pts != AV_NOPTS_VALUE) base = sub.pts / 1e6;
    sp.Start = base + sub.start_display_time / 1000.0;
    // No end given (0 or the largest value) lasts until the next subtitle.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        sp.End = base + sub.end_display_time / 1000.0;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1]) continue;
        TSubRect rect;
        rect.X = r->x;
        rect.Y = r->y;
        rect.Width = r->w;
        rect.Height = r->h;
        rect.Pixels.resize(static_cast<size_t>(r->w) * r->h);
        for (int y = 0; y < r->h; ++y)
            std::memcpy(&rect.Pixels[static_cast<size_t>(y) * r->w],
                        r->data[0] + static_cast<size_t>(y) * r->linesize[0], static_cast<size_t>(r->w));
        rect.Palette.assign(256, 0);
        std::memcpy(rect.Palette.data(), r->data[1], sizeof(uint32_t) * std::clamp(r->nb_colors, 0, 256));
        sp.Rects.push_back(std::move(rect));
    }
    return sp;
}

bool SubtitleOver(const TSubPicture& sub, const TSubPicture* next, double pts) {
    return sub.End <= pts || (next && next->Start <= pts);
}

void BlendSubPicture(TBgrPicture& picture, const TSubPicture& sub) {
    const int W = picture.Width(), H = picture.Height();
    if (W <= 0 || H <= 0) return;
    const double sx = sub.CanvasWidth > 0 ? static_cast<double>(W) / sub.CanvasWidth : 1.0;
    const double sy = sub.CanvasHeight > 0 ? static_cast<double>(H) / sub.CanvasHeight : 1.0;
    for (const TSubRect& r : sub.Rects) {
        const int x0 = static_cast<int>(r.X * sx), y0 = static_cast<int>(r.Y * sy);
        const int w = std::max(1, static_cast<int>(r.Width * sx)),
                  h = std::max(1, static_cast<int>(r.Height * sy));
        for (int y = std::max(0, -y0); y < h && y0 + y < H; ++y) {
            const int srcY = std::min(r.Height - 1, static_cast<int>(y / sy));
            const uint8_t* src = &r.Pixels[static_cast<size_t>(srcY) * r.Width];
            uint8_t* row = picture.Bits() + static_cast<size_t>(y0 + y) * picture.Stride();
            for (int x = std::max(0, -x0); x < w && x0 + x < W; ++x) {
                const uint32_t argb = r.Palette[src[std::min(r.Width - 1, static_cast<int>(x / sx))]];
                const int a = static_cast<int>(argb >> 24);
                if (a == 0) continue;
                uint8_t* p = row + 3 * static_cast<size_t>(x0 + x);
                const int c[3] = {static_cast<int>(argb & 255), static_cast<int>((argb >> 8) & 255),
                                  static_cast<int>((argb >> 16) & 255)};
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<uint8_t>((c[k] * a + p[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

} // namespace zarn
