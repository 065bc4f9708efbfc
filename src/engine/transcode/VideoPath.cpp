// The video path: decoding, deinterlacing, burning subtitles and the hooks,
// the filter graph, the video sync rule (duplicating and dropping pictures),
// and encoding.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace zarn {

namespace {

// The quantiser the source picture was coded with, in lambda units (0 when
// the decoder does not tell). MPEG-style quantisers are reported doubled;
// H.264 ones are turned into the MPEG scale (a step of 6 doubles it).
int SourceLambda(const AVFrame* f) {
    const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!sd || sd->size < sizeof(AVVideoEncParams)) return 0;
    auto* par = reinterpret_cast<AVVideoEncParams*>(sd->data);
    double qp = par->qp;
    if (par->nb_blocks > 0) {
        double sum = 0;
        for (unsigned b = 0; b < par->nb_blocks; ++b)
            sum += par->qp + av_video_enc_params_block(par, b)->delta_qp;
        qp = sum / par->nb_blocks;
    }
    double q;
    if (par->type == AV_VIDEO_ENC_PARAMS_MPEG2)
        q = qp / 2;
    else if (par->type == AV_VIDEO_ENC_PARAMS_H264)
        q = 0.85 * std::exp2((qp - 12) / 6);
    else
        return 0;
    return static_cast<int>(std::lround(std::clamp(q, 1.0, 31.0) * FF_QP2LAMBDA));
}

} // namespace

bool TTranscoder::DecodeVideo(int istIndex, AVPacket* pkt) {
    TInputStream& ist = state_.InStreams[istIndex];
    AVCodecContext* dec = ist.Dec.get();
    if (!ist.Ahead) ist.Ahead = std::make_unique<TDecodeAhead>(dec);
    bool ok = ist.Ahead->Send(pkt);
    // The pictures that are ready; at the end all of them.
    while (!task_.StopRequested) {
        const TDecodeAhead::TResult r = ist.Ahead->Receive(decoded_.get(), !pkt);
        if (r == TDecodeAhead::rNone) break;
        if (r == TDecodeAhead::rError)
            ok = false;
        else
            DecodedPicture(ist);
    }
    if (!pkt && !task_.StopRequested) FlushDeinterlacer(ist);
    return ok;
}

void TTranscoder::DecodedPicture(TInputStream& ist) {
    AVFrame* f = decoded_.get();
    int64_t ts = f->best_effort_timestamp;
    if (ts != AV_NOPTS_VALUE)
        ist.Pts = av_rescale_q(ts, ist.St->time_base, AV_TIME_BASE_Q);
    else
        ist.Pts = ist.NextPts;
    AVRational rate = ist.St->avg_frame_rate.num ? ist.St->avg_frame_rate : ist.St->r_frame_rate;
    int64_t dur = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, ist.St->time_base, AV_TIME_BASE_Q)
                  : rate.num          ? av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q)
                                      : 40000;
    dur += dur * f->repeat_pict / 2;
    ist.NextPts = ist.Pts + dur;
    f->pts = ist.Pts;
    if (ist.ExportQuality) f->quality = SourceLambda(f);
    PreprocessVideo(ist, f);
    av_frame_unref(f);
}

