// Reading titles through "opendvd:" sources: what the media libraries see of
// the stream the plug-in serves.
#include "DvdTestDiscs.h"

#include "app/dvd/DvdSource.h"
#include "engine/AVProbe.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <vector>

namespace zarn::dvdtest {
namespace {

// Everything DecodeSource gathers in one pass over a source. The fields keep these starting values
// when the open fails, because DecodeSource then returns at once with only `open` set.
struct TDecoded {
    int open = 0; // OpenInputContext's result
    int videoStreams = 0, audioStreams = 0, subtitleStreams = 0;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int64_t duration = -1; // microseconds, after the source's hint
    // damagedFrames counts decoded video frames that carry decode error flags or the corrupt flag.
    // failedPackets counts packets that avcodec_send_packet refused.
    int videoFrames = 0, damagedFrames = 0, failedPackets = 0;
    int subtitlePackets = 0;
    // First subtitle picture, decoded with the palette given to DecodeSource.
    double subtitleStart = -1; // seconds from the stream's start
    int subX = -1, subY = -1, subW = 0, subH = 0;
    uint32_t subColour = 0; // 0xRRGGBB of its most used opaque colour
    // audioSeconds is the count of channel-0 samples divided by the last frame's sample rate. hz
    // is the dominant tone and stays 0 when no audio was decoded.
    double audioSeconds = 0;
    double hz = 0;
};

// avcodec_free_context takes a pointer to the pointer, so the deleter frees a local copy of it.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// Returns null when no decoder exists for the stream's codec id, or when copying the parameters or
// opening fails. In those cases the CodecPtr frees the half-built context on return.
CodecPtr OpenDecoder(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (avcodec_parameters_to_context(c.get(), st->codecpar) < 0 ||
        avcodec_open2(c.get(), codec, nullptr) < 0)
        return nullptr;
    return c;
}

// The DVD subtitle decoder draws with the disc's colours only when it has them.
CodecPtr OpenSubtitleDecoder(const AVStream* st, const std::string& palette) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    AVDictionary* opts = nullptr;
    // The palette goes to the decoder as the "palette" option of avcodec_open2. DecodeSource only
    // calls this with a non-empty palette.
    av_dict_set(&opts, "palette", palette.c_str(), 0);
    const bool ok = avcodec_parameters_to_context(c.get(), st->codecpar) >= 0 &&
                    avcodec_open2(c.get(), codec, &opts) >= 0;
    // The option dictionary is freed whether or not the open succeeded; any entries the decoder
    // did not consume are dropped with it.
    av_dict_free(&opts);
    // std::move is needed because the conditional mixes a named unique_ptr with nullptr and would
    // otherwise try to copy it.
    return ok ? std::move(c) : nullptr;
}

// Power of `hz` in the samples (Goertzel).
double TonePower(const std::vector<float>& x, int rate, double hz) {
    // Goertzel coefficient 2·cos(2πf/rate). For 440 Hz at 48000 Hz the angle is about 0.0576 rad,
    // so k ≈ 1.9967.
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        // Second-order recurrence over every sample; s1 and s2 hold the last two outputs.
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude at `hz`, unnormalised. It is only meaningful when compared with other
    // frequencies measured on the same samples.
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Strongest frequency between 100 Hz and 4 kHz: a coarse scan, then a finer
// one around the best step.
double DominantFrequency(std::vector<float> x, int rate) {
    // Capping the input at `rate` samples keeps the 432 probes below to at most one second of
    // audio each.
    if (x.size() > static_cast<size_t>(rate)) x.resize(static_cast<size_t>(rate)); // one second is plenty
    // Scans from `from` to `to` in `step` increments and returns the first frequency with the
    // highest power; a later tie does not replace it.
    auto best = [&](double from, double to, double step) {
        double bestHz = from, bestPower = -1;
        for (double hz = from; hz <= to; hz += step) {
            const double p = TonePower(x, rate, hz);
            if (p > bestPower) bestPower = p, bestHz = hz;
        }
        return bestHz;
    };
    // The coarse pass makes 391 probes at 10 Hz steps. For a 440 Hz tone the fine pass then scans
    // 430–450 Hz in 0.5 Hz steps, 41 probes.
    const double coarse = best(100, 4000, 10);
    return best(coarse - 10, coarse + 10, 0.5);
}

// First channel of a decoded audio frame as floats.
void AppendChannel0(const AVFrame* f, std::vector<float>& out) {
    // Planar formats hold channel 0 contiguously in data[0]. Interleaved formats need a stride of
    // nb_channels. Int16 values are scaled by 1/32768 into [-1, 1).
    for (int i = 0; i < f->nb_samples; ++i) {
        switch (f->format) {
        case AV_SAMPLE_FMT_FLTP:
            out.push_back(reinterpret_cast<const float*>(f->data[0])[i]);
            break;
        case AV_SAMPLE_FMT_FLT:
            out.push_back(reinterpret_cast<const float*>(f->data[0])[i * f->ch_layout.nb_channels]);
            break;
        case AV_SAMPLE_FMT_S16P:
            out.push_back(reinterpret_cast<const int16_t*>(f->data[0])[i] / 32768.0f);
            break;
        case AV_SAMPLE_FMT_S16:
            out.push_back(reinterpret_cast<const int16_t*>(f->data[0])[i * f->ch_layout.nb_channels] /
                          32768.0f);
            break;
        // Any other sample format returns before adding a sample, so that frame contributes
        // nothing to audioSeconds or hz.
        default:
            return;
        }
    }
}

// Demultiplexes and decodes the whole source the way the engine would open it.
// The first subtitle picture of a packet, if any.
void DecodeSubtitle(AVCodecContext* c, AVPacket* pkt, const AVStream* st, int64_t start, TDecoded& d) {
    // On a decode error, or when no subtitle is produced, the function returns before
    // avsubtitle_free.
    AVSubtitle sub{};
    int got = 0;
    if (avcodec_decode_subtitle2(c, &sub, &got, pkt) < 0 || !got) return;
    // Only the first picture with a non-zero width is recorded; later packets leave the fields as
    // they are.
    if (d.subtitleStart < 0 && sub.num_rects > 0 && sub.rects[0]->w > 0) {
        const AVSubtitleRect* r = sub.rects[0];
        // The packet pts minus the input start, both in the stream time base, converted to
        // seconds, plus the display delay in milliseconds. For example, in a 1/90000 base, pts
        // 90000 with start 0 and delay 0 gives 1.0 s.
        d.subtitleStart = (pkt->pts - start) * av_q2d(st->time_base) + sub.start_display_time / 1000.0;
        d.subX = r->x, d.subY = r->y, d.subW = r->w, d.subH = r->h;
        // Histogram of palette indices over the 8-bit bitmap in data[0]; linesize is the row
        // stride.
        std::vector<int> uses(256);
        for (int y = 0; y < r->h; ++y)
            for (int x = 0; x < r->w; ++x)
                ++uses[r->data[0][y * r->linesize[0] + x]];
        // data[1] holds the palette as 32-bit entries with alpha in the top byte. Only entries
        // with alpha above 128 compete, and the most used one wins. Masking the result drops the
        // alpha and leaves 0xRRGGBB.
        const auto* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
        int best = -1;
        for (int i = 0; i < r->nb_colors; ++i)
            if ((pal[i] >> 24) > 128 && (best < 0 || uses[i] > uses[best])) best = i;
        if (best >= 0) d.subColour = pal[best] & 0xffffff;
    }
    avsubtitle_free(&sub);
}

// Opens the source through OpenInputContext and applies the duration hint. It decodes every video
// stream and the first audio stream, and decodes subtitles only when a palette is given. After
// reading all packets it flushes the decoders, then measures the audio length and its dominant
// tone.
TDecoded DecodeSource(const std::string& name, const std::string& palette = std::string()) {
    TDecoded d;
    AVFormatContext* raw = nullptr;
    d.open = OpenInputContext(name, nullptr, nullptr, &raw);
    if (d.open < 0) return d;
    // The context pointer is held on the heap because CloseInputContext takes a pointer to it.
    // This way the input is closed on every exit, including a failed assertion.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> guard(new AVFormatContext*(raw),
                                                                         [](AVFormatContext** c) {
                                                                             CloseInputContext(c);
                                                                             delete c;
                                                                         });
    AVFormatContext* ic = raw;
    EXPECT_GE(avformat_find_stream_info(ic, nullptr), 0);
    // The hint must be applied before ic->duration is read, so that `duration` is the source's own
    // length rather than the container's estimate.
    ApplyDurationHint(ic);
    d.duration = ic->duration;
    // Indexed by stream index; entries stay null for streams that are not decoded.
    std::vector<CodecPtr> dec(ic->nb_streams);
    int audioIndex = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) ++d.videoStreams;
        if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) ++d.subtitleStreams;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++d.audioStreams;
            d.audioCodec = par->codec_id;
            // audioCodec ends up as the codec of the last audio stream seen, while audioIndex
            // keeps the first one. That first stream is the only audio that gets decoded.
            if (audioIndex < 0) audioIndex = static_cast<int>(i);
        }
        // audioIndex is set just above, so the first audio stream gets its decoder in the same
        // iteration.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO || static_cast<int>(i) == audioIndex)
            dec[i] = OpenDecoder(ic->streams[i]);
    }
    CodecPtr subDec;
    std::vector<float> samples;
    // This default is only used when no audio frame arrives; samples are then empty and
    // audioSeconds comes out as 0.
    int sampleRate = 48000;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pulls every frame the decoder has ready. Video frames are counted, along with damaged ones.
    // Frames from any other stream come from the audio decoder and update the sample rate and
    // channel-0 samples. The one frame is reused after each unref.
    auto drain = [&](AVCodecContext* c) {
        while (avcodec_receive_frame(c, frame) >= 0) {
            if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++d.videoFrames;
                if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++d.damagedFrames;
            } else {
                sampleRate = frame->sample_rate;
                AppendChannel0(frame, samples);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            ++d.subtitlePackets;
            // The subtitle decoder is opened on the first subtitle packet. If that open fails,
            // subDec stays null and the next packet tries again. Without a palette, packets are
            // only counted.
            if (!subDec && !palette.empty()) subDec = OpenSubtitleDecoder(st, palette);
            if (subDec)
                DecodeSubtitle(subDec.get(), pkt, st,
                               av_rescale_q(ic->start_time, {1, AV_TIME_BASE}, st->time_base), d);
        }
        if (AVCodecContext* c = dec[pkt->stream_index].get()) {
            // A refused packet is counted, but drain still runs to collect any frames already
            // decoded.
            if (avcodec_send_packet(c, pkt) < 0) ++d.failedPackets;
            drain(c);
        }
        av_packet_unref(pkt);
    }
    // Sending a null packet puts each decoder into draining mode, so drain also collects frames it
    // still held back.
    for (auto& c : dec)
        if (c) {
            avcodec_send_packet(c.get(), nullptr);
            drain(c.get());
        }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    // For example, 288000 channel-0 samples at 48000 Hz give 6.0 seconds.
    d.audioSeconds = static_cast<double>(samples.size()) / sampleRate;
    if (!samples.empty()) d.hz = DominantFrequency(samples, sampleRate);
    return d;
}

