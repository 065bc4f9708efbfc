// The video filter graphs: crop, scale and the user's chain in front of the
// encoder, and the deinterlacer in front of the hook.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zarn {

// Old crop filters took x:y:w:h; today's take w:h:x:y. Positional crop
// arguments of a chain are therefore rewritten as named ones.
std::string RewriteCropArgs(const std::string& chain) {
    std::string out;
    size_t pos = 0;
    while (pos <= chain.size()) {
        size_t end = chain.find_first_of(",;", pos);
        if (end == std::string::npos) end = chain.size();
        std::string f = chain.substr(pos, end - pos);
        // Leading link labels such as "[in]" stay where they are.
        size_t lead = 0;
        while (lead < f.size() && (f[lead] == ' ' || f[lead] == '[')) {
            if (f[lead] == '[') {
                size_t close = f.find(']', lead);
                if (close == std::string::npos) break;
                lead = close + 1;
            } else {
                ++lead;
            }
        }
        std::string head = f.substr(0, lead), body = f.substr(lead);
        if (body.rfind("crop=", 0) == 0) {
            std::string args = body.substr(5);
            std::string tail;
            size_t lb = args.find('[');
            if (lb != std::string::npos) {
                tail = args.substr(lb);
                args = args.substr(0, lb);
            }
            if (args.find('=') == std::string::npos) {
                static const char* names[] = {"x", "y", "w", "h"};
                auto parts = SplitText(args, ':');
                std::string named;
                for (size_t i = 0; i < parts.size() && i < 4; ++i) {
                    if (!named.empty()) named += ":";
                    named += std::string(names[i]) + "=" + parts[i];
                }
                for (size_t i = 4; i < parts.size(); ++i)
                    named += ":" + parts[i];
                body = "crop=" + named + tail;
            }
        }
        out += head + body;
        if (end < chain.size()) out += chain[end];
        pos = end + 1;
    }
    return out;
}

namespace {

// The first size a "scale=" or "pad=" of the chain gives that the picture
// format's chroma cannot halve; w and h stay as they are when there is none.
void OddFrameSize(const std::string& chain, int xs, int ys, int& w, int& h) {
    for (const char* name : {"scale=", "pad="}) {
        for (size_t at = chain.find(name); at != std::string::npos; at = chain.find(name, at + 1)) {
            int fw = 0, fh = 0;
            if (std::sscanf(chain.c_str() + at + std::strlen(name), "%d:%d", &fw, &fh) == 2 && fw > 0 &&
                fh > 0 && (fw % xs || fh % ys)) {
                w = fw;
                h = fh;
                return;
            }
        }
    }
}

} // namespace

