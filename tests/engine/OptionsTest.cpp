// The option vocabulary, generic options, target and encoder presets.
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptions.h"
#include "engine/Presets.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace zarn;

namespace {

// The libraries' own chatter (x264's banners) would drown the test output.
const int kQuietLibraries = (av_log_set_level(AV_LOG_ERROR), 0);

struct FakeHost : IOptionHost {
    int outputs = 0;
    std::vector<int> newStreams;
    std::vector<TRational> rates;
    int64_t total = -1;
    std::vector<std::pair<TLogLevel, std::string>> logs;

    int OutputFileCount() const override { return outputs; }
    void NewStream(int kind) override { newStreams.push_back(kind); }
    std::vector<TRational> InputVideoFrameRates() const override { return rates; }
    void SetTotalDuration(int64_t us) override { total = us; }
    void Log(TLogLevel level, const std::string& msg) override { logs.emplace_back(level, msg); }

    bool Logged(const std::string& part, TLogLevel level) const {
        for (const auto& [l, m] : logs)
            if (l == level && m.find(part) != std::string::npos) return true;
        return false;
    }
    bool LoggedAny(const std::string& part) const {
        for (const auto& [l, m] : logs)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

// The exception text of one option, "" when it passes.
std::string ErrorOf(TOptionState& st, FakeHost& host, const std::string& name, const std::string& value) {
    try {
        ApplyOption(st, host, name, value);
    } catch (const FFmpegException& e) {
        return e.what();
    }
    return {};
}

int64_t CodecInt(const TOptionState& st, int kind, const char* name) {
    int64_t v = 0;
    EXPECT_GE(av_opt_get_int(st.Generic.Codec(kind), name, 0, &v), 0) << name;
    return v;
}

std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = std::string(ZARN_TEST_TMP) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct CodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecCtx = std::unique_ptr<AVCodecContext, CodecCtxFree>;

// An encoder context configured from the option state as the task does it.
CodecCtx MakeVideoEncoder(const TOptionState& st, FakeHost& host, const char* name, int w = 64, int h = 64) {
    const AVCodec* c = avcodec_find_encoder_by_name(name);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return nullptr;
    CodecCtx enc(avcodec_alloc_context3(c));
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->framerate = {25, 1};
    CopyGenericCodecOptions(st, enc.get(), MK_VIDEO, true);
    ApplyEncoderPrivateOptions(st, enc.get(), host);
    return enc;
}

} // namespace

// ---------------------------------------------------------------------------
// Option text

TEST(OptionText, SplitsLinesAndCRLFMarkersAlike) {
    using V = std::vector<std::pair<std::string, std::string>>;
    // The same four options written with literal <CRLF> markers, with CRLF, with LF, and with a
    // mix that includes a lone CR must all parse alike. Names come out lowercased ("VCodec"
    // becomes "vcodec"), only the first '=' splits a line, a line without '=' gets an empty value,
    // and whitespace-only lines and the trailing spaces of the last line are dropped.
    const V expected = {{"vcodec", "mpeg4"}, {"b", "500000"}, {"an", ""}, {"metadata", "title=a b"}};
    for (const char* text : {"VCodec=mpeg4<CRLF>b=500000<CRLF>an<CRLF>metadata=title=a b",
                             "VCodec=mpeg4\r\nb=500000\r\nan\r\nmetadata=title=a b",
                             "VCodec=mpeg4\nb=500000\nan\nmetadata=title=a b\n",
                             "  \r\nVCodec=mpeg4\rb=500000\nan<CRLF>metadata=title=a b  \r\n"}) {
        EXPECT_EQ(ParseOptionText(text), expected) << text;
    }
}

// Whole lines lose their surrounding whitespace, but the name and value keep theirs, so "a = b"
// gives "a " and " b". Name case is still folded ("S" becomes "s"), and whitespace-only text
// yields no options at all.
TEST(OptionText, NameAndValueAreNotTrimmed) {
    auto o = ParseOptionText("a = b\nS=640x480");
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].first, "a ");
    EXPECT_EQ(o[0].second, " b");
    EXPECT_EQ(o[1].first, "s");
    EXPECT_TRUE(ParseOptionText("  \r\n ").empty());
}

// vfilters goes through the same text parser, which shows that the '=' inside the filter chain
// stays part of the value.
TEST(OptionText, VfiltersSetsTheFilterChainLikeVf) {
    TOptionState st;
    FakeHost host;
    for (const auto& [n, v] : ParseOptionText("vfilters=scale=320:240"))
        ApplyOption(st, host, n, v);
    EXPECT_EQ(st.VideoFilters, "scale=320:240");
}

// ---------------------------------------------------------------------------
// Values

TEST(Options, BooleanIsTrueUnlessExactlyZero) {
    // Only the exact text "0" turns the flag off. Empty, "1", "no" and even " 0" with a leading
    // space all count as true, so "an" with any of them disables audio.
    struct Case {
        const char* value;
        bool disabled;
    } cases[] = {{"0", false}, {"", true}, {"1", true}, {"no", true}, {" 0", true}};
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, "an", c.value);
        EXPECT_EQ(st.AudioDisable, c.disabled) << '"' << c.value << '"';
    }
}

