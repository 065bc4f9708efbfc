// Writes the raw material of the test discs:
//   zarn_dvd_stream mpg OUT pal|ntsc FRAMES TONE1 TONE2
//     a DVD program stream: MPEG-2 video (720x576 25 fps or 720x480 30000/1001,
//     closed GOPs of 15/18 frames, a block moving across a gradient), audio
//     track 1 AC-3 with a TONE1 Hz sine (stream 0x80), audio track 2 MPEG
//     audio with a TONE2 Hz sine (stream 0xC1: the second logical track).
//     pal-wide and ntsc-wide show at 16:9; pal-noisy adds grain that changes
//     every frame (coded at a DVD's usual bit rate), as film sources have.
//     pal-interlaced: bars moving across, each field drawn at its own instant
//     (50 fields a second) and coded interlaced, as a video camera records.
//     ntsc-telecine: bars moving across at 24000/1001 film pictures a second,
//     turned into 30000/1001 interlaced frames by 2:3 pulldown (fields woven
//     in the pattern AA BB BC CD DD) and coded interlaced.
//   zarn_dvd_stream png OUT WIDTH HEIGHT
//     a transparent subtitle picture with one opaque block (for spumux).
// FRAMES should be a multiple of the GOP so chapters can start on any GOP.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what, int err = 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (err) av_strerror(err, buf, sizeof buf);
    throw std::runtime_error(what + (err ? std::string(": ") + buf : std::string()));
}

void Check(int err, const char* what) {
    if (err < 0) Fail(what, err);
}

struct CodecCtxDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
using CodecCtx = std::unique_ptr<AVCodecContext, CodecCtxDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Format = std::unique_ptr<AVFormatContext, FormatDeleter>;

struct Track {
    CodecCtx ctx;
    AVStream* st = nullptr;
    int64_t next = 0; // next frame's pts in the codec time base
    double tone = 0;
    int64_t sample = 0;
};

CodecCtx OpenEncoder(AVCodecID id, const std::function<void(AVCodecContext*)>& setup) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) Fail(std::string("no encoder ") + avcodec_get_name(id));
    CodecCtx ctx(avcodec_alloc_context3(codec));
    if (!ctx) Fail("out of memory");
    setup(ctx.get());
    Check(avcodec_open2(ctx.get(), codec, nullptr), "avcodec_open2");
    return ctx;
}

void Drain(Track& t, AVFormatContext* oc, AVPacket* pkt) {
    for (;;) {
        int r = avcodec_receive_packet(t.ctx.get(), pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        Check(r, "avcodec_receive_packet");
        av_packet_rescale_ts(pkt, t.ctx->time_base, t.st->time_base);
        pkt->stream_index = t.st->index;
        Check(av_interleaved_write_frame(oc, pkt), "av_interleaved_write_frame");
    }
}

void DrawPicture(AVFrame* f, int n, int frames, bool noisy) {
    Check(av_frame_make_writable(f), "av_frame_make_writable");
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>(40 + (x + y) * 120 / (w + h));
    }
    // A bright block travelling left to right over the whole title.
    const int bx = (w - 96) * n / (frames > 1 ? frames - 1 : 1), by = h / 2 - 48;
    for (int y = by; y < by + 96; ++y)
        std::memset(f->data[0] + y * f->linesize[0] + bx, 220, 96);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], p == 1 ? 110 : 150, w / 2);
    if (!noisy) return;
    // Grain of +-12 luma levels (+-4 in chroma), new in every frame, from a
    // generator seeded by the frame number so that the title is reproducible.
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(n) * 2654435761u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h, span = p ? 9 : 25;
        for (int y = 0; y < ph; ++y) {
            uint8_t* row = f->data[p] + y * f->linesize[p];
            for (int x = 0; x < pw; ++x) {
                const int v = row[x] + static_cast<int>(next() % span) - span / 2;
                row[x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
            }
        }
    }
}

