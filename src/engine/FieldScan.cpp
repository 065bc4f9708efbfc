/*
 * Samples a source at up to four points, runs each stretch of up to 30 decoded pictures through
 * FFmpeg's idet filter, and adds up the verdicts that idet writes into each frame's metadata in a
 * TFieldCounts. CountSourceFields drives a TFieldCounter through Open, then SeekTo and CountRun
 * for each point. Each CountRun builds a fresh buffer→idet→buffersink graph from its first decoded
 * frame and frees it at the end, so the detector's history never spans a seek. ClassifySourceScan
 * turns the tallies and the frame rate into progressive, interlaced or telecined. DetectSourceScan
 * chains the two steps.
 */
#include "engine/FieldScan.h"

#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"
#include "engine/SampleInput.h"

#include <cmath>
#include <cstring>

namespace zarn {

namespace {

// Points over the source, and consecutive pictures looked at from each: the
// detector needs neighbours, and pulldown shows only over a few frames.
constexpr int SamplePoints = 4;
constexpr int PicturesPerPoint = 30;
// Packets read for one run of pictures before giving up on it (a damaged stretch).
constexpr int MaxPacketsPerRun = 3000;
// Fewer judged frames than this say nothing either way.
constexpr int MinJudged = 20;

// Wraps one TSampleInput and its decoder; the graph and the filter pointers live only for the
// length of one CountRun, while ended_ spans runs until a seek.
class TFieldCounter {
public:
    bool Open(const std::string& source, std::string& error, const AVFormatContext* like) {
        return in_.Open(source, error, like);
    }
    int64_t Duration() const { return in_.Duration(); }
    double Rate() const { return in_.FrameRate(); }

    // Clearing ended_ only after a successful seek lets a later run read packets again after an
    // earlier run reached the end; a failed seek leaves it set.
    bool SeekTo(int64_t us) {
        if (!in_.SeekTo(us)) return false;
        ended_ = false;
        return true;
    }

    // Up to `count` consecutive pictures through a detector of their own;
    // the number of pictures judged.
    int CountRun(int count, TFieldCounts& counts) {
        AVFramePtr frame(av_frame_alloc());
        AVPacketPtr pkt(av_packet_alloc());
        if (!frame || !pkt) return 0;
        int judged = 0, fed = 0;
        bool graphMade = false;
        // n counts every pass, whether it received a frame or read a packet, so a run does at most
        // 3000 steps even if `count` pictures never arrive.
        for (int n = 0; n < MaxPacketsPerRun && fed < count; ++n) {
            int ret = avcodec_receive_frame(in_.Decoder(), frame.get());
            if (ret >= 0) {
                // The buffer source must be told the size and pixel format, which are known only
                // once a frame has been decoded.
                if (!graphMade) {
                    if (!MakeGraph(frame.get())) return judged;
                    graphMade = true;
                }
                // The buffer source was configured with fixed parameters, so a change in size or
                // format ends the run; frames already fed are still drained after the loop.
                if (frame->width != width_ || frame->height != height_ || frame->format != format_) break;
                // Timestamps 0, 1, 2… in the graph's 1/25 time base, whatever the source's own
                // timestamps were.
                frame->pts = fed++;
                if (av_buffersrc_add_frame_flags(src_, frame.get(), 0) < 0) break;
                // idet needs neighbouring frames, so its output lags its input; draining after
                // every frame collects whatever has become ready.
                judged += Drain(counts);
                continue;
            }
            // EAGAIN means the decoder wants more input; any other result, including AVERROR_EOF
            // once the flushed decoder is empty, ends the run, as does a second attempt to read
            // after the end.
            if (ret != AVERROR(EAGAIN) || ended_) break;
            ret = av_read_frame(in_.Format(), pkt.get());
            if (ret < 0) {
                // A null packet flushes the decoder so its buffered frames still come out through
                // avcodec_receive_frame; ended_ stops further reads.
                ended_ = true;
                if (avcodec_send_packet(in_.Decoder(), nullptr) < 0) break;
                continue;
            }
            // A damaged packet is passed over: the next ones may decode.
            ret = pkt->stream_index == in_.Stream() ? avcodec_send_packet(in_.Decoder(), pkt.get()) : 0;
            av_packet_unref(pkt.get());
            if (ret < 0 && ret != AVERROR_INVALIDDATA) break;
        }
        // A null frame marks end of stream for the buffer source, making idet release the frames
        // it held back; they are drained and counted before the graph is freed.
        if (graphMade && av_buffersrc_add_frame_flags(src_, nullptr, 0) >= 0) judged += Drain(counts);
        graph_.reset();
        return judged;
    }

private:
    // Builds buffer → idet → buffersink with one thread and records the frame's geometry and
    // format, which CountRun compares against later frames.
    bool MakeGraph(const AVFrame* f) {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return false;
        graph_->nb_threads = 1;
        width_ = f->width;
        height_ = f->height;
        format_ = f->format;
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                      f->width, f->height, f->format);
        AVFilterContext* idet = nullptr;
        const AVFilter* idetFilter = avfilter_get_by_name("idet");
        // Without an idet filter in the library no graph is built and CountRun returns with
        // nothing judged.
        if (!idetFilter) return false;
        int err = avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "src", args, nullptr,
                                               graph_.get());
        if (err >= 0)
            err = avfilter_graph_create_filter(&idet, idetFilter, "idet", nullptr, nullptr, graph_.get());
        if (err >= 0)
            err = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                               nullptr, graph_.get());
        if (err >= 0) err = avfilter_link(src_, 0, idet, 0);
        if (err >= 0) err = avfilter_link(idet, 0, sink_, 0);
        if (err >= 0) err = avfilter_graph_config(graph_.get(), nullptr);
        // A failure at any step frees the whole graph, including the filters already created in
        // it.
        if (err < 0) {
            graph_.reset();
            return false;
        }
        return true;
    }

    // The pictures the detector has judged so far.
    int Drain(TFieldCounts& c) {
        int judged = 0;
        AVFramePtr out(av_frame_alloc());
        if (!out) return 0;
        // Stops when the sink needs more input or has reached its end.
        while (av_buffersink_get_frame(sink_, out.get()) >= 0) {
            auto value = [&](const char* key) {
                const AVDictionaryEntry* e = av_dict_get(out->metadata, key, nullptr, 0);
                return e ? std::string(e->value) : std::string();
            };
            const std::string single = value("lavfi.idet.single.current_frame");
            const std::string multi = value("lavfi.idet.multiple.current_frame");
            const std::string repeated = value("lavfi.idet.repeated.current_frame");
            if (!single.empty()) {
                ++judged;
                (single == "tff"           ? c.SingleTff
                 : single == "bff"         ? c.SingleBff
                 : single == "progressive" ? c.SingleProgressive
                                           : c.SingleUndetermined)++;
                (multi == "tff"           ? c.MultiTff
                 : multi == "bff"         ? c.MultiBff
                 : multi == "progressive" ? c.MultiProgressive
                                          : c.MultiUndetermined)++;
                (repeated == "top"      ? c.RepeatedTop
                 : repeated == "bottom" ? c.RepeatedBottom
                                        : c.RepeatedNeither)++;
            }
            av_frame_unref(out.get());
        }
        return judged;
    }

    TSampleInput in_;
    AVFilterGraphPtr graph_;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
    bool ended_ = false;
};

} // namespace

