// Inputs whose end is not the end of the run: joined inputs feed the same
// outputs one after the other, and a looping input ("loop_input") starts again
// at its beginning. At each seam the decoders give what they still hold, every
// output is brought up to the same point (the last picture repeated, silence
// added), and the clock of the next reading starts there, so that pictures and
// sound stay in step across the seam.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cstring>

namespace zarn {

bool TTranscoder::ContinueAfterEnd(int fileIndex) {
    const bool looping = state_.Inputs[fileIndex].Loop;
    if ((!state_.Joined && !looping) || task_.StopRequested) return false;
    int64_t end = EndPass(fileIndex);
    BringOutputsTo(fileIndex, end);
    if (!state_.Joined) return RestartPass(fileIndex, end);

    // The segment that ended gives up its decoders.
    {
        std::lock_guard<std::mutex> lock(CodecLock());
        for (auto& ist : state_.InStreams)
            if (ist.FileIndex == fileIndex) {
                ist.Ahead.reset();
                ist.Dec.reset();
                ist.Decode = false;
                ist.Burn = false;
                ist.Deinterlacer.Reset();
            }
    }
    // An input with nothing for the outputs adds nothing to them.
    for (int next = fileIndex + 1; next < static_cast<int>(state_.Inputs.size()); ++next) {
        if (StartSegment(next, end)) return true;
        state_.InputRuns[next].Eof = true;
    }
    return false;
}

bool TTranscoder::FedBy(const TOutputStream& ost, int fileIndex) const {
    // Every stream of a joined output follows the segments, also one whose
    // kind a segment lacks.
    return state_.Joined || state_.InStreams[ost.SourceIndex].FileIndex == fileIndex;
}

// Lets the decoders of the input that ended give what they hold and returns
// where the reading ended on the run's clock: the latest end of its streams
// and of the outputs they feed.
int64_t TTranscoder::EndPass(int fileIndex) {
    int64_t end = state_.InputRuns[fileIndex].PassStart;
    for (size_t i = 0; i < state_.InStreams.size(); ++i) {
        TInputStream& ist = state_.InStreams[i];
        if (ist.FileIndex == fileIndex && !ist.Available && ist.Decode)
            ProcessPacket(static_cast<int>(i), nullptr);
    }
    // Every subtitle of the reading is known now: the pictures held for them go out.
    for (auto& ist : state_.InStreams)
        if (ist.FileIndex == fileIndex) {
            ReleaseHeldPictures(ist);
            if (!ist.Available && !ist.Outputs.empty() && ist.NextPts != AV_NOPTS_VALUE)
                end = std::max(end, ist.NextPts);
        }
    for (auto* ost : state_.OutStreams)
        if (FedBy(*ost, fileIndex)) end = std::max(end, OutputEnd(*ost));
    return end;
}

// Where an output stream has got to, on the run's clock (INT64_MIN before its first data).
int64_t TTranscoder::OutputEnd(const TOutputStream& ost) {
    if (ost.Copy) return ost.CopyEnd == AV_NOPTS_VALUE ? INT64_MIN : ost.CopyEnd;
    if (!ost.Opened || (ost.Kind != MK_VIDEO && ost.Kind != MK_AUDIO)) return INT64_MIN;
    AVCodecContext* enc = ost.Enc.get();
    int64_t pos = ost.NextOutPts;
    if (ost.Kind == MK_AUDIO) {
        pos += av_audio_fifo_size(ost.SampleFifo.get());
        if (ost.Resampler) pos += swr_get_delay(ost.Resampler.get(), enc->sample_rate);
    }
    if (pos <= 0) return INT64_MIN;
    return state_.Outputs[ost.FileIndex].StartTime + av_rescale_q(pos, enc->time_base, AV_TIME_BASE_Q);
}

// Pictures and sound of the outputs fed by the input reach `end`.
void TTranscoder::BringOutputsTo(int fileIndex, int64_t end) {
    for (auto* ost : state_.OutStreams) {
        if (!FedBy(*ost, fileIndex) || ost->Copy || !ost->Opened || ost->Finished) continue;
        if (ost->Kind == MK_VIDEO) {
            FillVideoTo(*ost, end);
        } else if (ost->Kind == MK_AUDIO) {
            // The resampler's tail first; the next reading gets a resampler of its own.
            if (ost->Resampler) {
                PushAudio(*ost, nullptr, 0, true);
                ost->Resampler.reset();
            }
            AVCodecContext* enc = ost->Enc.get();
            auto& of = state_.Outputs[ost->FileIndex];
            int64_t until = end - of.StartTime;
            if (of.RecordingTime != INT64_MAX) until = std::min(until, of.RecordingTime);
            int64_t wanted = av_rescale(until, enc->sample_rate, AV_TIME_BASE);
            int64_t have = ost->NextOutPts + av_audio_fifo_size(ost->SampleFifo.get());
            // Silence a second at a time: a long stretch without sound stays small.
            while (have < wanted && !task_.StopRequested) {
                int n = static_cast<int>(std::min<int64_t>(wanted - have, enc->sample_rate));
                PushSilence(*ost, n);
                EncodeAudioFrames(*ost, false);
                have += n;
            }
            // The sound of the next reading follows on.
            ost->FirstBlockSeen = true;
            EncodeAudioFrames(*ost, false);
        }
    }
}

// The joined input `fileIndex` feeds the outputs from `start` on. False when
// it has no stream for any of them.
bool TTranscoder::StartSegment(int fileIndex, int64_t start) {
    auto& in = state_.Inputs[fileIndex];
    auto& run = state_.InputRuns[fileIndex];
    in.TsOffset += start;
    run.PassStart = start;
    bool any = false;
    for (size_t k = 0; k < state_.OutStreams.size(); ++k) {
        TOutputStream& ost = *state_.OutStreams[k];
        int pick = SegmentSource(fileIndex, ost);
        if (pick < 0) {
            TaskLog(llWarning, Format("Input #%d has no %s stream for output stream #%d.%d", fileIndex,
                                      MediaKindName(KindType(ost.Kind)), ost.FileIndex, ost.Index));
            continue;
        }
        TInputStream& ist = state_.InStreams[pick];
        if (ost.Copy) CheckJoinedCopy(ost, ist);
        ist.Available = false;
        ist.Outputs.push_back(static_cast<int>(k));
        ist.Pts = start;
        ist.NextPts = AV_NOPTS_VALUE;
        if (!ost.Copy) {
            ist.Decode = true;
            if (ost.Settings.SameQuality) ist.ExportQuality = true;
        }
        ost.SourceIndex = ost.SyncIndex = pick;
        any = true;
    }
    if (!any) return false;
    if (state_.BurnSubs)
        for (auto& ist : state_.InStreams)
            if (ist.FileIndex == fileIndex && BurnCandidate(ist)) {
                ist.Burn = true;
                ist.Available = false;
                ist.Decode = true;
                ist.Pts = start;
                break;
            }
    for (auto& ist : state_.InStreams)
        if (ist.FileIndex == fileIndex && ist.Decode && !ist.Dec) OpenDecoder(ist);
    if (state_.Verbosity >= 0)
        TaskLog(llVerbose, Format("Input #%d joined at %0.3f s", fileIndex, double(start) / AV_TIME_BASE));
    return true;
}

// The stream of a joined input that continues an output stream: the one of
// its kind the library rates best, else the first free one of its kind.
int TTranscoder::SegmentSource(int fileIndex, const TOutputStream& ost) const {
    AVMediaType type = KindType(ost.Kind);
    AVFormatContext* ic = state_.Inputs[fileIndex].Ctx.get();
    const auto& run = state_.InputRuns[fileIndex];
    auto usable = [&](int i) {
        const TInputStream& ist = state_.InStreams[run.FirstInStream + i];
        return ist.Available && ist.St->codecpar->codec_type == type && ist.St->discard != AVDISCARD_ALL;
    };
    int best = av_find_best_stream(ic, type, -1, -1, nullptr, 0);
    if (best >= 0 && best < run.NbStreams && usable(best)) return run.FirstInStream + best;
    for (int i = 0; i < run.NbStreams; ++i)
        if (usable(i)) return run.FirstInStream + i;
    return -1;
}

// Copied packets of a joined input go into a stream whose headers were
// written for the first one: they must be of the same making.
void TTranscoder::CheckJoinedCopy(const TOutputStream& ost, const TInputStream& ist) const {
    const AVCodecParameters* was = state_.InStreams[ost.SourceIndex].St->codecpar;
    const AVCodecParameters* now = ist.St->codecpar;
    bool same =
        was->codec_id == now->codec_id && was->extradata_size == now->extradata_size &&
        (was->extradata_size == 0 || std::memcmp(was->extradata, now->extradata, was->extradata_size) == 0);
    if (ost.Kind == MK_VIDEO) same = same && was->width == now->width && was->height == now->height;
    if (ost.Kind == MK_AUDIO)
        same = same && was->sample_rate == now->sample_rate &&
               was->ch_layout.nb_channels == now->ch_layout.nb_channels;
    if (!same)
        throw FFmpegException(Format("Cannot join stream #%d.%d (%s) by copying: it is not coded like the "
                                     "stream output stream #%d.%d copies",
                                     ist.FileIndex, ist.St->index, MediaKindName(now->codec_type),
                                     ost.FileIndex, ost.Index));
}

// A looping input starts again at its beginning, its clock going on from `end`.
bool TTranscoder::RestartPass(int fileIndex, int64_t end) {
    auto& in = state_.Inputs[fileIndex];
    auto& run = state_.InputRuns[fileIndex];
    // A reading that gave nothing would give nothing again, for ever.
    if (end <= run.PassStart) return false;
    int err = av_seek_frame(in.Ctx.get(), -1, in.LoopStart, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        TaskLog(
            llWarning,
            LibErrorText(Format("loop_input: %s cannot be read again from its start", in.Name.c_str()), err));
        return false;
    }
    in.TsOffset += end - run.PassStart;
    run.PassStart = end;
    run.Eof = false;
    for (auto& ist : state_.InStreams)
        if (ist.FileIndex == fileIndex) {
            ist.Ahead.reset();
            if (ist.Dec) avcodec_flush_buffers(ist.Dec.get());
            ist.Deinterlacer.Reset();
            ist.NextDts = AV_NOPTS_VALUE;
        }
    return true;
}

// A looping input never ends by itself: something else must end the run.
void TTranscoder::CheckLoopEnds() const {
    bool looping = false, plain = false;
    for (auto& in : state_.Inputs)
        (in.Loop ? looping : plain) = true;
    if (!looping) return;
    bool bounded = opt_.LimitFileSize > 0 || (opt_.Shortest && plain);
    for (auto& of : state_.Outputs)
        if (of.RecordingTime != INT64_MAX) bounded = true;
    for (auto* ost : state_.OutStreams)
        if (ost->Kind <= MK_DATA && opt_.MaxFrames[ost->Kind] != INT64_MAX) bounded = true;
    if (!bounded)
        throw FFmpegException("Option loop_input needs an end: a recording time (t), a frame count (vframes, "
                              "aframes) or a file size limit (fs)");
}

} // namespace zarn
