// The audio path: decoding, resampling to the encoder's format, the volume,
// the recording time limit, and encoding in the encoder's frame size.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cstdlib>

namespace zarn {

// Decoded audio flows from DecodeAudio to DoAudioOut, then PushAudio, then EncodeAudioFrames.
// DecodeAudio drains the decoder and keeps a per-input microsecond clock. DoAudioOut runs for each
// non-copy audio output fed by that input: it drops blocks that end before the output starts,
// rebuilds the resampler when the decoder's format, rate or layout changes, and trims the leading
// samples chosen by SyncAudio. PushAudio converts into the shared conversion buffer, applies the
// volume, cuts at the recording limit and appends to the output's sample FIFO. EncodeAudioFrames
// then reads the FIFO in encoder-sized frames, using a running sample count as pts.
bool TTranscoder::DecodeAudio(int istIndex, AVPacket* pkt) {
    TInputStream& ist = state_.InStreams[istIndex];
    AVCodecContext* dec = ist.Dec.get();
    int err = avcodec_send_packet(dec, pkt);
    // EAGAIN and EOF from sending are not failures, and frames already queued in the decoder are
    // drained below either way.
    bool ok = err >= 0 || err == AVERROR_EOF || err == AVERROR(EAGAIN);
    while (true) {
        err = avcodec_receive_frame(dec, decoded_.get());
        // EAGAIN and EOF end the drain normally, while any other error marks failure but keeps the
        // frames already handled.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            ok = false;
            break;
        }
        AVFrame* f = decoded_.get();
        int64_t ts = f->best_effort_timestamp;
        // The time is in microseconds, and a frame without a timestamp takes the predicted start,
        // NextPts.
        int64_t t = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, ist.St->time_base, AV_TIME_BASE_Q) : ist.NextPts;
        // Small repeats of time stamps inside a stream keep the running clock.
        if (ist.NextPts != AV_NOPTS_VALUE && std::llabs(t - ist.NextPts) < 1000) t = ist.NextPts;
        // DoAudioOut compares Pts, the start of this block, with the output's start time.
        ist.Pts = t;
        // For example, 1024 samples at 48000 Hz move NextPts forward by 21333 µs.
        if (f->sample_rate > 0) ist.NextPts = t + int64_t(f->nb_samples) * 1000000 / f->sample_rate;
        for (int k : ist.Outputs) {
            TOutputStream& ost = *state_.OutStreams[k];
            if (!ost.Copy && ost.Kind == MK_AUDIO) DoAudioOut(ost, ist, f);
        }
        // Unreferencing lets decoded_ be filled again by the next receive.
        av_frame_unref(f);
    }
    return ok;
}

void TTranscoder::DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* f) {
    // Finished is set by PushAudio once the recording limit is reached, so later blocks are
    // ignored.
    if (ost.Finished) return;
    // For example, a block at Pts 0 with 1024 samples at 44100 Hz ends at 23219 µs, which is
    // before a 1 s StartTime, so it is skipped.
    auto& of = state_.Outputs[ost.FileIndex];
    // Blocks that end before the output's start time are not part of it.
    if (f->sample_rate > 0 &&
        ist.Pts - of.StartTime + int64_t(f->nb_samples) * AV_TIME_BASE / f->sample_rate <= 0)
        return;
    // (Re)make the resampler for the samples actually coming out of the decoder.
    if (!ost.Resampler || f->format != ost.ResamplerInFormat || f->sample_rate != ost.ResamplerInRate ||
        av_channel_layout_compare(&f->ch_layout, &ost.ResamplerInLayout)) {
        // Samples still buffered in the old resampler are drained into the FIFO before it is
        // replaced.
        if (ost.Resampler) PushAudio(ost, nullptr, 0, true);
        MakeResampler(ost, f);
    }
    int skip = SyncAudio(ost, f); // input samples dropped from the front of this block
    // When SyncAudio drops the whole block, nothing is pushed.
    if (skip >= f->nb_samples) return;
    int bps = av_get_bytes_per_sample(AVSampleFormat(f->format));
    int ch = f->ch_layout.nb_channels;
    std::vector<const uint8_t*> planes;
    // Planar data offsets each channel plane by skip samples, while packed data interleaves
    // channels; for example, skip 10 on stereo s16 moves 40 bytes.
    if (av_sample_fmt_is_planar(AVSampleFormat(f->format))) {
        for (int c = 0; c < ch; ++c)
            planes.push_back(f->extended_data[c] + size_t(skip) * bps);
    } else {
        planes.push_back(f->extended_data[0] + size_t(skip) * bps * ch);
    }
    PushAudio(ost, planes.data(), f->nb_samples - skip, false);
    // Without flush, only full frames are encoded, and a partial remainder waits in the FIFO.
    EncodeAudioFrames(ost, false);
}