// Only tff, bff and progressive single verdicts count as judged. Example: 100 judged with 30
// interlaced (share 0.3) and 25 of 100 frames repeating a field (0.25): at 29.97 fps the result is
// telecined, at 25 fps interlaced. With 20 interlaced (0.2) at 25 fps it is progressive.
TSourceScan ClassifySourceScan(const TFieldCounts& c, double frameRate) {
    const int interlaced = c.SingleTff + c.SingleBff;
    const int judged = interlaced + c.SingleProgressive;
    // This also covers zero judged frames, so the share below never divides by zero.
    if (judged < MinJudged) return TSourceScan::Progressive;
    const double interlacedShare = double(interlaced) / judged;
    const int repeats = c.RepeatedTop + c.RepeatedBottom;
    const int frames = repeats + c.RepeatedNeither;
    const double repeatShare = frames > 0 ? double(repeats) / frames : 0;
    // Accepts rates within 0.05 of 30000/1001 or of 30.
    const bool ntscRate = std::fabs(frameRate - 30000.0 / 1001) < 0.05 || std::fabs(frameRate - 30) < 0.05;
    // Pulldown repeats a field in two frames of five (the detector also
    // takes most of the frames around them for interlaced); interlaced video
    // repeats none, and progressive pictures with repeats (cartoons drawn on
    // twos) show no combing.
    if (ntscRate && repeatShare >= 0.2 && interlacedShare >= 0.15) return TSourceScan::Telecined;
    if (interlacedShare >= 0.25) return TSourceScan::Interlaced;
    return TSourceScan::Progressive;
}

// Progressive and any value outside the three cases end at the final return.
const char* SourceScanName(TSourceScan scan) {
    switch (scan) {
    case TSourceScan::Interlaced:
        return "interlaced";
    case TSourceScan::Telecined:
        return "telecined";
    case TSourceScan::Progressive:
        break;
    }
    return "progressive";
}

// Exact, case-sensitive match against the three names; any other text, such as "auto", returns
// false and leaves `scan` unchanged.
bool ParseSourceScan(const std::string& text, TSourceScan& scan) {
    for (TSourceScan s : {TSourceScan::Progressive, TSourceScan::Interlaced, TSourceScan::Telecined})
        if (text == SourceScanName(s)) {
            scan = s;
            return true;
        }
    return false;
}

// Resets both outputs first, so a failed call leaves zero counts and a zero rate.
bool CountSourceFields(const std::string& source, TFieldCounts& counts, double& frameRate, std::string& error,
                       const AVFormatContext* like) {
    counts = TFieldCounts{};
    frameRate = 0;
    TFieldCounter s;
    if (!s.Open(source, error, like)) return false;
    frameRate = s.Rate();
    const int64_t duration = s.Duration();
    int judged = 0;
    for (int i = 0; i < SamplePoints; ++i) {
        if (duration > 0) {
            // Quarter of the way into each of four equal parts. Example: duration 100 → 100/4 = 25
            // and 25/4 = 6, giving 6, 31, 56 and 81.
            const int64_t at = duration / SamplePoints * i + duration / SamplePoints / 4;
            // A failed first seek still lets the first run read from wherever the input stands.
            if (!s.SeekTo(at) && i > 0) break; // unseekable: the first run only
        } else if (i > 0) {
            break;
        }
        judged += s.CountRun(PicturesPerPoint, counts);
    }
    // Only frames with a single-frame verdict count here, so decoded pictures that idet left
    // without one still lead to this error.
    if (judged == 0) {
        error = source + ": no picture could be decoded";
        return false;
    }
    return true;
}

TSourceScan DetectSourceScan(const std::string& source, std::string& error, const AVFormatContext* like) {
    TFieldCounts counts;
    double rate = 0;
    // Failure reports progressive, with `error` already filled by CountSourceFields.
    if (!CountSourceFields(source, counts, rate, error, like)) return TSourceScan::Progressive;
    return ClassifySourceScan(counts, rate);
}

} // namespace zarn
