// Complete rips from the command line: every audio track and the subtitles as
// switchable tracks, read back from the files with the media libraries.
#include "CliRun.h"
#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

struct TrackFacts {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::string Codec, Language, Title;
    bool Default = false, Forced = false;
    std::string Header;      // extradata as text
    double FirstShown = -1;  // seconds: first packet plus the subpicture's own start delay
    double TotalSeconds = 0; // decoded audio
    int Packets = 0;
    uint64_t PacketDigest = 0xcbf29ce484222325; // over every packet's bytes, time stamps and flags
    std::vector<uint32_t> Colours; // subtitles: colours of the decoded pixels (ARGB, opaque ones)
};

// Every stream of `path` with what a player would show of it.
std::vector<TrackFacts> ReadTracks(const std::string& path) {
    std::vector<TrackFacts> out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    zarn::AVFormatInputPtr ic(raw);
    EXPECT_GE(avformat_find_stream_info(ic.get(), nullptr), 0);
    std::vector<zarn::AVCodecContextPtr> decoders(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        TrackFacts t;
        t.Type = st->codecpar->codec_type;
        t.Codec = avcodec_get_name(st->codecpar->codec_id);
        // Matroska's readers leave out the language "und", its default.
        auto* language = av_dict_get(st->metadata, "language", nullptr, 0);
        t.Language = language ? language->value : "und";
        // MP4 names its tracks in their handler box.
        if (auto* e = av_dict_get(st->metadata, "title", nullptr, 0))
            t.Title = e->value;
        else if (auto* h = av_dict_get(st->metadata, "handler_name", nullptr, 0))
            t.Title = h->value;
        t.Default = st->disposition & AV_DISPOSITION_DEFAULT;
        t.Forced = st->disposition & AV_DISPOSITION_FORCED;
        if (st->codecpar->extradata)
            t.Header.assign(reinterpret_cast<const char*>(st->codecpar->extradata),
                            st->codecpar->extradata_size);
        out.push_back(t);
        if (t.Type == AVMEDIA_TYPE_AUDIO || t.Type == AVMEDIA_TYPE_SUBTITLE) {
            const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
            if (!codec) continue;
            decoders[i].reset(avcodec_alloc_context3(codec));
            if (!decoders[i] || avcodec_parameters_to_context(decoders[i].get(), st->codecpar) < 0 ||
                avcodec_open2(decoders[i].get(), codec, nullptr) < 0)
                decoders[i].reset();
        }
    }
    zarn::AVPacketPtr pkt(av_packet_alloc());
    zarn::AVFramePtr frame(av_frame_alloc());
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        const int i = pkt->stream_index;
        TrackFacts& t = out[i];
        AVStream* st = ic->streams[i];
        ++t.Packets;
        auto mix = [&](const void* data, size_t size) {
            for (size_t b = 0; b < size; ++b)
                t.PacketDigest = (t.PacketDigest ^ static_cast<const uint8_t*>(data)[b]) * 0x100000001b3;
        };
        mix(pkt->data, pkt->size);
        for (int64_t v : {pkt->pts, pkt->dts, pkt->duration, int64_t(pkt->flags & AV_PKT_FLAG_KEY)})
            mix(&v, sizeof v);
        AVCodecContext* dec = decoders[i].get();
        if (dec && t.Type == AVMEDIA_TYPE_AUDIO && avcodec_send_packet(dec, pkt.get()) >= 0)
            while (avcodec_receive_frame(dec, frame.get()) >= 0)
                t.TotalSeconds += double(frame->nb_samples) / frame->sample_rate;
        if (dec && t.Type == AVMEDIA_TYPE_SUBTITLE) {
            AVSubtitle sub{};
            int got = 0;
            if (avcodec_decode_subtitle2(dec, &sub, &got, pkt.get()) >= 0 && got) {
                if (t.FirstShown < 0 && pkt->pts != AV_NOPTS_VALUE)
                    t.FirstShown = pkt->pts * av_q2d(st->time_base) + sub.start_display_time / 1000.0;
                for (unsigned r = 0; r < sub.num_rects; ++r) {
                    const AVSubtitleRect* rect = sub.rects[r];
                    if (rect->type != SUBTITLE_BITMAP) continue;
                    const uint32_t* pal = reinterpret_cast<const uint32_t*>(rect->data[1]);
                    for (int y = 0; y < rect->h; ++y)
                        for (int x = 0; x < rect->w; ++x) {
                            const uint32_t c = pal[rect->data[0][y * rect->linesize[0] + x]];
                            if ((c >> 24) == 0xFF &&
                                std::find(t.Colours.begin(), t.Colours.end(), c) == t.Colours.end())
                                t.Colours.push_back(c);
                        }
                }
                avsubtitle_free(&sub);
            }
        }
        av_packet_unref(pkt.get());
    }
    return out;
}