// Each row gives the exact exception text, or "" when the option must be accepted. The rows cover
// range limits (itsscale indices 0 to 19, qscale above 0 and at most 255, pass 1 or 2), removed
// padding options that point to a filter, and bitstream filter arguments given by name or by
// position. An unknown name such as "foo" is accepted silently.
TEST(Options, ErrorsAndValues) {
    struct Case {
        const char* name;
        const char* value;
        const char* error; // "" = accepted
    } cases[] = {
        {"r", "abc", "Incorrect frame rate"},
        {"r", "ntsc", ""},
        {"s", "axb", "Incorrect frame size"},
        {"s", "vga", ""},
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "abc", "Incorrect aspect ratio specification."},
        {"aspect", "1.5", ""},
        {"vtag", "abc", "video tag parameter must be 4 chars"},
        {"atag", "abcde", "audio tag parameter must be 4 chars"},
        {"stag", "", "subtitle tag parameter must be 4 chars"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"qscale", "x", "'x' is not a valid floating point value"},
        {"ar", "44k", "'44k' is not a valid integer value"},
        {"itsscale", "20:1", "stream index over MAX_STREAMS(20)"},
        {"itsscale", "-1:1", "stream index over MAX_STREAMS(20)"},
        {"itsscale", "1:0", "Invalid value \"1:0\" for option \"itsscale\""},
        {"itsscale", "1:x", "Invalid value \"1:x\" for option \"itsscale\""},
        {"aspect", "-4:3", "Incorrect aspect ratio specification."},
        {"streamid", "1", "Invalid value \"1\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", "a:b",
         "Invalid value \"a:b\" for option \"streamid\", required syntax is \"index:value\""},
        {"pix_fmt", "foo", "Unknown pixel format requested: foo"},
        {"padtop", "10", "Please use vfilters=pad"},
        {"padcolor", "", "Please use vfilters=pad"},
        {"vbsf", "nosuch", "Unknown bitstream filter nosuch"},
        {"absf", "aac_adtstoasc", ""},
        // Arguments of bitstream filters: by name or in the order of the filter's options.
        {"vbsf", "dump_extra=all", ""},
        {"vbsf", "noise=100", ""},
        {"vbsf", "remove_extra=freq=k", ""},
        {"vbsf", "h264_mp4toannexb=1",
         "Invalid argument \"1\" for bitstream filter h264_mp4toannexb: the filter takes no arguments"},
        {"vbsf", "dump_extra=often",
         "Invalid argument \"often\" for bitstream filter dump_extra: Invalid argument"},
        {"vbsf", "noise=level=3",
         "Invalid argument \"level=3\" for bitstream filter noise: Option not found"},
        {"me_threshold", "0", ""},
        {"me_threshold", "256",
         "Option me_threshold is not supported: encoders cannot reuse the source's motion vectors"},
        {"rc_override", "0,10", "error parsing rc_override"},
        {"rc_override", "0,10,5/x", "error parsing rc_override"},
        {"newaudio", "", "At least one output file must be specified"},
        {"metadata", "title", "Missing ="},
        {"ss", "abc", "Invalid duration specification for ss: abc"},
        {"t", "1:xx", "Invalid duration specification for t: 1:xx"},
        {"timestamp", "abc", "Invalid date specification for timestamp: abc"},
        {"target", "pal-xyz", "Unknown target type"},
        {"foo", "1", ""},
        {"vhook", "/nonexistent/hook.so", "Failed to add video hook function: /nonexistent/hook.so"},
    };
    // Every case starts from a fresh state and host, with a 25/1 frame rate already set in the
    // state.
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        st.FrameRate = {25, 1};
        EXPECT_EQ(ErrorOf(st, host, c.name, c.value), c.error) << c.name << "=" << c.value;
    }
}

// One output file is reported, so newaudio asks the host for a new audio stream instead of failing
// with the error the previous test expects for zero outputs.
TEST(Options, SetTheState) {
    TOptionState st;
    FakeHost host;
    host.outputs = 1;
    const std::vector<std::pair<const char*, const char*>> opts = {
        {"f", "pgmyuv"},
        {"r", "30000/1001"},
        {"s", "640x480"},
        {"aspect", "16:9"},
        {"ss", "00:01:30.5"},
        {"t", "10"},
        {"itsoffset", "-2"},
        {"itsscale", "1:2.5"},
        {"streamid", "2:301"},
        {"map", "0.1"},
        {"map", "1:2:0.3"},
        {"map_meta_data", "0:1"},
        {"metadata", "title=x"},
        {"metadata", "k="},
        {"rc_override", "0,10,5/20,30,-50"},
        {"ar", "0"},
        {"ac", "-1"},
        {"vcodec", "copy"},
        {"acodec", "mp2"},
        {"threads", "2"},
        {"newaudio", ""},
        {"timestamp", "1970-01-02 00:00:00Z"},
        {"vbsf", "h264_mp4toannexb"},
        {"vstats", ""},
        {"croptop", "0"},
        {"copyts", "0"},
    };
    // All options are applied in order on one state, so later options see what earlier ones
    // stored.
    for (const auto& [n, v] : opts)
        ApplyOption(st, host, n, v);

    // pgmyuv is turned into the image2 format plus the PgmYuv flag, with an informational note.
    EXPECT_EQ(st.FileFormat, "image2");
    EXPECT_TRUE(st.PgmYuv);
    EXPECT_TRUE(host.Logged("pgmyuv format is deprecated, use image2", llInfo));
    EXPECT_EQ(st.FrameRate, (TRational{30000, 1001}));
    EXPECT_EQ(st.FrameWidth, 640);
    EXPECT_EQ(st.FrameHeight, 480);
    EXPECT_NEAR(st.FrameAspectRatio, 16.0 / 9.0, 1e-9);
    // "00:01:30.5" is 90.5 s and is stored as 90,500,000 microseconds. The "10" given to t becomes
    // 10,000,000 and is also passed to the host as the total duration.
    EXPECT_EQ(st.StartTime, 90500000);
    EXPECT_EQ(st.RecordingTime, 10000000);
    EXPECT_EQ(host.total, 10000000);
    EXPECT_EQ(st.InputTsOffset, -2000000);
    // itsscale "1:2.5" changes only index 1; the other indices keep the neutral scale 1.0.
    EXPECT_DOUBLE_EQ(st.InputTsScale[1], 2.5);
    EXPECT_DOUBLE_EQ(st.InputTsScale[0], 1.0);
    EXPECT_EQ(st.StreamIdMap[2], 301);
    // "0.1" gives a map whose sync file and stream are 0 and 1. "1:2:0.3" maps file 1, stream 2
    // and syncs it to file 0, stream 3.
    ASSERT_EQ(st.StreamMaps.size(), 2u);
    EXPECT_EQ(st.StreamMaps[0].SyncFile, 0);
    EXPECT_EQ(st.StreamMaps[0].SyncStream, 1);
    EXPECT_EQ(st.StreamMaps[1].File, 1);
    EXPECT_EQ(st.StreamMaps[1].Stream, 2);
    EXPECT_EQ(st.StreamMaps[1].SyncFile, 0);
    EXPECT_EQ(st.StreamMaps[1].SyncStream, 3);
    ASSERT_EQ(st.MetaDataMaps.size(), 1u);
    EXPECT_EQ(st.MetaDataMaps[0].InFile, 1);
    ASSERT_EQ(st.Metadata.size(), 2u);
    EXPECT_EQ(st.Metadata[0], (std::pair<std::string, std::string>{"title", "x"}));
    EXPECT_EQ(st.Metadata[1], (std::pair<std::string, std::string>{"k", ""}));
    // The second override "20,30,-50" has a negative value, and the test expects it to land as
    // QScale 0 with QualityFactor 0.5. The positive 5 of the first override stays a QScale.
    ASSERT_EQ(st.RcOverride.size(), 2u);
    EXPECT_EQ(st.RcOverride[0].QScale, 5);
    EXPECT_EQ(st.RcOverride[1].QScale, 0);
    EXPECT_FLOAT_EQ(st.RcOverride[1].QualityFactor, 0.5f);
    // ar "0" and ac "-1" leave the defaults of 44100 Hz and 2 channels in place.
    EXPECT_EQ(st.AudioSampleRate, 44100);
    EXPECT_EQ(st.AudioChannels, 2);
    // vcodec "copy" sets the stream-copy flag and leaves the codec name empty rather than storing
    // "copy".
    EXPECT_TRUE(st.VideoStreamCopy);
    EXPECT_EQ(st.VideoCodecName, "");
    EXPECT_EQ(st.AudioCodecName, "mp2");
    EXPECT_EQ(st.ThreadCount, 2);
    // threads is stored in the state and also remembered as the generic video codec option.
    EXPECT_EQ(CodecInt(st, MK_VIDEO, "threads"), 2);
    EXPECT_EQ(host.newStreams, std::vector<int>{MK_AUDIO});
    // 1970-01-02 00:00:00 UTC is one day after the epoch, which is 86400 seconds.
    EXPECT_EQ(st.RecordingTimestamp, 86400);
    ASSERT_EQ(st.BitstreamFilters[MK_VIDEO].size(), 1u);
    EXPECT_EQ(st.BitstreamFilters[MK_VIDEO][0].Name, "h264_mp4toannexb");
    // vstats with no value still gets a generated file name that contains "vstats_" and ends in
    // ".log".
    EXPECT_NE(st.VStatsFileName.find("vstats_"), std::string::npos);
    EXPECT_EQ(st.VStatsFileName.substr(st.VStatsFileName.size() - 4), ".log");
    EXPECT_EQ(st.FrameTopBand, 0);
    EXPECT_TRUE(st.CopyTs);
}

