// Packets on their way into the output files: the headers, bitstream filters,
// stream copy, encoded packets with their statistics, and the muxing of one packet.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

// Builds the stream's bitstream filter chain in the order of its specs, each filter taking the
// previous one's output parameters and time base as its input. After the chain is built, the
// stream's codecpar and time_base are replaced by the last filter's output, so the header written
// later describes the packets as they leave the chain. An unknown name, a failed allocation or a
// failed init throws; filters already pushed stay in ost.Bsfs.
void TTranscoder::InitBsfs(TOutputStream& ost) {
    AVCodecParameters* par = ost.St->codecpar;
    AVRational tb = ost.St->time_base;
    for (auto& chain : ost.Settings.BsfSpecs) {
        const AVBitStreamFilter* f = av_bsf_get_by_name(chain.Name.c_str());
        if (!f) throw FFmpegException(Format("Unknown bitstream filter %s", chain.Name.c_str()));
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(f, &ctx) < 0) throw FFmpegException("Out of memory");
        // The holder frees the context if a later step throws, until it is moved into ost.Bsfs.
        AVBSFContextPtr holder(ctx);
        if (avcodec_parameters_copy(ctx->par_in, par) < 0) throw FFmpegException("Out of memory");
        ctx->time_base_in = tb;
        ApplyBsfArguments(ctx, chain);
        int err = av_bsf_init(ctx);
        if (err < 0)
            throw FFmpegException(LibErrorText(Format("%s failed for stream %d, codec %s", chain.Name.c_str(),
                                                      ost.St->index, ost.Copy ? "copy" : ost.Codec->name),
                                               err));
        // The next filter in the chain reads what this one gives: with filters A then B, B's
        // par_in is A's par_out.
        par = ctx->par_out;
        tb = ctx->time_base_out;
        ost.Bsfs.push_back(std::move(holder));
    }
    // With no filters, the stream keeps the parameters set up for it.
    if (!ost.Bsfs.empty()) {
        if (avcodec_parameters_copy(ost.St->codecpar, par) < 0) throw FFmpegException("Out of memory");
        ost.St->time_base = tb;
    }
}

namespace {

// The options of `obj` that differ from their defaults, as av_set_options_string takes them.
std::string SerializedOptions(void* obj) {
    char* text = nullptr;
    if (av_opt_serialize(obj, 0, AV_OPT_SERIALIZE_SKIP_DEFAULTS, &text, '=', ':') < 0)
        throw FFmpegException("Out of memory");
    // Frees the buffer that av_opt_serialize allocated; a null text gives an empty string.
    AVMemPtr<char> holder(text);
    return text ? std::string(text) : std::string();
}

} // namespace

// For each output file in order, initialises its streams' bitstream filters and then writes the
// header. It serialises the muxer's options first when any stream still awaits its source.
// HeaderWritten is set only after a successful write; on failure the message is logged and thrown.
void TTranscoder::WriteHeaders() {
    for (size_t f = 0; f < state_.Outputs.size(); ++f) {
        auto& of = state_.Outputs[f];
        AVFormatContext* oc = of.Ctx.get();
        // Filter input time bases are the stream time bases before the header.
        std::vector<AVRational> before;
        for (auto& ost : of.Streams) {
            // This must run before avformat_write_header, because InitBsfs may rewrite codecpar
            // and time_base, and the header must match them.
            InitBsfs(*ost);
            before.push_back(ost->St->time_base);
        }
        // The muxer turns some options into what they stand for (an automatic
        // choice into the one it made): those of a file that may have to be
        // written again are kept as they are now.
        if (std::any_of(of.Streams.begin(), of.Streams.end(),
                        [](const auto& ost) { return ost->Settings.AwaitedStreamId != 0; })) {
            // The options are saved as key=value pairs joined by ':', so they can be applied again
            // to a new context.
            of.MuxerOptions = SerializedOptions(oc);
            if (oc->priv_data) of.MuxerPrivateOptions = SerializedOptions(oc->priv_data);
        }
        // The muxer may change St->time_base here. WritePacket rescales every packet to
        // St->time_base at write time, so packets follow whatever the muxer chose.
        int err = avformat_write_header(oc, nullptr);
        if (err < 0) {
            // A full disk or a vanished folder is no codec parameter: name the system's reason alone.
            std::string msg =
                IsSystemWriteError(err)
                    ? Format("Could not write the header of output file #%d", static_cast<int>(f))
                    : Format("Could not write header for output file #%d (incorrect codec parameters ?)",
                             static_cast<int>(f));
            msg += ": " + LibErrorCodeText(err);
            TaskLog(llError, msg);
            throw FFmpegException(msg);
        }
        of.HeaderWritten = true;
        if (state_.Verbosity >= 0) av_dump_format(oc, static_cast<int>(f), of.Name.c_str(), 1);
    }
}

