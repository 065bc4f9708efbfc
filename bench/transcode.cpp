// How much the engine costs over the libraries themselves: a DVD-like title
// (720x576, 25 fps, MPEG-2 and AC-3, 30 s) converted by a task and by a
// bare decode -> scale -> encode loop with the same encoder settings, side by
// side in one run. Prints the time of each and the ratio engine / bare loop.
#include "engine/FFmpeg.h"
#include "engine/FFmpegHeaders.h"

#include "TestMedia.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

using TOpts = std::vector<std::pair<std::string, std::string>>;

// Turns a negative libav return code into an exception whose text is `what` plus av_strerror's
// message; zero and positive values pass. main catches it and prints the case as failed.
void Check(int err, const char* what) {
    if (err < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, buf, sizeof buf);
        throw std::runtime_error(std::string(what) + ": " + buf);
    }
}

// One conversion described twice: engineOpts go to the engine as command-line-style options, and
// the fields after them rebuild the same output by hand for the bare loop, so both sides should
// encode with matching settings.
struct TCase {
    std::string name;
    std::string ext;
    TOpts engineOpts;
    // Bare loop settings.
    std::string format; // "" = from the file name
    std::string vcodec;
    int width, height;
    // Applied with AV_OPT_SEARCH_CHILDREN, so encoder-private options such as libx264's reach the
    // codec's private context.
    std::map<std::string, std::string> vopts; // on the encoder context (with children)
    std::string acodec;
    int sampleRate;
    std::map<std::string, std::string> aopts;
    std::map<std::string, std::string> muxopts;
};

// Drives a task in its required order: reset, open the input, apply the options, open the output,
// then transcode and release. Failures while opening throw the task's last error message; the
// result of Transcode is not checked.
void RunEngine(const std::string& in, const TCase& c, const std::string& out) {
    TFFmpeg t;
    t.ResetTask();
    t.SetVerbosity(-1);
    // Options are applied after the input is open and before the output is opened, so they shape
    // the output file.
    if (!t.OpenInputFile(in)) throw std::runtime_error(t.LastErrMsg());
    for (auto& [n, v] : c.engineOpts)
        t.ApplyOption(n, v);
    if (t.OpenOutputFile(out, false) < 0) throw std::runtime_error(t.LastErrMsg());
    t.Transcode();
    t.CloseCodecs();
    t.FreeFiles();
}

