// The pictures handed out of the loop: the per-frame hook (24-bit BGR in and
// out), the frame hook libraries, and the preview bitmaps.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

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
    if (!state_.HookConv.ToBgr(f, bmp)) {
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
        // The decoder's picture may be shared: the hook's picture goes back
        // into one of our own, from a pool, so memory is not taken per picture.
        AVFramePtr out = state_.HookOut.Get(f->width, f->height, f->format);
        if (!out || av_frame_copy_props(out.get(), f) < 0) throw FFmpegException("hook buf malloc error.");
        if (!state_.HookConv.FromBgr(bmp, out.get())) {
            TaskLog(llError, "Cannot initialize the fromRGB conversion context");
            stop = true;
        } else {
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
    if (!state_.PreviewConv.ToBgr(pic, state_.PreviewPicture)) {
        TaskLog(llError, "Cannot initialize the toRGB conversion context");
        task_.SetPreviewFlags(task_.PreviewFlags() & ~3);
        return;
    }
    int64_t pts = av_rescale_q(ost.NextOutPts - 1, ost.Enc->time_base, AV_TIME_BASE_Q);
    task_.Callbacks.PreviewBitmap(task_, state_.PreviewPicture, state_.HookFrameNumber, pts);
}

} // namespace zarn