void TTranscoder::BuildVideoGraph(TOutputStream& ost, int w, int h, int fmt, AVRational sar) {
    AVCodecContext* enc = ost.Enc.get();
    ost.Filters.Reset();
    AVFilterGraph* g = avfilter_graph_alloc();
    if (!g) throw FFmpegException("Error opening filters!");
    ost.Filters.Graph.reset(g);
    int swsFlags = GenericSwsFlags(opt_);
    g->scale_sws_opts = av_strdup(Format("flags=0x%X", swsFlags).c_str());
    // Slice threads for the filters that have them (scaling, deinterlacing):
    // each thread works whole rows of the one picture, so the bytes are those
    // of a single thread.
    g->nb_threads = 0;

    // Crop bands given for the first picture size follow a size change in proportion.
    int top = ost.Settings.CropTop, bottom = ost.Settings.CropBottom, left = ost.Settings.CropLeft,
        right = ost.Settings.CropRight;
    if (ost.CropBaseWidth > 0 && ost.CropBaseHeight > 0 &&
        (w != ost.CropBaseWidth || h != ost.CropBaseHeight)) {
        top = (top * h / ost.CropBaseHeight) & ~1;
        bottom = (bottom * h / ost.CropBaseHeight) & ~1;
        left = (left * w / ost.CropBaseWidth) & ~1;
        right = (right * w / ost.CropBaseWidth) & ~1;
    }
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
    std::string srcArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", w, h, fmt,
                                 AV_TIME_BASE, sar.num, sar.den ? sar.den : 1);
    int outW = 0, outH = 0; // known once the chain is planned
    std::string chain;
    auto fail = [&](int err) -> FFmpegException {
        ost.Filters.Reset();
        // The library only says "Invalid argument" for a frame size the
        // picture format cannot take: name the size.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(enc->pix_fmt);
        if (d) {
            const int xs = 1 << d->log2_chroma_w, ys = 1 << d->log2_chroma_h;
            int bw = outW, bh = outH;
            if (!(bw % xs || bh % ys)) OddFrameSize(chain, xs, ys, bw, bh);
            if (bw > 0 && bh > 0 && (bw % xs || bh % ys))
                return FFmpegException(Format("The frame size %dx%d does not suit the %s picture format: its "
                                              "width must be a multiple of %d and its height of %d",
                                              bw, bh, d->name, xs, ys));
        }
        char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
        if (err < 0 && av_strerror(err, buf, sizeof buf) == 0)
            return FFmpegException(Format("Error opening filters for pictures of %dx%d: %s", w, h, buf));
        return FFmpegException("Error opening filters!");
    };
    AVFilterContext* src = nullptr;
    int err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "src", srcArgs.c_str(),
                                           nullptr, g);
    if (err < 0) throw fail(err);
    AVFilterContext* sink = avfilter_graph_alloc_filter(g, avfilter_get_by_name("buffersink"), "out");
    if (!sink) throw fail(0);
    enum AVPixelFormat fmts[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    err = av_opt_set_int_list(sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (err < 0 || (err = avfilter_init_str(sink, nullptr)) < 0) throw fail(err);

    auto add = [&](const std::string& f) {
        if (!chain.empty()) chain += ",";
        chain += f;
    };
    int cw = w - left - right, ch = h - top - bottom;
    if (cw <= 0 || ch <= 0) throw fail(AVERROR(EINVAL));
    if (top || bottom || left || right) add(Format("crop=w=%d:h=%d:x=%d:y=%d", cw, ch, left, top));
    outW = enc->width > 0 ? enc->width : cw;
    outH = enc->height > 0 ? enc->height : ch;
    if (ost.Settings.HasVideoFilters) {
        // The chain decides the final size; scale to the frame size in front of it.
        int tw = ost.Settings.TargetWidth > 0 ? ost.Settings.TargetWidth : cw;
        int th = ost.Settings.TargetHeight > 0 ? ost.Settings.TargetHeight : ch;
        if (cw != tw || ch != th) add(Format("scale=%d:%d:sws_flags=%d", tw, th, swsFlags));
        add(RewriteCropArgs(ost.Settings.VideoFilters));
        if (ost.Opened) add(Format("scale=%d:%d:sws_flags=%d", outW, outH, swsFlags));
    } else if (cw != outW || ch != outH) {
        add(Format("scale=%d:%d:sws_flags=%d", outW, outH, swsFlags));
    }
    if (chain.empty()) {
        err = avfilter_link(src, 0, sink, 0);
        if (err < 0) throw fail(err);
    } else {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            throw fail(AVERROR(ENOMEM));
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        err = avfilter_graph_parse_ptr(g, chain.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (err < 0) throw fail(err);
    }
    err = avfilter_graph_config(g, nullptr);
    if (err < 0) throw fail(err);
    ost.Filters.Src = src;
    ost.Filters.Sink = sink;
    ost.Filters.InWidth = w;
    ost.Filters.InHeight = h;
    ost.Filters.InFormat = fmt;
}

// The deinterlacer for pictures like `f`. When it cannot be built, that is
// told once and the pictures go on as they are.
bool TTranscoder::BuildDeinterlacer(TInputStream& ist, const AVFrame* f) {
    TVideoGraph& d = ist.Deinterlacer;
    d.Reset();
    d.InWidth = f->width;
    d.InHeight = f->height;
    d.InFormat = f->format;
    // The library logs its reason itself.
    auto failed = [&]() {
        d.Reset();
        d.Failed = true;
        TaskLog(llError, "Deinterlacing failed.");
        return false;
    };
    // One picture per frame: a motion-adaptive deinterlacer (the user's own
    // "deinterlace" keeps yadif). Film: each frame woven from the fields that
    // match, a frame that has none deinterlaced, and the fifth picture of each
    // pulldown cycle (the one repeated) dropped.
    const char* chain = "yadif";
    switch (FieldFilter(opt_)) {
    case TFieldFilter::Deinterlace:
        chain = "bwdif=mode=send_frame";
        break;
    case TFieldFilter::RestoreFilm:
        chain = "fieldmatch,bwdif=mode=send_frame:deint=interlaced,decimate";
        break;
    case TFieldFilter::None:
    case TFieldFilter::UserDeinterlace:
        break;
    }
    AVFilterGraph* g = avfilter_graph_alloc();
    if (!g) return failed();
    d.Graph.reset(g);
    g->nb_threads = 0; // slice threads, as for the output graphs
    AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    // The film restorer keeps four pictures of five by the frame rate.
    AVRational rate = ist.St->avg_frame_rate.num ? ist.St->avg_frame_rate : ist.St->r_frame_rate;
    if (!rate.num || !rate.den) rate = AVRational{0, 1};
    std::string srcArgs =
        Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d:frame_rate=%d/%d", f->width,
               f->height, f->format, AV_TIME_BASE, sar.num, sar.den ? sar.den : 1, rate.num, rate.den);
    AVFilterContext *src = nullptr, *sink = nullptr;
    int err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "src", srcArgs.c_str(),
                                           nullptr, g);
    if (err >= 0)
        err = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           g);
    if (err < 0) return failed();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        err = avfilter_graph_parse_ptr(g, chain, &inputs, &outputs, nullptr);
    } else {
        err = AVERROR(ENOMEM);
    }
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (err >= 0) err = avfilter_graph_config(g, nullptr);
    if (err < 0) return failed();
    d.Src = src;
    d.Sink = sink;
    return true;
}

// The task was told to look at its source itself: here, in its own thread,
// before it reads, on a second reader of the same content (a DVD title: the
// same title and chapters, whatever the disc's selection is by now). The
// encoders are not open yet, so restored film still sets their rate.
void TTranscoder::ResolveSourceScan() {
    if (!opt_.SourceScanAuto || state_.Inputs.empty()) return;
    opt_.SourceScanAuto = false;
    std::vector<TOutputStream*> video;
    for (auto* ost : state_.OutStreams)
        if (ost->Kind == MK_VIDEO && !ost->Copy && ost->Enc) video.push_back(ost);
    if (video.empty()) return;
    const TInputFile& in = state_.Inputs.front();
    std::string error;
    opt_.SourceScan = DetectSourceScan(in.Name, error, in.Ctx.get());
    if (!error.empty()) task_.AddNotice(error + " (its fields were not looked at)");
    task_.FoundSourceScan = static_cast<int>(opt_.SourceScan);
    if (FieldFilter(opt_) == TFieldFilter::RestoreFilm && !opt_.FrameRateGiven)
        for (auto* ost : video)
            SetEncoderRate(ost->Enc.get(), ost->Codec, opt_);
}

} // namespace zarn