// Drains the encoder into the output: it takes packets until the encoder needs more input (EAGAIN)
// or has been flushed (EOF). Each packet is counted in VideoSize or AudioSize before WritePacket.
// All packets reuse the shared packet_, which avcodec_receive_packet empties before filling.
void TTranscoder::ReceivePackets(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
    while (true) {
        int err = avcodec_receive_packet(enc, packet_.get());
        // Neither code is an error: both only mean there is nothing more to take for now.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0)
            throw FFmpegException(ost.Kind == MK_VIDEO ? "Video encoding failed" : "Audio encoding failed");
        if (ost.Kind == MK_VIDEO) {
            state_.VideoSize += packet_->size;
            size_t sz = 0;
            uint8_t* q = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_QUALITY_STATS, &sz);
            // The quality-stats side data begins with a 32-bit little-endian lambda, assembled
            // byte by byte so host byte order does not matter. For example, bytes 0x76 0 0 0 give
            // lambda 118, and 118 / FF_QP2LAMBDA (118) is quality 1.0.
            if (q && sz >= 4) {
                uint32_t lambda =
                    uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
                ost.LastQuality = float(lambda) / FF_QP2LAMBDA;
                if (opt_.QpHist) {
                    long qp = std::lround(ost.LastQuality);
                    // A rounded quantiser outside the histogram is not counted, so the histogram's
                    // size bounds the qp values recorded.
                    if (qp >= 0 && qp < static_cast<long>(state_.QpHistogram.size()))
                        ++state_.QpHistogram[qp];
                }
            }
            // Pass-1 statistics are appended after each packet, in the order the encoder produces
            // them.
            if (ost.PassLog && enc->stats_out) std::fputs(enc->stats_out, ost.PassLog);
            if (!opt_.VStatsFileName.empty()) WriteVStats(ost, packet_.get());
        } else {
            state_.AudioSize += packet_->size;
        }
        WritePacket(ost, packet_.get(), enc->time_base);
    }
}

// Appends one line per encoded video packet to the vstats file, which is opened on the first call.
// The line holds the frame number, q, PSNR when the encoder computes it, sizes, time, the packet's
// and the average bit rate, and the picture type ('?' when the side data is too short).
void TTranscoder::WriteVStats(TOutputStream& ost, const AVPacket* pkt) {
    if (!state_.VStats) {
        state_.VStats = std::fopen(opt_.VStatsFileName.c_str(), "w");
        if (!state_.VStats) throw FFmpegException("fopen fail: " + opt_.VStatsFileName);
    }
    AVCodecContext* enc = ost.Enc.get();
    size_t sz = 0;
    const uint8_t* q = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sz);
    char type = '?';
    // Byte 4 of the quality stats holds the picture type.
    if (q && sz >= 5) type = av_get_picture_type_char(AVPictureType(q[4]));
    std::fprintf(state_.VStats, "frame= %5d q= %2.1f ", static_cast<int>(ost.FrameNumber), ost.LastQuality);
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && q && sz >= 16) {
        uint64_t err = 0;
        std::memcpy(&err, q + 8, 8);
        // PSNR is -10·log10(err / (w·h·255²)), where the error sum is read from bytes 8–15. For
        // example, 640x480 with err = 640·480·255²·0.0001 gives 40.00; an error sum of 0 prints
        // 99.
        double n = double(enc->width) * enc->height * 255.0 * 255.0;
        std::fprintf(state_.VStats, "PSNR= %6.2f ", err ? -10.0 * std::log10(double(err) / n) : 99.0);
    }
    std::fprintf(state_.VStats, "f_size= %6d ", pkt->size);
    // The elapsed output time is clamped to at least 0.01 s so the average rate never divides by
    // zero at the start.
    double ti = std::max(0.01, ost.NextOutPts * av_q2d(enc->time_base));
    double bitrate = pkt->size * 8 / av_q2d(enc->time_base) / 1000.0;
    double avg = state_.VideoSize * 8 / ti / 1000.0;
    std::fprintf(state_.VStats, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 state_.VideoSize / 1024.0, ti, bitrate, avg);
    std::fprintf(state_.VStats, "type= %c\n", type);
}