// The bare loop: one video and one audio stream, no sync logic, no filters.
void RunBare(const std::string& in, const TCase& c, const std::string& out) {
    AVFormatContext* ic = nullptr;
    Check(avformat_open_input(&ic, in.c_str(), nullptr, nullptr), "open input");
    Check(avformat_find_stream_info(ic, nullptr), "stream info");
    // Picks one video and one audio stream by libav's own ranking; packets of every other stream
    // are skipped in the read loop.
    int vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Opens a decoder for a stream with its parameters and time base; thread_count 0 lets libav
    // choose the number of threads.
    auto openDec = [&](int idx) {
        const AVCodec* d = avcodec_find_decoder(ic->streams[idx]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(d);
        avcodec_parameters_to_context(ctx, ic->streams[idx]->codecpar);
        ctx->pkt_timebase = ic->streams[idx]->time_base;
        ctx->thread_count = 0;
        Check(avcodec_open2(ctx, d, nullptr), "open decoder");
        return ctx;
    };
    AVCodecContext* vdec = openDec(vi);
    AVCodecContext* adec = openDec(ai);

    AVFormatContext* oc = nullptr;
    // A null format name makes libav guess the container from the output file name, as TCase's
    // empty format says.
    Check(avformat_alloc_output_context2(&oc, nullptr, c.format.empty() ? nullptr : c.format.c_str(),
                                         out.c_str()),
          "output");
    // Output is fixed at 25 fps with a 1/25 time base, so the video timestamp counter advances by
    // one per frame.
    AVRational rate{25, 1};
    const AVCodec* vc = avcodec_find_encoder_by_name(c.vcodec.c_str());
    AVCodecContext* venc = avcodec_alloc_context3(vc);
    venc->width = c.width;
    venc->height = c.height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = av_inv_q(rate);
    venc->framerate = rate;
    venc->sample_aspect_ratio = AVRational{1, 1};
    venc->thread_count = 0;
    // Containers that keep codec headers apart (MP4, iPod) need the encoder to emit them as
    // extradata rather than in the stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    for (auto& [k, v] : c.vopts)
        av_opt_set(venc, k.c_str(), v.c_str(), AV_OPT_SEARCH_CHILDREN);
    Check(avcodec_open2(venc, vc, nullptr), "open video encoder");
    const AVCodec* ac = avcodec_find_encoder_by_name(c.acodec.c_str());
    AVCodecContext* aenc = avcodec_alloc_context3(ac);
    aenc->sample_rate = c.sampleRate;
    // Takes the first sample format the encoder lists; the resampler converts every decoded frame
    // into it.
    aenc->sample_fmt = ac->sample_fmts[0];
    // Default stereo layout; the FIFO, silence padding and sample buffers below are all sized for
    // these 2 channels.
    av_channel_layout_default(&aenc->ch_layout, 2);
    aenc->time_base = AVRational{1, c.sampleRate};
    aenc->thread_count = 0;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    for (auto& [k, v] : c.aopts)
        av_opt_set(aenc, k.c_str(), v.c_str(), AV_OPT_SEARCH_CHILDREN);
    Check(avcodec_open2(aenc, ac, nullptr), "open audio encoder");

    // Streams are created after the encoders are opened, so codecpar receives the extradata that
    // opening produced.
    AVStream* vs = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(vs->codecpar, venc);
    vs->time_base = venc->time_base;
    AVStream* as = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(as->codecpar, aenc);
    as->time_base = aenc->time_base;
    Check(avio_open2(&oc->pb, out.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), "open file");
    // Muxer options, such as the DVD case's packet size and mux rate, are handed to
    // avformat_write_header.
    AVDictionary* mux = nullptr;
    for (auto& [k, v] : c.muxopts)
        av_dict_set(&mux, k.c_str(), v.c_str(), 0);
    // Writing the header may change each stream's time base, which is why drain rescales from the
    // encoder's time base to the stream's.
    Check(avformat_write_header(oc, &mux), "header");
    av_dict_free(&mux);

    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    // Buffers resampled audio between decoder frames and fixed-size encoder frames; 4096 samples
    // is only the starting size.
    AVAudioFifo* fifo = av_audio_fifo_alloc(aenc->sample_fmt, 2, 4096);
    AVPacket* pkt = av_packet_alloc();
    AVPacket* opkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* scaled = av_frame_alloc();
    // One output picture is allocated once and reused for every frame.
    scaled->format = venc->pix_fmt;
    scaled->width = venc->width;
    scaled->height = venc->height;
    Check(av_frame_get_buffer(scaled, 0), "frame");
    // Timestamps are counted, not taken from the input: vpts in frames, apts in samples, so the
    // output is evenly timed with no sync logic.
    int64_t vpts = 0, apts = 0;

    // Pulls every packet the encoder has ready, moves its timestamps to the stream's time base and
    // hands it to the interleaving muxer.
    auto drain = [&](AVCodecContext* enc, AVStream* st) {
        while (avcodec_receive_packet(enc, opkt) >= 0) {
            av_packet_rescale_ts(opkt, enc->time_base, st->time_base);
            opkt->stream_index = st->index;
            Check(av_interleaved_write_frame(oc, opkt), "write");
        }
    };
    // Cuts the FIFO into frames of the encoder's required size (1024 if it gives none). On flush a
    // short last frame is padded with silence: 1500 samples left with fs = 1024 give one full
    // frame, then 476 samples plus 548 of silence.
    auto encodeAudio = [&](bool flush) {
        int fs = aenc->frame_size > 0 ? aenc->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= fs || (flush && av_audio_fifo_size(fifo) > 0)) {
            AVFrame* af = av_frame_alloc();
            af->nb_samples = fs;
            af->format = aenc->sample_fmt;
            af->sample_rate = aenc->sample_rate;
            av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout);
            Check(av_frame_get_buffer(af, 0), "audio frame");
            int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(af->extended_data), fs);
            if (got < fs) av_samples_set_silence(af->extended_data, got, fs - got, 2, aenc->sample_fmt);
            af->pts = apts;
            apts += fs;
            Check(avcodec_send_frame(aenc, af), "audio encode");
            av_frame_free(&af);
            drain(aenc, as);
        }
    };
    // Scales each decoded picture to the output size in YUV 4:2:0; sws_getCachedContext reuses the
    // context while the input size and format stay the same.
    auto onVideo = [&](AVFrame* f) {
        sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), venc->width,
                                   venc->height, venc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // The encoder may still hold a reference to the reused picture's buffer, so it is made
        // writable before it is overwritten.
        Check(av_frame_make_writable(scaled), "writable");
        sws_scale(sws, f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
        scaled->pts = vpts++;
        Check(avcodec_send_frame(venc, scaled), "video encode");
        drain(venc, vs);
    };
    // The resampler is created once from the first decoded frame's layout, format and rate; later
    // frames go through it with those settings.
    auto onAudio = [&](AVFrame* f) {
        if (!swr) {
            swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, aenc->sample_rate, &f->ch_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
            Check(swr_init(swr), "swr");
        }
        // Upper bound on output samples, including any the resampler still holds, so swr_convert's
        // buffer is large enough; the buffer is allocated and freed per frame.
        int cap = swr_get_out_samples(swr, f->nb_samples);
        uint8_t** buf = nullptr;
        av_samples_alloc_array_and_samples(&buf, nullptr, 2, cap, aenc->sample_fmt, 0);
        int got = swr_convert(swr, buf, cap, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(buf), got);
        av_freep(&buf[0]);
        av_freep(&buf);
        encodeAudio(false);
    };
    // Sends one packet and takes every frame it yields; a packet the decoder refuses is dropped. A
    // null packet puts the decoder into draining mode.
    auto decode = [&](AVCodecContext* dec, AVPacket* p, bool video) {
        if (avcodec_send_packet(dec, p) < 0) return;
        while (avcodec_receive_frame(dec, frame) >= 0) {
            if (video)
                onVideo(frame);
            else
                onAudio(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == vi)
            decode(vdec, pkt, true);
        else if (pkt->stream_index == ai)
            decode(adec, pkt, false);
        av_packet_unref(pkt);
    }
    // Flush order matters: the decoders' last frames must pass through scaling and resampling
    // first, then the FIFO's leftovers, then each encoder is drained with a null frame before the
    // trailer.
    decode(vdec, nullptr, true);
    decode(adec, nullptr, false);
    encodeAudio(true);
    avcodec_send_frame(venc, nullptr);
    drain(venc, vs);
    avcodec_send_frame(aenc, nullptr);
    drain(aenc, as);
    Check(av_write_trailer(oc), "trailer");

    av_frame_free(&frame);
    av_frame_free(&scaled);
    av_packet_free(&pkt);
    av_packet_free(&opkt);
    av_audio_fifo_free(fifo);
    swr_free(&swr);
    sws_freeContext(sws);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    avformat_close_input(&ic);
}

