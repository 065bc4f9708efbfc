/*
 * Builds synthetic test clips with the FFmpeg libraries and decodes clips back into measured
 * facts. MakeTestClip turns a TestClipSpec into one video and/or one audio encoder. It paints each
 * picture (a moving bar over a 16-bit frame-number band, or a centred square, optionally with
 * black bars and white flashes at marks) and a sine tone. It interleaves the two streams by
 * timestamp and writes to a per-process name that is renamed once complete. DecodeClip decodes the
 * best video and audio streams, collecting per-frame timestamps, luma statistics and frame
 * numbers, plus a mono float copy of the sound. PatternLuma and ReadNumber share one band layout,
 * so numbers painted by MakeTestClip or PaintTestFrame are read back by ReadFrameNumber.
 */
#include "TestMedia.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace zarn::testmedia {

namespace {

// Joins the caller's label with av_strerror's text for an FFmpeg error code; the buffer is sized
// to FFmpeg's largest error string.
std::string ErrText(const std::string& what, int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return what + ": " + buf;
}

// unique_ptr deleters: the FFmpeg free functions take a pointer to the pointer, so each deleter
// passes the address of its own copy.
struct CodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
// The muxer context does not close the I/O handle opened with avio_open, so it is closed here
// first, but only for muxers that use a file and only if one was opened.
struct OutputFree {
    void operator()(AVFormatContext* oc) const {
        if (oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
struct InputFree {
    void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};
using CodecCtxPtr = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Grey level of everything that is neither bar, square nor band. MeasureSquare's threshold and
// coverage scale are derived from it, so painting and measuring change together.
constexpr int Background = 100;

// Luma of the pattern at (x, y) for frame n.
uint8_t PatternLuma(int x, int y, int width, int height, int n) {
    // The bottom 16 rows hold n as 16 bits, most significant leftmost, each bit a block of
    // width/16 columns: 235 for 1, 16 for 0. Example: width 720 gives 45-column blocks, and n = 5
    // makes columns 585–629 (bit 13) and 675–719 (bit 15) white.
    const int band = height - 16;
    if (y >= band) {
        const int blockW = width / 16;
        const int bit = x / blockW;
        // Columns past the 16 whole blocks, when width is not a multiple of 16, stay black; e.g.
        // width 100 gives 6-column blocks, so columns 96–99 land on bit 16.
        if (bit >= 16) return 16;
        return ((n >> (15 - bit)) & 1) ? 235 : 16;
    }
    // The bar never enters the left 16 columns: they stay background.
    const int range = width - 32 > 0 ? width - 32 : 1;
    // The bar moves 4 pixels a frame and wraps within range. For width 720, range is 688: frame 10
    // puts it at x 56, and frame 172 wraps back to 16.
    const int barX = 16 + (n * 4) % range;
    // The 16-column-wide bar spans every row above the number band.
    return (x >= barX && x < barX + 16) ? 235 : Background;
}

// Luma comes straight from PatternLuma. Chroma is at half resolution rounded up: a horizontal ramp
// (U from 108 up, V from 148 down, 40 steps across) above the band, and neutral 128 inside it, so
// the band stays pure grey for ReadNumber.
void PaintYuv420(AVFrame* f, int n) {
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = PatternLuma(x, y, w, h, n);
    }
    for (int y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
        uint8_t* v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
        for (int x = 0; x < (w + 1) / 2; ++x) {
            // Chroma row y covers luma row 2y, so this marks the chroma rows that overlap the
            // 16-row band.
            const bool band = y * 2 >= h - 16;
            u[x] = band ? 128 : static_cast<uint8_t>(108 + (x * 40) / ((w + 1) / 2));
            v[x] = band ? 128 : static_cast<uint8_t>(148 - (x * 40) / ((w + 1) / 2));
        }
    }
}

// The square picture: grey with a white square in the middle whose side is
// half the smaller displayed dimension.
void PaintSquare(AVFrame* f, double sar) {
    const int w = f->width, h = f->height;
    // The side is half the smaller of the displayed width (w × sar) and the height, then converted
    // back to stored columns. Example: 720×576 with sar 16/15 shows 768 wide, so side is 288, sw =
    // 270 stored columns and sh = 288 rows, which looks square once stretched.
    const double side = std::min(w * sar, static_cast<double>(h)) / 2;
    const int sw = static_cast<int>(std::lround(side / sar)), sh = static_cast<int>(std::lround(side));
    // Centred: for the example above, x0 = 225 and y0 = 144.
    const int x0 = (w - sw) / 2, y0 = (h - sh) / 2;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = (x >= x0 && x < x0 + sw && y >= y0 && y < y0 + sh) ? 235 : Background;
    }
    // Both chroma planes are neutral, so the square picture has no colour.
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < (h + 1) / 2; ++y)
            std::memset(f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], 128, (w + 1) / 2);
}