// Adds the media engine to the plug-in fixture. SetUp registers the plug-in as the handler for
// "opendvd:" names, and TearDown removes that registration.
class DvdReadTest : public DvdTest {
protected:
    void SetUp() override {
        DvdTest::SetUp();
        // A failed ASSERT returns from SetUp before the source is registered, and the test body is
        // then skipped.
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        RegisterDvdSource(plugIn);
    }
    void TearDown() override { UnregisterDvdSource(); }

    // Enumerates the disc, requiring more titles than `title`, then sets title, Mode 1 and the
    // stream ids. A source takes the selection that is current when it opens, so this must come
    // before the open. A subtitle id of 0 yields no subtitle stream.
    void Select(const std::string& disc, int title, int audio, int subtitle) {
        ASSERT_GT(plugIn.DVDEnumTitle(disc), title);
        TDVDSelectRecord sel;
        sel.TitleIndex = title;
        sel.Mode = 1;
        sel.AudioStreamId = audio;
        sel.SubtitleStreamId = subtitle;
        plugIn.DVDSetParam(sel);
    }
};

// Choosing the MPA track 0xC1 and subtitle 0x20 gives exactly one stream of each kind, and the
// audio codec name starts with "mp2".
TEST_F(DvdReadTest, ProbeSeesOneVideoTheChosenAudioAndTheTitleLength) {
    Select(Disc("pal"), 0, 0xC1, 0x20);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(DvdSourceName(Disc("pal")))) << probe.LastErrMsg();
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);
    EXPECT_EQ(probe.SubtitleStreamCount(), 1);
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_NEAR(info.Duration / 1e6, 6.0, 0.05);
    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(-1, audio);
    EXPECT_EQ(audio.CodecName.rfind("mp2", 0), 0u) << audio.CodecName;
    probe.CloseFile();
}