// Interlaced and telecined material: vertical bars over a gradient, moved
// `pos` pixels to the right, drawn into every `step`-th row from `first`.
void DrawBarRows(AVFrame* f, double pos, int first, int step) {
    const int w = f->width, h = f->height, period = 120, bar = 32;
    const int shift = static_cast<int>(std::lround(pos)) % period;
    for (int y = first; y < h; y += step) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x) {
            const bool inBar = ((x - shift) % period + period) % period < bar;
            row[x] = inBar ? 220 : static_cast<uint8_t>(40 + (x + y) * 80 / (w + h));
        }
    }
}

enum class Motion { Block, Fields, Pulldown };

// Frame `n` of interlaced (top field first) or telecined material.
void DrawWovenPicture(AVFrame* f, int n, Motion motion) {
    Check(av_frame_make_writable(f), "av_frame_make_writable");
    if (motion == Motion::Fields) {
        // 6 pixels a field: the bottom field is half a frame later than the top one.
        DrawBarRows(f, 6.0 * (2 * n), 0, 2);
        DrawBarRows(f, 6.0 * (2 * n + 1), 1, 2);
    } else {
        // Film pictures of the top and bottom field for each frame of a 2:3 cycle.
        static const int top[5] = {0, 1, 1, 2, 3}, bottom[5] = {0, 1, 2, 3, 3};
        const int film = 4 * (n / 5);
        DrawBarRows(f, 15.0 * (film + top[n % 5]), 0, 2);
        DrawBarRows(f, 15.0 * (film + bottom[n % 5]), 1, 2);
    }
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < f->height / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], 128, f->width / 2);
}

// The muxer numbers MPEG audio from 0xC0 whatever the other codecs are; on a
// DVD the second logical audio track in MPEG form is 0xC1.
void RenumberMpegAudio(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    size_t p = 0;
    while (p + 4 <= d.size()) {
        if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1) Fail("program stream out of step in " + path);
        const uint8_t id = d[p + 3];
        if (id == 0xB9) break;
        if (id == 0xBA) {
            if (p + 14 > d.size()) break;
            p += 14 + (d[p + 13] & 7);
            continue;
        }
        if (p + 6 > d.size()) break;
        const size_t len = (d[p + 4] << 8) | d[p + 5];
        if (id == 0xC0) d[p + 3] = 0xC1;
        if (id == 0xBB) // system header: stream entries of 3 bytes after 12 bytes
            for (size_t q = p + 12; q + 3 <= p + 6 + len; q += 3)
                if (d[q] == 0xC0) d[q] = 0xC1;
        p += 6 + len;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    if (!out) Fail("cannot rewrite " + path);
}