// Letterbox rows and pillarbox columns, black in luma and chroma.
void PaintBars(AVFrame* f, int rows, int columns) {
    // rows and columns are in luma pixels and are halved for the 2:1 chroma planes. Rows are
    // blacked at top and bottom, columns at left and right, over whatever was painted, including
    // the number band. Example: rows 72 blacks luma rows 0–71 and the last 72, and chroma rows
    // 0–35 and the last 36.
    const int w = f->width, h = f->height;
    for (int p = 0; p < 3; ++p) {
        const int div = p == 0 ? 1 : 2, pw = (w + div - 1) / div, ph = (h + div - 1) / div;
        const int r = rows / div, c = columns / div;
        const uint8_t black = p == 0 ? 16 : 128;
        for (int y = 0; y < ph; ++y) {
            uint8_t* row = f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p];
            if (y < r || y >= ph - r) {
                std::memset(row, black, pw);
                continue;
            }
            // min() guards columns wider than the plane. The right edge is only filled when the
            // left fill has not already covered the whole row.
            std::memset(row, black, std::min(c, pw));
            if (c > 0 && c < pw) std::memset(row + pw - c, black, c);
        }
    }
}

// v is expected in [-1, 1]. Planar formats keep each channel in its own plane at index i; packed
// formats interleave at i × channels + ch. av_get_packed_sample_fmt folds planar variants onto
// their packed twin, so one switch serves both. Example: v = 0.5 stores 192 as U8 (offset binary
// around 128) and 16384 as S16. Formats not listed leave the buffer untouched.
void WriteSample(AVFrame* f, int fmt, int ch, int i, double v) {
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(fmt));
    const int channels = f->ch_layout.nb_channels;
    uint8_t* base = planar ? f->data[ch] : f->data[0];
    const int idx = planar ? i : i * channels + ch;
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(fmt))) {
    case AV_SAMPLE_FMT_U8:
        reinterpret_cast<uint8_t*>(base)[idx] = static_cast<uint8_t>(128 + std::lrint(v * 127));
        break;
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t*>(base)[idx] = static_cast<int16_t>(std::lrint(v * 32767));
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t*>(base)[idx] = static_cast<int32_t>(std::llrint(v * 2147483647.0));
        break;
    case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float*>(base)[idx] = static_cast<float>(v);
        break;
    case AV_SAMPLE_FMT_DBL:
        reinterpret_cast<double*>(base)[idx] = v;
        break;
    case AV_SAMPLE_FMT_S64:
        reinterpret_cast<int64_t*>(base)[idx] = std::llrint(v * 9.2e18);
        break;
    default:
        break;
    }
}

// Per-stream encoding state. next is the pts of the next frame to send: a frame index for video
// and a sample index for audio, because each encoder's time base is one frame or one sample. done
// is set once the flush frame has been sent and drained.
struct OutStream {
    AVStream* st = nullptr;
    CodecCtxPtr enc;
    int64_t next = 0;  // in encoder time base units
    int64_t total = 0; // frames (video) or samples (audio)
    bool done = false;
};

// Pulls every packet the encoder has ready, moves it from the encoder's to the stream's time base
// (the muxer may have changed the latter in write_header), and writes it interleaved. EAGAIN and
// EOF both end the pull with 0. soundFaults is only given for audio: packets starting inside the
// gap are dropped, and the packet at audioRepeatAt is preceded by audioRepeats clones whose
// timestamps are 1, 2, … stream ticks earlier.
int Drain(AVFormatContext* oc, OutStream& os, AVPacket* pkt, const TestClipSpec* soundFaults = nullptr) {
    for (;;) {
        int ret = avcodec_receive_packet(os.enc.get(), pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
        if (ret < 0) return ret;
        // Taken before rescaling, while pts is still in encoder time-base units, giving the
        // packet's start in seconds.
        const double start = pkt->pts * av_q2d(os.enc->time_base);
        av_packet_rescale_ts(pkt, os.enc->time_base, os.st->time_base);
        pkt->stream_index = os.st->index;
        if (soundFaults) {
            const TestClipSpec& c = *soundFaults;
            if (start >= c.audioGapFrom && start < c.audioGapTo) {
                // Dropped unwritten; the loop goes on to the next ready packet.
                av_packet_unref(pkt);
                continue;
            }
            // One packet length in seconds, so only the packet whose start falls within one step
            // at or after audioRepeatAt is repeated, assuming steady packet durations.
            const double step = pkt->duration * av_q2d(os.st->time_base);
            if (c.audioRepeats > 0 && start >= c.audioRepeatAt && start < c.audioRepeatAt + step) {
                for (int k = c.audioRepeats; k > 0; --k) {
                    // Cloned because av_interleaved_write_frame takes over the packet's reference
                    // and resets it, and the original is still needed. With audioRepeats 2, the
                    // clones go out at pts−2 and pts−1, before the original.
                    PacketPtr copy(av_packet_clone(pkt));
                    if (!copy) return AVERROR(ENOMEM);
                    copy->pts -= k;
                    copy->dts -= k;
                    if ((ret = av_interleaved_write_frame(oc, copy.get())) < 0) return ret;
                }
            }
        }
        // The muxer takes and resets pkt, leaving it empty for the next receive.
        ret = av_interleaved_write_frame(oc, pkt);
        if (ret < 0) return ret;
    }
}

// True when t lies in [m, m + width) for any mark; an empty mark list always gives false. Video
// passes one frame's length, audio 0.1 s.
bool NearMark(const TestClipSpec& c, double t, double width) {
    for (double m : c.marks)
        if (t >= m && t < m + width) return true;
    return false;
}

} // namespace