// benchmark is accepted and only logged as doing nothing; timelimit logs a warning and has no
// other effect.
TEST(Options, DoNothingOptionsOnlyLog) {
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "benchmark", "");
    EXPECT_TRUE(host.Logged("Do nothing: option - benchmark", llInfo));
    ApplyOption(st, host, "timelimit", "10");
    EXPECT_TRUE(host.Logged("-timelimit not implemented", llWarning));
}

// The logger is shared by the whole process, so the old level is saved and restored afterwards.
// The libraries' own level is also set back to errors so that other tests stay quiet.
TEST(Options, LoglevelAndDebugSetTheLogger) {
    const TLogLevel old = FFLogger().LogLevel();
    TOptionState st;
    FakeHost host;
    // Named levels are accepted. "loud" is neither a known name nor an integer, so it is refused
    // with the integer-parse message.
    ApplyOption(st, host, "loglevel", "error");
    EXPECT_EQ(FFLogger().LogLevel(), llError);
    EXPECT_EQ(ErrorOf(st, host, "loglevel", "loud"), "'loud' is not a valid integer value");
    ApplyOption(st, host, "debug", "1"); // the codecs' generic "debug"
    EXPECT_EQ(FFLogger().LogLevel(), llDebug);
    FFLogger().SetLogLevel(old);
    av_log_set_level(AV_LOG_ERROR);
}

// Each crop step trims the current frame size and is checked against what the earlier steps left.
// On height, 480 minus a 20-pixel top crop leaves 460, so a bottom crop of 460 is refused and the
// height stays 460, while a bottom crop of 60 brings it to 400. On width, a left crop of 640 is
// refused, a right crop of 40 gives 600, and a left crop of 599 still leaves 1 pixel. Zero and
// negative values change nothing and raise no error.
TEST(Options, CropActsOnTheCurrentFrameSize) {
    struct Step {
        const char* name;
        const char* value;
        const char* error;
        int width, height; // after the step
    };
    const char* vErr = "Vertical crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second.";
    const char* hErr = "Horizontal crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second.";
    const Step steps[] = {
        {"croptop", "0", "", 640, 480},     {"croptop", "-4", "", 640, 480},
        {"croptop", "20", "", 640, 460},    {"cropbottom", "460", vErr, 640, 460},
        {"cropbottom", "60", "", 640, 400}, {"cropleft", "640", hErr, 640, 400},
        {"cropright", "40", "", 600, 400},  {"cropleft", "599", "", 1, 400},
    };
    TOptionState st;
    FakeHost host;
    st.FrameWidth = 640;
    st.FrameHeight = 480;
    for (const auto& s : steps) {
        EXPECT_EQ(ErrorOf(st, host, s.name, s.value), s.error) << s.name << "=" << s.value;
        EXPECT_EQ(st.FrameWidth, s.width) << s.name << "=" << s.value;
        EXPECT_EQ(st.FrameHeight, s.height) << s.name << "=" << s.value;
    }
    // Only the accepted bands are checked here; the top crop must also have logged its deprecation
    // warning.
    EXPECT_EQ(st.FrameTopBand, 20);
    EXPECT_EQ(st.FrameBottomBand, 60);
    EXPECT_EQ(st.FrameRightBand, 40);
    EXPECT_TRUE(host.Logged("CropTop is deprecated in favor of the crop avfilter", llWarning));
}

