/*
 * Keeps decoded picture subtitles with their display window and blends them into video frames.
 * Keep clips every subtitle still open at the new one's start, so at most the latest one stays
 * open-ended. Draw first drops the subtitles that ended by the frame's time. It then writes the
 * ones that have started into the frame, taking a private copy of the frame when it may not write
 * the one it was given.
 */
#include "engine/transcode/SubtitleBurner.h"

#include <algorithm>

namespace zarn {

void TSubtitleBurner::Keep(const AVSubtitle& sub, int64_t fallbackPts, int width, int height) {
    // Worked example of the clipping below: an open subtitle starting at 1 s, then a new one at 3
    // s, leaves the old one ending at 3 s.
    TSubtitleBitmaps shown = CopySubtitleBitmaps(sub, fallbackPts, width, height);
    // The new subtitle replaces those still open.
    for (auto& old : shown_)
        if (old.End == INT64_MAX || old.End > shown.Start) old.End = shown.Start;
    shown_.push_back(std::move(shown));
}

void TSubtitleBurner::Draw(AVFrame*& f, AVFramePtr& holder) {
    int64_t t = f->pts;
    // Subtitles with End <= pts are gone for good, so Draw must see frames in rising pts order.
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
    // Drawing needs a writable buffer owned by `holder`. If allocation or copying fails, the frame
    // is left undrawn and unchanged.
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
        // fx and fy are luma-plane coordinates; argb carries 8-bit alpha in its top byte.
        ForEachSubtitlePixel(s, f->width, f->height, [&](int fx, int fy, uint32_t argb) {
            const int a = static_cast<int>(argb >> 24);
            const int R = (argb >> 16) & 255, G = (argb >> 8) & 255, B = argb & 255;
            // Fixed-point conversion: +128 rounds before dividing by 256. White (255,255,255)
            // gives (220*255+128)/256+16 = 235.
            const int Y = (66 * R + 129 * G + 25 * B + 128) / 256 + 16;
            // The blend is (new*a + old*(255-a))/255, so a=255 replaces the pixel and a=0 keeps
            // it.
            uint8_t* yp = f->data[0] + size_t(fy) * f->linesize[0] + fx;
            *yp = uint8_t((Y * a + *yp * (255 - a)) / 255);
            // Chroma is written once per subsampled block: with 4:2:0 shifts of 1, only pixels
            // with even fx and fy update chroma cell (fx>>1, fy>>1).
            if ((fx & ((1 << chromaShiftX) - 1)) == 0 && (fy & ((1 << chromaShiftY) - 1)) == 0) {
                const int U = (-38 * R - 74 * G + 112 * B + 128) / 256 + 128;
                const int V = (112 * R - 94 * G - 18 * B + 128) / 256 + 128;
                uint8_t* up = f->data[1] + size_t(fy >> chromaShiftY) * f->linesize[1] + (fx >> chromaShiftX);
                uint8_t* vp = f->data[2] + size_t(fy >> chromaShiftY) * f->linesize[2] + (fx >> chromaShiftX);
                *up = uint8_t((U * a + *up * (255 - a)) / 255);
                *vp = uint8_t((V * a + *vp * (255 - a)) / 255);
            }
        });
    }
}

} // namespace zarn