// An MPEG-2 video and AC-3 audio spec for the dvd muxer at 48 kHz, 192 kb/s audio, 5 Mb/s video
// and 15-frame GOPs. Fields not set here keep whatever TestClipSpec initialises them to.
TestClipSpec DvdLikeClip(const std::string& path, double seconds, int width, int height) {
    TestClipSpec c;
    c.path = path;
    c.format = "dvd";
    c.vcodec = "mpeg2video";
    c.acodec = "ac3";
    c.width = width;
    c.height = height;
    c.sampleRate = 48000;
    c.audioBitRate = 192000;
    c.videoBitRate = 5000000;
    c.gop = 15;
    c.seconds = seconds;
    return c;
}

// Steps run in a fixed order: output context, video encoder then stream, audio encoder then
// stream, file, header, picture buffers, encode loop, trailer, close and rename. Each encoder is
// opened before its stream's codecpar is copied from it. Any failure returns false with a message
// in *err.
bool MakeTestClip(const TestClipSpec& clipSpec, std::string* err) {
    std::string dummy;
    // A null err is pointed at a local, so the many error paths below need no null checks.
    if (!err) err = &dummy;
    AVFormatContext* raw = nullptr;
    // An empty format lets FFmpeg pick the muxer from the path's extension.
    int ret = avformat_alloc_output_context2(
        &raw, nullptr, clipSpec.format.empty() ? nullptr : clipSpec.format.c_str(), clipSpec.path.c_str());
    if (ret < 0 || !raw) {
        *err = ErrText("output format", ret);
        return false;
    }
    std::unique_ptr<AVFormatContext, OutputFree> oc(raw);
    for (const auto& [k, v] : clipSpec.metadata)
        av_dict_set(&oc->metadata, k.c_str(), v.c_str(), 0);

    OutStream video, audio;
    // An empty vcodec gives an audio-only clip; acodec works the same way below.
    if (!clipSpec.vcodec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(clipSpec.vcodec.c_str());
        if (!codec) {
            *err = "no video encoder " + clipSpec.vcodec;
            return false;
        }
        video.enc.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = video.enc.get();
        c->width = clipSpec.width;
        c->height = clipSpec.height;
        // A time base of one frame makes each pts a frame index; e.g. 30000/1001 fps gives a time
        // base of 1001/30000, and frame 3 has pts 3.
        c->time_base = AVRational{clipSpec.fpsDen, clipSpec.fpsNum};
        c->framerate = AVRational{clipSpec.fpsNum, clipSpec.fpsDen};
        c->gop_size = clipSpec.gop;
        // A negative maxBFrames leaves the encoder's own default.
        if (clipSpec.maxBFrames >= 0) c->max_b_frames = clipSpec.maxBFrames;
        if (clipSpec.closedGop) c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        c->bit_rate = clipSpec.videoBitRate;
        if (clipSpec.qscale > 0) {
            // A fixed quantiser keeps small pictures sharp whatever the rate control thinks.
            c->flags |= AV_CODEC_FLAG_QSCALE;
            // global_quality is on the lambda scale, so the quantiser is multiplied by
            // FF_QP2LAMBDA. The same value is set again on every frame below.
            c->global_quality = clipSpec.qscale * FF_QP2LAMBDA;
        }
        if (clipSpec.sarNum > 0) c->sample_aspect_ratio = AVRational{clipSpec.sarNum, clipSpec.sarDen};
        // An explicit pixFmt wins, MJPEG gets full-range yuvj420p, and otherwise yuv420p is used
        // unless the encoder lists formats without it, in which case its first listed format is
        // taken. The pattern is always painted in yuv420p and converted when these differ.
        AVPixelFormat pf = AV_PIX_FMT_YUV420P;
        if (!clipSpec.pixFmt.empty()) {
            pf = av_get_pix_fmt(clipSpec.pixFmt.c_str());
        } else if (codec->id == AV_CODEC_ID_MJPEG) {
            pf = AV_PIX_FMT_YUVJ420P; // limited range only in unofficial mode
        } else if (codec->pix_fmts) {
            bool has420 = false;
            for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                if (*p == AV_PIX_FMT_YUV420P) has420 = true;
            if (!has420) pf = codec->pix_fmts[0];
        }
        c->pix_fmt = pf;
        // Muxers that want global headers need the encoder to place its extradata in the stream
        // parameters rather than in-band.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* vopts = nullptr;
        for (const auto& [k, v] : clipSpec.videoOptions)
            av_dict_set(&vopts, k.c_str(), v.c_str(), 0);
        // avcodec_open2 removes the options it consumed; whatever is left is freed on the next
        // line either way.
        ret = avcodec_open2(c, codec, &vopts);
        av_dict_free(&vopts);
        if (ret < 0) {
            *err = ErrText("open video encoder", ret);
            return false;
        }
        video.st = avformat_new_stream(oc.get(), nullptr);
        if (!video.st) {
            *err = "new video stream";
            return false;
        }
        // Only a request: avformat_write_header may choose another stream time base, which is why
        // Drain rescales every packet.
        video.st->time_base = c->time_base;
        video.st->avg_frame_rate = c->framerate;
        if (clipSpec.sarNum > 0) video.st->sample_aspect_ratio = c->sample_aspect_ratio;
        avcodec_parameters_from_context(video.st->codecpar, c);
        for (const auto& [k, v] : clipSpec.videoMetadata)
            av_dict_set(&video.st->metadata, k.c_str(), v.c_str(), 0);
        // Frame count rounded: 2 s at 25/1 gives 50 frames, and at 30000/1001 it gives 59.94,
        // rounded to 60.
        video.total = std::llround(clipSpec.seconds * clipSpec.fpsNum / clipSpec.fpsDen);
    }
    if (!clipSpec.acodec.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(clipSpec.acodec.c_str());
        if (!codec) {
            *err = "no audio encoder " + clipSpec.acodec;
            return false;
        }
        audio.enc.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = audio.enc.get();
        c->sample_rate = clipSpec.sampleRate;
        // The default layout for the channel count; e.g. 2 gives stereo.
        av_channel_layout_default(&c->ch_layout, clipSpec.channels);
        // The encoder's first listed sample format; WriteSample handles both planar and packed
        // layouts of it.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        c->bit_rate = clipSpec.audioBitRate;
        // A time base of one sample makes audio pts a sample index.
        c->time_base = AVRational{1, clipSpec.sampleRate};
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((ret = avcodec_open2(c, codec, nullptr)) < 0) {
            *err = ErrText("open audio encoder", ret);
            return false;
        }
        audio.st = avformat_new_stream(oc.get(), nullptr);
        if (!audio.st) {
            *err = "new audio stream";
            return false;
        }
        audio.st->time_base = c->time_base;
        avcodec_parameters_from_context(audio.st->codecpar, c);
        for (const auto& [k, v] : clipSpec.audioMetadata)
            av_dict_set(&audio.st->metadata, k.c_str(), v.c_str(), 0);
        // E.g. 1.5 s at 48000 Hz is 72000 samples.
        audio.total = std::llround(clipSpec.seconds * clipSpec.sampleRate);
    }
    // Reached when both codec names are empty.
    if (!video.st && !audio.st) {
        *err = "neither video nor audio";
        return false;
    }
    // Written under a name of this process and renamed when complete, so tests
    // running side by side that make the same clip never read half a file.
    const std::string partial = clipSpec.path + ".part" + std::to_string(::getpid());
    // AVFMT_NOFILE muxers handle their own output, so no file is opened and, further down, nothing
    // is renamed.
    if (!(oc->oformat->flags & AVFMT_NOFILE) &&
        (ret = avio_open(&oc->pb, partial.c_str(), AVIO_FLAG_WRITE)) < 0) {
        *err = ErrText("open " + clipSpec.path, ret);
        return false;
    }
    // Must come after both streams exist and before any packet; it may replace the stream time
    // bases.
    if ((ret = avformat_write_header(oc.get(), nullptr)) < 0) {
        *err = ErrText("write header", ret);
        return false;
    }

    PacketPtr pkt(av_packet_alloc());
    FramePtr vframe, aframe;
    std::unique_ptr<SwsContext, SwsFree> sws;
    FramePtr yuv;
    // The pattern always goes into the yuv420p frame. When the encoder wants another format, a
    // same-size scaler converts it into vframe each frame.
    if (video.st) {
        AVCodecContext* c = video.enc.get();
        yuv.reset(av_frame_alloc());
        yuv->format = AV_PIX_FMT_YUV420P;
        yuv->width = c->width;
        yuv->height = c->height;
        if (av_frame_get_buffer(yuv.get(), 0) < 0) {
            *err = "frame buffer";
            return false;
        }
        if (c->pix_fmt != AV_PIX_FMT_YUV420P) {
            vframe.reset(av_frame_alloc());
            vframe->format = c->pix_fmt;
            vframe->width = c->width;
            vframe->height = c->height;
            if (av_frame_get_buffer(vframe.get(), 0) < 0) {
                *err = "frame buffer";
                return false;
            }
            sws.reset(sws_getContext(c->width, c->height, AV_PIX_FMT_YUV420P, c->width, c->height, c->pix_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!sws) {
                *err = "scaler";
                return false;
            }
        }
    }
    // Samples per audio frame: the encoder's fixed frame size when it has one, else 1024; 0 when
    // there is no audio.
    const int frameSize = audio.st ? (audio.enc->frame_size > 0 && !(audio.enc->codec->capabilities &
                                                                     AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                                          ? audio.enc->frame_size
                                          : 1024)
                                   : 0;
    if (audio.st) {
        aframe.reset(av_frame_alloc());
        aframe->format = audio.enc->sample_fmt;
        av_channel_layout_copy(&aframe->ch_layout, &audio.enc->ch_layout);
        aframe->sample_rate = audio.enc->sample_rate;
        // The buffer is allocated for frameSize, the most any frame holds. Later frames only lower
        // nb_samples.
        aframe->nb_samples = frameSize;
        if (av_frame_get_buffer(aframe.get(), 0) < 0) {
            *err = "audio frame buffer";
            return false;
        }
    }

    // A missing stream counts as finished, so the loop serves the other alone.
    video.done = !video.st;
    audio.done = !audio.st;
    while (!video.done || !audio.done) {
        bool doVideo = !video.done;
        // The stream that is further behind in time goes next, video on a tie, so the muxer gets
        // packets roughly in order. Example: video next 3 at 25 fps (0.12 s) against audio next
        // 4608 at 48 kHz (0.096 s) picks audio.
        if (!video.done && !audio.done)
            doVideo = av_compare_ts(video.next, video.enc->time_base, audio.next, audio.enc->time_base) <= 0;
        OutStream& os = doVideo ? video : audio;
        AVFrame* frame = nullptr;
        if (doVideo) {
            // Once every frame is sent, a null frame flushes the encoder; done is set after that
            // drain.
            if (video.next >= video.total) {
                frame = nullptr;
            } else {
                // The encoder may still hold a reference to the previous frame's buffers, so the
                // frame is made writable before painting over them.
                if ((ret = av_frame_make_writable(yuv.get())) < 0) break;
                // The square replaces the moving pattern and number band. An invalid or missing
                // SAR is treated as 1.
                if (clipSpec.drawSquare)
                    PaintSquare(yuv.get(), clipSpec.sarNum > 0 && clipSpec.sarDen > 0
                                               ? static_cast<double>(clipSpec.sarNum) / clipSpec.sarDen
                                               : 1.0);
                else
                    PaintYuv420(yuv.get(), static_cast<int>(video.next));
                // Bars are painted over whichever picture was drawn.
                if (clipSpec.barRows > 0 || clipSpec.barColumns > 0)
                    PaintBars(yuv.get(), clipSpec.barRows, clipSpec.barColumns);
                const double fps = double(clipSpec.fpsNum) / clipSpec.fpsDen;
                // Tested at the frame's midpoint with one frame's width, so exactly the frames
                // whose midpoint falls after a mark flash. Rows above the band turn white and the
                // number stays readable. Example: at 25 fps with a mark at 2.0 s, frame 50
                // (midpoint 2.02 s) flashes and frame 49 (1.98 s) does not.
                if (NearMark(clipSpec, (video.next + 0.5) / fps, 1.0 / fps))
                    for (int y = 0; y < yuv->height - 16; ++y)
                        std::memset(yuv->data[0] + static_cast<ptrdiff_t>(y) * yuv->linesize[0], 235,
                                    yuv->width);
                frame = yuv.get();
                // Converts the painted yuv420p picture into the encoder's format; vframe is then
                // what gets encoded.
                if (sws) {
                    av_frame_make_writable(vframe.get());
                    sws_scale(sws.get(), yuv->data, yuv->linesize, 0, yuv->height, vframe->data,
                              vframe->linesize);
                    frame = vframe.get();
                }
                // The frame index becomes pts, then next advances.
                frame->pts = video.next++;
                // Fixed-quantiser mode also takes the quality from each frame.
                if (clipSpec.qscale > 0) frame->quality = clipSpec.qscale * FF_QP2LAMBDA;
            }
        } else {
            if (audio.next >= audio.total) {
                frame = nullptr;
            } else {
                if ((ret = av_frame_make_writable(aframe.get())) < 0) break;
                // Real samples in this frame; only the last can be short. Example: 72000 samples
                // in 1536-sample frames leaves 1344 after 46 full frames.
                const int n = static_cast<int>(std::min<int64_t>(frameSize, audio.total - audio.next));
                // Encoders with a fixed frame size want full frames: pad the last with silence.
                const bool fixed = audio.enc->frame_size > 0 &&
                                   !(audio.enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
                // Fixed-size encoders get a full frame, with samples from n onward silent. Others
                // get exactly n samples.
                aframe->nb_samples = fixed ? frameSize : n;
                for (int i = 0; i < aframe->nb_samples; ++i) {
                    const double t = static_cast<double>(audio.next + i) / clipSpec.sampleRate;
                    // With marks, the tone sounds only in the 0.1 s after each mark; without marks
                    // it is continuous. Every channel gets the same half-scale value.
                    const bool sounding = clipSpec.marks.empty() || NearMark(clipSpec, t, 0.1);
                    const double v = i < n && sounding ? 0.5 * std::sin(2 * M_PI * clipSpec.toneHz * t) : 0.0;
                    for (int ch = 0; ch < clipSpec.channels; ++ch)
                        WriteSample(aframe.get(), aframe->format, ch, i, v);
                }
                // pts is the index of the first sample. next advances by the real count n, so
                // padding never pushes it past total.
                aframe->pts = audio.next;
                audio.next += n;
                frame = aframe.get();
            }
        }
        // A null frame starts draining. AVERROR_EOF only means the encoder was already flushed, so
        // it is not treated as an error.
        ret = avcodec_send_frame(os.enc.get(), frame);
        if (ret < 0 && ret != AVERROR_EOF) {
            *err = ErrText("encode", ret);
            return false;
        }
        // Sound faults apply only to the audio stream.
        if ((ret = Drain(oc.get(), os, pkt.get(), doVideo ? nullptr : &clipSpec)) < 0) {
            *err = ErrText("write packet", ret);
            return false;
        }
        // The flush frame has been sent and its packets drained, so this stream is finished.
        if (!frame) os.done = true;
    }
    // On a trailer failure the partial file is removed, so no half-written clip stays under the
    // temporary name.
    if ((ret = av_write_trailer(oc.get())) < 0) {
        *err = ErrText("write trailer", ret);
        ::unlink(partial.c_str());
        return false;
    }
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        // The final name appears only after a successful close, by renaming over any earlier clip.
        // The error code is the close failure if there was one, otherwise errno from rename.
        if ((ret = avio_closep(&oc->pb)) < 0 || std::rename(partial.c_str(), clipSpec.path.c_str()) != 0) {
            *err = ErrText("close " + clipSpec.path, ret < 0 ? ret : AVERROR(errno));
            ::unlink(partial.c_str());
            return false;
        }
    }
    return true;
}

// Paints the same frame-number pattern into a 3-byte-per-pixel picture as equal-channel grey.
// Studio luma is stretched to full range: 16 becomes 0, 235 becomes 255, and Background 100
// becomes 97. ReadFrameNumber on the picture can then read the number back.
void PaintTestFrame(TBgrPicture& picture, int frameNumber) {
    const int w = picture.Width(), h = picture.Height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const int l = PatternLuma(x, y, w, h, frameNumber);
            // Studio-range luma to full-range grey.
            const int g = std::clamp((l - 16) * 255 / 219, 0, 255);
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<uint8_t>(g);
        }
    }
}