// Wall-clock seconds for one call of `f`.
double Time(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// The source title is made once in BENCH_DATA_DIR; the optional first argument sets its length in
// seconds and only matters when the file does not exist yet.
int main(int argc, char** argv) {
    std::string dir = BENCH_DATA_DIR;
    fs::create_directories(dir);
    std::string src = dir + "/title.vob";
    if (!fs::exists(src)) {
        testmedia::TestClipSpec s = testmedia::DvdLikeClip(src, argc > 1 ? std::atof(argv[1]) : 30.0);
        std::string err;
        std::printf("making the source (%.0f s)...\n", s.seconds);
        if (!testmedia::MakeTestClip(s, &err)) {
            std::fprintf(stderr, "cannot make the source: %s\n", err.c_str());
            return 1;
        }
    }
    // Set after the source is made, so libav logs only errors during the timed runs.
    av_log_set_level(AV_LOG_ERROR);

    std::vector<TCase> cases = {
        {"mpeg4-320x240-mp4",
         ".mp4",
         {{"vcodec", "mpeg4"},
          {"s", "320x240"},
          {"b", "800000"},
          {"acodec", "aac"},
          {"ab", "128000"},
          {"ar", "44100"}},
         "",
         "mpeg4",
         320,
         240,
         {{"b", "800000"}},
         "aac",
         44100,
         {{"b", "128000"}},
         {}},
        {"h264-ipod",
         ".m4v",
         {{"vcodec", "libx264"},
          {"vpre", "libx264-ipod"},
          {"s", "320x240"},
          {"acodec", "aac"},
          {"ab", "128000"},
          {"ar", "44100"},
          {"f", "ipod"}},
         "ipod",
         "libx264",
         320,
         240,
         {{"b", "1000000"},
          {"maxrate", "1250000"},
          {"bufsize", "4000000"},
          {"g", "250"},
          {"keyint_min", "25"},
          {"refs", "1"},
          {"bf", "0"},
          {"coder", "cavlc"},
          {"profile", "baseline"},
          {"level", "3.0"},
          {"motion-est", "umh"},
          {"subq", "7"},
          {"me_range", "16"},
          {"trellis", "2"},
          {"sc_threshold", "40"},
          {"qmin", "10"},
          {"qmax", "51"},
          {"qdiff", "4"},
          {"qcomp", "0.6"},
          {"i_qfactor", "0.71"},
          {"8x8dct", "0"},
          {"weightp", "0"},
          {"partitions", "i4x4,i8x8,p8x8"}},
         "aac",
         44100,
         {{"b", "128000"}},
         {}},
        {"pal-dvd",
         ".mpg",
         {{"target", "pal-dvd"}, {"aspect", "16:9"}},
         "dvd",
         "mpeg2video",
         720,
         576,
         {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"g", "15"}},
         "ac3",
         48000,
         {{"b", "448000"}},
         {{"packetsize", "2048"}, {"muxrate", "10080000"}}},
    };
    // Each case runs bare, engine, bare; the bare figure is the mean of its two runs, and a ratio
    // above 1 means the engine is slower.
    std::printf("%-20s %10s %10s %8s\n", "case", "engine s", "bare s", "ratio");
    for (auto& c : cases) {
        try {
            // Alternate the order so caches and clocks favour neither side.
            double tBare1 = Time([&] { RunBare(src, c, dir + "/bare_" + c.name + c.ext); });
            double tEngine = Time([&] { RunEngine(src, c, dir + "/engine_" + c.name + c.ext); });
            double tBare2 = Time([&] { RunBare(src, c, dir + "/bare_" + c.name + c.ext); });
            double tBare = (tBare1 + tBare2) / 2;
            std::printf("%-20s %10.2f %10.2f %8.2f\n", c.name.c_str(), tEngine, tBare, tEngine / tBare);
        } catch (const std::exception& e) {
            std::printf("%-20s failed: %s\n", c.name.c_str(), e.what());
        }
    }
    return 0;
}