// m64 is "1,2,...,64", a full matrix of 64 entries; m63 holds only 63 entries, each of value 16.
TEST(Options, Matrix) {
    std::string m64, m63;
    for (int i = 0; i < 64; ++i)
        m64 += (i ? "," : "") + std::to_string(i + 1);
    for (int i = 0; i < 63; ++i)
        m63 += (i ? "," : "") + std::to_string(16);
    TOptionState st;
    FakeHost host;
    EXPECT_EQ(ErrorOf(st, host, "intra_matrix", m64), "");
    ASSERT_EQ(st.IntraMatrix.size(), 64u);
    EXPECT_EQ(st.IntraMatrix[63], 64);
    // A short matrix fails at coefficient index 63, the first missing one, and the refused matrix
    // leaves the stored one empty.
    EXPECT_EQ(ErrorOf(st, host, "inter_matrix", m63), "Syntax error in matrix \"" + m63 + "\" at coeff 63");
    EXPECT_TRUE(st.InterMatrix.empty());
    // m64 starts with "1", so dropping its first character and prefixing "0" gives "0,2,...,64". A
    // zero coefficient is refused at index 0.
    std::string zero = "0" + m64.substr(1);
    EXPECT_EQ(ErrorOf(st, host, "inter_matrix", zero), "Syntax error in matrix \"" + zero + "\" at coeff 0");
}

// A bit rate that looks like kbit/s (500) is kept exactly as given but logs a warning; realistic
// values (800000, 128000) log nothing. Both b and vb write the video "b" option, and ab writes the
// audio "b" option.
TEST(Options, BitRateWarningKeepsTheValue) {
    struct Case {
        const char* name;
        const char* value;
        int kind;
        int64_t expected;
        bool warned;
    } cases[] = {{"b", "500", MK_VIDEO, 500, true},
                 {"vb", "800000", MK_VIDEO, 800000, false},
                 {"ab", "500", MK_AUDIO, 500, true},
                 {"ab", "128000", MK_AUDIO, 128000, false}};
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, c.name, c.value);
        EXPECT_EQ(CodecInt(st, c.kind, "b"), c.expected) << c.name;
        EXPECT_EQ(
            host.Logged(
                "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s",
                llWarning),
            c.warned)
            << c.name << "=" << c.value;
    }
}

// ---------------------------------------------------------------------------
// Generic options

TEST(GenericOptions, RememberedOptionsReachContextsOfTheirKindOnly) {
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "b", "900000");
    ApplyOption(st, host, "ab", "64000");
    ApplyOption(st, host, "g", "12");
    ApplyOption(st, host, "flags", "+qscale");
    ApplyOption(st, host, "packetsize", "2048");
    ApplyOption(st, host, "sws_flags", "bilinear");
    ApplyOption(st, host, "abt", "1234");     // "a" + audio codec option "bt"
    ApplyOption(st, host, "g", "notanumber"); // refused: keeps 12

    CodecCtx video(avcodec_alloc_context3(avcodec_find_encoder_by_name("mpeg4")));
    CopyGenericCodecOptions(st, video.get(), MK_VIDEO, true);
    EXPECT_EQ(video->bit_rate, 900000);
    EXPECT_EQ(video->gop_size, 12);
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_QSCALE);

    CodecCtx audio(avcodec_alloc_context3(avcodec_find_encoder_by_name("mp2")));
    CopyGenericCodecOptions(st, audio.get(), MK_AUDIO, true);
    EXPECT_EQ(audio->bit_rate, 64000);
    EXPECT_EQ(audio->bit_rate_tolerance, 1234);
    // The audio context keeps its own gop_size, which shows that video-only options do not leak
    // into contexts of another kind.
    EXPECT_NE(audio->gop_size, 12);

    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "mpeg", nullptr), 0);
    ApplyOutputFormatOptions(st, oc);
    EXPECT_EQ(oc->packet_size, 2048u);
    avformat_free_context(oc);

    EXPECT_EQ(GenericSwsFlags(st), SWS_BILINEAR);
}

// SetGenericOption returns false for an unknown name, yet ApplyOption accepts that name with no
// error, stores nothing and logs nothing. An empty value for a known option is also refused.
TEST(GenericOptions, UnknownNamesAreIgnored) {
    TOptionState st;
    FakeHost host;
    EXPECT_FALSE(SetGenericOption(st, "nosuchoption", "1"));
    EXPECT_EQ(ErrorOf(st, host, "nosuchoption", "1"), "");
    EXPECT_TRUE(st.Generic.Names().empty());
    EXPECT_TRUE(host.logs.empty());
    EXPECT_FALSE(SetGenericOption(st, "g", ""));
}

// ---------------------------------------------------------------------------
// Targets

TEST(Target, PalDvd) {
    // pal-dvd fixes the PAL size and rate, the DVD codecs and muxer, and the rate-control values.
    // With no aspect given, 16:9 is assumed and logged. Because the norm is named, no "for target"
    // guess is logged.
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "target", "pal-dvd");
    EXPECT_EQ(st.FrameWidth, 720);
    EXPECT_EQ(st.FrameHeight, 576);
    EXPECT_EQ(st.FrameRate, (TRational{25, 1}));
    EXPECT_EQ(st.VideoCodecName, "mpeg2video");
    EXPECT_EQ(st.AudioCodecName, "ac3");
    EXPECT_EQ(st.FileFormat, "dvd");
    EXPECT_EQ(CodecInt(st, MK_VIDEO, "g"), 15);
    EXPECT_EQ(CodecInt(st, MK_VIDEO, "b"), 6000000);
    EXPECT_EQ(CodecInt(st, MK_VIDEO, "maxrate"), 9000000);
    EXPECT_EQ(CodecInt(st, MK_VIDEO, "bufsize"), 1835008);
    EXPECT_EQ(CodecInt(st, MK_AUDIO, "ab"), 448000);
    EXPECT_EQ(st.AudioSampleRate, 48000);
    EXPECT_NEAR(st.FrameAspectRatio, 16.0 / 9.0, 1e-9);
    EXPECT_TRUE(host.Logged("Assuming 16:9 for aspect ratio", llInfo));
    EXPECT_FALSE(host.LoggedAny("for target"));

    // The muxing settings land on a real dvd muxer.
    AVFormatContext* oc = nullptr;
    // The dvd muxer exposes muxrate and preload as private options, which is why the reads below
    // search child objects.
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "dvd", nullptr), 0);
    ApplyOutputFormatOptions(st, oc);
    int64_t muxrate = 0, preload = 0;
    EXPECT_GE(av_opt_get_int(oc, "muxrate", AV_OPT_SEARCH_CHILDREN, &muxrate), 0);
    EXPECT_GE(av_opt_get_int(oc, "preload", AV_OPT_SEARCH_CHILDREN, &preload), 0);
    EXPECT_EQ(muxrate, 10080000);
    EXPECT_EQ(preload, 500000);
    EXPECT_EQ(oc->packet_size, 2048u);
    EXPECT_EQ(oc->max_delay, 700000);
    avformat_free_context(oc);
}