namespace {

// Reads the 16-bit band, or −1 if the picture is under 64×32. Each bit averages rows height−12 to
// height−5 and the middle half of its block's columns, away from the edges that scaling or
// compression blur. Example: width 720 samples columns 11–33 for bit 0. A mean of 150 or more is 1
// and 90 or less is 0. Anything between, such as the grey 100 band of a square picture, means no
// number: −1.
template <typename LumaAt> int ReadNumber(int width, int height, LumaAt luma) {
    if (width < 64 || height < 32) return -1;
    const int blockW = width / 16;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        double sum = 0;
        int count = 0;
        for (int y = height - 12; y < height - 4; ++y)
            for (int x = bit * blockW + blockW / 4; x < (bit + 1) * blockW - blockW / 4; ++x) {
                sum += luma(x, y);
                ++count;
            }
        const double mean = count ? sum / count : 0;
        if (mean > 90 && mean < 150) return -1;
        number = (number << 1) | (mean >= 150 ? 1 : 0);
    }
    return number;
}

} // namespace

// Reads from one 8-bit luma plane with its row stride.
int ReadFrameNumber(const uint8_t* luma, int stride, int width, int height) {
    return ReadNumber(width, height,
                      [&](int x, int y) { return luma[static_cast<ptrdiff_t>(y) * stride + x]; });
}

