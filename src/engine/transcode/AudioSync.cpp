// The audio sync rule: where each block of samples goes on the output's
// clock. With sync method 0 the sound stays on the input clock: the first
// block is placed at its input time, and a later block that would land more
// than 20 ms away from its input time is put back in place, by silence for a
// gap (real samples, which every container can hold) or by dropping the
// samples that overlap what was already written; the samples written never
// go back in time. A positive method corrects a drift between the input clock
// and the samples written (more than 50 samples): at the start, or beyond the
// drift threshold, by dropping samples from the block or adding silence;
// methods above 1 otherwise let the resampler stretch or squeeze the samples
// by at most that many per second.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>

namespace zarn {

int TTranscoder::SyncAudio(TOutputStream& ost, const AVFrame* f) {
    AVCodecContext* enc = ost.Enc.get();
    auto& of = state_.Outputs[ost.FileIndex];
    int outRate = enc->sample_rate;
    int inRate = f->sample_rate;
    int64_t fifo = av_audio_fifo_size(ost.SampleFifo.get());
    int64_t delay = swr_get_delay(ost.Resampler.get(), outRate);
    double wanted = double(state_.InStreams[ost.SyncIndex].Pts - of.StartTime) / AV_TIME_BASE * outRate;
    int skip = 0;
    if (!ost.FirstBlockSeen) {
        ost.FirstBlockSeen = true;
        if (opt_.AudioSyncMethod == 0) {
            // The sound starts where its first samples lie.
            if (wanted >= 0)
                ost.NextOutPts = llrint(wanted);
            else
                skip = static_cast<int>(std::min<int64_t>(f->nb_samples, llrint(-wanted * inRate / outRate)));
        }
    } else if (opt_.AudioSyncMethod == 0) {
        // Later blocks keep their place on the input clock: small differences
        // (time stamp rounding) are left alone.
        double drift = wanted - double(ost.NextOutPts + fifo + delay);
        double tolerance = 0.02 * outRate;
        if (drift > tolerance) {
            int add = static_cast<int>(llrint(drift));
            if (Verbose(2)) TaskLog(llVerbose, Format("filling a gap with %d audio samples of silence", add));
            PushSilence(ost, add);
        } else if (drift < -tolerance) {
            skip = static_cast<int>(std::min<int64_t>(f->nb_samples, llrint(-drift * inRate / outRate)));
            if (Verbose(2)) TaskLog(llVerbose, Format("dropping %d overlapping audio samples", skip));
        }
    }
    if (opt_.AudioSyncMethod > 0) {
        double drift = wanted - double(ost.NextOutPts + fifo + delay);
        if (std::fabs(drift) > 50) {
            if (ost.InitialSyncPending || std::fabs(drift) > opt_.AudioDriftThreshold * outRate) {
                if (drift < 0) {
                    int64_t inSamples = llrint(-drift * inRate / outRate);
                    skip = static_cast<int>(std::min<int64_t>(inSamples, f->nb_samples));
                    if (Verbose(2)) TaskLog(llVerbose, Format("discarding %d audio samples", skip));
                } else {
                    int add = static_cast<int>(llrint(drift));
                    if (Verbose(2)) TaskLog(llVerbose, Format("adding %d audio samples of silence", add));
                    PushSilence(ost, add);
                }
                ost.InitialSyncPending = false;
            } else if (opt_.AudioSyncMethod > 1) {
                int comp =
                    static_cast<int>(std::clamp<double>(drift, -opt_.AudioSyncMethod, opt_.AudioSyncMethod));
                if (Verbose(2))
                    TaskLog(llVerbose, Format("compensating audio timestamp drift:%f compensation:%d in:%d",
                                              drift, comp, f->nb_samples));
                swr_set_compensation(ost.Resampler.get(), comp, outRate);
            }
        } else {
            ost.InitialSyncPending = false;
        }
    }
    return skip;
}

void TTranscoder::PushSilence(TOutputStream& ost, int samples) {
    AVCodecContext* enc = ost.Enc.get();
    // Not past the recording time.
    auto& of = state_.Outputs[ost.FileIndex];
    if (of.RecordingTime != INT64_MAX) {
        int64_t limit = av_rescale(of.RecordingTime, enc->sample_rate, AV_TIME_BASE);
        int64_t have = ost.NextOutPts + av_audio_fifo_size(ost.SampleFifo.get());
        samples = static_cast<int>(std::clamp<int64_t>(limit - have, 0, samples));
    }
    if (samples <= 0) return;
    AVFramePtr silence(av_frame_alloc());
    if (!silence) throw FFmpegException("Out of memory in do_audio_out");
    silence->nb_samples = samples;
    silence->format = enc->sample_fmt;
    av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(silence.get(), 0) < 0) throw FFmpegException("Out of memory in do_audio_out");
    av_samples_set_silence(silence->extended_data, 0, samples, enc->ch_layout.nb_channels, enc->sample_fmt);
    if (av_audio_fifo_write(ost.SampleFifo.get(), reinterpret_cast<void**>(silence->extended_data), samples) <
        samples)
        throw FFmpegException("av_fifo_realloc2() failed");
}

} // namespace zarn