// Each row checks one target type: the frame size, the muxer, the audio channels, the mux preload
// in seconds, whether a muxrate goes into the format's private options, and any pixel format
// forced for the dv family. A mono setting becomes 2 channels except on dvd, where a 6-channel
// setting stays. A pixel format of -1 means none is forced.
TEST(Target, SettingsPerType) {
    struct Case {
        const char* value;
        int w, h;
        const char* format;
        int channelsBefore, channelsAfter;
        int64_t muxrate; // 0 = none
        float preload;
        const char* pixFmt; // nullptr = unchanged
    } cases[] = {
        {"ntsc-vcd", 352, 240, "vcd", 1, 2, 1411200, 0.44f, nullptr},
        {"pal-svcd", 480, 576, "svcd", 1, 2, 0, 0.5f, nullptr},
        {"ntsc-dvd", 720, 480, "dvd", 6, 6, 10080000, 0.5f, nullptr},
        {"pal-dv", 720, 576, "dv", 1, 2, 0, 0.5f, "yuv420p"},
        {"ntsc-dv", 720, 480, "dv", 1, 2, 0, 0.5f, "yuv411p"},
        {"pal-dv50", 720, 576, "dv", 1, 2, 0, 0.5f, "yuv422p"},
    };
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        st.AudioChannels = c.channelsBefore;
        ApplyOption(st, host, "target", c.value);
        EXPECT_EQ(st.FrameWidth, c.w) << c.value;
        EXPECT_EQ(st.FrameHeight, c.h) << c.value;
        EXPECT_EQ(st.FileFormat, c.format) << c.value;
        EXPECT_EQ(st.AudioChannels, c.channelsAfter) << c.value;
        EXPECT_FLOAT_EQ(st.MuxPreload, c.preload) << c.value;
        bool hasMux = !st.FormatPrivate.empty();
        EXPECT_EQ(hasMux, c.muxrate != 0) << c.value;
        if (hasMux) {
            EXPECT_EQ(st.FormatPrivate[0].second, std::to_string(c.muxrate)) << c.value;
        }
        EXPECT_EQ(st.FramePixFmt, c.pixFmt ? av_get_pix_fmt(c.pixFmt) : -1) << c.value;
    }
}

// pal-svcd must set the MPEG-2 encoder's private scan_offset to 1. The encoder must then open with
// that setting and log no "no equivalent" warning.
TEST(Target, SvcdScanOffsetReachesTheMpeg2Encoder) {
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "target", "pal-svcd");
    CodecCtx enc = MakeVideoEncoder(st, host, "mpeg2video", 480, 576);
    int64_t scan = 0;
    ASSERT_GE(av_opt_get_int(enc.get(), "scan_offset", AV_OPT_SEARCH_CHILDREN, &scan), 0);
    EXPECT_EQ(scan, 1);
    EXPECT_EQ(avcodec_open2(enc.get(), enc->codec, nullptr), 0);
    EXPECT_FALSE(host.LoggedAny("no equivalent"));
}

// With a bare target, the norm comes first from the task's own frame rate (25/1 gives PAL even
// when the inputs are NTSC), then from the inputs' rates, then from the fallback. 30000/1001 and
// 24000/1001 both count as NTSC, and the rate becomes 30000/1001 unless the fallback is "film",
// which gives 24000/1001. An unknown fallback ends as PAL. Each guess is logged at verbose level.
TEST(Target, NormDetection) {
    struct Case {
        TRational rate;
        std::vector<TRational> inputRates;
        const char* fallback;
        int height;
        TRational expectedRate;
        const char* assumed;
    } cases[] = {
        {{30000, 1001}, {}, "pal", 480, {30000, 1001}, "Assuming NTSC for target."},
        {{25, 1}, {{30000, 1001}}, "ntsc", 576, {25, 1}, "Assuming PAL for target."},
        {{24000, 1001}, {}, "pal", 480, {30000, 1001}, "Assuming NTSC for target."},
        {{60, 1}, {{50, 1}, {30000, 1001}}, "pal", 480, {30000, 1001}, "Assuming NTSC for target."},
        {{60, 1}, {}, "ntsc", 480, {30000, 1001}, "Assuming NTSC for target."},
        {{60, 1}, {}, "film", 480, {24000, 1001}, "Assuming NTSC for target."},
        {{60, 1}, {}, "xyz", 576, {25, 1}, "Assuming PAL for target."},
    };
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        st.FrameRate = c.rate;
        host.rates = c.inputRates;
        ApplyTarget(st, host, "dvd", c.fallback);
        EXPECT_EQ(st.FrameHeight, c.height) << c.rate.num << "/" << c.rate.den << " " << c.fallback;
        EXPECT_EQ(st.FrameRate, c.expectedRate) << c.rate.num << "/" << c.rate.den << " " << c.fallback;
        EXPECT_TRUE(host.Logged(c.assumed, llVerbose))
            << c.rate.num << "/" << c.rate.den << " " << c.fallback;
    }
    // Quiet at verbosity 0; the option's own fallback is NTSC.
    TOptionState st;
    FakeHost host;
    // With verbosity 0 nothing is logged. The target option's own fallback is NTSC, so 60 fps with
    // no inputs ends at a height of 480.
    st.Verbose = 0;
    st.FrameRate = {60, 1};
    ApplyOption(st, host, "target", "dvd");
    EXPECT_EQ(st.FrameHeight, 480);
    EXPECT_FALSE(host.LoggedAny("for target"));
}

// A fresh state has no frame rate, so a bare "vcd" cannot pick a norm. It fails before touching
// the size or the codec, even though the host offers a PAL input rate. Naming the norm needs no
// rate, and pal-vcd gives 288 lines.
TEST(Target, NoFrameRateWithoutNorm) {
    TOptionState st;
    FakeHost host;
    host.rates = {{25, 1}}; // not looked at: the task's own frame rate decides first
    EXPECT_EQ(ErrorOf(st, host, "target", "vcd"), "frame_rate is invalid.");
    EXPECT_EQ(st.FrameWidth, 0);
    EXPECT_EQ(st.VideoCodecName, "");
    EXPECT_EQ(ErrorOf(st, host, "target", "pal-vcd"), "");
    EXPECT_EQ(st.FrameHeight, 288);
}

