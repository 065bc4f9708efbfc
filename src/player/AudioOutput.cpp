// The sound: SDL's audio thread calls AudioCallback for every device block;
// it decodes as it goes, converts to 16-bit samples of at most two channels,
// corrects the length against another master clock and mixes at the volume.
#include "player/PlayStream.h"

#include "common/TextUtils.h"
#include "engine/FFmpegHeaders.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

namespace zarn {

// SDL hands back the user data pointer given when the device was opened; it is taken to be this
// stream.
void TPlayStream::AudioCallbackThunk(void* self, uint8_t* stream, int len) {
    static_cast<TPlayStream*>(self)->AudioCallback(stream, len);
}

// Fills the whole block of len bytes. It plays what is left in the buffer, decodes more when that
// runs out and pads with silence when nothing comes. It then applies the volume and moves the
// audio clock's base to match what this block plays.
void TPlayStream::AudioCallback(uint8_t* stream, int len) {
    const double callbackTime = PlayerNow();
    // Without this, the time spent paused would count as the longest gap between callbacks after a
    // resume.
    if (soundGapReset_.exchange(false)) lastCallback_ = NAN;
    if (!std::isnan(lastCallback_)) {
        std::lock_guard lock(pictMutex_);
        stats_.LongestSoundGap = std::max(stats_.LongestSoundGap, callbackTime - lastCallback_);
    }
    lastCallback_ = callbackTime;
    // Output is interleaved 16-bit, so a frame is 2 bytes per channel: stereo at 48000 Hz gives 4
    // bytes per frame and 192000 bytes per second.
    const int frameBytes = 2 * outChannels_;
    const double bytesPerSecond = static_cast<double>(frameBytes) * outRate_;
    const int volume = mute_ ? 0 : volume_.load();
    uint8_t* out = stream;
    int left = len;
    int played = 0; // bytes of real sound in this block
    while (left > 0) {
        // bufIndex_ and bufSize_ count bytes into audioBuf_, which holds 16-bit samples.
        if (bufIndex_ >= bufSize_) {
            // DecodeAudio gives the bytes now in audioBuf_, 0 when no frame is ready, or a
            // negative value on failure.
            const int got = abort_ ? 0 : DecodeAudio();
            if (got == 0) {
                // Nothing to play yet (or any more): silence, and the clock waits.
                if (audioDecoderEof_) audioDrained_ = true;
                std::memset(out, 0, static_cast<size_t>(left));
                break;
            }
            if (got < 0) {
                // A failed decode still yields a buffer: 512 zero samples (1024 bytes), marked
                // silent so they count neither as played nor as pending for the clock.
                audioBuf_.assign(512, 0);
                bufSize_ = 1024;
                bufSilent_ = true;
            } else if (Master() != mAudio) {
                const int samples = bufSize_ / frameBytes;
                double diff;
                {
                    std::lock_guard lock(clockMutex_);
                    const double now = PlayerNow();
                    diff = AudioClockLocked(now) - MasterClockLocked(now);
                }
                // wanted is in samples per channel; a smaller value only shrinks bufSize_, and the
                // tail is not played.
                const int wanted = drift_.WantedSamples(samples, diff, outRate_);
                if (wanted > samples) {
                    // Lengthen by repeating the last sample.
                    audioBuf_.resize(static_cast<size_t>(wanted) * outChannels_);
                    // Each added frame copies every channel of frame samples - 1, the last
                    // converted one.
                    for (int i = samples; i < wanted; ++i)
                        for (int ch = 0; ch < outChannels_; ++ch)
                            audioBuf_[i * outChannels_ + ch] = audioBuf_[(samples - 1) * outChannels_ + ch];
                }
                // Example: 1024 samples stretched to 1100 in stereo give 4400 bytes.
                bufSize_ = wanted * frameBytes;
            }
            bufIndex_ = 0;
        }
        // n is in bytes; the block may end mid-buffer, and the rest stays for the next callback.
        const int n = std::min(left, bufSize_ - bufIndex_);
        // bufIndex_ / 2 turns the byte offset into an index of 16-bit samples.
        std::memcpy(out, audioBuf_.data() + bufIndex_ / 2, static_cast<size_t>(n));
        out += n;
        left -= n;
        bufIndex_ += n;
        // Silent filler is not counted as real sound, which keeps it out of the clock arithmetic
        // below.
        if (!bufSilent_) played += n;
    }
    // The display shows the sound as decoded, whatever the volume.
    if (settings_.AudioDisplay)
        sampleRing_.Add(reinterpret_cast<const int16_t*>(stream), len / frameBytes, outChannels_, outRate_,
                        callbackTime);
    // 128 is full volume; for example, 64 turns a sample of 1000 into 500, and the product is
    // formed in int so it cannot wrap.
    if (volume < 128) {
        int16_t* samples = reinterpret_cast<int16_t*>(stream);
        for (int i = 0; i < len / 2; ++i)
            samples[i] = static_cast<int16_t>(samples[i] * volume / 128);
    }
    {
        std::lock_guard lock(clockMutex_);
        // An unknown decoded end, as after a flush, leaves the audio clock NaN, so
        // AudioClockLocked reports no time.
        if (std::isnan(audioClockEnd_)) {
            audioBase_ = NAN;
        } else {
            // What this block starts with plays from now on; what is left in
            // the buffer and the block itself lie before the decoded end.
            const int pending = bufSilent_ ? 0 : bufSize_ - bufIndex_;
            // Example: at 192000 bytes/s with 3840 pending and 3840 played, the base is 0.04 s
            // before the end. audioCap_ is 0.02 s, so the clock advances at most that far past
            // callbackTime.
            audioBase_ = audioClockEnd_ - (pending + played) / bytesPerSecond;
            audioCap_ = played / bytesPerSecond;
            audioBaseTime_ = callbackTime;
        }
    }
    // Unlike the display, the tap gets the block after volume scaling.
    if (settings_.AudioTap)
        settings_.AudioTap(reinterpret_cast<const int16_t*>(stream), len / frameBytes, outChannels_,
                           outRate_);
}

// Pulls frames from the decoder until one yields converted sound, feeding it packets from audioq_
// without blocking whenever it asks for more. Along the way it trims up to a seek target, fills
// gaps with silence and keeps audioClockEnd_ at the end of the decoded sound.
int TPlayStream::DecodeAudio() {
    AVCodecContext* ctx = audioCtx_.get();
    AVFrame* f = audioFrame_.get();
    for (;;) {
        int ret = avcodec_receive_frame(ctx, f);
        if (ret == 0) {
            const double duration =
                f->sample_rate > 0 ? static_cast<double>(f->nb_samples) / f->sample_rate : 0;
            // A frame without a timestamp is taken to follow on from the previous one.
            double pts = f->best_effort_timestamp != AV_NOPTS_VALUE
                             ? f->best_effort_timestamp * audioTimeBase_
                             : audioClockEnd_;
            int64_t skipIn = 0; // input samples before a seek target
            if (!std::isnan(audioSeekTarget_) && !std::isnan(pts)) {
                // Frames wholly before the target are dropped without converting; the first frame
                // that reaches it ends the trimming by clearing the target.
                if (BeforeSeekTarget(pts, duration, audioSeekTarget_)) {
                    av_frame_unref(f);
                    continue;
                }
                // Example: pts 10.00 s and target 10.05 s at a 48000 Hz input give skipIn = 2400
                // input samples.
                if (pts < audioSeekTarget_) skipIn = std::llround((audioSeekTarget_ - pts) * f->sample_rate);
                audioSeekTarget_ = NAN;
            }
            const int inRate = f->sample_rate;
            // Missing packets (a DVD cell's seam) would make the clock leap and
            // the pictures jump after it: silence keeps the clock running.
            const int64_t silence = skipIn > 0 ? 0 : SoundGapSamples(pts, audioClockEnd_, outRate_);
            const int bytes = ConvertAudio(f);
            av_frame_unref(f);
            // The frame is already released; the failure reaches AudioCallback, which plays its
            // silent filler.
            if (bytes < 0) return -1;
            if (!std::isnan(pts))
                audioClockEnd_ = pts + duration;
            else if (!std::isnan(audioClockEnd_))
                audioClockEnd_ += duration;
            const int frameBytes = 2 * outChannels_;
            int drop = 0;
            if (skipIn > 0 && inRate > 0)
                drop = std::min<int>(bytes, static_cast<int>(skipIn * outRate_ / inRate) * frameBytes);
            // A fully trimmed frame, or one whose samples the resampler still holds, yields
            // nothing, and the loop decodes on.
            if (bytes - drop <= 0) continue;
            if (drop > 0)
                std::memmove(audioBuf_.data(), reinterpret_cast<uint8_t*>(audioBuf_.data()) + drop,
                             static_cast<size_t>(bytes - drop));
            bufSize_ = bytes - drop;
            if (silence > 0) {
                // The silence goes before the sound so that it plays in the gap's place; for
                // example, pts 5.10 after an end at 5.00 at 48000 Hz inserts 4800 frames.
                audioBuf_.insert(audioBuf_.begin(), static_cast<size_t>(silence) * outChannels_, 0);
                bufSize_ += static_cast<int>(silence) * frameBytes;
                std::lock_guard lock(pictMutex_);
                stats_.SoundGapsFilled += static_cast<double>(silence) / outRate_;
            }
            bufSilent_ = false;
            return bufSize_;
        }
        // This stays the answer until a flush marker clears audioDecoderEof_.
        if (ret == AVERROR_EOF) {
            audioDecoderEof_ = true;
            return 0;
        }
        if (ret != AVERROR(EAGAIN)) {
            Log(llError, "avcodec_decode_audio2() failed");
            return -1;
        }
        TQueuedPacket item;
        // Non-blocking: an empty or aborted queue returns 0, so the callback plays silence instead
        // of stalling the audio thread.
        if (audioq_.Get(item, false) <= 0) return 0;
        if (item.Kind == qkFlush) {
            avcodec_flush_buffers(ctx);
            // With audioClockEnd_ at NaN, no gap is filled until the next timestamp sets it again.
            audioSeekTarget_ = item.SeekTarget;
            audioClockEnd_ = NAN;
            audioDecoderEof_ = false;
            audioDrained_ = false;
            drift_.Reset();
            // The resampler holds samples of before the seek.
            swr_.reset();
            continue;
        }
        if (audioDecoderEof_) continue; // drained: only a seek brings more
        // A drain marker sends a null packet, which puts the decoder into draining: it yields its
        // last frames, then EOF.
        ret = avcodec_send_packet(ctx, item.Kind == qkDrain ? nullptr : item.Packet.get());
        if (ret < 0 && ret != AVERROR_EOF) {
            Log(llError, "avcodec_decode_audio2() failed");
            return -1;
        }
    }
}

// Converts one frame into interleaved 16-bit sound at outRate_ and outChannels_ in audioBuf_,
// returning its byte count, or -1.
int TPlayStream::ConvertAudio(AVFrame* f) {
    const int channels = f->ch_layout.nb_channels;
    // The resampler is rebuilt whenever the input format, rate or channel count changes, or after
    // a flush has reset it.
    if (!swr_ || f->format != swrFormat_ || f->sample_rate != swrRate_ || channels != swrChannels_) {
        swr_.reset();
        AVChannelLayout in{}, outLayout{};
        // A layout with unspecified order gets the default layout for its channel count, so only
        // the count matters.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, channels);
        else
            av_channel_layout_copy(&in, &f->ch_layout);
        av_channel_layout_default(&outLayout, outChannels_);
        SwrContext* s = nullptr;
        int ret = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, outRate_, &in,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (ret >= 0) ret = swr_init(s);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&outLayout);
        if (ret < 0) {
            swr_free(&s);
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
            Log(llError,
                Format("Cannot convert %s sample format to %s sample format", name ? name : "?", "s16"));
            return -1;
        }
        swr_.reset(s);
        swrFormat_ = f->format;
        swrRate_ = f->sample_rate;
        swrChannels_ = channels;
    }
    // The upper bound of output samples, including those the resampler still holds.
    const int most = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (most < 0) return -1;
    // Room for a lengthened block too.
    audioBuf_.resize(static_cast<size_t>(most + most / 10 + 16) * outChannels_);
    uint8_t* dst = reinterpret_cast<uint8_t*>(audioBuf_.data());
    const int got =
        swr_convert(swr_.get(), &dst, most, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
        Log(llError, "av_audio_convert() failed");
        return -1;
    }
    // Bytes are frames x channels x 2; got may be less than most.
    return got * outChannels_ * 2;
}

} // namespace zarn