// `wide`: the pictures show at 16:9 instead of 4:3; `noisy`: grain (see DrawPicture);
// `motion`: the moving block, or woven fields coded interlaced.
void WriteProgramStream(const std::string& out, bool ntsc, bool wide, bool noisy, int frames, double tone1,
                        double tone2, Motion motion = Motion::Block) {
    const bool woven = motion != Motion::Block;
    const AVRational fps = ntsc ? AVRational{30000, 1001} : AVRational{25, 1};
    const int w = 720, h = ntsc ? 480 : 576, gop = ntsc ? 18 : 15;

    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, "dvd", out.c_str()),
          "avformat_alloc_output_context2");
    Format oc(raw);
    oc->max_delay = 700000;

    Track video, ac3, mpa;
    video.ctx = OpenEncoder(AV_CODEC_ID_MPEG2VIDEO, [&](AVCodecContext* c) {
        c->width = w;
        c->height = h;
        c->time_base = av_inv_q(fps);
        c->framerate = fps;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->sample_aspect_ratio = wide ? (ntsc ? AVRational{32, 27} : AVRational{64, 45})
                                      : (ntsc ? AVRational{8, 9} : AVRational{16, 15});
        c->gop_size = gop;
        c->max_b_frames = 2;
        c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        // Grain needs a DVD's bit rate to survive the coding at all.
        // So do the sharp moving edges of woven fields.
        c->bit_rate = noisy || woven ? 6000000 : 1500000;
        if (woven) {
            c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c->field_order = AV_FIELD_TT;
        }
        c->rc_max_rate = 9000000;
        c->rc_buffer_size = 1835008;
        av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
    });
    auto audioSetup = [](AVSampleFormat fmt) {
        return [fmt](AVCodecContext* c) {
            c->sample_rate = 48000;
            c->sample_fmt = fmt;
            c->bit_rate = 192000;
            c->time_base = {1, 48000};
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            av_channel_layout_copy(&c->ch_layout, &stereo);
        };
    };
    ac3.ctx = OpenEncoder(AV_CODEC_ID_AC3, audioSetup(AV_SAMPLE_FMT_FLTP));
    mpa.ctx = OpenEncoder(AV_CODEC_ID_MP2, audioSetup(AV_SAMPLE_FMT_S16));
    ac3.tone = tone1;
    mpa.tone = tone2;

    for (Track* t : {&video, &ac3, &mpa}) {
        t->st = avformat_new_stream(oc.get(), nullptr);
        if (!t->st) Fail("avformat_new_stream");
        Check(avcodec_parameters_from_context(t->st->codecpar, t->ctx.get()),
              "avcodec_parameters_from_context");
        t->st->time_base = t->ctx->time_base;
    }
    video.st->avg_frame_rate = fps;
    Check(avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE), "avio_open");
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "muxrate", "10080000", 0);
    av_dict_set(&opts, "packetsize", "2048", 0);
    av_dict_set(&opts, "preload", "500000", 0);
    int r = avformat_write_header(oc.get(), &opts);
    av_dict_free(&opts);
    Check(r, "avformat_write_header");

    Packet pkt(av_packet_alloc());
    Frame vf(av_frame_alloc()), af(av_frame_alloc());
    vf->format = AV_PIX_FMT_YUV420P;
    vf->width = w;
    vf->height = h;
    Check(av_frame_get_buffer(vf.get(), 0), "av_frame_get_buffer");

    // Audio runs exactly as long as the video.
    const int64_t totalSamples = av_rescale_q(frames, av_inv_q(fps), {1, 48000});
    bool videoDone = false, ac3Done = false, mpaDone = false;
    while (!videoDone || !ac3Done || !mpaDone) {
        // The track whose next frame starts earliest goes next.
        const double tv = videoDone ? 1e18 : video.next * av_q2d(video.ctx->time_base);
        const double ta = ac3Done ? 1e18 : ac3.sample / 48000.0;
        const double tm = mpaDone ? 1e18 : mpa.sample / 48000.0;
        if (tv <= ta && tv <= tm) {
            if (video.next >= frames) {
                Check(avcodec_send_frame(video.ctx.get(), nullptr), "avcodec_send_frame");
                Drain(video, oc.get(), pkt.get());
                videoDone = true;
                continue;
            }
            if (woven) {
                DrawWovenPicture(vf.get(), static_cast<int>(video.next), motion);
                vf->interlaced_frame = 1;
                vf->top_field_first = 1;
            } else {
                DrawPicture(vf.get(), static_cast<int>(video.next), frames, noisy);
            }
            vf->pts = video.next;
            vf->pict_type = video.next % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            ++video.next;
            Check(avcodec_send_frame(video.ctx.get(), vf.get()), "avcodec_send_frame");
            Drain(video, oc.get(), pkt.get());
            continue;
        }
        Track& t = ta <= tm ? ac3 : mpa;
        bool& done = ta <= tm ? ac3Done : mpaDone;
        if (t.sample >= totalSamples) {
            Check(avcodec_send_frame(t.ctx.get(), nullptr), "avcodec_send_frame");
            Drain(t, oc.get(), pkt.get());
            done = true;
            continue;
        }
        av_frame_unref(af.get());
        af->format = t.ctx->sample_fmt;
        af->nb_samples = t.ctx->frame_size;
        af->sample_rate = 48000;
        Check(av_channel_layout_copy(&af->ch_layout, &t.ctx->ch_layout), "av_channel_layout_copy");
        Check(av_frame_get_buffer(af.get(), 0), "av_frame_get_buffer");
        for (int i = 0; i < af->nb_samples; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * t.tone * static_cast<double>(t.sample + i) / 48000.0);
            if (t.ctx->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                reinterpret_cast<float*>(af->data[0])[i] = static_cast<float>(v);
                reinterpret_cast<float*>(af->data[1])[i] = static_cast<float>(v);
            } else {
                const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
                reinterpret_cast<int16_t*>(af->data[0])[2 * i] = s;
                reinterpret_cast<int16_t*>(af->data[0])[2 * i + 1] = s;
            }
        }
        af->pts = t.sample;
        t.sample += af->nb_samples;
        Check(avcodec_send_frame(t.ctx.get(), af.get()), "avcodec_send_frame");
        Drain(t, oc.get(), pkt.get());
    }
    Check(av_write_trailer(oc.get()), "av_write_trailer");
    oc.reset();
    RenumberMpegAudio(out);
}