// ---------------------------------------------------------------------------
// Presets

TEST(Presets, TableHasTheFortyRowsInOrder) {
    // The built-in presets form a fixed table of 40 rows. Lookup ignores case, the psp and mp4
    // rows share the same text, and an unknown name gives null.
    const auto& rows = BuiltinPresets();
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_STREQ(rows.front().Name, "libx264-baseline");
    EXPECT_STREQ(rows[18].Name, "libx264-medium");
    EXPECT_STREQ(rows[35].Name, "libx264-veryslow_firstpass");
    EXPECT_STREQ(rows.back().Name, "libx264-mp4");
    EXPECT_STREQ(FindBuiltinPreset("libx264-psp")->Text, FindBuiltinPreset("LIBX264-MP4")->Text);
    EXPECT_EQ(FindBuiltinPreset("nosuch"), nullptr);
}

TEST(Presets, LookupByNameCodecPrefixAndFile) {
    { // "medium" after vcodec libx264 is the libx264-medium row
        // Once a video codec is chosen, a short name is looked up as "<codec>-<name>". refs 3 and
        // subq 7 come from the libx264-medium row, which also stores encoder private options.
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, "vcodec", "libx264");
        ApplyOption(st, host, "vpre", "medium");
        EXPECT_EQ(CodecInt(st, MK_VIDEO, "refs"), 3);
        EXPECT_EQ(CodecInt(st, MK_VIDEO, "subq"), 7);
        EXPECT_FALSE(st.EncoderPrivate[MK_VIDEO].empty());
    }
    { // a built-in row by its full name whatever the codec
        // A full row name is used even when another codec is chosen. It sets video options only,
        // so the codec name and the audio bit rate stay as they were; the audio rate is compared
        // against a fresh state.
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, "vcodec", "mpeg4");
        ApplyOption(st, host, "vpre", "libx264-ipod");
        EXPECT_EQ(CodecInt(st, MK_VIDEO, "b"), 1000000);
        EXPECT_EQ(CodecInt(st, MK_VIDEO, "maxrate"), 1250000);
        EXPECT_EQ(CodecInt(st, MK_AUDIO, "b"), CodecInt(TOptionState(), MK_AUDIO, "b"));
        EXPECT_EQ(st.VideoCodecName, "mpeg4");
    }
    { // without a codec "medium" is a file name
        // Without a chosen codec, the value is taken as a file path. fpre never consults the
        // built-in table, so even a full row name is not found. An empty vpre is accepted.
        TOptionState st;
        FakeHost host;
        EXPECT_EQ(ErrorOf(st, host, "vpre", "medium"), "Preset \"medium\" not found");
        EXPECT_EQ(ErrorOf(st, host, "fpre", "libx264-medium"), "Preset \"libx264-medium\" not found");
        EXPECT_EQ(ErrorOf(st, host, "vpre", ""), "");
    }
    { // a preset file: trimmed lines, any line breaks, codec keys in any case
        // The preset file tests that lines are trimmed, that CR, CRLF and LF all end a line, that
        // blank lines are skipped and that spaces around '=' are allowed. Codec keys in any case
        // set the codec names, and vpre and fpre read the file the same way.
        std::string path =
            WriteFile("preset_ok.ffpreset", "\r\n  VCodec=mpeg4\r\nb = 300000\n\n  g=12  \racodec=mp2\n");
        for (const char* opt : {"vpre", "fpre"}) {
            TOptionState st;
            FakeHost host;
            ApplyOption(st, host, opt, path);
            EXPECT_EQ(st.VideoCodecName, "mpeg4") << opt;
            EXPECT_EQ(st.AudioCodecName, "mp2") << opt;
            EXPECT_EQ(CodecInt(st, MK_VIDEO, "b"), 300000) << opt;
            EXPECT_EQ(CodecInt(st, MK_VIDEO, "g"), 12) << opt;
        }
    }
}

// "%s" in the expected text is replaced by the file path. A line without '=', with an empty key or
// with an empty value is a syntax error. A well-formed line whose option is unknown, or whose
// value is refused, is reported with the raw line and the parsed key and value.
TEST(Presets, SyntaxAndOptionErrors) {
    struct Case {
        const char* file;
        const char* text;
        std::string error; // %s = path
    } cases[] = {
        {"p_syntax.ffpreset", "g=12\nfoo\n", "%s: Invalid syntax: \"foo\""},
        {"p_nokey.ffpreset", "=12\n", "%s: Invalid syntax: \"=12\""},
        {"p_noval.ffpreset", "g=\n", "%s: Invalid syntax: \"g=\""},
        {"p_unknown.ffpreset", "nosuchkey=1\n",
         "%s: Invalid option or argument: \"nosuchkey=1\", parsed as \"nosuchkey\" = \"1\""},
        {"p_badvalue.ffpreset", "g = abc\n",
         "%s: Invalid option or argument: \"g = abc\", parsed as \"g\" = \"abc\""},
    };
    for (const auto& c : cases) {
        std::string path = WriteFile(c.file, c.text);
        std::string expected = c.error;
        expected.replace(expected.find("%s"), 2, path);
        TOptionState st;
        FakeHost host;
        EXPECT_EQ(ErrorOf(st, host, "vpre", path), expected);
    }
}

// libx264's crf and preset are kept as private options of the chosen encoder and applied when the
// encoder is configured, with no warning.
TEST(Presets, PrivateOptionOfTheNamedEncoderIsKept) {
    std::string path = WriteFile("p_private.ffpreset", "crf=23\npreset=fast\n");
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "vcodec", "libx264");
    ApplyOption(st, host, "vpre", path);
    CodecCtx enc = MakeVideoEncoder(st, host, "libx264");
    double crf = 0;
    ASSERT_GE(av_opt_get_double(enc.get(), "crf", AV_OPT_SEARCH_CHILDREN, &crf), 0);
    EXPECT_DOUBLE_EQ(crf, 23);
    EXPECT_FALSE(host.LoggedAny("no equivalent"));
}

