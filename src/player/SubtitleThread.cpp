// The subtitle thread: decodes bitmap subtitles (DVD subpictures and their
// kin) into the subtitle picture queue; the display blends the one showing
// into each picture.
#include "player/PlayStream.h"

#include "common/TextUtils.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"

#include <cmath>

namespace zarn {

namespace {

// A decoded subtitle, freed with the library's own call.
struct TDecodedSubtitle {
    // Zero-initialised, so the destructor has nothing to free when the decoder filled in no
    // subtitle.
    AVSubtitle Sub{};
    ~TDecodedSubtitle() { avsubtitle_free(&Sub); }
};

} // namespace

// Any exception ends the subtitle thread with a logged error instead of leaving the thread
// function.
void TPlayStream::SubtitleMain() {
    try {
        DecodeSubtitleLoop();
    } catch (...) {
        Log(llError, "Subtitle thread: " + CurrentExceptionText());
    }
}

// Takes entries from subq_ until Get returns a negative value. Each packet is decoded, its bitmaps
// are copied into a TSubPicture stamped with the current serial, and the result is appended to
// subpq_, waiting while that queue is full.
void TPlayStream::DecodeSubtitleLoop() {
    AVCodecContext* ctx = subtitleCtx_.get();
    const AVRational timeBase = ic_->streams[subtitleIndex_]->time_base;
    // The serial of the last flush. DrawSubtitles drops subpictures whose serial differs from the
    // picture's, so ones decoded before a seek are never shown after it.
    int serial = 0;
    for (;;) {
        TQueuedPacket item;
        if (subq_.Get(item, true) < 0) return;
        if (item.Kind == qkFlush) {
            avcodec_flush_buffers(ctx);
            serial = item.Serial;
            continue;
        }
        // Any kind other than a packet or a flush, such as a drain marker, is passed over.
        if (item.Kind != qkPacket) continue;
        TDecodedSubtitle decoded;
        int got = 0;
        const int ret = avcodec_decode_subtitle2(ctx, &decoded.Sub, &got, item.Packet.get());
        if (ret < 0) {
            // A damaged subpicture costs itself, not the playback.
            Log(llVerbose, LibErrorText("Error while decoding a subtitle", ret));
            continue;
        }
        // A zero got means the decoder has no complete subtitle yet.
        if (!got) continue;
        const int64_t pktPts = item.Packet->pts;
        TSubPicture sp;
        // The start time is in microseconds. Pts 90000 in a 1/90000 time base gives 1000000; a
        // packet without a pts takes startSec_, so 2.5 gives 2500000.
        static_cast<TSubtitleBitmaps&>(sp) =
            CopySubtitleBitmaps(decoded.Sub,
                                pktPts != AV_NOPTS_VALUE ? av_rescale_q(pktPts, timeBase, AV_TIME_BASE_Q)
                                                         : std::llround(startSec_ * 1e6),
                                ctx->width, ctx->height);
        sp.Serial = serial;
        {
            std::unique_lock lock(subMutex_);
            // DrawSubtitles notifies subCond_ after popping entries. When abort_ is set, the
            // decoded subpicture is dropped.
            subCond_.wait(lock, [this] { return subpq_.size() < SubPictureQueueSize || abort_; });
            if (abort_) return;
            subpq_.push_back(std::move(sp));
        }
    }
}

void TPlayStream::DrawSubtitles(TBgrPicture& picture, double pts, int serial) {
    const int64_t t = std::llround(pts * 1e6);
    bool freed = false;
    {
        std::lock_guard lock(subMutex_);
        while (!subpq_.empty()) {
            const TSubPicture& sp = subpq_.front();
            const TSubPicture* next = subpq_.size() > 1 ? &subpq_[1] : nullptr;
            if (sp.Serial == serial && !SubtitleOver(sp, next, t)) break;
            subpq_.pop_front();
            freed = true;
        }
        if (!subpq_.empty() && subpq_.front().Start <= t) BlendSubPicture(picture, subpq_.front());
    }
    // Notifies after the lock is released, so the decoding thread waiting for room in subpq_ can
    // proceed.
    if (freed) subCond_.notify_all();
}

} // namespace zarn