void WriteSubtitlePng(const std::string& out, int w, int h, uint32_t rgb = 0xFFFF00) {
    CodecCtx ctx = OpenEncoder(AV_CODEC_ID_PNG, [&](AVCodecContext* c) {
        c->width = w;
        c->height = h;
        c->pix_fmt = AV_PIX_FMT_RGBA;
        c->time_base = {1, 25};
    });
    Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_RGBA;
    f->width = w;
    f->height = h;
    Check(av_frame_get_buffer(f.get(), 0), "av_frame_get_buffer");
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        std::memset(row, 0, static_cast<size_t>(w) * 4);
        // An opaque block (yellow unless asked otherwise) in the lower middle of the picture.
        if (y >= h * 3 / 4 && y < h * 3 / 4 + 40)
            for (int x = w / 2 - 100; x < w / 2 + 100; ++x) {
                row[4 * x] = static_cast<uint8_t>(rgb >> 16);
                row[4 * x + 1] = static_cast<uint8_t>(rgb >> 8);
                row[4 * x + 2] = static_cast<uint8_t>(rgb);
                row[4 * x + 3] = 255;
            }
    }
    Packet pkt(av_packet_alloc());
    Check(avcodec_send_frame(ctx.get(), f.get()), "avcodec_send_frame");
    Check(avcodec_receive_packet(ctx.get(), pkt.get()), "avcodec_receive_packet");
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(pkt->data), pkt->size);
    if (!o) Fail("cannot write " + out);
}

} // namespace

int main(int argc, char** argv) {
    try {
        av_log_set_level(AV_LOG_ERROR);
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "mpg" && argc == 7) {
            const std::string norm = argv[3];
            const size_t dash = norm.find('-');
            const std::string variant = dash == std::string::npos ? "" : norm.substr(dash);
            const Motion motion = variant == "-interlaced" ? Motion::Fields
                                  : variant == "-telecine" ? Motion::Pulldown
                                                           : Motion::Block;
            WriteProgramStream(argv[2], norm.rfind("ntsc", 0) == 0, variant == "-wide", variant == "-noisy",
                               std::atoi(argv[4]), std::atof(argv[5]), std::atof(argv[6]), motion);
            return 0;
        }
        if (mode == "png" && (argc == 5 || argc == 6)) {
            WriteSubtitlePng(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                             argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16))
                                       : 0xFFFF00);
            return 0;
        }
        std::fprintf(stderr,
                     "usage: %s mpg OUT pal|ntsc|pal-wide|ntsc-wide|pal-noisy|pal-interlaced|ntsc-telecine "
                     "FRAMES TONE1 TONE2\n"
                     "       %s png OUT WIDTH HEIGHT [RRGGBB]\n",
                     argv[0], argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn_dvd_stream: %s\n", e.what());
        return 1;
    }
}
