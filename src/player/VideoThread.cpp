// The video thread: decodes pictures, converts them to BGR, runs the hook
// and queues them in the two picture slots with their display times.
#include "player/PlayStream.h"

#include "common/TextUtils.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"

#include <cmath>

namespace zarn {

// What the decoding loop carries from one frame to the next.
struct TPlayStream::TVideoDecode {
    int Serial = 0;
    // After a seek: pictures ending before it are decoded but not shown
    // (but for the first key frame, SeekPictureRole); the last of them is
    // kept in case nothing follows (a seek to the very end).
    double Target = NAN;
    bool Dragging = false, PreviewShown = false;
    AVFramePtr Held;
};

void TPlayStream::VideoMain() {
    try {
        DecodeVideoLoop();
    } catch (...) {
        Log(llError, "Video thread: " + CurrentExceptionText());
    }
    // Nobody waits for a picture that will not come.
    videoDrained_ = true;
    {
        std::lock_guard lock(ctlMutex_);
        seekPicturePending_ = seekLandingPending_ = false;
        stepBudget_ = 0;
    }
    ctlCond_.notify_all();
}

void TPlayStream::DecodeVideoLoop() {
    AVFramePtr frame(av_frame_alloc());
    TVideoDecode d;
    d.Held.reset(av_frame_alloc());
    if (!frame || !d.Held) throw std::bad_alloc();
    AVCodecContext* ctx = videoCtx_.get();
    for (;;) {
        {
            // Paused: nothing is decoded but the pictures a step or a seek asks for.
            std::unique_lock lock(ctlMutex_);
            ctlCond_.wait(lock, [this] {
                return abort_ || !paused_ || stepBudget_ > 0 || seekPicturePending_ || seekLandingPending_;
            });
            if (abort_) return;
        }
        TQueuedPacket item;
        if (videoq_.Get(item, true) < 0) return;
        if (item.Kind == qkFlush) {
            avcodec_flush_buffers(ctx);
            d.Serial = item.Serial;
            d.Target = item.SeekTarget;
            d.Dragging = item.Dragging;
            d.PreviewShown = false;
            av_frame_unref(d.Held.get());
            {
                std::lock_guard lock(pictMutex_);
                std::lock_guard clock(clockMutex_);
                timing_.FrameTimer = paused_ ? pausedAt_ : PlayerNow();
                timing_.LastPts = NAN;
                timing_.LastDelay = 0;
                skipFactor_ = 1.0;
            }
            skipIndex_ = 0;
            videoDrained_ = false;
            continue;
        }
        int ret = avcodec_send_packet(ctx, item.Kind == qkDrain ? nullptr : item.Packet.get());
        if (ret < 0 && ret != AVERROR_EOF) {
            // A damaged packet costs its picture, not the playback.
            Log(llVerbose, LibErrorText("Error while decoding a video packet", ret));
            continue;
        }
        for (;;) {
            ret = avcodec_receive_frame(ctx, frame.get());
            if (ret == AVERROR(EAGAIN)) break;
            if (ret == AVERROR_EOF) {
                VideoDrained(d);
                break;
            }
            if (ret < 0) {
                Log(llVerbose, LibErrorText("Error while decoding video", ret));
                break;
            }
            HandleVideoFrame(d, frame.get());
            av_frame_unref(frame.get());
            if (abort_) return;
        }
    }
}

void TPlayStream::HandleVideoFrame(TVideoDecode& d, AVFrame* frame) {
    double pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                     ? frame->best_effort_timestamp * videoTimeBase_
                     : predictedPts_;
    const double duration = frameDuration_ * (1 + 0.5 * frame->repeat_pict);
    predictedPts_ = pts + duration;
    if (!std::isnan(d.Target)) {
        // A picture the decoder could not make whole is no preview.
        const bool clean =
            frame->key_frame && !(frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0;
        const TSeekPictureRole role =
            SeekPictureRole(BeforeSeekTarget(pts, duration, d.Target), clean, d.PreviewShown, d.Dragging);
        if (role == sprLanding) {
            d.Target = NAN;
            av_frame_unref(d.Held.get());
            QueuePicture(frame, pts, duration, d.Serial, qrSeekLanding);
            return;
        }
        if (role == sprPreview) {
            d.PreviewShown = true;
            QueuePicture(frame, pts, duration, d.Serial, qrSeekPreview);
        }
        av_frame_unref(d.Held.get());
        av_frame_move_ref(d.Held.get(), frame);
        return;
    }
    // Late pictures (the skip factor above 1) are left out before they cost
    // a conversion; never while paused, where each one is asked for.
    if (!paused_) {
        double skip;
        {
            std::lock_guard lock(pictMutex_);
            skip = skipFactor_;
        }
        skipIndex_ += 1;
        if (skipIndex_ < skip) {
            std::lock_guard lock(pictMutex_);
            ++stats_.PicturesSkipped;
            return;
        }
        skipIndex_ -= std::max(skip, 1.0);
    }
    QueuePicture(frame, pts, duration, d.Serial, qrPlay);
}

void TPlayStream::VideoDrained(TVideoDecode& d) {
    if (!std::isnan(d.Target) && d.Held->buf[0]) {
        // Everything after the seek lay before its target: show the last picture.
        d.Target = NAN;
        AVFrame* held = d.Held.get();
        const double pts = held->best_effort_timestamp != AV_NOPTS_VALUE
                               ? held->best_effort_timestamp * videoTimeBase_
                               : predictedPts_ - frameDuration_;
        QueuePicture(held, pts, frameDuration_, d.Serial, qrSeekLanding);
        av_frame_unref(held);
    }
    videoDrained_ = true;
    bool reportPause = false;
    {
        std::lock_guard lock(ctlMutex_);
        if (d.Serial >= seekPictureSerial_) seekPicturePending_ = seekLandingPending_ = false;
        if (stepBudget_ > 0) {
            stepBudget_ = 0;
            reportPause = stepReportsPause_;
            stepReportsPause_ = false;
        }
    }
    ctlCond_.notify_all();
    if (reportPause) PostState(psPause);
}

bool TPlayStream::ConvertPicture(const AVFrame* frame, TBgrPicture& picture) {
    if (!toBgr_.ToBgr(frame, picture)) {
        Log(llError, "Cannot initialize the toRGB conversion context");
        return false;
    }
    return true;
}

void TPlayStream::QueuePicture(AVFrame* frame, double pts, double duration, int serial, TQueuedRole role) {
    {
        std::unique_lock lock(pictMutex_);
        if (pictSize_ >= 2) skipFactor_ = std::max(0.95, skipFactor_ * 0.95);
        pictCond_.wait(lock, [&] { return pictSize_ < 2 || abort_ || serial_ != serial; });
        if (abort_ || serial_ != serial) return;
    }
    // The slot at windex_ is not counted yet: only this thread touches it.
    TPictureSlot& slot = slots_[windex_];
    if (!ConvertPicture(frame, slot.Picture)) return;
    const int64_t ptsUS = std::llround((pts - startSec_) * 1e6);
    if (hookOn_ && settings_.Hook) {
        try {
            settings_.Hook(slot.Picture, ptsUS);
        } catch (...) {
            Log(llError, "Error occurs OnHook: " + CurrentExceptionText());
            ConvertPicture(frame, slot.Picture);
        }
    }
    const AVRational sar = av_guess_sample_aspect_ratio(ic_, ic_->streams[videoIndex_], frame);
    slot.Aspect = DisplayAspect(0, frame->width, frame->height, sar.num, sar.den);
    slot.BytePos = frame->pkt_pos;
    {
        std::lock_guard lock(pictMutex_);
        if (serial_ != serial) return; // a seek came meanwhile
        slot.Pts = pts;
        slot.Duration = duration;
        slot.Serial = serial;
        slot.Forced = role != qrPlay;
        if (role == qrSeekLanding) {
            // Playing goes on from the seek's picture, however long it took to decode.
            std::lock_guard clock(clockMutex_);
            timing_.FrameTimer = paused_ ? pausedAt_ : PlayerNow();
            timing_.LastPts = NAN;
            timing_.LastDelay = 0;
        }
        double diff = NAN;
        if (Master() != mVideo) {
            std::lock_guard clock(clockMutex_);
            const double now = PlayerNow();
            diff = VideoClockLocked(now) - MasterClockLocked(now);
        }
        slot.Target = NextFrameTarget(timing_, pts, diff);
        windex_ = (windex_ + 1) % 2;
        ++pictSize_;
        endReported_ = false;
    }
    PictureCommitted(serial, role != qrSeekPreview);
}

void TPlayStream::PictureCommitted(int serial, bool landed) {
    bool reportPause = false;
    {
        std::lock_guard lock(ctlMutex_);
        if (serial >= seekPictureSerial_) {
            seekPicturePending_ = false;
            if (landed) seekLandingPending_ = false;
        }
        if (paused_ && stepBudget_ > 0 && --stepBudget_ == 0 && stepReportsPause_) {
            stepReportsPause_ = false;
            reportPause = true;
        }
    }
    ctlCond_.notify_all();
    if (reportPause) PostState(psPause);
}

} // namespace zarn