// hz is the tone carried by the chosen audio track, seconds is the IFO play time, and frames is
// the expected video frame count. For example, 6.0 s × 25 fps = 150 frames for PAL, and 6.006 s at
// 30000/1001 fps = 180 frames for NTSC.
struct TReadCase {
    const char* disc;
    int title, audioId, subtitleId;
    AVCodecID codec;
    double hz, seconds;
    int frames;
};

TEST_F(DvdReadTest, TitlesDecodeCleanlyWithTheChosenTrack) {
    const TReadCase cases[] = {
        {"pal", 0, 0x80, 0x20, AV_CODEC_ID_AC3, 440, 6.0, 150},
        {"pal", 0, 0xC1, 0, AV_CODEC_ID_MP2, 1000, 6.0, 150},
        {"pal.iso", 1, 0xC1, 0x20, AV_CODEC_ID_MP2, 1500, 3.0, 75},
        {"pal", 2, 0x80, 0, AV_CODEC_ID_AC3, 880, 2.4, 60},
        // An id the title lacks (the preview's fallback 128 on another disc
        // would be one) falls back to the first track.
        {"pal", 1, 0x83, 0, AV_CODEC_ID_AC3, 660, 3.0, 75},
        {"ntsc.iso", 0, 0xC1, 0x20, AV_CODEC_ID_MP2, 1250, 6.006, 180},
        // Two cells whose time stamps both start near 0: the length comes from
        // the IFO, not from the container's guess.
        {"joined", 0, 0xC1, 0, AV_CODEC_ID_MP2, 1500, 5.4, 135},
    };
    // Each case selects again before decoding, because the source reads the selection in force
    // when it is opened.
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " title " + std::to_string(c.title) + " audio " +
                     std::to_string(c.audioId));
        Select(Disc(c.disc), c.title, c.audioId, c.subtitleId);
        const TDecoded d = DecodeSource(DvdSourceName(Disc(c.disc)));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.videoStreams, 1);
        EXPECT_EQ(d.audioStreams, 1);
        EXPECT_EQ(d.audioCodec, c.codec);
        // The tight tolerance holds because this length comes through the duration hint.
        // audioSeconds below is measured from decoded samples, so it gets 0.1 s.
        EXPECT_NEAR(d.duration / 1e6, c.seconds, 0.0005); // the play time of the IFO
        EXPECT_EQ(d.videoFrames, c.frames);
        EXPECT_EQ(d.damagedFrames, 0);
        EXPECT_EQ(d.failedPackets, 0);
        EXPECT_NEAR(d.audioSeconds, c.seconds, 0.1);
        EXPECT_NEAR(d.hz, c.hz, 5);
    }
}

