// The transcoding loop of one task: choosing the input to read, reading and
// correcting time stamps, handing packets to the decoders and copies, and the
// final flush of decoders, encoders and trailers.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace zarn {

const char* MediaKindName(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

void TTranscoder::Run() {
    std::exception_ptr failure;
    try {
        SetUp();
        ReadLoop();
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever ended the loop (its end, a Stop, a read error, a full disk, a
    // failing encoder), the part converted is finished into a playable file:
    // encoders give what they hold and every started file gets its trailer.
    // A failure reports its own error, not what the salvage ran into after it.
    if (!failure) {
        try {
            if (!task_.StopRequested) FlushDecoders();
            FlushEncoders(false);
            WriteTrailers(false);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        FlushEncoders(true);
        WriteTrailers(true);
    } else if (!task_.StopRequested) {
        // A finished file: the tracks of subtitle streams that never came go.
        try {
            LeaveOutEmptyTracks();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    PrintReport(true, -1);
    CloseAll();
    if (failure) std::rethrow_exception(failure);
    task_.Finished = !task_.StopRequested;
}

void TTranscoder::ReadLoop() {
    int64_t threshold = static_cast<int64_t>(opt_.DtsDeltaThreshold * AV_TIME_BASE);
    AVPacket* pkt = packet_.get();
    while (!task_.StopRequested) {
        task_.PauseGate();
        if (task_.StopRequested) break;
        bool noPacket = false, limitHit = false;
        int fileIndex = ChooseInput(noPacket, limitHit);
        if (limitHit) break;
        if (fileIndex < 0) {
            if (noPacket) {
                for (auto& r : state_.InputRuns)
                    r.NoPacket = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
        // The file size limit.
        if (opt_.LimitFileSize && state_.Outputs[0].Ctx->pb &&
            avio_tell(state_.Outputs[0].Ctx->pb) >= opt_.LimitFileSize)
            break;
        auto& in = state_.Inputs[fileIndex];
        AVFormatContext* ic = in.Ctx.get();
        int err = av_read_frame(ic, pkt);
        if (err == AVERROR(EAGAIN)) {
            state_.InputRuns[fileIndex].NoPacket = true;
            continue;
        }
        if (err == AVERROR_EXIT && task_.StopRequested) break; // a read cut short by Stop
        if (err < 0) {
            ReadError(in, err); // throws unless the input simply ended
            state_.InputRuns[fileIndex].Eof = true;
            if (ContinueAfterEnd(fileIndex)) continue; // the next joined input, or this one again
            if (opt_.Shortest) break;
            continue;
        }
        for (auto& r : state_.InputRuns)
            r.NoPacket = false;
        if (opt_.DoPktDump)
            av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, opt_.DoHexDump, ic->streams[pkt->stream_index]);
        // Streams nobody takes.
        int istIndex = pkt->stream_index < state_.InputRuns[fileIndex].NbStreams
                           ? state_.InputRuns[fileIndex].FirstInStream + pkt->stream_index
                           : LateStream(fileIndex, pkt->stream_index);
        if (istIndex < 0 || state_.InStreams[istIndex].Available) {
            av_packet_unref(pkt);
            continue;
        }
        TInputStream& ist = state_.InStreams[istIndex];
        FixTimestamps(in, ist, pkt, threshold);
        if (PastRecordingTime(ist, pkt)) {
            av_packet_unref(pkt);
            continue;
        }
        if (opt_.RateEmu && ist.Pts > 0) {
            int64_t ahead = ist.Pts - (NowUs() - ist.RealStart);
            if (ahead > 1000) std::this_thread::sleep_for(std::chrono::microseconds(ahead));
        }
        bool decoded = ProcessPacket(istIndex, pkt);
        av_packet_unref(pkt);
        if (!decoded) {
            std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                                     MediaKindName(ist.St->codecpar->codec_type));
            if (opt_.ExitOnError) throw FFmpegException(msg);
            if (state_.Verbosity >= 0) TaskLog(llVerbose, msg);
            continue;
        }
        int64_t now = NowUs();
        if (now - state_.LastReport > task_.ProgressInterval) {
            PrintReport(false, fileIndex);
            state_.LastReport = now;
        }
    }
}

// The input whose output is furthest behind, or -1. `limitHit` when an output
// has all the frames asked for; `noPacket` when an input has none for now.
int TTranscoder::ChooseInput(bool& noPacket, bool& limitHit) {
    int fileIndex = -1;
    double best = 1e300;
    for (auto* ost : state_.OutStreams) {
        TInputStream& ist = state_.InStreams[ost->SourceIndex];
        auto& run = state_.InputRuns[ist.FileIndex];
        int kind = ost->Kind;
        if (kind <= MK_DATA && ost->FrameNumber >= opt_.MaxFrames[kind]) {
            limitHit = true;
            return -1;
        }
        if (ist.PastRecording || ost->Finished || run.Eof) continue;
        if (run.NoPacket) {
            noPacket = true;
            continue;
        }
        double t;
        if (opt_.InputSync)
            t = double(ist.Pts) / AV_TIME_BASE;
        else if (ost->Copy)
            t = ost->LastDts == AV_NOPTS_VALUE ? 0 : ost->LastDts * av_q2d(ost->St->time_base);
        else
            t = ost->NextOutPts * av_q2d(ost->Enc->time_base);
        if (t < best) {
            best = t;
            fileIndex = ist.FileIndex;
        }
    }
    return fileIndex;
}

// The end of the data is the end of the input; a failing read (a disc that
// cannot be read further) ends the run with its error, since the output would
// silently miss the rest.
void TTranscoder::ReadError(TInputFile& in, int err) {
    AVFormatContext* ic = in.Ctx.get();
    int ioErr = err != AVERROR_EOF ? err : 0;
    if (!ioErr && ic->pb && ic->pb->error < 0 && ic->pb->error != AVERROR_EOF) ioErr = ic->pb->error;
    // A file cut short while we read it (removed media, another program
    // truncating it) ends early without a read error: that is no end.
    if (!ioErr && ic->pb && in.OpenSize > 0) {
        int64_t now = avio_size(ic->pb);
        if (now >= 0 && now < in.OpenSize) ioErr = AVERROR(EIO);
    }
    if (ioErr) {
        std::string msg = LibErrorText(in.Name, ioErr);
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
}

// The input's offset and scale, and the clock restarts of inputs whose time
// stamps jump (DVD cells restart their clocks).
void TTranscoder::FixTimestamps(TInputFile& in, TInputStream& ist, AVPacket* pkt, int64_t threshold) {
    AVFormatContext* ic = in.Ctx.get();
    AVRational tb = ist.St->time_base;
    int64_t off = av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
    double scale = pkt->stream_index < MAX_STREAMS ? in.TsScale[pkt->stream_index] : 1.0;
    if (scale <= 0) scale = 1.0;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = static_cast<int64_t>((pkt->dts + off) * scale);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = static_cast<int64_t>((pkt->pts + off) * scale);
    if (pkt->dts != AV_NOPTS_VALUE && ist.NextDts != AV_NOPTS_VALUE &&
        (ic->iformat->flags & AVFMT_TS_DISCONT) && !opt_.CopyTs) {
        int64_t dts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        int64_t delta = dts - ist.NextDts;
        // A clock that runs backwards restarted (a new cell); small steps
        // back (repeated audio stamps) occur inside titles and are left alone.
        // Subtitle streams are sparse: a long pause between two of them is no jump.
        const bool sparse = ist.St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if ((delta > threshold && !sparse) || delta < -100000) {
            in.TsOffset -= delta;
            int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
            pkt->dts -= d;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
            if (Verbose(2))
                TaskLog(llVerbose,
                        Format("timestamp discontinuity %lld, new offset= %lld",
                               static_cast<long long>(delta), static_cast<long long>(in.TsOffset)));
        }
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
        int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q) : 0;
        ist.NextDts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q) + dur;
    }
}

// Whether the packet lies past the end of every output the stream feeds; the
// stream is then read no more.
bool TTranscoder::PastRecordingTime(TInputStream& ist, const AVPacket* pkt) {
    if (pkt->pts == AV_NOPTS_VALUE) return false;
    int64_t us = av_rescale_q(pkt->pts, ist.St->time_base, AV_TIME_BASE_Q);
    // A stream that feeds no output (burned subtitles) follows the others.
    int64_t end = ist.Outputs.empty() ? INT64_MAX : INT64_MIN;
    for (int k : ist.Outputs) {
        auto& of = state_.Outputs[state_.OutStreams[k]->FileIndex];
        int64_t e = of.RecordingTime == INT64_MAX ? INT64_MAX : of.StartTime + of.RecordingTime;
        end = std::max(end, e);
    }
    // Decoders hold back a few frames: keep feeding a little past the end.
    if (end != INT64_MAX && us >= end + 500000) {
        ist.PastRecording = true;
        return true;
    }
    return false;
}

bool TTranscoder::ProcessPacket(int istIndex, AVPacket* pkt) {
    TInputStream& ist = state_.InStreams[istIndex];
    if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
    if (!ist.Decode) {
        if (!pkt) return true;
        // Clocks for copied streams come from the packets.
        if (pkt->dts != AV_NOPTS_VALUE)
            ist.Pts = av_rescale_q(pkt->dts, ist.St->time_base, AV_TIME_BASE_Q);
        else
            ist.Pts = ist.NextPts;
        int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, ist.St->time_base, AV_TIME_BASE_Q) : 0;
        if (!dur && ist.St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist.St->codecpar->sample_rate &&
            ist.St->codecpar->frame_size)
            dur = int64_t(1000000) * ist.St->codecpar->frame_size / ist.St->codecpar->sample_rate;
        ist.NextPts = ist.Pts + dur;
        for (int k : ist.Outputs) {
            TOutputStream& ost = *state_.OutStreams[k];
            if (ost.Copy) StreamCopy(ost, ist, pkt);
        }
        return true;
    }
    // A stream may feed copies and encoders at once.
    if (pkt)
        for (int k : ist.Outputs)
            if (state_.OutStreams[k]->Copy) StreamCopy(*state_.OutStreams[k], ist, pkt);
    switch (ist.St->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return DecodeVideo(istIndex, pkt);
    case AVMEDIA_TYPE_AUDIO:
        return DecodeAudio(istIndex, pkt);
    case AVMEDIA_TYPE_SUBTITLE:
        return DecodeSubtitle(istIndex, pkt);
    default:
        return false;
    }
}

// Decoders give what they still hold.
void TTranscoder::FlushDecoders() {
    for (size_t i = 0; i < state_.InStreams.size(); ++i)
        if (state_.InStreams[i].Decode) ProcessPacket(static_cast<int>(i), nullptr);
    // Every subtitle is known now: the pictures held for them go out.
    for (auto& ist : state_.InStreams)
        ReleaseHeldPictures(ist);
}

// Encoders give the pictures and samples they still hold. `salvaging` after a
// failure: a stream that fails again is left as it is and the others go on.
void TTranscoder::FlushEncoders(bool salvaging) {
    for (auto* ost : state_.OutStreams) {
        if (ost->Copy || !ost->Opened) continue;
        if (!salvaging) {
            FlushEncoder(*ost);
            continue;
        }
        if (!state_.Outputs[ost->FileIndex].HeaderWritten) continue; // nothing to finish there
        try {
            FlushEncoder(*ost);
        } catch (const std::exception& e) {
            TaskLog(llWarning,
                    Format("Output stream #%d.%d not flushed: %s", ost->FileIndex, ost->Index, e.what()));
        }
    }
}

void TTranscoder::FlushEncoder(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
    if (ost.Kind == MK_AUDIO) {
        if (ost.Resampler && !ost.Finished) PushAudio(ost, nullptr, 0, true);
        EncodeAudioFrames(ost, true);
        if (enc->frame_size <= 1 && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY)) return;
    } else if (ost.Kind == MK_VIDEO) {
        ReleaseHeldPictures(state_.InStreams[ost.SourceIndex]);
        DrainVideoGraph(ost, true);
        FillVideoEnd(ost);
        ost.LastPicture.reset();
        // No picture, nothing to give; SVT-AV1 would wait for ever on an end
        // alone (its close sees to it).
        if (enc->frame_number == 0) return;
    } else {
        return;
    }
    int err = avcodec_send_frame(enc, nullptr);
    if (err < 0 && err != AVERROR_EOF)
        throw FFmpegException(ost.Kind == MK_VIDEO ? "Video encoding failed" : "Audio encoding failed");
    ReceivePackets(ost);
}

// The trailer (an MP4's index, an AVI's index, an MKV's cues) of every file
// whose header was written. `salvaging` after a failure: every file is tried.
void TTranscoder::WriteTrailers(bool salvaging) {
    for (auto& of : state_.Outputs) {
        if (!of.HeaderWritten || of.TrailerWritten) continue;
        of.TrailerWritten = true;
        std::string error;
        int err = av_write_trailer(of.Ctx.get());
        if (err < 0) error = LibErrorText("av_write_trailer()", err);
        if (error.empty() && of.Ctx->pb) {
            avio_flush(of.Ctx->pb);
            if (of.Ctx->pb->error < 0) error = LibErrorText(of.Name, of.Ctx->pb->error);
        }
        if (error.empty()) continue;
        if (!salvaging) throw FFmpegException(error);
        TaskLog(llWarning, error);
    }
}

void TTranscoder::CloseAll() {
    if (state_.VStats) {
        std::fclose(state_.VStats);
        state_.VStats = nullptr;
    }
    std::lock_guard<std::mutex> lock(CodecLock());
    for (auto* ost : state_.OutStreams) {
        if (ost->Enc) {
            ost->Enc->stats_in = nullptr; // our own buffer
            ost->Enc.reset();
        }
        ost->Opened = false;
        ost->Filters.Reset();
        ost->Resampler.reset();
        ost->Bsfs.clear();
    }
    for (auto& ist : state_.InStreams) {
        ist.Ahead.reset();
        ist.Dec.reset();
        ist.Deinterlacer.Reset();
    }
}

void TCustomFFmpeg::Transcode() {
    TTranscoder t(*this);
    t.Run();
}

void TCustomFFmpeg::CloseCodecs() {
    if (!state_) return;
    TTranscoder t(*this);
    t.CloseAll();
}

} // namespace zarn