// "qphist": one hex digit per quantiser, log2 of how many pictures used it.
std::string TTranscoder::QpHistogramText() const {
    // For example, counts 0, 1, 3 and 1000 give log2(1)=0, log2(2)=1, log2(4)=2 and
    // log2(1001)≈9.97→10, so the text is "012A". A count whose rounded log2 passes 15 prints two
    // hex digits.
    std::string text;
    for (int64_t n : state_.QpHistogram)
        text += Format("%X", static_cast<int>(std::lround(std::log2(double(n) + 1))));
    return text + " ";
}

// Passes one input packet into a stream-copied output. It drops packets before the output's start
// time (except the one audio case below) and marks the stream finished at the recording time. It
// skips leading non-keyframes unless told not to, moves the time stamps so the output starts near
// zero, and writes a clone, so the caller's packet is left untouched.
void TTranscoder::StreamCopy(TOutputStream& ost, TInputStream& ist, AVPacket* pkt) {
    if (ost.Finished) return;
    auto& of = state_.Outputs[ost.FileIndex];
    // The output's start time in the input stream's time base; it is subtracted from pts and dts
    // below.
    int64_t startTs = av_rescale_q(of.StartTime, AV_TIME_BASE_Q, ist.St->time_base);
    int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (t != AV_NOPTS_VALUE) {
        // For example, with StartTime 2,000,000 µs, a packet at 1.98 s lasting 0.04 s gives us =
        // -20000 and endUs = +20000. It is kept only if it is audio and nothing has been copied
        // yet.
        int64_t us = av_rescale_q(t, ist.St->time_base, AV_TIME_BASE_Q) - of.StartTime;
        if (us < 0) {
            // Before the output's start time. The first sound packet may reach
            // over it (an encoder's priming at the head of a file): a copy is
            // the source's packets, that one included.
            int64_t endUs =
                av_rescale_q(t + std::max<int64_t>(pkt->duration, 0), ist.St->time_base, AV_TIME_BASE_Q) -
                of.StartTime;
            if (ost.Kind != MK_AUDIO || ost.FrameNumber > 0 || endUs <= 0) return;
        }
        if (of.RecordingTime != INT64_MAX && us >= of.RecordingTime) {
            ost.Finished = true;
            return;
        }
    }
    // The first copied packet must be a keyframe, so that the output starts decodable.
    if (ost.FrameNumber == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !opt_.CopyInitialNonKeyframes) return;
    if (t != AV_NOPTS_VALUE) {
        int64_t end =
            av_rescale_q(t + std::max<int64_t>(pkt->duration, 0), ist.St->time_base, AV_TIME_BASE_Q);
        // CopyEnd keeps the latest packet end seen, in AV_TIME_BASE units and before the start
        // shift; OutputEnd reads it at a seam.
        if (ost.CopyEnd == AV_NOPTS_VALUE || end > ost.CopyEnd) ost.CopyEnd = end;
    }
    AVPacketPtr p(av_packet_clone(pkt));
    if (!p) throw FFmpegException("Out of memory");
    if (p->pts != AV_NOPTS_VALUE) p->pts -= startTs;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts -= startTs;
    else
        p->dts = av_rescale_q(ist.Pts - of.StartTime, AV_TIME_BASE_Q, ist.St->time_base);
    if (ost.Kind == MK_VIDEO) {
        ++ost.NextOutPts;
        state_.VideoSize += p->size;
    } else {
        state_.AudioSize += p->size;
    }
    // FrameNumber rises only for packets that pass every check above, so the first-packet rules
    // hold until one packet has actually gone out.
    ++ost.FrameNumber;
    WritePacket(ost, p.get(), ist.St->time_base);
}