// Each chapter of title 0 is decoded on its own. Together they must add up to the 150 frames of
// the whole title, with more than 50 frames each.
TEST_F(DvdReadTest, ChapterRangeReadsOnlyItsChapters) {
    Select(Disc("pal"), 0, 0x80, 0);
    plugIn.DVDSetChapterRange(2, 2);
    const TDecoded second = DecodeSource(DvdSourceName(Disc("pal")));
    Select(Disc("pal"), 0, 0x80, 0);
    plugIn.DVDSetChapterRange(1, 1);
    const TDecoded first = DecodeSource(DvdSourceName(Disc("pal")));
    // A new selection forgets the range.
    Select(Disc("pal"), 0, 0x80, 0);
    const TDecoded whole = DecodeSource(DvdSourceName(Disc("pal")));
    ASSERT_EQ(second.open, 0);
    ASSERT_EQ(first.open, 0);
    ASSERT_EQ(whole.open, 0);

    EXPECT_EQ(whole.videoFrames, 150);
    EXPECT_EQ(first.videoFrames + second.videoFrames, 150);
    EXPECT_GT(first.videoFrames, 50);
    EXPECT_GT(second.videoFrames, 50);
    EXPECT_EQ(first.damagedFrames + second.damagedFrames, 0);
    // Each part's length is what it plays, and the parts make up the title.
    EXPECT_NEAR(first.duration / 1e6, first.videoFrames / 25.0, 0.1);
    // At 25 fps each part's length must match its frame count, for example 75 frames → 3.0 s.
    EXPECT_NEAR(second.duration / 1e6, second.videoFrames / 25.0, 0.1);
    EXPECT_NEAR((first.duration + second.duration) / 1e6, whole.duration / 1e6, 0.05);
    EXPECT_NEAR(second.hz, 440, 5);

    // Ranges beyond the title are clamped to it.
    Select(Disc("pal"), 0, 0x80, 0);
    // The last chapter is 9 on a title with two chapters; it reads the same frames as the range
    // 2–2.
    plugIn.DVDSetChapterRange(2, 9);
    EXPECT_EQ(DecodeSource(DvdSourceName(Disc("pal"))).videoFrames, second.videoFrames);
}