// The chapters of `path`: start and end, milliseconds.
std::vector<std::pair<int64_t, int64_t>> Chapters(const std::string& path) {
    std::vector<std::pair<int64_t, int64_t>> out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    zarn::AVFormatInputPtr ic(raw);
    for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter* ch = ic->chapters[c];
        out.emplace_back(av_rescale_q(ch->start, ch->time_base, AVRational{1, 1000}),
                         av_rescale_q(ch->end, ch->time_base, AVRational{1, 1000}));
    }
    return out;
}

// Near enough to a colour the disc's palette stores in studio-range YCrCb.
bool Near(uint32_t argb, uint32_t rgb) {
    for (int shift : {16, 8, 0}) {
        const int a = (argb >> shift) & 0xFF, b = (rgb >> shift) & 0xFF;
        if (std::abs(a - b) > 24) return false;
    }
    return true;
}

class CliTracks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Disc("tracks"))) GTEST_SKIP() << "no test discs";
        setenv("HOME", FreshDir("cli-tracks-home").c_str(), 1);
    }
};

// The title of the tracks disc into MKV and MP4: both audio tracks (the
// chosen German one first and default), both subtitle streams as tracks with
// their languages, the forced flag, the disc's colours and their times.
TEST_F(CliTracks, EveryAudioTrackAndSubtitleTracksInMkvAndMp4) {
    // The formats pass the disc's sound through unless told to encode it.
    const struct {
        const char* format;
        const char* ext;
        const char* audioCodec;
        const char* codecs[2]; // of the tracks
    } cases[] = {{"2801", "mkv", "passthrough", {"mp2", "ac3"}},
                 // MP4 names all MPEG-1 audio by one object type, read back as "mp3".
                 {"2800", "mp4", "passthrough", {"mp3", "ac3"}},
                 {"2801", "mkv", "aac", {"aac", "aac"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.audioCodec);
        fs::path out = FreshDir(std::string("cli-tracks-") + c.ext);
        CliResult r = RunCli({"convert", Disc("tracks"), "--format", c.format, "--all-audio", "--audio",
                              "0xC1", "--audio-codec", c.audioCodec, "--subtitles", "tracks", "--trim-length",
                              "9", "--output-dir", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto tracks = ReadTracks((out / (std::string("DVD Title 1_(new).") + c.ext)).string());
        std::vector<TrackFacts> audio, subs;
        for (auto& t : tracks)
            (t.Type == AVMEDIA_TYPE_AUDIO      ? audio
             : t.Type == AVMEDIA_TYPE_SUBTITLE ? subs
                                               : tracks)
                .push_back(t);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(audio[0].Language, "ger");
        EXPECT_EQ(audio[1].Language, "eng");
        EXPECT_TRUE(audio[0].Default);
        EXPECT_FALSE(audio[1].Default);
        EXPECT_EQ(audio[0].Title, "German MPA 2ch");
        EXPECT_EQ(audio[1].Title, "English AC3 2ch");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(audio[i].Codec, c.codecs[i]);
            EXPECT_NEAR(audio[i].TotalSeconds, 9.0, 0.2) << audio[i].Language;
        }

        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(subs[0].Codec, "dvd_subtitle");
        EXPECT_EQ(subs[0].Language, "eng");
        EXPECT_EQ(subs[1].Language, "fre");
        EXPECT_FALSE(subs[0].Forced);
        EXPECT_TRUE(subs[1].Forced);
        // Shown when the disc shows them, within a frame, in the disc's colours.
        EXPECT_NEAR(subs[0].FirstShown, 1.0, 0.04);
        // The French stream comes after the reader's first look at the title.
        EXPECT_NEAR(subs[1].FirstShown, 7.0, 0.04);
        ASSERT_FALSE(subs[0].Colours.empty());
        ASSERT_FALSE(subs[1].Colours.empty());
        EXPECT_TRUE(Near(subs[0].Colours[0], 0xFFFF00)) << std::hex << subs[0].Colours[0];
        EXPECT_TRUE(Near(subs[1].Colours[0], 0xFF0000)) << std::hex << subs[1].Colours[0];
    }
}

// A title whose IFO lists a subtitle stream the VOB lacks and garbage for a
// language: the run goes on, the language is "und", and the absent stream's
// track is left out. The file is otherwise what the same title makes with a
// sound IFO: every packet, header, flag and chapter.
TEST_F(CliTracks, StreamsTheIfoGetsWrongDoNotStopTheRun) {
    const struct {
        const char* format;
        const char* ext;
        const char* audioCodec;
    } cases[] = {{"2801", "mkv", "passthrough"},
                 {"2800", "mp4", "passthrough"},
                 // The encoder's priming puts the first sound before the start: an edit list.
                 {"2800", "mp4", "aac"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.audioCodec);
        std::string files[2];
        for (const char* disc : {"tracks", "trackbad"}) {
            fs::path out = FreshDir(std::string("cli-tracks-") + disc + "-" + c.ext);
            CliResult r = RunCli({"convert", Disc(disc), "--format", c.format, "--all-audio", "--audio-codec",
                                  c.audioCodec, "--subtitles", "tracks", "--output-dir", out.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            const bool bad = std::string(disc) == "trackbad";
            // The log names the stream left out.
            EXPECT_EQ(r.err.find("DVD Title 1: Subtitle stream 0x22 (spa) is listed by the disc, but the title "
                                 "holds none of its pictures: its track is left out") != std::string::npos,
                      bad)
                << r.err;
            // The result alone: no temporary file stays behind.
            const fs::path file = out / (std::string("DVD Title 1_(new).") + c.ext);
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
            files[bad] = file.string();
        }
        const auto sound = ReadTracks(files[0]), bad = ReadTracks(files[1]);
        ASSERT_EQ(bad.size(), sound.size());
        int subtitles = 0;
        for (size_t i = 0; i < bad.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(bad[i].Type, sound[i].Type);
            EXPECT_EQ(bad[i].Codec, sound[i].Codec);
            EXPECT_EQ(bad[i].Default, sound[i].Default);
            EXPECT_EQ(bad[i].Forced, sound[i].Forced);
            EXPECT_EQ(bad[i].Header, sound[i].Header);
            EXPECT_EQ(bad[i].Packets, sound[i].Packets);
            EXPECT_EQ(bad[i].PacketDigest, sound[i].PacketDigest);
            if (bad[i].Type != AVMEDIA_TYPE_SUBTITLE) {
                EXPECT_EQ(bad[i].Language, sound[i].Language);
                EXPECT_EQ(bad[i].Title, sound[i].Title);
                continue;
            }
            // English, then the forced French stream whose language the IFO garbles.
            EXPECT_EQ(bad[i].Language, subtitles++ == 0 ? "eng" : "und");
            EXPECT_GT(bad[i].Packets, 0);
            EXPECT_NE(bad[i].Header.find("palette: "), std::string::npos);
        }
        EXPECT_EQ(subtitles, 2);
        EXPECT_TRUE(bad.back().Forced);
        const auto chapters = Chapters(files[1]);
        EXPECT_EQ(chapters.size(), 2u);
        EXPECT_EQ(chapters, Chapters(files[0]));
    }
}

// A chapter of the title with every audio track: each track holds the
// chapter's sound and nothing of its neighbours' (the disc sends sound ahead
// of the pictures, so the packets at the chapter's edges belong elsewhere).
TEST_F(CliTracks, EveryAudioTrackOfAChapterRange) {
    const struct {
        const char* chapters;
        double seconds;
    } cases[] = {{"1-1", 3.0}, {"2-2", 7.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chapters);
        fs::path out = FreshDir("cli-tracks-range");
        CliResult r = RunCli({"convert", Disc("tracks"), "--format", "2801", "--all-audio", "--audio-codec",
                              "aac", "--chapters", c.chapters, "--output-dir", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        int audio = 0;
        for (const auto& t : ReadTracks((out / "DVD Title 1_(new).mkv").string()))
            if (t.Type == AVMEDIA_TYPE_AUDIO) {
                ++audio;
                EXPECT_NEAR(t.TotalSeconds, c.seconds, 0.1) << t.Language;
            }
        EXPECT_EQ(audio, 2);
    }
}

// Formats whose container holds one track of each kind refuse the choices.
TEST_F(CliTracks, ContainersWithoutTracksAreRefused) {
    fs::path out = FreshDir("cli-tracks-refused");
    for (const char* option : {"--all-audio", "--subtitles"}) {
        std::vector<std::string> args = {"convert", Disc("tracks"), "--format", "803", option};
        if (std::string(option) == "--subtitles") args.push_back("tracks");
        args.insert(args.end(), {"--output-dir", out.string()});
        CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("needs an MKV or MP4 format"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(out));
}

} // namespace