// Luma from B, G, R with weights 29, 150 and 77 out of 256, the usual BT.601 proportions.
// Full-range greys come out nearly unchanged, e.g. 255 stays 255, so PaintTestFrame's 0 and 255
// bits land well clear of the thresholds.
int ReadFrameNumber(const TBgrPicture& picture) {
    return ReadNumber(picture.Width(), picture.Height(), [&](int x, int y) {
        const uint8_t* p = picture.ScanLine(y) + x * 3;
        return (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;
    });
}

// Goertzel power at hz over samples[from, from + count), with count clipped to the end of the
// vector. A bad rate or a start past the end gives 0. For a steady tone the power grows with the
// square of count, so only compare windows of equal length.
double TonePower(const std::vector<float>& samples, size_t from, size_t count, int sampleRate, double hz) {
    if (sampleRate <= 0 || from >= samples.size()) return 0;
    count = std::min(count, samples.size() - from);
    const double coeff = 2 * std::cos(2 * M_PI * hz / sampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[from + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Finds the strongest frequency with the same Goertzel sum: a 5 Hz scan from minHz to maxHz, then
// a 0.25 Hz scan within ±5 Hz of the winner. Only a strictly larger power replaces the best, so
// ties keep the lower frequency.
double DominantFrequency(const std::vector<float>& samples, int sampleRate, double minHz, double maxHz) {
    if (samples.empty() || sampleRate <= 0) return 0;
    // A window of at most 16384 samples from a quarter in: past any encoder start-up.
    size_t n = std::min<size_t>(samples.size(), 16384);
    // Example: 48000 samples gives start = min(31616, 12000) = 12000. 20000 samples gives
    // min(3616, 5000) = 3616, ending at the last sample. 16384 or fewer start at 0.
    size_t start = samples.size() > n ? std::min((samples.size() - n), samples.size() / 4) : 0;
    auto power = [&](double f) {
        const double w = 2 * M_PI * f / sampleRate;
        const double coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s = samples[start + i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - coeff * s1 * s2;
    };
    double best = minHz, bestP = -1;
    for (double f = minHz; f <= maxHz; f += 5) {
        const double p = power(f);
        if (p > bestP) bestP = p, best = f;
    }
    // E.g. a coarse winner of 440 Hz is refined over 435–445 Hz.
    const double lo = best - 5, hi = best + 5;
    for (double f = lo; f <= hi; f += 0.25) {
        const double p = power(f);
        if (p > bestP) bestP = p, best = f;
    }
    return best;
}

namespace {

// The bright square of a picture: found by a threshold halfway between the
// grey and the white, measured by coverage (0 at grey or darker, 1 at white)
// summed across the middle half of its rows and columns.
void MeasureSquare(const uint8_t* luma, int stride, int w, int h, ClipFacts* facts) {
    // The bounding box covers every pixel brighter than (100 + 235) / 2 = 167. Each middle row is
    // summed across the whole picture width, not just the box, so fractional edge pixels add
    // partial widths. A pixel at 167, for example, counts about 0.5.
    auto at = [&](int x, int y) { return luma[static_cast<ptrdiff_t>(y) * stride + x]; };
    auto cover = [&](int x, int y) {
        return std::clamp((at(x, y) - Background) / (235.0 - Background), 0.0, 1.0);
    };
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (at(x, y) > (Background + 235) / 2) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    facts->squareWidth = facts->squareHeight = 0;
    // No bright pixel at all leaves both sizes 0.
    if (x1 < 0) return;
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    double width = 0, height = 0;
    int rows = 0, cols = 0;
    // The middle half of the box: rows 144–431 (bh 288) average rows 216–359.
    for (int y = y0 + bh / 4; y <= y1 - bh / 4; ++y, ++rows)
        for (int x = 0; x < w; ++x)
            width += cover(x, y);
    for (int x = x0 + bw / 4; x <= x1 - bw / 4; ++x, ++cols)
        for (int y = 0; y < h; ++y)
            height += cover(x, y);
    facts->squareWidth = rows ? width / rows : 0;
    facts->squareHeight = cols ? height / cols : 0;
}

} // namespace

// Resets facts, opens the file, reads stream info and opens decoders for the best video and audio
// streams. It then sends every packet to its decoder, handling each decoded frame in onVideo or
// onAudio, and flushes both decoders. Frequency and RMS come last, from the collected mono sound.
// It fails only while opening; errors from sending packets are ignored.
bool DecodeClip(const std::string& path, ClipFacts* facts, std::string* err, const DecodeOptions& options) {
    std::string dummy;
    if (!err) err = &dummy;
    *facts = ClipFacts{};
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *err = ErrText("open " + path, ret);
        return false;
    }
    std::unique_ptr<AVFormatContext, InputFree> ic(raw);
    if ((ret = avformat_find_stream_info(ic.get(), nullptr)) < 0) {
        *err = ErrText("stream info", ret);
        return false;
    }
    facts->formatName = ic->iformat->name;
    // An unknown container duration is reported as −1 microseconds.
    facts->durationUS = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
    const int vi = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi < 0 && ai < 0) {
        *err = "no audio or video stream";
        return false;
    }
    CodecCtxPtr vdec, adec;
    auto openDecoder = [&](int index, CodecCtxPtr& out) -> bool {
        const AVCodecParameters* par = ic->streams[index]->codecpar;
        const AVCodec* dec = avcodec_find_decoder(par->codec_id);
        if (!dec) {
            *err = "no decoder for stream " + std::to_string(index);
            return false;
        }
        out.reset(avcodec_alloc_context3(dec));
        avcodec_parameters_to_context(out.get(), par);
        // The decoder needs the stream's time base to fill best_effort_timestamp in stream units.
        out->pkt_timebase = ic->streams[index]->time_base;
        if ((ret = avcodec_open2(out.get(), dec, nullptr)) < 0) {
            *err = ErrText("open decoder", ret);
            return false;
        }
        return true;
    };
    if (vi >= 0) {
        if (!openDecoder(vi, vdec)) return false;
        facts->hasVideo = true;
        facts->videoCodec = avcodec_get_name(vdec->codec_id);
    }
    if (ai >= 0) {
        if (!openDecoder(ai, adec)) return false;
        facts->hasAudio = true;
        facts->audioCodec = avcodec_get_name(adec->codec_id);
        facts->sampleRate = adec->sample_rate;
        facts->channels = adec->ch_layout.nb_channels;
    }

    std::unique_ptr<SwsContext, SwsFree> sws;
    int swsW = 0, swsH = 0, swsFmt = -1;
    FramePtr converted;
    std::unique_ptr<SwrContext, SwrFree> swr;
    std::vector<float> mono;
    // Cap on collected mono samples: e.g. 10 s at 48000 Hz is 480000. With no audio the rate is
    // taken as 1.
    const size_t maxMono = static_cast<size_t>(options.maxAudioSeconds * std::max(1, facts->sampleRate));
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    // All timestamps stored in facts are in microseconds.
    const AVRational us = {1, AV_TIME_BASE};

    auto onVideo = [&](AVFrame* f) {
        const AVRational tb = ic->streams[vi]->time_base;
        // A missing timestamp is still pushed, so videoPts keeps one entry per decoded frame in
        // order. Only real ones set first and last.
        const int64_t pts = f->best_effort_timestamp == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : av_rescale_q(f->best_effort_timestamp, tb, us);
        facts->videoPts.push_back(pts);
        if (pts != AV_NOPTS_VALUE) {
            if (facts->firstVideoPts == AV_NOPTS_VALUE) facts->firstVideoPts = pts;
            facts->lastVideoPts = pts;
        }
        ++facts->videoFrames;
        facts->width = f->width;
        facts->height = f->height;
        // Studio-range luma: straight from the plane for 8-bit limited-range YUV,
        // through the scaler (to yuv420p) for anything else.
        const uint8_t* luma = f->data[0];
        int stride = f->linesize[0];
        const auto fmt = static_cast<AVPixelFormat>(f->format);
        // 8-bit planar YUV and gray8 have 8-bit luma as their first plane and are read directly.
        // Everything else goes through a point-sampling scaler to yuv420p, so no filtering alters
        // the measured values.
        const bool direct = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUV422P ||
                            fmt == AV_PIX_FMT_YUV444P || fmt == AV_PIX_FMT_YUV411P ||
                            fmt == AV_PIX_FMT_YUV410P || fmt == AV_PIX_FMT_GRAY8;
        if (!direct) {
            // The scaler and its frame are rebuilt only when size or format changes. If that
            // fails, the frame has already been counted and timed, but no luma facts are pushed
            // for it, so those vectors can be shorter than videoFrames.
            if (!sws || swsW != f->width || swsH != f->height || swsFmt != f->format) {
                sws.reset(sws_getContext(f->width, f->height, fmt, f->width, f->height, AV_PIX_FMT_YUV420P,
                                         SWS_POINT, nullptr, nullptr, nullptr));
                swsW = f->width, swsH = f->height, swsFmt = f->format;
                converted.reset(av_frame_alloc());
                converted->format = AV_PIX_FMT_YUV420P;
                converted->width = f->width;
                converted->height = f->height;
                if (!sws || av_frame_get_buffer(converted.get(), 0) < 0) {
                    sws.reset();
                    return;
                }
            }
            sws_scale(sws.get(), f->data, f->linesize, 0, f->height, converted->data, converted->linesize);
            luma = converted->data[0];
            stride = converted->linesize[0];
        }
        double sum = 0;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x)
                sum += luma[static_cast<ptrdiff_t>(y) * stride + x];
        // Mean luma over the whole picture, one entry per measured frame.
        facts->meanLuma.push_back(sum / (static_cast<double>(f->width) * f->height));
        double ps = 0;
        int pc = 0;
        // Mean of an 8×8 block at probeX, probeY, clipped to the picture; a block wholly outside
        // gives 0.
        for (int y = options.probeY; y < options.probeY + 8 && y < f->height; ++y)
            for (int x = options.probeX; x < options.probeX + 8 && x < f->width; ++x) {
                ps += luma[static_cast<ptrdiff_t>(y) * stride + x];
                ++pc;
            }
        facts->pointLuma.push_back(pc ? ps / pc : 0);
        // SAR from the frame or stream; an unknown one is stored as 0/1.
        const AVRational sar = av_guess_sample_aspect_ratio(ic.get(), ic->streams[vi], f);
        facts->sarNum = sar.num > 0 && sar.den > 0 ? sar.num : 0;
        facts->sarDen = sar.num > 0 && sar.den > 0 ? sar.den : 1;
        // Measured on every frame and overwritten, so the last frame's square remains.
        if (options.measureSquare) MeasureSquare(luma, stride, f->width, f->height, facts);
        facts->frameNumbers.push_back(ReadFrameNumber(luma, stride, f->width, f->height));
    };
    // Timestamps and sample counts cover every audio frame. Collection of mono samples stops once
    // the cap is reached, and since the check comes before converting, the last frame can
    // overshoot it.
    auto onAudio = [&](AVFrame* f) {
        const AVRational tb = ic->streams[ai]->time_base;
        const int64_t pts = f->best_effort_timestamp == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : av_rescale_q(f->best_effort_timestamp, tb, us);
        if (pts != AV_NOPTS_VALUE) {
            if (facts->firstAudioPts == AV_NOPTS_VALUE) facts->firstAudioPts = pts;
            facts->lastAudioPts = pts;
        }
        facts->audioSamples += f->nb_samples;
        if (mono.size() >= maxMono) return;
        if (!swr) {
            // The first channel alone, as float.
            AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &monoLayout, AV_SAMPLE_FMT_FLT, f->sample_rate, &f->ch_layout,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0)
                return;
            swr.reset(s);
            const int nch = f->ch_layout.nb_channels;
            std::vector<double> matrix(static_cast<size_t>(nch), 0.0);
            matrix[0] = 1.0;
            swr_set_matrix(swr.get(), matrix.data(), nch);
            if (swr_init(swr.get()) < 0) {
                swr.reset();
                return;
            }
        }
        // 256 spare samples leave room for anything the resampler held back from earlier calls.
        std::vector<float> out(static_cast<size_t>(f->nb_samples) + 256);
        uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const int got = swr_convert(swr.get(), o, static_cast<int>(out.size()),
                                    const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got > 0) mono.insert(mono.end(), out.begin(), out.begin() + got);
    };
    // Takes every frame the decoder has ready; unref clears the frame for reuse.
    auto receive = [&](AVCodecContext* dec, bool isVideo) {
        while (avcodec_receive_frame(dec, frame.get()) >= 0) {
            if (isVideo)
                onVideo(frame.get());
            else
                onAudio(frame.get());
            av_frame_unref(frame.get());
        }
    };
    // Packets from other streams are skipped, and send errors are not checked.
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vi && vdec) {
            avcodec_send_packet(vdec.get(), pkt.get());
            receive(vdec.get(), true);
        } else if (pkt->stream_index == ai && adec) {
            avcodec_send_packet(adec.get(), pkt.get());
            receive(adec.get(), false);
        }
        av_packet_unref(pkt.get());
    }
    // A null packet flushes each decoder, releasing frames it still holds, such as reordered
    // pictures.
    if (vdec) {
        avcodec_send_packet(vdec.get(), nullptr);
        receive(vdec.get(), true);
    }
    if (adec) {
        avcodec_send_packet(adec.get(), nullptr);
        receive(adec.get(), false);
    }
    if (options.keepAudio) facts->audio = mono;
    if (!mono.empty()) {
        // RMS of the mono copy: the spec's half-scale sine gives about 0.354.
        facts->dominantHz = DominantFrequency(mono, facts->sampleRate);
        double sq = 0;
        for (float s : mono)
            sq += static_cast<double>(s) * s;
        facts->audioRms = std::sqrt(sq / mono.size());
    }
    return true;
}

} // namespace zarn::testmedia