// The film disc's chapters are clips of their own, each restarting the clock:
// a range keeps all the sound of its inner cells, and the sound after its
// end is the next clip's, which it does not take.
TEST_F(DvdReadTest, ChapterRangesOverCellsThatRestartTheClock) {
    // frames is seconds × 25, so chapters 2–4 give 14.4 s × 25 = 360 frames.
    const struct {
        int first, last, frames;
        double seconds;
    } cases[] = {{2, 4, 360, 14.4}, {2, 3, 240, 9.6}, {2, 2, 150, 6.0}, {1, 1, 75, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("chapters " + std::to_string(c.first) + "-" + std::to_string(c.last));
        Select(Disc("film"), 1, 0x80, 0);
        plugIn.DVDSetChapterRange(c.first, c.last);
        const TDecoded d = DecodeSource(DvdSourceName(Disc("film")));
        ASSERT_EQ(d.open, 0);
        EXPECT_EQ(d.videoFrames, c.frames);
        EXPECT_EQ(d.damagedFrames, 0);
        EXPECT_NEAR(d.duration / 1e6, c.seconds, 0.0005);
        EXPECT_NEAR(d.audioSeconds, c.seconds, 0.1);
        // Every clip of the film title carries the same 330 Hz tone, so a range that took in sound
        // from a neighbouring clip would still pass this check. The audioSeconds check above
        // catches it.
        EXPECT_NEAR(d.hz, 330, 5);
    }
}

// The chapters an "opendvd:" input gets: those of what is read, the first at
// 0, at the play times of the cells where they start, on the input's clock.
TEST_F(DvdReadTest, ChaptersOfWhatIsReadStartAtTheirCells) {
    // starts are seconds from the input's start. Each chapter ends where the next starts, and the
    // last one ends at `seconds`.
    const struct {
        const char* disc;
        int title, first, last;
        std::vector<double> starts;
        double seconds;
    } cases[] = {
        // The whole title lasts as long as its program chain says (a frame
        // more than its cells here), a range as long as its cells.
        {"film", 1, 0, 0, {0, 3, 9, 12.6}, 17.44},
        {"film", 1, 2, 4, {0, 6, 9.6}, 14.4},
        {"film", 1, 3, 3, {0}, 3.6},
        {"film", 0, 0, 0, {0, 3, 9, 12.6, 17.4}, 19.84},
        // The encoder put the key frame of the chapter mark at 3 s two frames early.
        {"pal", 0, 0, 0, {0, 2.92}, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " title " + std::to_string(c.title) + " chapters " +
                     std::to_string(c.first) + "-" + std::to_string(c.last));
        Select(Disc(c.disc), c.title, 0x80, 0);
        plugIn.DVDSetChapterRange(c.first, c.last);
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(OpenInputContext(DvdSourceName(Disc(c.disc)), nullptr, nullptr, &ic), 0);
        std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> guard(new AVFormatContext*(ic),
                                                                             [](AVFormatContext** p) {
                                                                                 CloseInputContext(p);
                                                                                 delete p;
                                                                             });
        ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
        ASSERT_TRUE(ApplyDurationHint(ic));
        ASSERT_EQ(ApplyChapterHint(ic), static_cast<int>(c.starts.size()));
        ASSERT_EQ(ic->nb_chapters, c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const AVChapter* ch = ic->chapters[i];
            // The chapter bounds are rescaled to microseconds and shifted by ic->start_time to
            // reach the input's clock.
            const double start =
                (av_rescale_q(ch->start, ch->time_base, AV_TIME_BASE_Q) - ic->start_time) / 1e6;
            const double end = (av_rescale_q(ch->end, ch->time_base, AV_TIME_BASE_Q) - ic->start_time) / 1e6;
            EXPECT_NEAR(start, c.starts[i], 0.001) << "chapter " << i + 1;
            EXPECT_NEAR(end, i + 1 < c.starts.size() ? c.starts[i + 1] : c.seconds, 0.001)
                << "chapter " << i + 1;
        }
        // A second call adds nothing: the input has its chapters.
        EXPECT_EQ(ApplyChapterHint(ic), 0);
    }
}

// The palette text from the plug-in lets the first subtitle picture decode with the disc's
// colours, so its position, size and colour can be checked.
TEST_F(DvdReadTest, SubtitleStreamOnlyWhenChosen) {
    Select(Disc("pal"), 0, 0x80, 0x20);
    const TDecoded with =
        DecodeSource(DvdSourceName(Disc("pal")), DvdSubtitlePaletteText(plugIn, Disc("pal")));
    Select(Disc("pal"), 0, 0x80, 0);
    const TDecoded without = DecodeSource(DvdSourceName(Disc("pal")));
    EXPECT_EQ(with.subtitleStreams, 1);
    EXPECT_GT(with.subtitlePackets, 0);
    // The authored block: 200 x 40 at the lower middle, yellow, from 1 s on.
    EXPECT_NEAR(with.subtitleStart, 1.0, 0.05);
    EXPECT_EQ(with.subX, 260);
    EXPECT_EQ(with.subY, 432);
    EXPECT_EQ(with.subW, 200);
    EXPECT_EQ(with.subH, 40);
    // Yellow here means red and green above 0xC8 and blue below 0x50.
    EXPECT_GT(with.subColour >> 16, 0xC8u) << std::hex << with.subColour;
    EXPECT_GT((with.subColour >> 8) & 0xff, 0xC8u) << std::hex << with.subColour;
    EXPECT_LT(with.subColour & 0xff, 0x50u) << std::hex << with.subColour;
    EXPECT_EQ(without.subtitleStreams, 0);
    EXPECT_EQ(without.subtitlePackets, 0);
}

TEST_F(DvdReadTest, PaletteTextHoldsTheSubtitleColour) {
    Select(Disc("pal"), 0, 0x80, 0x20);
    const std::string text = DvdSubtitlePaletteText(plugIn, Disc("pal"));
    // Sixteen six-digit lowercase hex colours separated by commas, so entries start 7 characters
    // apart, as the loop below steps.
    ASSERT_TRUE(std::regex_match(text, std::regex("([0-9a-f]{6},){15}[0-9a-f]{6}"))) << text;
    // The subtitle picture's block is yellow.
    bool yellow = false;
    for (size_t at = 0; at < text.size(); at += 7) {
        const unsigned rgb = std::stoul(text.substr(at, 6), nullptr, 16);
        const unsigned r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
        yellow |= r > 200 && g > 200 && b < 80;
    }
    EXPECT_TRUE(yellow) << text;

    // Title set 2 of the broken disc cannot be read, and its palette text is empty.
    Select(Disc("broken"), 2, 0x80, 0);
    EXPECT_EQ(DvdSubtitlePaletteText(plugIn, Disc("broken")), "");
}

// Source `a` opens on title 0 with AC3 audio. After the selection changes to title 1 with MPA
// audio, a second open under the same name still reports 6 s and one AC3 stream.
TEST_F(DvdReadTest, EachSourceKeepsTheSelectionItWasOpenedWith) {
    Select(Disc("pal"), 0, 0x80, 0);
    AVFormatContext* a = nullptr;
    ASSERT_EQ(OpenInputContext(DvdSourceName(Disc("pal")), nullptr, nullptr, &a), 0);
    Select(Disc("pal"), 1, 0xC1, 0);
    const TDecoded later = DecodeSource(DvdSourceName(Disc("pal")));
    // Opened again (a second look at a task's source), it still reads its own title.
    AVFormatContext* again = nullptr;
    ASSERT_EQ(ReopenInputContext(a, DvdSourceName(Disc("pal")), &again), 0);
    for (AVFormatContext* ic : {a, again}) {
        ASSERT_EQ(avformat_find_stream_info(ic, nullptr), 0);
        ApplyDurationHint(ic);
        EXPECT_NEAR(ic->duration / 1e6, 6.0, 0.05);
        int ac3 = 0;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            ac3 += ic->streams[i]->codecpar->codec_id == AV_CODEC_ID_AC3;
        EXPECT_EQ(ac3, 1);
    }
    // These two contexts have no guard and are closed here by hand.
    CloseInputContext(&again);
    CloseInputContext(&a);
    EXPECT_EQ(later.audioCodec, AV_CODEC_ID_MP2);
    EXPECT_NEAR(later.duration / 1e6, 3.0, 0.05);
}

// Checks the source directly: its size, reading to the end, seeking to absolute, end-relative and
// current-relative positions, and the duration hint.
TEST_F(DvdReadTest, SourceSeeksLikeAFile) {
    Select(Disc("pal"), 0, 0x80, 0x20);
    int error = 0;
    auto src = OpenDvdSource(plugIn, DvdSourceName(Disc("pal")), error);
    ASSERT_TRUE(src) << error;
    const int64_t size = src->Size();
    ASSERT_GT(size, 0);
    // The size is a whole number of 2048-byte DVD sectors.
    EXPECT_EQ(size % 2048, 0);
    std::vector<uint8_t> all(static_cast<size_t>(size));
    int64_t got = 0;
    for (int n; (n = src->Read(all.data() + got, 100000)) > 0;)
        got += n;
    EXPECT_EQ(got, size);
    EXPECT_EQ(src->Read(all.data(), 10), 0);

    // Every pack is a pack, with the same bytes whichever way it is reached.
    for (int64_t at = 0; at < size; at += 2048)
        ASSERT_EQ(all[at + 3], 0xBA) << at;
    std::vector<uint8_t> part(5000);
    // The start, an unaligned middle position and the last 5000 bytes must match the sequential
    // read.
    for (int64_t at : {int64_t{0}, size / 2 + 77, size - 5000}) {
        ASSERT_EQ(src->Seek(at, SEEK_SET), at);
        ASSERT_EQ(src->Read(part.data(), 5000), 5000);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + at)) << at;
    }
    // Seeking to size−100 and then 50 further leaves only 50 bytes, so the 5000-byte read returns
    // 50.
    EXPECT_EQ(src->Seek(-100, SEEK_END), size - 100);
    EXPECT_EQ(src->Seek(50, SEEK_CUR), size - 50);
    EXPECT_EQ(src->Read(part.data(), 5000), 50);
    EXPECT_LT(src->Seek(-1, SEEK_SET), 0);
    // 0x10000 is FFmpeg's AVSEEK_SIZE request, which returns the total size.
    EXPECT_EQ(src->Seek(0, 0x10000), size);
    EXPECT_NEAR(src->DurationHint() / 1e6, 6.0, 0.05);
}

// Covers an unreadable title set and a disc whose VMG cannot be read, with pal's selection still
// set. It also covers a missing path and a plug-in that was never loaded, which must give a null
// source and a negative error.
TEST_F(DvdReadTest, UnreadableSelectionsFailCleanly) {
    Select(Disc("broken"), 2, 0x80, 0);
    TDecoded d = DecodeSource(DvdSourceName(Disc("broken")));
    EXPECT_LT(d.open, 0);
    Select(Disc("pal"), 0, 0x80, 0);
    d = DecodeSource(DvdSourceName(Disc("badvmg")));
    EXPECT_LT(d.open, 0);
    d = DecodeSource(DvdSourceName(std::string(ZARN_TEST_TMP) + "/no-such-disc"));
    EXPECT_LT(d.open, 0);

    TDVDPlugIn unloaded;
    int error = 0;
    EXPECT_FALSE(OpenDvdSource(unloaded, DvdSourceName(Disc("pal")), error));
    EXPECT_LT(error, 0);
}

} // namespace
} // namespace zarn::dvdtest