void TTranscoder::MakeResampler(TOutputStream& ost, const AVFrame* f) {
    AVCodecContext* enc = ost.Enc.get();
    AVChannelLayout inLayout{};
    // An unspecified order or zero channels gets the default layout for the channel count, or
    // stereo when the count is zero.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, f->ch_layout.nb_channels ? f->ch_layout.nb_channels : 2);
    else
        av_channel_layout_copy(&inLayout, &f->ch_layout);
    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                  AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (err >= 0) {
        // These options are set before swr_init so that they take effect.
        av_opt_set_int(swr, "filter_size", 16, 0);
        av_opt_set_int(swr, "phase_shift", 10, 0);
        av_opt_set_double(swr, "cutoff", 0.8, 0);
        err = swr_init(swr);
    }
    // On failure the new context is freed and the stream's current resampler is left as it was.
    if (err < 0) {
        swr_free(&swr);
        throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                     f->ch_layout.nb_channels, f->sample_rate, enc->ch_layout.nb_channels,
                                     enc->sample_rate));
    }
    ost.Resampler.reset(swr);
    av_channel_layout_uninit(&ost.ResamplerInLayout);
    // The frame's own layout is stored, not the defaulted one, so the comparison in DoAudioOut
    // matches later frames.
    av_channel_layout_copy(&ost.ResamplerInLayout, &f->ch_layout);
    ost.ResamplerInFormat = f->format;
    ost.ResamplerInRate = f->sample_rate;
}

// Converts (or drains, when `flushResampler`) into the FIFO, applying the volume and
// the recording time limit.
void TTranscoder::PushAudio(TOutputStream& ost, const uint8_t* const* data, int samples,
                            bool flushResampler) {
    AVCodecContext* enc = ost.Enc.get();
    auto& of = state_.Outputs[ost.FileIndex];
    // When flushing, passing 0 asks only for the samples still buffered, and 32 more are added as
    // headroom.
    int outCap = swr_get_out_samples(ost.Resampler.get(), flushResampler ? 0 : samples) + 32;
    if (outCap <= 0) return;
    int ch = enc->ch_layout.nb_channels;
    int size = av_samples_get_buffer_size(nullptr, ch, outCap, enc->sample_fmt, 1);
    if (size < 0) throw FFmpegException("Buffer sizes too large in do_audio_out");
    // convBuf_ only grows, and convPlanes_ point into it for ApplyVolume and the FIFO write.
    if (convBuf_.size() < size_t(size)) convBuf_.resize(size);
    // At least one pointer is kept, so packed formats have their single plane.
    convPlanes_.assign(std::max(ch, 1), nullptr);
    av_samples_fill_arrays(convPlanes_.data(), nullptr, convBuf_.data(), ch, outCap, enc->sample_fmt, 1);
    // A null input drains the resampler's internal delay.
    int got = swr_convert(ost.Resampler.get(), convPlanes_.data(), outCap,
                          flushResampler ? nullptr : const_cast<const uint8_t**>(data),
                          flushResampler ? 0 : samples);
    // A conversion error is fatal only with ExitOnError; otherwise the block is logged and
    // dropped.
    if (got < 0) {
        if (opt_.ExitOnError) throw FFmpegException("av_audio_convert() failed");
        TaskLog(llError, "av_audio_convert() failed");
        return;
    }
    if (got == 0) return;
    if (ost.Settings.AudioVolume != 256) ApplyVolume(ost, got);
    int64_t keep = got;
    if (of.RecordingTime != INT64_MAX) {
        // The limit is in output samples; for example, 10 s at 48000 Hz gives 480000. With 479500
        // already stamped or queued and got 1024, keep is 500 and the stream is finished.
        int64_t limit = av_rescale(of.RecordingTime, enc->sample_rate, AV_TIME_BASE);
        int64_t have = ost.NextOutPts + av_audio_fifo_size(ost.SampleFifo.get());
        keep = std::clamp<int64_t>(limit - have, 0, got);
        if (keep < got) ost.Finished = true;
    }
    // A short write is reported as an allocation failure.
    if (keep > 0 && av_audio_fifo_write(ost.SampleFifo.get(), reinterpret_cast<void**>(convPlanes_.data()),
                                        static_cast<int>(keep)) < keep)
        throw FFmpegException("av_fifo_realloc2() failed");
}