void TTranscoder::PreprocessVideo(TInputStream& ist, AVFrame* f) {
    std::vector<AVFramePtr> pics;
    TVideoGraph& deint = ist.Deinterlacer;
    bool deinterlaced = false;
    if (FieldFilter(opt_) != TFieldFilter::None) {
        bool same = deint.InWidth == f->width && deint.InHeight == f->height && deint.InFormat == f->format;
        // A graph that could not be built for these pictures is not tried again for each of them.
        if (!same || (!deint.Graph && !deint.Failed)) BuildDeinterlacer(ist, f);
        if (deint.Graph) {
            if (av_buffersrc_add_frame_flags(deint.Src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                TaskLog(llError, "Deinterlacing failed.");
            } else {
                deinterlaced = true;
                TakeDeinterlaced(deint, pics);
            }
        }
    }
    // Without a deinterlaced picture the plain one goes on.
    if (!deinterlaced) pics.emplace_back(av_frame_clone(f));
    VideoToOutputs(ist, pics);
}

// The pictures the deinterlacer has ready, timed on the run's clock again
// (restoring film changes the time base).
void TTranscoder::TakeDeinterlaced(TVideoGraph& deint, std::vector<AVFramePtr>& pics) {
    const AVRational tb = av_buffersink_get_time_base(deint.Sink);
    while (true) {
        AVFramePtr out(av_frame_alloc());
        if (!out || av_buffersink_get_frame(deint.Sink, out.get()) < 0) break;
        if (out->pts != AV_NOPTS_VALUE) out->pts = av_rescale_q(out->pts, tb, AV_TIME_BASE_Q);
        pics.push_back(std::move(out));
    }
}

void TTranscoder::FlushDeinterlacer(TInputStream& ist) {
    TVideoGraph& deint = ist.Deinterlacer;
    if (!deint.Graph) return;
    // The filter holds one picture back to look ahead; the end lets it go.
    std::vector<AVFramePtr> pics;
    if (av_buffersrc_add_frame_flags(deint.Src, nullptr, 0) < 0) {
        TaskLog(llError, "Deinterlacing failed.");
    } else {
        TakeDeinterlaced(deint, pics);
    }
    deint.Reset();
    VideoToOutputs(ist, pics);
}

void TTranscoder::VideoToOutputs(TInputStream& ist, std::vector<AVFramePtr>& pics) {
    for (auto& p : pics) {
        if (!p) continue;
        if (state_.BurnSubs)
            HoldForSubtitles(ist, std::move(p));
        else
            OutputPicture(ist, std::move(p));
    }
}

// A subpicture comes in the stream after the pictures it belongs to (pictures
// are muxed ahead of their time): while subtitles are burnt in, pictures wait
// until the stream has moved this far past them.
constexpr int64_t SubtitleHold = 1000000; // microseconds

void TTranscoder::HoldForSubtitles(TInputStream& ist, AVFramePtr picture) {
    ist.HeldPictures.push_back(std::move(picture));
    int64_t newest = ist.HeldPictures.back()->pts;
    while (!ist.HeldPictures.empty() && ist.HeldPictures.front()->pts <= newest - SubtitleHold) {
        AVFramePtr p = std::move(ist.HeldPictures.front());
        ist.HeldPictures.pop_front();
        OutputPicture(ist, std::move(p));
    }
}

void TTranscoder::ReleaseHeldPictures(TInputStream& ist) {
    while (!ist.HeldPictures.empty()) {
        AVFramePtr p = std::move(ist.HeldPictures.front());
        ist.HeldPictures.pop_front();
        OutputPicture(ist, std::move(p));
    }
}

// A decoded (and deinterlaced) picture on its way out: subtitles, the hooks,
// then every video output the stream feeds.
void TTranscoder::OutputPicture(TInputStream& ist, AVFramePtr picture) {
    AVFrame* cur = picture.get();
    BurnSubtitles(cur, picture);
    ++state_.HookFrameNumber;
    if (state_.HookActive && task_.Callbacks.Hook) {
        if (!task_.Callbacks.HookWants || task_.Callbacks.HookWants(task_, cur->pts))
            Hook(cur, picture, cur->pts);
    } else if (!opt_.FrameHooks.empty())
        RunFrameHooks(cur, picture);
    for (int k : ist.Outputs) {
        TOutputStream& ost = *state_.OutStreams[k];
        if (!ost.Copy && ost.Kind == MK_VIDEO) VideoToOutput(ost, ist, cur);
    }
}

void TTranscoder::VideoToOutput(TOutputStream& ost, TInputStream& ist, AVFrame* f) {
    if (ost.Finished) return;
    auto& of = state_.Outputs[ost.FileIndex];
    int64_t rel = f->pts - of.StartTime;
    if (rel < 0) return;
    if (of.RecordingTime != INT64_MAX && rel >= of.RecordingTime) {
        ost.Finished = true;
        return;
    }
    if (!ost.Filters.Graph || f->width != ost.Filters.InWidth || f->height != ost.Filters.InHeight ||
        f->format != ost.Filters.InFormat) {
        if (ost.Filters.Graph) {
            TaskLog(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                                    ist.St->index, f->width, f->height,
                                    av_get_pix_fmt_name(AVPixelFormat(f->format))));
            DrainVideoGraph(ost, true);
        }
        AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : ist.St->sample_aspect_ratio;
        BuildVideoGraph(ost, f->width, f->height, f->format, sar);
    }
    int err = av_buffersrc_add_frame_flags(ost.Filters.Src, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (err < 0) throw FFmpegException(LibErrorText("Error while filtering", err));
    DrainVideoGraph(ost, false);
}

void TTranscoder::DrainVideoGraph(TOutputStream& ost, bool flushing) {
    if (!ost.Filters.Graph) return;
    if (flushing && av_buffersrc_add_frame(ost.Filters.Src, nullptr) < 0) {
        ost.Filters.Reset();
        return;
    }
    while (true) {
        int err = av_buffersink_get_frame(ost.Filters.Sink, filtered_.get());
        if (err < 0) break;
        DoVideoOut(ost, filtered_.get(), filtered_->pts);
        av_frame_unref(filtered_.get());
    }
    if (flushing) ost.Filters.Reset();
}

// The video sync rule: where the picture falls on the output clock decides
// how often it is encoded. Method 0 keeps each picture's own time. Otherwise a
// picture more than 1.1 frames early is dropped; a constant-rate output
// (method 1, or -1 for formats without variable rates) repeats a picture to
// fill a gap of more than 1.1 frames, and a variable-rate one (method 2, or -1
// for formats with variable rates) drops pictures 0.6 frames early and moves
// its clock to pictures more than 0.6 frames late.
void TTranscoder::DoVideoOut(TOutputStream& ost, AVFrame* pic, int64_t pts) {
    if (ost.Finished) return;
    AVCodecContext* enc = ost.Enc.get();
    auto& of = state_.Outputs[ost.FileIndex];
    const AVOutputFormat* fmt = of.Ctx->oformat;
    double wanted = double(pts - of.StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    int64_t n = 1;
    int method = opt_.VideoSyncMethod;
    if (method != 0) {
        double d = wanted - double(ost.NextOutPts);
        if (d < -1.1)
            n = 0;
        else if (method == 2 || (method < 0 && (fmt->flags & AVFMT_VARIABLE_FPS))) {
            if (d <= -0.6)
                n = 0;
            else if (d > 0.6)
                ost.NextOutPts = llrint(wanted);
        } else if (d > 1.1) {
            n = llrint(d);
        }
        if (n == 0) {
            ++state_.DropFrames;
            state_.DupOrDrop = true;
            if (Verbose(2)) TaskLog(llVerbose, "*** drop!");
        } else if (n > 1) {
            state_.DupFrames += n - 1;
            state_.DupOrDrop = true;
            if (Verbose(2)) TaskLog(llVerbose, Format("*** %d dup!", static_cast<int>(n - 1)));
        }
    } else {
        ost.NextOutPts = llrint(wanted);
    }
    n = std::min<int64_t>(n, opt_.MaxFrames[MK_VIDEO] - ost.FrameNumber);
    if (n <= 0) return;
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) task_.PauseGate();
        if (task_.StopRequested) break;
        EncodeVideo(ost, pic);
    }
    if (!ost.LastPicture) ost.LastPicture.reset(av_frame_alloc());
    if (ost.LastPicture) {
        av_frame_unref(ost.LastPicture.get());
        if (av_frame_ref(ost.LastPicture.get(), pic) < 0) ost.LastPicture.reset();
    }
}