// Through the stream's bitstream filters, then to the muxer.
void TTranscoder::WritePacket(TOutputStream& ost, AVPacket* pkt, AVRational tb) {
    // Without filters, the packet goes straight from the caller's time base to the stream's.
    if (ost.Bsfs.empty()) {
        av_packet_rescale_ts(pkt, tb, ost.St->time_base);
        MuxPacket(ost, pkt);
        return;
    }
    // Time stamps enter the chain in the first filter's input time base.
    av_packet_rescale_ts(pkt, tb, ost.Bsfs.front()->time_base_in);
    // Each filter may give several packets; feed them down the chain.
    std::vector<AVPacketPtr> cur;
    // The packet is cloned because av_bsf_send_packet takes its reference; a failed clone leaves a
    // null entry, which the loop skips.
    cur.emplace_back(av_packet_clone(pkt));
    for (auto& bsf : ost.Bsfs) {
        std::vector<AVPacketPtr> next;
        for (auto& p : cur) {
            if (!p) continue;
            int err = av_bsf_send_packet(bsf.get(), p.get());
            if (err < 0) {
                std::string msg = LibErrorText(Format("%s failed for stream %d, codec %s", bsf->filter->name,
                                                      ost.St->index, ost.Copy ? "copy" : ost.Codec->name),
                                               err);
                if (opt_.ExitOnError) throw FFmpegException(msg);
                TaskLog(llError, msg);
                // Unless ExitOnError is set, a packet a filter refuses goes on to the next stage
                // unfiltered instead of being lost.
                next.push_back(std::move(p));
                continue;
            }
            while (true) {
                AVPacketPtr out(av_packet_alloc());
                if (!out) throw FFmpegException("Out of memory");
                // A filter returns EAGAIN when it needs more input; any negative return ends
                // draining for this input packet.
                if (av_bsf_receive_packet(bsf.get(), out.get()) < 0) break;
                next.push_back(std::move(out));
            }
        }
        cur = std::move(next);
    }
    // The chain's packets come out in the last filter's output time base and are rescaled to
    // St->time_base, which the header may have changed.
    AVRational outTb = ost.Bsfs.back()->time_base_out;
    for (auto& p : cur) {
        av_packet_rescale_ts(p.get(), outTb, ost.St->time_base);
        MuxPacket(ost, p.get());
    }
}

// One packet into its output file, its time stamps already in the stream's
// time base; the muxer interleaves the streams.
void TTranscoder::MuxPacket(TOutputStream& ost, AVPacket* pkt) {
    // LastDts is taken before the write, because av_interleaved_write_frame takes over the packet
    // and resets it.
    pkt->stream_index = ost.St->index;
    if (pkt->dts != AV_NOPTS_VALUE) ost.LastDts = pkt->dts;
    // The muxer buffers packets and writes them ordered by dts across the file's streams.
    int err = av_interleaved_write_frame(state_.Outputs[ost.FileIndex].Ctx.get(), pkt);
    if (err < 0)
        throw FFmpegException(LibErrorText(IsSystemWriteError(err) ? "Could not write to the output file"
                                                                   : "av_interleaved_write_frame()",
                                           err));
}

} // namespace zarn