// The "vol" setting on `samples` converted samples in the conversion buffer
// (256 is unchanged).
void TTranscoder::ApplyVolume(TOutputStream& ost, int samples) {
    AVCodecContext* enc = ost.Enc.get();
    int ch = enc->ch_layout.nb_channels;
    int v = ost.Settings.AudioVolume;
    AVSampleFormat pf = av_get_packed_sample_fmt(enc->sample_fmt);
    // Planar formats have one plane per channel holding samples values, while packed formats have
    // one plane holding samples*ch interleaved values.
    int planes = av_sample_fmt_is_planar(enc->sample_fmt) ? ch : 1;
    int per = av_sample_fmt_is_planar(enc->sample_fmt) ? samples : samples * ch;
    for (int p = 0; p < planes; ++p) {
        // Any packed format other than these four is left unchanged.
        if (pf == AV_SAMPLE_FMT_S16) {
            int16_t* s = reinterpret_cast<int16_t*>(convPlanes_[p]);
            // This is rounded fixed-point scaling; for example, 1000 with v=384 gives (384128)>>8
            // = 1500, clamped to the int16 range.
            for (int i = 0; i < per; ++i)
                s[i] = static_cast<int16_t>(std::clamp((s[i] * v + 128) >> 8, -32768, 32767));
        } else if (pf == AV_SAMPLE_FMT_FLT) {
            float* s = reinterpret_cast<float*>(convPlanes_[p]);
            // Float and double samples are scaled without clamping.
            for (int i = 0; i < per; ++i)
                s[i] = s[i] * v / 256.0f;
        } else if (pf == AV_SAMPLE_FMT_S32) {
            int32_t* s = reinterpret_cast<int32_t*>(convPlanes_[p]);
            for (int i = 0; i < per; ++i)
                s[i] = static_cast<int32_t>(
                    std::clamp<int64_t>((int64_t(s[i]) * v + 128) >> 8, INT32_MIN, INT32_MAX));
        } else if (pf == AV_SAMPLE_FMT_DBL) {
            double* s = reinterpret_cast<double*>(convPlanes_[p]);
            for (int i = 0; i < per; ++i)
                s[i] = s[i] * v / 256.0;
        }
    }
}

void TTranscoder::EncodeAudioFrames(TOutputStream& ost, bool flush) {
    AVCodecContext* enc = ost.Enc.get();
    AVAudioFifo* fifo = ost.SampleFifo.get();
    // Codecs with variable frame size, or a frame_size of 1 or less, take chunks of up to 4096
    // samples.
    bool variable = enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    int frameSize = variable ? 4096 : enc->frame_size;
    while (true) {
        int avail = av_audio_fifo_size(fifo);
        if (avail <= 0) break;
        int n;
        // A full frame is always taken, a variable-size codec takes any remainder, and a
        // fixed-size codec takes a remainder only when flushing; otherwise it waits for more
        // samples.
        if (avail >= frameSize)
            n = frameSize;
        else if (variable && avail > 0)
            n = avail;
        else if (flush)
            n = avail;
        else
            break;
        // Short last frames where the codec takes them, else padded with silence.
        int frameSamples = n;
        // For example, with frameSize 1024 and 300 samples left at flush, a codec without
        // small-last-frame support gets 724 silent samples appended.
        if (!variable && n < frameSize && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            frameSamples = frameSize;
        AVFrame* af = audioFrame_.get();
        // The previous frame's buffers are released before new ones are allocated for this frame.
        av_frame_unref(af);
        af->nb_samples = frameSamples;
        af->format = enc->sample_fmt;
        af->sample_rate = enc->sample_rate;
        if (av_channel_layout_copy(&af->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(af, 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
        // Only the tail after the n real samples is silenced, and the FIFO read then fills the
        // front.
        if (frameSamples > n)
            av_samples_set_silence(af->extended_data, n, frameSamples - n, enc->ch_layout.nb_channels,
                                   enc->sample_fmt);
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(af->extended_data), n) < n)
            throw FFmpegException("Audio encoding failed");
        af->pts = ost.NextOutPts;
        // pts counts in encoder samples and includes padding; PushAudio also reads NextOutPts for
        // its limit.
        ost.NextOutPts += frameSamples;
        ++ost.FrameNumber;
        if (avcodec_send_frame(enc, af) < 0) throw FFmpegException("Audio encoding failed");
        // Packets are collected after every frame sent.
        ReceivePackets(ost);
    }
}

} // namespace zarn
