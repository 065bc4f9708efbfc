// The pictures handed out of the loop: the per-frame hook (24-bit BGR in and
// out), the frame hook libraries, and the preview bitmaps.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

namespace {

// Converts a picture to 24-bit BGR into `bmp` with a cached context.
bool ToBgr(SwsContext*& ctx, const AVFrame* f, TBgrPicture& bmp) {
    ctx = sws_getCachedContext(ctx, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                               AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ctx) return false;
    if (bmp.Width() != f->width || bmp.Height() != f->height) bmp.SetSize(f->width, f->height);
    uint8_t* dst[4] = {bmp.Bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {bmp.Stride(), 0, 0, 0};
    sws_scale(ctx, f->data, f->linesize, 0, f->height, dst, dstStride);
    return true;
}

} // namespace

// Frame hook libraries change the picture in place: they get a copy of their own.
void TTranscoder::RunFrameHooks(AVFrame*& f, AVFramePtr& holder) {
    AVFramePtr own(av_frame_alloc());
    if (!own) throw FFmpegException("hook buf malloc error.");
    own->width = f->width;
    own->height = f->height;
    own->format = f->format;
    if (av_frame_get_buffer(own.get(), 0) < 0 || av_frame_copy(own.get(), f) < 0)
        throw FFmpegException("hook buf malloc error.");
    av_frame_copy_props(own.get(), f);
    holder = std::move(own);
    f = holder.get();
    THookPicture pic;
    for (int i = 0; i < 4; ++i) {
        pic.data[i] = f->data[i];
        pic.linesize[i] = f->linesize[i];
    }
    for (auto& h : opt_.FrameHooks)
        if (h.Process) h.Process(h.Ctx, &pic, f->format, f->width, f->height, f->pts);
}

void TTranscoder::Hook(AVFrame*& f, AVFramePtr& holder, int64_t pts) {
    TBgrPicture& bmp = state_.HookPicture;
    bool update = true, stop = false;
    if (!ToBgr(state_.HookConv.ToBgr, f, bmp)) {
        TaskLog(llError, "Cannot initialize the toRGB conversion context");
        state_.HookActive = false;
        return;
    }
    try {
        task_.Callbacks.Hook(task_, bmp, state_.HookFrameNumber, pts, update, stop);
    } catch (const std::exception& e) {
        TaskLog(llError, std::string("Error occurs OnCustomHook: ") + e.what());
        update = false;
    } catch (...) {
        TaskLog(llError, "Error occurs OnCustomHook: ");
        update = false;
    }
    if (update) {
        // The decoder's picture may be shared: write into a picture of our own.
        AVFramePtr out(av_frame_alloc());
        if (!out) throw FFmpegException("hook buf malloc error.");
        out->width = f->width;
        out->height = f->height;
        out->format = f->format;
        if (av_frame_get_buffer(out.get(), 0) < 0) throw FFmpegException("hook buf malloc error.");
        av_frame_copy_props(out.get(), f);
        state_.HookConv.FromBgr =
            sws_getCachedContext(state_.HookConv.FromBgr, f->width, f->height, AV_PIX_FMT_BGR24, f->width,
                                 f->height, AVPixelFormat(f->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!state_.HookConv.FromBgr) {
            TaskLog(llError, "Cannot initialize the fromRGB conversion context");
            stop = true;
        } else {
            const uint8_t* src[4] = {bmp.Bits(), nullptr, nullptr, nullptr};
            int srcStride[4] = {bmp.Stride(), 0, 0, 0};
            sws_scale(state_.HookConv.FromBgr, src, srcStride, 0, f->height, out->data, out->linesize);
            holder = std::move(out);
            f = holder.get();
        }
    }
    if (stop) state_.HookActive = false;
}

void TTranscoder::Preview(TOutputStream& ost, const AVFrame* pic) {
    if (ost.Kind != MK_VIDEO || !task_.Callbacks.PreviewBitmap) return;
    // Bit 1 (bitmap event) or bit 0 (preview window): the owner routes it.
    int flags = task_.PreviewFlags();
    if (!(flags & 3)) return;
    int64_t now = NowUs();
    if (now - state_.LastPreview <= TCustomFFmpeg::PreviewInterval) return;
    // Only the first video output is shown.
    for (auto* o : state_.OutStreams)
        if (o->Kind == MK_VIDEO && !o->Copy) {
            if (o != &ost) return;
            break;
        }
    state_.LastPreview = now;
    if (!ToBgr(state_.PreviewConv.ToBgr, pic, state_.PreviewPicture)) {
        TaskLog(llError, "Cannot initialize the toRGB conversion context");
        task_.SetPreviewFlags(task_.PreviewFlags() & ~3);
        return;
    }
    int64_t pts = av_rescale_q(ost.NextOutPts - 1, ost.Enc->time_base, AV_TIME_BASE_Q);
    task_.Callbacks.PreviewBitmap(task_, state_.PreviewPicture, state_.HookFrameNumber, pts);
}

} // namespace zarn