// A constant-rate output shows the last picture for its whole duration: the
// stream ends where the input's last picture ends, not where it starts.
void TTranscoder::FillVideoEnd(TOutputStream& ost) {
    const TInputStream& ist = state_.InStreams[ost.SourceIndex];
    if (ist.NextPts == AV_NOPTS_VALUE) return;
    FillVideoTo(ost, ist.NextPts);
}

// Repeats the last picture of a constant-rate output up to `endUs` (input clock).
void TTranscoder::FillVideoTo(TOutputStream& ost, int64_t endUs) {
    if (!ost.LastPicture || task_.StopRequested || ost.Finished) return;
    const AVOutputFormat* fmt = state_.Outputs[ost.FileIndex].Ctx->oformat;
    int method = opt_.VideoSyncMethod;
    if (method == 0 || method == 2 || (method < 0 && (fmt->flags & AVFMT_VARIABLE_FPS))) return;
    auto& of = state_.Outputs[ost.FileIndex];
    int64_t end = endUs - of.StartTime;
    if (of.RecordingTime != INT64_MAX) end = std::min(end, of.RecordingTime);
    double wanted = double(end) / AV_TIME_BASE / av_q2d(ost.Enc->time_base);
    int64_t n = llrint(wanted) - ost.NextOutPts;
    n = std::min<int64_t>(n, opt_.MaxFrames[MK_VIDEO] - ost.FrameNumber);
    for (int64_t i = 0; i < n && !task_.StopRequested; ++i) {
        task_.PauseGate();
        EncodeVideo(ost, ost.LastPicture.get());
    }
}

void TTranscoder::EncodeVideo(TOutputStream& ost, AVFrame* pic) {
    AVCodecContext* enc = ost.Enc.get();
    AVFramePtr f(av_frame_clone(pic));
    if (!f) throw FFmpegException("Video encoding failed");
    f->pts = ost.NextOutPts;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    f->sample_aspect_ratio = enc->sample_aspect_ratio;
    if (ost.Settings.QScale > 0)
        f->quality = static_cast<int>(ost.Settings.QScale * FF_QP2LAMBDA);
    else if (ost.Settings.SameQuality)
        // The source's quantiser where its decoder told it, else a fine one.
        f->quality = pic->quality > 0 ? pic->quality : 2 * FF_QP2LAMBDA;
    else
        f->quality = 0;
    if (ost.Settings.TopFieldFirst >= 0) {
        f->top_field_first = ost.Settings.TopFieldFirst;
    }
    int err = avcodec_send_frame(enc, f.get());
    if (err < 0) throw FFmpegException("Video encoding failed");
    ++ost.NextOutPts;
    ++ost.FrameNumber;
    ReceivePackets(ost);
    Preview(ost, pic);
}

} // namespace zarn