namespace {

// profile_idc and level_idc of the first SPS in Annex B extradata; {0,0} when none.
std::pair<int, int> SpsProfileLevel(const AVCodecContext* enc) {
    // Scans the extradata for a three-byte start code 00 00 01 followed by a NAL header whose low
    // five bits give type 7, an H.264 SPS. A four-byte start code matches one byte later. In the
    // SPS, profile_idc directly follows the header and level_idc comes after the constraint byte.
    // The bound i + 6 < extradata_size keeps d[i + 6] inside the buffer.
    const uint8_t* d = enc->extradata;
    for (int i = 0; i + 6 < enc->extradata_size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1f) == 7)
            return {d[i + 4], d[i + 6]};
    return {0, 0};
}

} // namespace

// Every built-in row, written for the old libraries, must open today's x264.
TEST(Presets, EveryRowOpensLibx264) {
    // Each row is applied to libx264 with global headers and the encoder must open. Any log
    // message at all, warning or not, fails that row.
    for (const auto& row : BuiltinPresets()) {
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, "vcodec", "libx264");
        ASSERT_EQ(ErrorOf(st, host, "vpre", row.Name), "") << row.Name;
        ApplyOption(st, host, "flags", "+global_header");
        CodecCtx enc = MakeVideoEncoder(st, host, "libx264");
        ASSERT_TRUE(enc);
        EXPECT_EQ(avcodec_open2(enc.get(), enc->codec, nullptr), 0) << row.Name;
        for (const auto& [l, m] : host.logs)
            ADD_FAILURE() << row.Name << ": " << m;
    }
}

// Opens libx264 with each device row and reads the SPS from the extradata, which the global-header
// flag makes the encoder fill. level_idc is ten times the level, so 30 is level 3.0 and 13 is
// level 1.3; a level of -1 skips that check. Baseline rows must also produce no B-frames.
TEST(Presets, DeviceRowsGiveTheProfileTheirPlayersNeed) {
    struct Case {
        const char* preset;
        int profile; // 66 Baseline, 77 Main
        int level;
    } cases[] = {{"libx264-ipod", 66, 30},     {"libx264-ipod320", 66, 13}, {"libx264-ipod640", 66, 30},
                 {"libx264-baseline", 66, -1}, {"libx264-psp", 77, 30},     {"libx264-ps3", 77, 30},
                 {"libx264-mp4", 77, 30}};
    for (const auto& c : cases) {
        TOptionState st;
        FakeHost host;
        ApplyOption(st, host, "vcodec", "libx264");
        ApplyOption(st, host, "vpre", c.preset);
        ApplyOption(st, host, "flags", "+global_header");
        CodecCtx enc = MakeVideoEncoder(st, host, "libx264", 320, 240);
        ASSERT_EQ(avcodec_open2(enc.get(), enc->codec, nullptr), 0) << c.preset;
        auto [profile, level] = SpsProfileLevel(enc.get());
        EXPECT_EQ(profile, c.profile) << c.preset;
        if (c.level > 0) {
            EXPECT_EQ(level, c.level) << c.preset;
        }
        if (c.profile == 66) {
            EXPECT_EQ(enc->max_b_frames, 0) << c.preset;
        }
    }
}

// The medium row's x264 keys, plus a later partitions option and cqp, are translated into
// libx264's private options and read back by name. The encoder must then open with them.
TEST(Presets, X264KeysAreTranslated) {
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "vcodec", "libx264");
    ApplyOption(st, host, "vpre", "libx264-medium");
    ApplyOption(st, host, "partitions", "+parti4x4-parti8x8+partp8x8");
    ApplyOption(st, host, "cqp", "20");
    CodecCtx enc = MakeVideoEncoder(st, host, "libx264");
    // Reads a private option as text. av_opt_get allocates the string, so it is freed here after
    // copying.
    auto str = [&](const char* name) {
        uint8_t* v = nullptr;
        EXPECT_GE(av_opt_get(enc.get(), name, AV_OPT_SEARCH_CHILDREN, &v), 0) << name;
        std::string s = v ? reinterpret_cast<char*>(v) : "";
        av_free(v);
        return s;
    };
    // -100 marks a value that was never read.
    auto num = [&](const char* name) {
        int64_t v = -100;
        EXPECT_GE(av_opt_get_int(enc.get(), name, AV_OPT_SEARCH_CHILDREN, &v), 0) << name;
        return v;
    };
    EXPECT_EQ(str("partitions"), "i4x4,p8x8"); // the later option wins, and "-" switches off
    EXPECT_EQ(num("qp"), 20);
    EXPECT_EQ(num("direct-pred"), 1);
    EXPECT_EQ(num("motion-est"), 1); // hex
    EXPECT_EQ(num("b-pyramid"), 2);  // normal
    EXPECT_EQ(num("mixed-refs"), 1);
    EXPECT_EQ(num("weightb"), 1);
    EXPECT_EQ(num("8x8dct"), 1);
    EXPECT_EQ(num("fast-pskip"), 1);
    EXPECT_EQ(str("wpredp"), "2");
    EXPECT_EQ(avcodec_open2(enc.get(), enc->codec, nullptr), 0);
}

// The psp row's bt of 256000 against its b of 1250000 becomes x264's ratetol: 256000 / 1250000 =
// 0.2048, passed through x264-params.
TEST(Presets, BitRateToleranceBecomesX264RateTolerance) {
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "vcodec", "libx264");
    ApplyOption(st, host, "vpre", "libx264-psp"); // b=1250000, bt=256000
    CodecCtx enc = MakeVideoEncoder(st, host, "libx264");
    uint8_t* v = nullptr;
    ASSERT_GE(av_opt_get(enc.get(), "x264-params", AV_OPT_SEARCH_CHILDREN, &v), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "ratetol=0.2048");
    av_free(v);
}

