/*
 * Opens a source for sampling its pictures: the input is opened anew or by reopening what another
 * context reads, its streams are probed, the best video stream is chosen and its decoder is
 * opened. Open must succeed before SeekTo, which uses both contexts without checking them. Stream
 * probing and decoder opening both run under CodecLock.
 */
#include "engine/SampleInput.h"

#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"

#include <mutex>

namespace zarn {

bool TSampleInput::Open(const std::string& source, std::string& error, const AVFormatContext* like) {
    AVFormatContext* ic = nullptr;
    int ret = like ? ReopenInputContext(like, FileNameToLib(source), &ic)
                   : OpenInputContext(FileNameToLib(source), nullptr, nullptr, &ic);
    if (ret < 0) {
        error = LibErrorText(source, ret);
        return false;
    }
    // The wrapper owns the context from here, so every failure return below still frees it.
    ic_.reset(ic);
    {
        std::lock_guard lock(CodecLock());
        ret = avformat_find_stream_info(ic, nullptr);
    }
    if (ret < 0) {
        error = source + ": could not find codec parameters";
        return false;
    }
    ApplyDurationHint(ic);
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
        error = source + ": no picture to look at";
        return false;
    }
    dec_.reset(avcodec_alloc_context3(codec));
    if (!dec_ || avcodec_parameters_to_context(dec_.get(), ic->streams[stream_]->codecpar) < 0) {
        error = source + ": the video decoder cannot be set up";
        return false;
    }
    {
        std::lock_guard lock(CodecLock());
        ret = avcodec_open2(dec_.get(), codec, nullptr);
    }
    if (ret < 0) {
        error = source + ": the video decoder cannot be opened";
        return false;
    }
    return true;
}

int64_t TSampleInput::Duration() const {
    return ic_ ? ic_->duration : 0;
}

double TSampleInput::FrameRate() const {
    if (!ic_ || stream_ < 0) return 0;
    const AVStream* st = ic_->streams[stream_];
    // The average rate comes first, and r_frame_rate is used when its numerator is 0. For example,
    // 30000/1001 gives 29.97, and a zero numerator or denominator gives 0.
    const AVRational r = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    return r.num && r.den ? av_q2d(r) : 0;
}

bool TSampleInput::SeekTo(int64_t us) {
    int64_t target = us, shift = 0;
    // The target is measured from the container's start, so a start_time of 1000000 with us
    // 5000000 seeks to 6000000.
    if (ic_->start_time != AV_NOPTS_VALUE) target += ic_->start_time;
    // A DVD title's own map finds the cell; its time stamps may restart.
    if (!SeekBySourceMap(ic_.get(), us, shift) &&
        av_seek_frame(ic_.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // Flushing stops pictures from before the seek from coming out of the decoder.
    avcodec_flush_buffers(dec_.get());
    return true;
}

} // namespace zarn
