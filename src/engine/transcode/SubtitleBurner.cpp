#include "engine/transcode/SubtitleBurner.h"

#include <algorithm>
#include <cstring>

namespace zarn {

void TSubtitleBurner::Keep(const AVSubtitle& sub, int64_t fallbackPts, int width, int height) {
    int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts : fallbackPts;
    TShownSub shown;
    shown.Start = base + int64_t(sub.start_display_time) * 1000;
    // An open end (or none given) lasts until the next subtitle.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        shown.End = base + int64_t(sub.end_display_time) * 1000;
    shown.Width = width;
    shown.Height = height;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1]) continue;
        AVSubtitleRect copy{};
        copy.x = r->x;
        copy.y = r->y;
        copy.w = r->w;
        copy.h = r->h;
        copy.nb_colors = r->nb_colors;
        std::vector<uint8_t> pixels(size_t(r->w) * r->h);
        for (int y = 0; y < r->h; ++y)
            std::memcpy(&pixels[size_t(y) * r->w], r->data[0] + size_t(y) * r->linesize[0], r->w);
        std::vector<uint32_t> pal(256, 0);
        std::memcpy(pal.data(), r->data[1], sizeof(uint32_t) * std::min(256, std::max(r->nb_colors, 0)));
        shown.Rects.push_back(copy);
        shown.Pixels.push_back(std::move(pixels));
        shown.Palettes.push_back(std::move(pal));
    }
    // The new subtitle replaces those still open.
    for (auto& old : shown_)
        if (old.End == INT64_MAX || old.End > shown.Start) old.End = shown.Start;
    shown_.push_back(std::move(shown));
}

void TSubtitleBurner::Draw(AVFrame*& f, AVFramePtr& holder) {
    int64_t t = f->pts;
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), [t](const auto& s) { return s.End <= t; }),
                 shown_.end());
    bool any = false;
    for (auto& s : shown_)
        if (s.Start <= t && !s.Rects.empty()) any = true;
    if (!any) return;
    AVPixelFormat fmt = AVPixelFormat(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    // Planar 8-bit YUV only: what DVD and most decoders give.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3 ||
        !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->comp[0].depth != 8)
        return;
    if (av_frame_is_writable(f) == 0 || f != holder.get()) {
        AVFramePtr own(av_frame_alloc());
        if (!own) return;
        own->width = f->width;
        own->height = f->height;
        own->format = f->format;
        if (av_frame_get_buffer(own.get(), 0) < 0 || av_frame_copy(own.get(), f) < 0) return;
        av_frame_copy_props(own.get(), f);
        holder = std::move(own);
        f = holder.get();
    }
    int chromaShiftX = desc->log2_chroma_w, chromaShiftY = desc->log2_chroma_h;
    for (auto& s : shown_) {
        if (s.Start > t) continue;
        // Subtitles are drawn for the picture size they were made for.
        double sx = s.Width > 0 ? double(f->width) / s.Width : 1.0;
        double sy = s.Height > 0 ? double(f->height) / s.Height : 1.0;
        for (size_t k = 0; k < s.Rects.size(); ++k) {
            const AVSubtitleRect& r = s.Rects[k];
            const std::vector<uint8_t>& px = s.Pixels[k];
            const std::vector<uint32_t>& pal = s.Palettes[k];
            int x0 = int(r.x * sx), y0 = int(r.y * sy);
            int w = std::max(1, int(r.w * sx)), h = std::max(1, int(r.h * sy));
            for (int y = 0; y < h; ++y) {
                int fy = y0 + y;
                if (fy < 0 || fy >= f->height) continue;
                int srcY = std::min(r.h - 1, int(y / sy));
                for (int x = 0; x < w; ++x) {
                    int fx = x0 + x;
                    if (fx < 0 || fx >= f->width) continue;
                    int srcX = std::min(r.w - 1, int(x / sx));
                    uint32_t argb = pal[px[size_t(srcY) * r.w + srcX]];
                    int a = argb >> 24;
                    if (!a) continue;
                    int R = (argb >> 16) & 255, G = (argb >> 8) & 255, B = argb & 255;
                    int Y = (66 * R + 129 * G + 25 * B + 128) / 256 + 16;
                    uint8_t* yp = f->data[0] + size_t(fy) * f->linesize[0] + fx;
                    *yp = uint8_t((Y * a + *yp * (255 - a)) / 255);
                    if ((fx & ((1 << chromaShiftX) - 1)) == 0 && (fy & ((1 << chromaShiftY) - 1)) == 0) {
                        int U = (-38 * R - 74 * G + 112 * B + 128) / 256 + 128;
                        int V = (112 * R - 94 * G - 18 * B + 128) / 256 + 128;
                        uint8_t* up =
                            f->data[1] + size_t(fy >> chromaShiftY) * f->linesize[1] + (fx >> chromaShiftX);
                        uint8_t* vp =
                            f->data[2] + size_t(fy >> chromaShiftY) * f->linesize[2] + (fx >> chromaShiftX);
                        *up = uint8_t((U * a + *up * (255 - a)) / 255);
                        *vp = uint8_t((V * a + *vp * (255 - a)) / 255);
                    }
                }
            }
        }
    }
}

} // namespace zarn