TEST(Presets, OldKeysOnOtherEncoders) {
    // The MPEG family takes its flags as mpv_flags and motion_est; x264 keys
    // on it are skipped with a warning, never an error.
    TOptionState st;
    FakeHost host;
    ApplyOption(st, host, "flags", "+mv0+naq");
    ApplyOption(st, host, "flags2", "+sgop");
    ApplyOption(st, host, "me_method", "zero");
    ApplyOption(st, host, "vpre", "libx264-ipod");
    // The encoder is built from this state for mpeg4, so the ipod row's x264-only keys have to be
    // skipped rather than failing the build.
    CodecCtx enc = MakeVideoEncoder(st, host, "mpeg4", 64, 64);
    // The same bits set by their names today.
    CodecCtx ref(avcodec_alloc_context3(enc->codec));
    // A reference context gets the expected bits set by their current names, where the old sgop
    // corresponds to strict_gop.
    ASSERT_GE(av_opt_set(ref.get(), "mpv_flags", "+mv0+naq+strict_gop", AV_OPT_SEARCH_CHILDREN), 0);
    int64_t mpv = 0, expected = -1;
    ASSERT_GE(av_opt_get_int(enc.get(), "mpv_flags", AV_OPT_SEARCH_CHILDREN, &mpv), 0);
    ASSERT_GE(av_opt_get_int(ref.get(), "mpv_flags", AV_OPT_SEARCH_CHILDREN, &expected), 0);
    EXPECT_EQ(mpv, expected);
    EXPECT_NE(mpv, 0);
    int64_t me = -1;
    ASSERT_GE(av_opt_get_int(enc.get(), "motion_est", AV_OPT_SEARCH_CHILDREN, &me), 0);
    EXPECT_EQ(me, 1); // epzs: the ipod row's umh came after "zero"
    // The ipod row's coder=0 has no mpeg4 counterpart, so it only produces a warning.
    EXPECT_TRUE(host.Logged("Option \"coder=0\" has no equivalent for encoder mpeg4, skipped", llWarning));
    EXPECT_EQ(avcodec_open2(enc.get(), enc->codec, nullptr), 0);
}

// ---------------------------------------------------------------------------
// Codec lookup

TEST(CodecLookup, NamesAliasesAndErrors) {
    struct Case {
        const char* name;
        int kind;
        bool encoder;
        const char* found; // codec name, or nullptr
        const char* error;
    } cases[] = {
        {"libfaac", MK_AUDIO, true, "aac", ""},
        {"libflac", MK_AUDIO, true, "flac", ""},
        {"vorbis", MK_AUDIO, true, "libvorbis", ""},
        {"msmpeg4v3", MK_VIDEO, true, "msmpeg4", ""},
        {"msmpeg4v3", MK_VIDEO, false, "msmpeg4", ""},
        {"mpeg2video", MK_VIDEO, false, "mpeg2video", ""},
        {"nosuch", MK_VIDEO, true, nullptr, "Unknown encoder 'nosuch'"},
        {"nosuch", MK_AUDIO, false, nullptr, "Unknown decoder 'nosuch'"},
        {"mpeg4", MK_AUDIO, true, nullptr, "Invalid encoder type 'mpeg4'"},
        {"libfaac", MK_VIDEO, true, nullptr, "Invalid encoder type 'libfaac'"},
    };
    // err stays "" on success and codec stays null on failure, so each case checks both the
    // message and the codec that was found.
    for (const auto& c : cases) {
        std::string err;
        const AVCodec* codec = nullptr;
        try {
            codec = FindCodecOrThrow(c.name, c.kind, c.encoder, 0);
        } catch (const FFmpegException& e) {
            err = e.what();
        }
        EXPECT_EQ(err, c.error) << c.name;
        if (c.found) {
            ASSERT_NE(codec, nullptr) << c.name;
            EXPECT_STREQ(codec->name, c.found);
        }
    }
}

TEST(CodecLookup, ExperimentalNeedsStrictExperimental) {
    // The native opus encoder is experimental here.
    const AVCodec* opus = avcodec_find_encoder_by_name("opus");
    // The test only runs when an opus encoder exists and is flagged experimental.
    if (!opus || !(opus->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
        GTEST_SKIP() << "no experimental opus encoder";
    // The lines of the expected message are joined with CRLF. A hint naming the default encoder
    // for the same codec id is added only when that default is not experimental itself.
    std::string expected = "encoder 'opus' is experimental and might produce bad results.\r\n"
                           "Add '-strict experimental' if you want to use it.";
    const AVCodec* def = avcodec_find_encoder(opus->id);
    if (def && !(def->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
        expected += std::string("\r\nOr use the non experimental encoder '") + def->name + "'.";

    TOptionState st;
    FakeHost host;
    try {
        // StrictLevel reads the per-kind strict setting from the state. A fresh state therefore
        // refuses the encoder, and "strict experimental" then allows it.
        FindCodecOrThrow("opus", MK_AUDIO, true, StrictLevel(st, MK_AUDIO));
        ADD_FAILURE() << "no error";
    } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    ApplyOption(st, host, "strict", "experimental");
    EXPECT_EQ(FindCodecOrThrow("opus", MK_AUDIO, true, StrictLevel(st, MK_AUDIO)), opus);
}

// ---------------------------------------------------------------------------
// Frame hooks

TEST(FrameHooks, LoadConfigureRelease) {
    // OPTIONS_TEST_HOOK names a test hook library that exports ConfiguredArgc, with one entry per
    // configured hook, and ReleaseCount.
    TOptionState st;
    FakeHost host;
    const std::string lib = OPTIONS_TEST_HOOK;
    // Arguments are split on runs of spaces or on '|', and spaces inside a '|' part are kept. Both
    // spellings give 3 arguments, the library path included.
    ApplyOption(st, host, "vhook", lib + " -a  -b");
    ApplyOption(st, host, "vhook", lib + "|one arg|two");
    ASSERT_EQ(st.FrameHooks.size(), 2u);
    EXPECT_TRUE(st.UsingVhook);
    // RTLD_NOLOAD returns a handle only if the library is already loaded, which shows the option
    // loaded it. The extra reference this takes is dropped by the dlclose at the end.
    void* module = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto argcs = reinterpret_cast<int*>(dlsym(module, "ConfiguredArgc"));
    auto released = reinterpret_cast<int*>(dlsym(module, "ReleaseCount"));
    ASSERT_TRUE(argcs && released);
    EXPECT_EQ(argcs[0], 3);
    EXPECT_EQ(argcs[1], 3);
    ASSERT_NE(st.FrameHooks[0].Process, nullptr);
    // Releasing calls each loaded hook's release once, so the count reaches 2, and leaves the hook
    // list empty.
    ReleaseFrameHooks(st);
    EXPECT_EQ(*released, 2);
    EXPECT_TRUE(st.FrameHooks.empty());
    // A Configure that refuses fails the option.
    EXPECT_EQ(ErrorOf(st, host, "vhook", lib + " fail"),
              "Failed to add video hook function: " + lib + " fail");
    dlclose(module);
}
