// End-to-end runs of one task: synthetic clips in, every kind of output the
// formats use out, checked by probing and decoding the result.
#include "common/TextUtils.h"
#include "engine/CustomSource.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::testmedia;

namespace {

using TOpts = std::vector<std::pair<std::string, std::string>>;

std::string TmpDir() {
    static std::string dir = [] {
        std::string d = std::string(ZARN_TEST_TMP) + "/transcode";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string MakeClip(const std::string& name, TestClipSpec clipSpec) {
    std::string path = TmpDir() + "/" + name;
    if (fs::exists(path)) return path;
    // MakeTestClip writes aside and renames, so side-by-side tests never read half a clip.
    clipSpec.path = path;
    std::string err;
    if (!MakeTestClip(clipSpec, &err)) ADD_FAILURE() << "MakeTestClip " << name << ": " << err;
    return path;
}

// 4:3 picture with stereo 44.1 kHz sound, 2 s.
std::string Source43() {
    TestClipSpec s;
    s.width = 320;
    s.height = 240;
    s.seconds = 2.0;
    return MakeClip("src43.mp4", s);
}

// 16:9 picture with 48 kHz sound, like a widescreen title.
std::string Source169() {
    TestClipSpec s;
    s.width = 256;
    s.height = 144;
    s.sampleRate = 48000;
    s.seconds = 2.0;
    return MakeClip("src169.mkv", s);
}

// Runs one task over one input and one output; the error text or "".
struct TRun {
    std::string error;
    int64_t totalDuration = -1;
    std::vector<TProgressInfo> progress;
};

// Runs one task over its inputs (each opened after `inOpts`) into one output,
// joined when asked.
TRun RunInputs(const std::vector<std::string>& inputs, const TOpts& outOpts, const std::string& output,
               bool join, TFFmpeg* taskIn = nullptr, const TOpts& inOpts = {}) {
    TRun r;
    TFFmpeg local;
    TFFmpeg& t = taskIn ? *taskIn : local;
    try {
        t.ResetTask();
        t.SetVerbosity(-1);
        for (const auto& input : inputs) {
            for (auto& [n, v] : inOpts)
                t.ApplyOption(n, v);
            if (!t.OpenInputFile(input)) {
                r.error = t.LastErrMsg();
                return r;
            }
        }
        for (auto& [n, v] : outOpts)
            t.ApplyOption(n, v);
        if (t.OpenOutputFile(output, join) < 0) {
            r.error = t.LastErrMsg();
            return r;
        }
        if (!t.Callbacks.Progress)
            t.Callbacks.Progress = [&r](TCustomFFmpeg&, TProgressInfo& info) { r.progress.push_back(info); };
        t.Transcode();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.totalDuration = t.TotalDuration();
    try {
        t.CloseCodecs();
        t.FreeFiles();
    } catch (const std::exception& e) {
        if (r.error.empty()) r.error = e.what();
    }
    return r;
}

TRun RunTask(const std::string& input, const TOpts& outOpts, const std::string& output,
             TFFmpeg* taskIn = nullptr, const TOpts& inOpts = {}) {
    return RunInputs({input}, outOpts, output, false, taskIn, inOpts);
}

ClipFacts Decode(const std::string& path) {
    ClipFacts f;
    std::string err;
    EXPECT_TRUE(DecodeClip(path, &f, &err)) << path << ": " << err;
    return f;
}

struct TStreamFacts {
    std::string format;
    int profile = -1;
    int hasBFrames = 0;
    AVRational frameRate{0, 1};
    AVRational sar{0, 1};
};

TStreamFacts Probe(const std::string& path) {
    TStreamFacts f;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return f;
    avformat_find_stream_info(ic, nullptr);
    f.format = ic->iformat->name;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            f.profile = st->codecpar->profile;
            f.hasBFrames = st->codecpar->video_delay;
            f.frameRate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
            f.sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
            break;
        }
    }
    avformat_close_input(&ic);
    return f;
}

double Seconds(int64_t us) {
    return us / 1e6;
}

} // namespace

// ---------------------------------------------------------------------------
// Output formats

struct TFormatCase {
    const char* name;
    bool wide; // 16:9 source
    TOpts opts;
    const char* ext;
    const char* vcodec; // "" = audio only
    int width, height;
    double fps;
    const char* acodec;
    int sampleRate, channels;
};

void PrintTo(const TFormatCase& c, std::ostream* os) {
    *os << c.name;
}

class TranscodeFormats : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(TranscodeFormats, ConvertsWithRightStreamsAndDurations) {
    const TFormatCase& c = GetParam();
    std::string src = c.wide ? Source169() : Source43();
    std::string out = TmpDir() + "/fmt_" + c.name + c.ext;
    TRun r = RunTask(src, c.opts, out);
    ASSERT_EQ(r.error, "") << c.name;
    ClipFacts f = Decode(out);
    const double dur = 2.0;
    if (*c.vcodec) {
        ASSERT_TRUE(f.hasVideo) << c.name;
        EXPECT_EQ(f.videoCodec, c.vcodec) << c.name;
        EXPECT_EQ(f.width, c.width) << c.name;
        EXPECT_EQ(f.height, c.height) << c.name;
        // Every frame of the output clock is there, within one frame.
        EXPECT_NEAR(f.videoFrames, dur * c.fps, 1.01) << c.name;
        TStreamFacts p = Probe(out);
        EXPECT_NEAR(av_q2d(p.frameRate), c.fps, 0.01) << c.name;
        // Frames carry the source pictures in order.
        int readable = 0;
        for (int n : f.frameNumbers)
            readable += n >= 0;
        if (c.width >= 256) {
            EXPECT_GT(readable, f.videoFrames / 2) << c.name;
        }
    } else {
        EXPECT_FALSE(f.hasVideo) << c.name;
    }
    ASSERT_TRUE(f.hasAudio) << c.name;
    EXPECT_EQ(f.audioCodec, c.acodec) << c.name;
    EXPECT_EQ(f.sampleRate, c.sampleRate) << c.name;
    EXPECT_EQ(f.channels, c.channels) << c.name;
    EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, dur, 0.05 + 2048.0 / c.sampleRate) << c.name;
    EXPECT_NEAR(f.dominantHz, 440.0, 5.0) << c.name;
    if (*c.vcodec) {
        // Audio and video start together.
        EXPECT_NEAR(Seconds(f.firstVideoPts), Seconds(f.firstAudioPts), 1.0 / c.fps + 0.05) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, TranscodeFormats,
    ::testing::Values(
        TFormatCase{"paldvd43",
                    false,
                    {{"target", "pal-dvd"}, {"aspect", "4:3"}},
                    ".mpg",
                    "mpeg2video",
                    720,
                    576,
                    25,
                    "ac3",
                    48000,
                    2},
        TFormatCase{
            "paldvd169", true, {{"target", "pal-dvd"}}, ".mpg", "mpeg2video", 720, 576, 25, "ac3", 48000, 2},
        TFormatCase{"ntscdvd",
                    false,
                    {{"target", "ntsc-dvd"}, {"aspect", "4:3"}},
                    ".mpg",
                    "mpeg2video",
                    720,
                    480,
                    30000.0 / 1001,
                    "ac3",
                    48000,
                    2},
        TFormatCase{
            "svcd", false, {{"target", "pal-svcd"}}, ".mpg", "mpeg2video", 480, 576, 25, "mp2", 44100, 2},
        TFormatCase{
            "vcd", true, {{"target", "pal-vcd"}}, ".mpg", "mpeg1video", 352, 288, 25, "mp2", 44100, 2},
        TFormatCase{
            "dv43", false, {{"target", "pal-dv"}}, ".dv", "dvvideo", 720, 576, 25, "pcm_s16le", 48000, 2},
        TFormatCase{"dv169",
                    true,
                    {{"target", "pal-dv"}, {"aspect", "16:9"}},
                    ".dv",
                    "dvvideo",
                    720,
                    576,
                    25,
                    "pcm_s16le",
                    48000,
                    2},
        TFormatCase{"ipod",
                    false,
                    {{"vcodec", "libx264"},
                     {"vpre", "libx264-ipod"},
                     {"s", "320x240"},
                     {"acodec", "libfaac"},
                     {"ab", "128000"},
                     {"ar", "44100"},
                     {"f", "ipod"}},
                    ".m4v",
                    "h264",
                    320,
                    240,
                    25,
                    "aac",
                    44100,
                    2},
        TFormatCase{"mp4",
                    true,
                    {{"vcodec", "mpeg4"}, {"s", "320x180"}, {"acodec", "aac"}, {"ar", "48000"}},
                    ".mp4",
                    "mpeg4",
                    320,
                    180,
                    25,
                    "aac",
                    48000,
                    2},
        TFormatCase{"avi",
                    false,
                    {{"vcodec", "mpeg4"}, {"s", "320x240"}, {"r", "15"}, {"acodec", "libmp3lame"}},
                    ".avi",
                    "mpeg4",
                    320,
                    240,
                    15,
                    "mp3",
                    44100,
                    2},
        TFormatCase{"wmv",
                    false,
                    {{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"ab", "64000"}},
                    ".wmv",
                    "wmv2",
                    320,
                    240,
                    25,
                    "wmav2",
                    44100,
                    2},
        // Motion JPEG keeps the limited-range picture format it is given.
        TFormatCase{"mjpeg",
                    false,
                    {{"vcodec", "mjpeg"}, {"pix_fmt", "yuv420p"}, {"acodec", "pcm_s16le"}},
                    ".avi",
                    "mjpeg",
                    320,
                    240,
                    25,
                    "pcm_s16le",
                    44100,
                    2},
        TFormatCase{"flv",
                    true,
                    {{"vcodec", "flv"}, {"s", "320x176"}, {"ar", "22050"}},
                    ".flv",
                    "flv1",
                    320,
                    176,
                    25,
                    "mp3",
                    22050,
                    2},
        TFormatCase{"3gp",
                    false,
                    {{"vcodec", "h263"}, {"s", "176x144"}, {"acodec", "aac"}, {"ac", "1"}, {"ar", "22050"}},
                    ".3gp",
                    "h263",
                    176,
                    144,
                    25,
                    "aac",
                    22050,
                    1},
        TFormatCase{"mkv",
                    true,
                    {{"vcodec", "libx264"}, {"vpre", "libx264-ultrafast"}, {"acodec", "vorbis"}},
                    ".mkv",
                    "h264",
                    256,
                    144,
                    25,
                    "vorbis",
                    44100,
                    2},
        TFormatCase{"mp3",
                    false,
                    {{"vn", ""}, {"acodec", "libmp3lame"}, {"ab", "128000"}},
                    ".mp3",
                    "",
                    0,
                    0,
                    0,
                    "mp3",
                    44100,
                    2},
        TFormatCase{"aac", true, {{"vn", ""}, {"acodec", "libfaac"}}, ".m4a", "", 0, 0, 0, "aac", 44100, 2},
        TFormatCase{"ac3",
                    false,
                    {{"vn", ""}, {"acodec", "ac3"}, {"ar", "48000"}},
                    ".ac3",
                    "",
                    0,
                    0,
                    0,
                    "ac3",
                    48000,
                    2},
        TFormatCase{"wav",
                    true,
                    {{"vn", ""}, {"ar", "22050"}, {"ac", "1"}},
                    ".wav",
                    "",
                    0,
                    0,
                    0,
                    "pcm_s16le",
                    22050,
                    1}),
    [](const ::testing::TestParamInfo<TFormatCase>& i) { return std::string(i.param.name); });

TEST(Transcode, IpodPresetGivesBaselineH264WithoutBFrames) {
    std::string out = TmpDir() + "/ipod_profile.m4v";
    TRun r = RunTask(
        Source43(),
        {{"vcodec", "libx264"}, {"vpre", "libx264-ipod"}, {"s", "320x240"}, {"acodec", "aac"}, {"f", "ipod"}},
        out);
    ASSERT_EQ(r.error, "");
    TStreamFacts p = Probe(out);
    EXPECT_EQ(p.format, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_TRUE(p.profile == FF_PROFILE_H264_BASELINE || p.profile == FF_PROFILE_H264_CONSTRAINED_BASELINE)
        << p.profile;
    EXPECT_EQ(p.hasBFrames, 0);
}

TEST(Transcode, DvdTargetsCarryTheDisplayAspect) {
    // 720x576 at 16:9 is a pixel aspect of 64:45, at 4:3 16:15.
    struct Case {
        const char* name;
        bool wide;
        TOpts opts;
        double dar;
    } cases[] = {{"aspect169", true, {{"target", "pal-dvd"}}, 16.0 / 9},
                 {"aspect43", false, {{"target", "pal-dvd"}, {"aspect", "4:3"}}, 4.0 / 3}};
    for (auto& c : cases) {
        std::string out = TmpDir() + "/" + c.name + ".mpg";
        ASSERT_EQ(RunTask(c.wide ? Source169() : Source43(), c.opts, out).error, "") << c.name;
        TStreamFacts p = Probe(out);
        ASSERT_GT(p.sar.num, 0) << c.name;
        EXPECT_NEAR(av_q2d(p.sar) * 720 / 576, c.dar, 0.01) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Audio conversions and sync

TEST(Transcode, AudioChannelAndFormatChanges) {
    struct Case {
        const char* name;
        TOpts opts;
        int channels, rate;
    } cases[] = {
        // channel change at the same rate
        {"mono", {{"vn", ""}, {"ac", "1"}}, 1, 44100},
        // sample format only: the source decodes to float, wav wants 16 bits
        {"fmt", {{"vn", ""}}, 2, 44100},
        // rate change with channels
        {"rate", {{"vn", ""}, {"ar", "22050"}, {"ac", "1"}}, 1, 22050},
    };
    for (auto& c : cases) {
        std::string out = TmpDir() + "/audio_" + c.name + ".wav";
        TRun r = RunTask(Source43(), c.opts, out);
        ASSERT_EQ(r.error, "") << c.name;
        ClipFacts f = Decode(out);
        EXPECT_EQ(f.channels, c.channels) << c.name;
        EXPECT_EQ(f.sampleRate, c.rate) << c.name;
        EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 2.0, 0.05) << c.name;
        EXPECT_NEAR(f.dominantHz, 440.0, 5.0) << c.name;
        EXPECT_GT(f.audioRms, 0.2) << c.name;
    }
}

TEST(Transcode, VolumeScalesSamples) {
    std::string half = TmpDir() + "/audio_vol128.wav", full = TmpDir() + "/audio_vol256.wav";
    ASSERT_EQ(RunTask(Source43(), {{"vn", ""}, {"vol", "128"}}, half).error, "");
    ASSERT_EQ(RunTask(Source43(), {{"vn", ""}}, full).error, "");
    ClipFacts h = Decode(half), f = Decode(full);
    ASSERT_GT(f.audioRms, 0);
    EXPECT_NEAR(h.audioRms / f.audioRms, 0.5, 0.03);
}

// Audio that starts late against the video: "async" fills the gap with silence
// at the start, so both streams of the output begin together.
TEST(Transcode, AsyncFillsLateAudioStart) {
    // Source: video from 0, audio shifted by 0.4 s through the input offset of a second input.
    TestClipSpec v;
    v.acodec = "";
    v.seconds = 2.0;
    std::string video = MakeClip("vonly.mp4", v);
    TestClipSpec a;
    a.vcodec = "";
    a.seconds = 1.6;
    std::string audio = MakeClip("aonly.m4a", a);

    for (int async : {0, 1}) {
        TFFmpeg t;
        std::string out = TmpDir() + "/async" + std::to_string(async) + ".mkv";
        std::string err;
        try {
            t.ResetTask();
            t.SetVerbosity(-1);
            ASSERT_TRUE(t.OpenInputFile(video)) << t.LastErrMsg();
            t.ApplyOption("itsoffset", "0.4");
            ASSERT_TRUE(t.OpenInputFile(audio)) << t.LastErrMsg();
            t.ApplyOption("map", "0.0");
            t.ApplyOption("map", "1.0");
            t.ApplyOption("vcodec", "mpeg4");
            t.ApplyOption("acodec", "pcm_s16le");
            t.ApplyOption("async", std::to_string(async));
            ASSERT_GT(t.OpenOutputFile(out, false), 0) << t.LastErrMsg();
            t.Transcode();
        } catch (const std::exception& e) {
            err = e.what();
        }
        t.CloseCodecs();
        t.FreeFiles();
        ASSERT_EQ(err, "");
        ClipFacts f = Decode(out);
        if (async == 1) {
            // Silence in front: the audio begins at the video's start and lasts 2 s.
            EXPECT_NEAR(Seconds(f.firstAudioPts), Seconds(f.firstVideoPts), 0.05);
            EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 2.0, 0.05);
        } else {
            // Without sync the audio keeps its place on the time line.
            EXPECT_NEAR(Seconds(f.firstAudioPts) - Seconds(f.firstVideoPts), 0.4, 0.05);
            EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.6, 0.05);
        }
    }
}

// A constant-rate output of a source with missing frames: "vsync" 1 fills the
// holes by repeating pictures, the time line stays intact.
TEST(Transcode, VsyncDuplicatesIntoGaps) {
    // 10 fps source written into a 25 fps output: every picture is held.
    TestClipSpec s;
    s.fpsNum = 10;
    s.seconds = 2.0;
    s.acodec = "";
    std::string src = MakeClip("src10fps.mp4", s);
    std::string out = TmpDir() + "/vsync1.avi";
    TRun r = RunTask(src, {{"vcodec", "mpeg4"}, {"r", "25"}, {"vsync", "1"}}, out);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_NEAR(f.videoFrames, 50, 1.01);
    // Each source picture appears two or three times in a row, in order.
    int prev = -1, run = 0, maxRun = 0;
    for (int n : f.frameNumbers) {
        if (n == prev) {
            ++run;
        } else {
            EXPECT_GE(n, prev);
            maxRun = std::max(maxRun, run);
            run = 1;
            prev = n;
        }
    }
    EXPECT_GE(maxRun, 2);
    EXPECT_LE(maxRun, 3);
}

// ---------------------------------------------------------------------------
// Recording time, progress and stopping

TEST(Transcode, RecordingTimeCutsAndSetsTotalDuration) {
    std::string out = TmpDir() + "/t1.mp4";
    TFFmpeg t;
    t.ProgressInterval = 0;
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"t", "1.2"}}, out, &t);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.totalDuration, 1200000);
    ClipFacts f = Decode(out);
    EXPECT_NEAR(f.videoFrames, 30, 1.01);
    EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.2, 0.05);
    ASSERT_FALSE(r.progress.empty());
    for (auto& p : r.progress) {
        EXPECT_EQ(p.TotalDuration, 1200000);
        EXPECT_GE(p.FrameNumber, 1);
    }
    const TProgressInfo& last = r.progress.back();
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_NEAR(last.CurrentDuration, 1200000, 80000);
    EXPECT_GT(last.CurrentSize, 0);
    // The arithmetic of "t" itself: 10 s is 10000000 microseconds.
    TFFmpeg t10;
    t10.ApplyOption("t", "10");
    EXPECT_EQ(t10.TotalDuration(), 10000000);
}

// The expected length of a trimmed task is what it will convert, so that the
// progress reaches its end: the rest after the start, cut by the recording time.
TEST(Transcode, TotalDurationIsTheTrimmedLength) {
    struct TCase {
        const char* start;  // "ss" of the input, "" = none
        const char* length; // "t" of the output, "" = none
        int64_t expected;
    } cases[] = {
        {"0.5", "", 1500000},
        {"0.5", "1", 1000000},
        {"0.5", "5", 1500000}, // a recording time past the end
        {"", "5", 2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "/" + c.length);
        TFFmpeg t;
        t.ProgressInterval = 0;
        TOpts in, out = {{"vcodec", "mpeg4"}, {"acodec", "aac"}};
        if (*c.start) in.push_back({"ss", c.start});
        if (*c.length) out.push_back({"t", c.length});
        TRun r = RunTask(Source43(), out, TmpDir() + "/trimmed.mp4", &t, in);
        ASSERT_EQ(r.error, "");
        EXPECT_NEAR(r.totalDuration, c.expected, 30000);
        ASSERT_FALSE(r.progress.empty());
        EXPECT_NEAR(r.progress.back().CurrentDuration, r.totalDuration, 80000);
    }
}

TEST(Transcode, ProgressWithoutVideoHasNoFrameFigures) {
    TFFmpeg t;
    t.ProgressInterval = 0;
    TRun r = RunTask(Source43(), {{"vn", ""}, {"acodec", "libmp3lame"}}, TmpDir() + "/prog_audio.mp3", &t);
    ASSERT_EQ(r.error, "");
    ASSERT_FALSE(r.progress.empty());
    for (auto& p : r.progress) {
        EXPECT_EQ(p.FrameNumber, -1);
        EXPECT_EQ(p.FPS, -1);
        EXPECT_FLOAT_EQ(p.Quality, -1.0f);
    }
    EXPECT_NEAR(r.progress.back().CurrentDuration, 2000000, 60000);
}

TEST(Transcode, StopMidRunLeavesPlayableFile) {
    TFFmpeg t;
    t.Callbacks.Hook = [](TCustomFFmpeg& task, TBgrPicture&, int32_t n, int64_t, bool& update, bool&) {
        update = false;
        if (n == 12) task.StopRequested = true;
    };
    std::string out = TmpDir() + "/stopped.mp4";
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, out, &t);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(t.Finished);
    ClipFacts f = Decode(out);
    EXPECT_GE(f.videoFrames, 10);
    EXPECT_LT(f.videoFrames, 40);
    EXPECT_TRUE(f.hasAudio);
}

// ---------------------------------------------------------------------------
// The per-frame hook

TEST(Transcode, HookChangesPicturesUntilItStops) {
    TFFmpeg t;
    std::vector<int32_t> calls;
    std::vector<int64_t> times;
    t.Callbacks.Hook = [&](TCustomFFmpeg&, TBgrPicture& pic, int32_t n, int64_t pts, bool& update,
                           bool& stop) {
        calls.push_back(n);
        times.push_back(pts);
        EXPECT_EQ(pic.Width(), 320);
        EXPECT_EQ(pic.Height(), 240);
        // Paint the top-left corner white.
        for (int y = 0; y < 32; ++y)
            std::memset(pic.ScanLine(y), 255, 32 * 3);
        update = true;
        if (n == 20) stop = true;
    };
    std::string out = TmpDir() + "/hook.avi";
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"an", ""}, {"qscale", "2"}}, out, &t);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(calls.size(), 20u);
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], int32_t(i + 1));
    EXPECT_NEAR(Seconds(times[10] - times[0]), 0.4, 0.001);
    ClipFacts f = Decode(out);
    ASSERT_GE(f.pointLuma.size(), 40u);
    // Painted while the hook ran, the source's grey afterwards.
    EXPECT_GT(f.pointLuma[5], 200);
    EXPECT_LT(f.pointLuma[30], 150);
}

// Pictures the owner does not want skip the hook (and its BGR conversions);
// the frame numbers still count every picture.
TEST(Transcode, HookSeesOnlyThePicturesItWants) {
    TFFmpeg t;
    std::vector<int32_t> calls;
    std::vector<int64_t> asked;
    t.Callbacks.HookWants = [&](TCustomFFmpeg&, int64_t pts) {
        asked.push_back(pts);
        return Seconds(pts - asked.front()) >= 0.4 - 0.001;
    };
    t.Callbacks.Hook = [&](TCustomFFmpeg&, TBgrPicture& pic, int32_t n, int64_t, bool& update, bool&) {
        calls.push_back(n);
        for (int y = 0; y < 32; ++y)
            std::memset(pic.ScanLine(y), 255, 32 * 3);
        update = true;
    };
    std::string out = TmpDir() + "/hook-wants.avi";
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"an", ""}, {"qscale", "2"}}, out, &t);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    ASSERT_GE(f.pointLuma.size(), 40u);
    ASSERT_EQ(asked.size(), f.pointLuma.size());
    ASSERT_EQ(calls.size(), asked.size() - 10);
    EXPECT_EQ(calls.front(), 11);
    EXPECT_LT(f.pointLuma[5], 150);  // as decoded
    EXPECT_GT(f.pointLuma[15], 200); // painted
}

TEST(Transcode, HookAndVideoCopyExcludeEachOther) {
    TFFmpeg t;
    t.Callbacks.Hook = [](TCustomFFmpeg&, TBgrPicture&, int32_t, int64_t, bool&, bool&) {};
    TRun r = RunTask(Source43(), {{"vcodec", "copy"}, {"an", ""}}, TmpDir() + "/copyhook.mp4", &t);
    EXPECT_EQ(r.error, "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
}

TEST(Transcode, StreamCopyKeepsPackets) {
    std::string out = TmpDir() + "/copy.mkv";
    TRun r = RunTask(Source43(), {{"vcodec", "copy"}, {"acodec", "copy"}}, out);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_EQ(f.videoCodec, "mpeg4");
    EXPECT_EQ(f.videoFrames, 50);
    EXPECT_EQ(f.audioCodec, "aac");
    EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 2.0, 0.05);
}

TEST(Transcode, CropAndFilterChainInOldOrder) {
    // Crop 40 lines top and bottom, then the chain crops the old way (x:y:w:h).
    std::string out = TmpDir() + "/crop.avi";
    TRun r = RunTask(Source43(),
                     {{"croptop", "40"},
                      {"cropbottom", "40"},
                      {"vcodec", "mpeg4"},
                      {"an", ""},
                      {"vf", "crop=16:0:288:160"}},
                     out);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_EQ(f.width, 288);
    EXPECT_EQ(f.height, 160);
}

// A DVD title's program stream whose clock restarts in the middle (two cells):
// the output runs on without a jump and keeps its full length.
TEST(Transcode, ProgramStreamWithClockRestart) {
    TestClipSpec s = DvdLikeClip("", 1.2, 352, 288);
    s.videoBitRate = 1500000;
    std::string cell = MakeClip("cell.vob", s);
    std::string title = TmpDir() + "/title.vob";
    {
        std::ifstream in(cell, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream o(title, std::ios::binary);
        o << bytes << bytes;
    }
    std::string out = TmpDir() + "/title.mp4";
    TRun r = RunTask(title, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"async", "1"}}, out, nullptr,
                     {{"f", "mpeg"}});
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_NEAR(f.videoFrames, 60, 2.01);
    EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 2.4, 0.1);
    // Time stamps only grow, and without a hole.
    for (size_t i = 1; i < f.videoPts.size(); ++i) {
        EXPECT_GT(f.videoPts[i], f.videoPts[i - 1]);
        EXPECT_LT(f.videoPts[i] - f.videoPts[i - 1], 100000);
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST(Transcode, BrokenInputsEndWithErrorText) {
    // Truncated MP4 (its index lies at the end) and bytes that are no media.
    std::string src = Source43();
    std::string cut = TmpDir() + "/cut.mp4";
    {
        std::ifstream in(src, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream o(cut, std::ios::binary);
        o << bytes.substr(0, bytes.size() / 3);
    }
    std::string junk = TmpDir() + "/junk.mp4";
    {
        std::ofstream o(junk, std::ios::binary);
        for (int i = 0; i < 50000; ++i)
            o.put(static_cast<char>((i * 7919) ^ (i >> 3)));
    }
    for (auto& in : {cut, junk}) {
        TRun r = RunTask(in, {{"vcodec", "mpeg4"}}, TmpDir() + "/broken_out.avi");
        EXPECT_NE(r.error, "") << in;
    }
    TRun missing = RunTask(TmpDir() + "/nothing.mp4", {}, TmpDir() + "/x.avi");
    EXPECT_EQ(missing.error, TmpDir() + "/nothing.mp4: No such file or directory");
}

TEST(Transcode, DamagedMiddleStillConverts) {
    // Garbage over the middle of a program stream: decoding errors are logged
    // and the run goes on to a complete file.
    TestClipSpec s;
    s.format = "mpeg";
    s.vcodec = "mpeg1video";
    s.acodec = "mp2";
    s.seconds = 2.0;
    std::string src = MakeClip("damage_src.mpg", s);
    std::string bad = TmpDir() + "/damaged.mpg";
    {
        std::ifstream in(src, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 31);
        std::ofstream o(bad, std::ios::binary);
        o << bytes;
    }
    std::string out = TmpDir() + "/damaged_out.avi";
    TRun r = RunTask(bad, {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, out);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_GT(f.videoFrames, 25);
}

TEST(Transcode, UnwritableOutputsFail) {
    // A folder that does not exist: refused when the output is opened.
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}}, TmpDir() + "/no/such/dir/out.avi");
    EXPECT_EQ(r.error, TmpDir() + "/no/such/dir/out.avi: No such file or directory");
    // A full disk: the run fails with the write error instead of finishing.
    if (fs::exists("/dev/full")) {
        TFFmpeg t;
        TRun full = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"f", "avi"}}, "/dev/full", &t);
        EXPECT_NE(full.error, "");
        EXPECT_FALSE(t.Finished);
    }
}

// ---------------------------------------------------------------------------
// Subtitles burned into the picture (DVD runs)

namespace {

// 2 s of grey 320x240 pictures with one DVD subpicture: a white box at
// (40,100) 120x40, shown from 0.5 s to 1.5 s.
// `name` in `muxer`: `frames` grey 320x240 pictures at 25 fps with one DVD
// subpicture, a white box at (40,100) 120x40, shown for 1 s from `showAt` seconds.
std::string SubtitledClip(const std::string& name = "subtitled.mkv", const char* muxer = "matroska",
                          const char* vcodec = "mpeg4", int frames = 50, double showAt = 0.5) {
    const std::string final = TmpDir() + "/" + name;
    if (fs::exists(final)) return final;
    std::string path = TmpDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    AVFormatContext* oc = nullptr;
    avformat_alloc_output_context2(&oc, nullptr, muxer, path.c_str());
    const AVCodec* vc = avcodec_find_encoder_by_name(vcodec);
    AVCodecContext* venc = avcodec_alloc_context3(vc);
    venc->width = 320;
    venc->height = 240;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = AVRational{1, 25};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    EXPECT_GE(avcodec_open2(venc, vc, nullptr), 0);
    AVStream* vs = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(vs->codecpar, venc);
    vs->time_base = venc->time_base;
    const AVCodec* sc = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* senc = avcodec_alloc_context3(sc);
    senc->width = 320;
    senc->height = 240;
    senc->time_base = AVRational{1, 1000};
    EXPECT_GE(avcodec_open2(senc, sc, nullptr), 0);
    AVStream* ss = avformat_new_stream(oc, nullptr);
    avcodec_parameters_from_context(ss->codecpar, senc);
    ss->time_base = AVRational{1, 1000};
    EXPECT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(oc, nullptr), 0);

    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(venc, pkt) >= 0) {
            av_packet_rescale_ts(pkt, venc->time_base, vs->time_base);
            pkt->stream_index = vs->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        if (i == int(showAt * 25) - 1) {
            // The subpicture, just before its time.
            std::vector<uint8_t> bitmap(120 * 40, 1);
            uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
            AVSubtitleRect rect{};
            rect.x = 40;
            rect.y = 100;
            rect.w = 120;
            rect.h = 40;
            rect.nb_colors = 4;
            rect.type = SUBTITLE_BITMAP;
            rect.data[0] = bitmap.data();
            rect.linesize[0] = 120;
            rect.data[1] = reinterpret_cast<uint8_t*>(palette);
            AVSubtitleRect* rects[1] = {&rect};
            AVSubtitle sub{};
            sub.num_rects = 1;
            sub.rects = rects;
            sub.start_display_time = 0;
            sub.end_display_time = 1000;
            sub.pts = int64_t(showAt * 1000000);
            std::vector<uint8_t> buf(65536);
            int size = avcodec_encode_subtitle(senc, buf.data(), int(buf.size()), &sub);
            EXPECT_GT(size, 0);
            AVPacket* sp = av_packet_alloc();
            av_new_packet(sp, size);
            std::memcpy(sp->data, buf.data(), size);
            sp->pts = sp->dts = av_rescale_q(int64_t(showAt * 1000), AVRational{1, 1000}, ss->time_base);
            sp->duration = av_rescale_q(1000, AVRational{1, 1000}, ss->time_base);
            sp->stream_index = ss->index;
            av_interleaved_write_frame(oc, sp);
            av_packet_free(&sp);
        }
        AVFrame* f = av_frame_alloc();
        f->width = 320;
        f->height = 240;
        f->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < 240; ++y)
            std::memset(f->data[0] + y * f->linesize[0], 100, 320);
        for (int y = 0; y < 120; ++y) {
            std::memset(f->data[1] + y * f->linesize[1], 128, 160);
            std::memset(f->data[2] + y * f->linesize[2], 128, 160);
        }
        f->pts = i;
        avcodec_send_frame(venc, f);
        av_frame_free(&f);
        drain();
    }
    avcodec_send_frame(venc, nullptr);
    drain();
    av_write_trailer(oc);
    av_packet_free(&pkt);
    avcodec_free_context(&venc);
    avcodec_free_context(&senc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    fs::rename(path, final);
    return final;
}

} // namespace

TEST(Transcode, BurnsDvdSubtitlesIntoPicturesAtTheirTimes) {
    std::string src = SubtitledClip();
    DecodeOptions probe;
    probe.probeX = 96;
    probe.probeY = 116; // inside the box
    for (bool burn : {true, false}) {
        std::string out = TmpDir() + (burn ? "/burned.avi" : "/notburned.avi");
        TOpts opts = {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"sn", ""}};
        if (burn) opts.push_back({"burnsubs", "1"});
        TRun r = RunTask(src, opts, out);
        ASSERT_EQ(r.error, "");
        ClipFacts f;
        std::string err;
        ASSERT_TRUE(DecodeClip(out, &f, &err, probe)) << err;
        ASSERT_GE(f.pointLuma.size(), 48u);
        EXPECT_LT(f.pointLuma[5], 130) << burn;  // 0.2 s: before it
        EXPECT_LT(f.pointLuma[45], 130) << burn; // 1.8 s: after it
        if (burn)
            EXPECT_GT(f.pointLuma[25], 200); // 1.0 s: white box
        else
            EXPECT_LT(f.pointLuma[25], 130);
    }
}

// A source served through the custom-source road from a file's bytes. It
// fails with an I/O error at `failAt` bytes (a disc with an unreadable
// stretch), and each read may take `readDelay` (a slow drive).
struct TServedSource : ICustomSource {
    std::string data;
    size_t pos = 0, failAt = SIZE_MAX;
    std::chrono::milliseconds readDelay{0};
    std::atomic<int>* reads = nullptr;
    int Read(uint8_t* buf, int size) override {
        if (readDelay.count()) std::this_thread::sleep_for(readDelay);
        if (reads) ++*reads;
        if (pos >= failAt) return AVERROR(EIO);
        if (pos >= data.size()) return AVERROR_EOF;
        int n = static_cast<int>(std::min<size_t>(size, std::min(failAt, data.size()) - pos));
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override {
        int64_t base = whence == SEEK_CUR ? int64_t(pos) : whence == SEEK_END ? int64_t(data.size()) : 0;
        int64_t p = base + offset;
        if (p < 0 || p > int64_t(data.size())) return AVERROR(EINVAL);
        pos = size_t(p);
        return p;
    }
    int64_t Size() override { return int64_t(data.size()); }
};

// Registers `prefix` to serve `src` as a TServedSource that `setUp` adjusts.
void ServeSource(const std::string& prefix, const std::string& src,
                 std::function<void(TServedSource&)> setUp) {
    RegisterCustomSource(
        prefix, [src, setUp](const std::string&, int& error) -> std::unique_ptr<ICustomSource> {
            auto f = std::make_unique<TServedSource>();
            std::ifstream in(src, std::ios::binary);
            f->data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            setUp(*f);
            error = 0;
            return f;
        });
}

// An MPEG program stream of 2 s, the kind a DVD title is read as.
std::string ProgramStreamClip() {
    TestClipSpec s;
    s.format = "mpeg";
    s.vcodec = "mpeg1video";
    s.acodec = "mp2";
    s.seconds = 2.0;
    return MakeClip("failing_src.mpg", s);
}

// A source that fails part-way ends the run with the read error, and the part
// converted stays a complete file in every container: encoders flushed and
// the trailer (an MP4's index above all) written.
TEST(Transcode, ReadErrorEndsTheRunAndKeepsAPlayableFile) {
    std::string src = ProgramStreamClip();
    ServeSource("failing:", src, [](TServedSource& f) { f.failAt = f.data.size() * 2 / 3; });
    for (std::string ext : {"mp4", "avi", "mkv"}) {
        SCOPED_TRACE(ext);
        std::string out = TmpDir() + "/failing." + ext;
        fs::remove(out);
        TFFmpeg t;
        TOpts opts = {{"vcodec", "mpeg4"}, {"acodec", ext == "avi" ? "mp2" : "aac"}};
        TRun r = RunTask("failing:title", opts, out, &t);
        EXPECT_EQ(r.error, "failing:title: I/O error");
        EXPECT_FALSE(t.Finished);
        ClipFacts f = Decode(out);
        // Two thirds of the bytes hold about 1.9 s of pictures and 1.2 s of
        // sound (the sound is muxed behind the pictures).
        EXPECT_GT(f.durationUS, 1000000);
        EXPECT_LT(f.durationUS, 2000000);
        EXPECT_NEAR(f.videoFrames / 25.0, f.durationUS / 1e6, 0.25);
        EXPECT_GT(f.audioSamples / double(f.sampleRate), 0.9);
    }
    UnregisterCustomSource("failing:");
}

// Runs the task's conversion in this thread while `stopper` asks for Stop
// when it sees fit; the error text or "".
std::string TranscodeWithStopper(TFFmpeg& t, const std::function<void()>& stopper) {
    std::thread stopThread(stopper);
    std::string error;
    try {
        t.Transcode();
    } catch (const std::exception& e) {
        error = e.what();
    }
    stopThread.join();
    t.CloseCodecs();
    t.FreeFiles();
    return error;
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A source that stops delivering part-way (a drive that is not ready) is
// asked again until it delivers or Stop comes; Stop then ends the run as a
// stop, with a playable file.
TEST(Transcode, StopEndsTheWaitForASourceThatHasNoData) {
    std::string src = ProgramStreamClip();
    std::atomic<bool> stalled{false}, armed{false};
    struct TStalling : TServedSource {
        std::atomic<bool>*stalled = nullptr, *armed = nullptr;
        int Read(uint8_t* buf, int size) override {
            if (!*armed) return TServedSource::Read(buf, size);
            if (pos < data.size() / 2)
                return TServedSource::Read(buf, std::min<int>(size, int(data.size() / 2 - pos)));
            *stalled = true;
            return AVERROR(EAGAIN);
        }
    };
    RegisterCustomSource(
        "stalling:",
        [src, &stalled, &armed](const std::string&, int& error) -> std::unique_ptr<ICustomSource> {
            auto f = std::make_unique<TStalling>();
            std::ifstream in(src, std::ios::binary);
            f->data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            f->stalled = &stalled;
            f->armed = &armed;
            error = 0;
            return f;
        });
    std::string out = TmpDir() + "/stalling.mkv";
    fs::remove(out);
    TFFmpeg t;
    t.SetVerbosity(-1);
    ASSERT_TRUE(t.OpenInputFile("stalling:title")) << t.LastErrMsg();
    t.ApplyOption("vcodec", "mpeg4");
    t.ApplyOption("acodec", "aac");
    ASSERT_GE(t.OpenOutputFile(out, false), 0) << t.LastErrMsg();
    armed = true; // the source stalls from here on, once half of it is read
    std::string error = TranscodeWithStopper(t, [&] {
        WaitFor([&] { return stalled.load(); });
        t.StopRequested = true;
    });
    UnregisterCustomSource("stalling:");
    EXPECT_TRUE(stalled);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(t.Finished);
    ClipFacts f = Decode(out);
    EXPECT_GT(f.videoFrames, 5);
}

// A network input that stalls (the server sends part of the file and then
// nothing) blocks the read; Stop must end it. The server gives up after 30 s
// so that a broken build fails instead of hanging.
TEST(Transcode, StopInterruptsAStalledNetworkRead) {
    std::string src = ProgramStreamClip();
    std::ifstream in(src, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    std::atomic<bool> sentHalf{false}, clientLeft{false};
    std::thread serverThread([&] {
        int c = ::accept(server, nullptr, nullptr);
        if (c < 0) return;
        size_t half = data.size() / 2;
        for (size_t off = 0; off < half;) {
            ssize_t n = ::send(c, data.data() + off, half - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += size_t(n);
        }
        sentHalf = true;
        // Nothing more: wait until the client hangs up, or give up.
        pollfd p{c, POLLIN, 0};
        for (int i = 0; i < 300 && !clientLeft; ++i) {
            char b;
            if (::poll(&p, 1, 100) > 0 && ::recv(c, &b, 1, MSG_DONTWAIT) == 0) clientLeft = true;
        }
        ::close(c);
    });
    std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    std::string out = TmpDir() + "/stalled-net.mkv";
    fs::remove(out);
    TFFmpeg t;
    t.SetVerbosity(-1);
    t.ApplyOption("f", "mpeg");
    t.ApplyOption("analyzeduration", "400000"); // the open must not wait for the part never sent
    bool opened = t.OpenInputFile(url);
    std::string error;
    if (opened) {
        t.ApplyOption("vcodec", "mpeg4");
        t.ApplyOption("acodec", "aac");
        EXPECT_GE(t.OpenOutputFile(out, false), 0) << t.LastErrMsg();
        error = TranscodeWithStopper(t, [&] {
            WaitFor([&] { return sentHalf.load(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the reader reach the stall
            t.StopRequested = true;
        });
    }
    serverThread.join();
    ::close(server);
    ASSERT_TRUE(opened) << t.LastErrMsg();
    EXPECT_TRUE(clientLeft) << "the stalled read was not interrupted";
    EXPECT_EQ(error, "");
    EXPECT_FALSE(t.Finished);
}

// An encoder that was opened and then saw no picture is closed without
// waiting for ever (SVT-AV1 waits on an end it never got, or on an end
// without pictures): a header the muxer refuses after the encoders opened
// (WebM takes no AAC), and an output that starts after the source's end.
TEST(Transcode, EncodersOpenedButNeverFedClose) {
    struct TCase {
        const char* name;
        const char* vcodec;
        const char* acodec;
        const char* ext;
        const char* start; // output start time, "" for none
        const char* error; // part of the run's error, "" for none
    };
    const TCase cases[] = {
        {"refused header, AV1", "libsvtav1", "aac", "webm", "", "Could not write header"},
        {"refused header, H.265", "libx265", "aac", "webm", "", "Could not write header"},
        {"no picture to encode, AV1", "libsvtav1", "libopus", "webm", "5", ""},
    };
    const std::string src = Source43();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!avcodec_find_encoder_by_name(c.vcodec)) continue;
        const std::string out = TmpDir() + "/unfed_" + c.vcodec + (*c.start ? "_late." : ".") + c.ext;
        TOpts opts = {{"vcodec", c.vcodec}, {"acodec", c.acodec}};
        if (*c.start) opts.emplace_back("ss", c.start);
        auto error = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread run([src, opts, out, error, done] {
            *error = RunTask(src, opts, out).error;
            *done = true;
        });
        if (!WaitFor([&] { return done->load(); })) {
            run.detach(); // stuck in the encoder's close: nothing left to join
            ADD_FAILURE() << "the run did not end";
            continue;
        }
        run.join();
        if (*c.error)
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        else
            EXPECT_EQ(*error, "");
    }
}

TEST(Transcode, PreviewBitmapsShowOutputPictures) {
    TFFmpeg t;
    t.SetPreviewFlags(2);
    int calls = 0;
    t.Callbacks.PreviewBitmap = [&](TCustomFFmpeg&, const TBgrPicture& pic, int32_t n, int64_t pts) {
        ++calls;
        EXPECT_EQ(pic.Width(), 288);
        EXPECT_EQ(pic.Height(), 224);
        EXPECT_GE(n, 1);
        EXPECT_GE(pts, 0);
        // The picture is the source's, scaled: its frame number stays readable.
        EXPECT_GE(ReadFrameNumber(pic), 0);
    };
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"s", "288x224"}, {"an", ""}},
                     TmpDir() + "/preview.avi", &t);
    ASSERT_EQ(r.error, "");
    EXPECT_GE(calls, 1);
    // Without preview flags nothing is delivered; with a stream copy they are refused.
    TFFmpeg quiet;
    int none = 0;
    quiet.Callbacks.PreviewBitmap = [&](TCustomFFmpeg&, const TBgrPicture&, int32_t, int64_t) { ++none; };
    quiet.SetPreviewFlags(0);
    ASSERT_EQ(
        RunTask(Source43(), {{"vcodec", "mpeg4"}, {"an", ""}}, TmpDir() + "/preview0.avi", &quiet).error, "");
    EXPECT_EQ(none, 0);
    TFFmpeg copying;
    copying.SetPreviewFlags(2);
    EXPECT_EQ(
        RunTask(Source43(), {{"vcodec", "copy"}, {"an", ""}}, TmpDir() + "/preview1.mp4", &copying).error,
        "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

TEST(Transcode, TwoPassWritesAndReadsItsLog) {
    std::string prefix = TmpDir() + "/passlog";
    fs::remove(prefix + "-0.log");
    TRun p1 =
        RunTask(Source43(),
                {{"vcodec", "mpeg4"}, {"b", "300000"}, {"an", ""}, {"pass", "1"}, {"passlogfile", prefix}},
                TmpDir() + "/pass1.avi");
    ASSERT_EQ(p1.error, "");
    ASSERT_TRUE(fs::exists(prefix + "-0.log"));
    EXPECT_GT(fs::file_size(prefix + "-0.log"), 0u);
    TRun p2 =
        RunTask(Source43(),
                {{"vcodec", "mpeg4"}, {"b", "300000"}, {"an", ""}, {"pass", "2"}, {"passlogfile", prefix}},
                TmpDir() + "/pass2.avi");
    ASSERT_EQ(p2.error, "");
    EXPECT_EQ(Decode(TmpDir() + "/pass2.avi").videoFrames, 50);
    // Pass 2 without its log refuses to start.
    TRun missing =
        RunTask(Source43(), {{"vcodec", "mpeg4"}, {"an", ""}, {"pass", "2"}, {"passlogfile", prefix + "x"}},
                TmpDir() + "/pass2x.avi");
    EXPECT_EQ(missing.error,
              "Cannot read file: Error reading log file \"" + prefix + "x-0.log\" for pass-2 encoding");
}

// Letterboxing a widescreen picture (square-pixel 320x180 inside 320x240):
// the pixel shape comes out of the chain, not from the source's 16:9.
TEST(Transcode, LetterboxChainKeepsPixelShape) {
    TestClipSpec s;
    s.width = 320;
    s.height = 240;
    s.sarNum = 4; // 320x240 shown as 16:9
    s.sarDen = 3;
    s.acodec = "";
    s.seconds = 1.0;
    std::string src = MakeClip("anamorphic.mp4", s);
    std::string out = TmpDir() + "/lbox.mp4";
    TRun r = RunTask(src, {{"vcodec", "mpeg4"}, {"vf", "scale=320:180,pad=320:240:0:30"}}, out);
    ASSERT_EQ(r.error, "");
    TStreamFacts p = Probe(out);
    EXPECT_EQ(p.sar.num, p.sar.den);
    ClipFacts f = Decode(out);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
}

TEST(Transcode, VideoStatisticsLinePerPicture) {
    std::string stats = TmpDir() + "/vstats.log";
    fs::remove(stats);
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"an", ""}, {"vstats_file", stats}},
                     TmpDir() + "/vstats.avi");
    ASSERT_EQ(r.error, "");
    std::ifstream in(stats);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_EQ(line.rfind("frame= ", 0), 0u) << line;
        EXPECT_NE(line.find(" type= "), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 50);
}

TEST(Transcode, OutputStartTimeSkipsTheBeginning) {
    std::string out = TmpDir() + "/ss.mp4";
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"ss", "0.8"}}, out);
    ASSERT_EQ(r.error, "");
    ClipFacts f = Decode(out);
    EXPECT_NEAR(f.videoFrames, 30, 1.01);
    ASSERT_FALSE(f.frameNumbers.empty());
    EXPECT_NEAR(f.frameNumbers.front(), 20, 1);
    EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.2, 0.05);
    EXPECT_NEAR(Seconds(f.firstVideoPts), Seconds(f.firstAudioPts), 0.045);
}

// The sound kinds of DVD titles: AC-3, MPEG audio and LPCM in a program stream.
TEST(Transcode, DvdAudioKinds) {
    for (const char* acodec : {"ac3", "mp2", "pcm_s16be"}) {
        TestClipSpec s;
        s.format = "dvd";
        s.vcodec = "mpeg2video";
        s.acodec = acodec;
        s.width = 352;
        s.height = 288;
        s.sampleRate = 48000;
        s.audioBitRate = 192000;
        s.seconds = 1.0;
        std::string src = MakeClip(std::string("dvdaudio_") + acodec + ".vob", s);
        std::string out = TmpDir() + "/dvdaudio_" + acodec + ".mp4";
        TRun r = RunTask(src, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"ar", "48000"}}, out, nullptr,
                         {{"f", "mpeg"}});
        ASSERT_EQ(r.error, "") << acodec;
        ClipFacts f = Decode(out);
        EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.0, 0.05) << acodec;
        EXPECT_NEAR(f.dominantHz, 440.0, 5.0) << acodec;
        EXPECT_NEAR(f.videoFrames, 25, 1.01) << acodec;
    }
}

TEST(Transcode, SubtitleStreamsCopiedOrEncoded) {
    std::string src = SubtitledClip();
    for (const char* scodec : {"copy", "dvdsub"}) {
        std::string out = TmpDir() + "/subs_" + scodec + ".mkv";
        TRun r = RunTask(src, {{"vcodec", "mpeg4"}, {"scodec", scodec}}, out);
        ASSERT_EQ(r.error, "") << scodec;
        AVFormatContext* ic = nullptr;
        ASSERT_GE(avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(ic, nullptr);
        int subStream = -1;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) subStream = int(i);
        ASSERT_GE(subStream, 0) << scodec;
        AVPacket* pkt = av_packet_alloc();
        int packets = 0;
        int64_t pts = AV_NOPTS_VALUE;
        while (av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == subStream) {
                ++packets;
                pts = av_rescale_q(pkt->pts, ic->streams[subStream]->time_base, AVRational{1, 1000});
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&ic);
        EXPECT_EQ(packets, 1) << scodec;
        EXPECT_NEAR(double(pts), 500, 41) << scodec; // shown at 0.5 s, within a frame
    }
}

TEST(Transcode, UnicodeNamesOnBothSides) {
    std::string out = TmpDir() + "/ünïcödé out.mp4";
    TRun r = RunTask(std::string("unicode:utf8:") + Source43(), {{"vcodec", "mpeg4"}, {"an", ""}},
                     std::string("unicode:utf8:") + out);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(Decode(out).videoFrames, 50);
}

// A program stream announces its subpictures only when the first one comes:
// one that appears after the input was opened is burned all the same. (Read
// as a stream that cannot seek, so the opening cannot look at the file's end.)
TEST(Transcode, BurnsSubtitleStreamThatAppearsLate) {
    std::string src = SubtitledClip("late_subs.mpg", "dvd", "mpeg2video", 125, 3.0);
    struct TPipe : ICustomSource {
        std::string data;
        size_t pos = 0;
        int Read(uint8_t* buf, int size) override {
            int n = static_cast<int>(std::min<size_t>(size, data.size() - pos));
            std::memcpy(buf, data.data() + pos, n);
            pos += n;
            return n;
        }
        int64_t Seek(int64_t, int) override { return AVERROR(ESPIPE); }
        int64_t Size() override { return -1; }
    };
    RegisterCustomSource("pipe:", [src](const std::string&, int& error) -> std::unique_ptr<ICustomSource> {
        auto p = std::make_unique<TPipe>();
        std::ifstream in(src, std::ios::binary);
        p->data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        error = 0;
        return p;
    });
    TOpts in = {{"f", "mpeg"}, {"analyzeduration", "200000"}, {"probesize", "32768"}};
    TFFmpeg t;
    t.ResetTask();
    for (auto& [n, v] : in)
        t.ApplyOption(n, v);
    ASSERT_TRUE(t.OpenInputFile("pipe:late")) << t.LastErrMsg();
    auto* ic = static_cast<AVFormatContext*>(t.InputContext(0));
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        EXPECT_NE(ic->streams[i]->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE) << "found at opening";
    DecodeOptions probe;
    probe.probeX = 96;
    probe.probeY = 116;
    std::string out = TmpDir() + "/late_burned.avi";
    TRun r =
        RunTask("pipe:late", {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"burnsubs", "1"}}, out, nullptr, in);
    UnregisterCustomSource("pipe:");
    ASSERT_EQ(r.error, "");
    ClipFacts f;
    std::string err;
    ASSERT_TRUE(DecodeClip(out, &f, &err, probe)) << err;
    ASSERT_GE(f.pointLuma.size(), 120u);
    EXPECT_LT(f.pointLuma[50], 130);
    EXPECT_GT(f.pointLuma[87], 200); // 3.5 s
}

// "track" lines describe a stream by its id; a line that does not is refused by name.
TEST(Transcode, TrackLinesNeedAnIdAndFourFields) {
    TFFmpeg t;
    t.ResetTask();
    for (const char* good : {"449,ger,d,German MPA 2ch", "0x21,fre,sf,French, forced", "32,,s,"})
        EXPECT_NO_THROW(t.ApplyOption("track", good)) << good;
    for (const char* bad : {"", "449", "449,ger,d", "x1,ger,d,Title", "0,und,,Title", "-3,und,,Title"})
        EXPECT_THROW(t.ApplyOption("track", bad), FFmpegException) << bad;
}

// ---------------------------------------------------------------------------
// Joined and looping inputs

namespace {

// Where the sound of the first channel changes from one tone to another, in
// seconds from the first video picture (10 ms steps; decoded with keepAudio).
double ToneChange(const ClipFacts& f, double fromHz, double toHz) {
    const std::vector<float>& s = f.audio;
    const size_t win = static_cast<size_t>(f.sampleRate / 100);
    size_t i = 0;
    while (i + win <= s.size() &&
           TonePower(s, i, win, f.sampleRate, toHz) <= TonePower(s, i, win, f.sampleRate, fromHz))
        i += win;
    return Seconds(f.firstAudioPts - f.firstVideoPts) + double(i) / f.sampleRate;
}

// Seconds of sound and of pictures (to the end of the last picture) from the first picture.
double AudioEnd(const ClipFacts& f) {
    return Seconds(f.firstAudioPts - f.firstVideoPts) + double(f.audioSamples) / f.sampleRate;
}
double VideoEnd(const ClipFacts& f, double fps) {
    return Seconds(f.lastVideoPts - f.firstVideoPts) + 1.0 / fps;
}

// The first picture after the start that shows source frame 0 again.
size_t NextRestart(const ClipFacts& f, size_t from) {
    for (size_t i = from; i < f.frameNumbers.size(); ++i)
        if (f.frameNumbers[i] == 0) return i;
    return f.frameNumbers.size();
}

} // namespace

// Three clips into one output: 2 s, then 1 s of another size, sample rate and
// tone, then 1 s without sound. The pictures and the tone of each clip begin
// where the clip before ended, and the silent clip gets silence.
TEST(Transcode, JoinedInputsFollowOneAnotherInStep) {
    TestClipSpec a;
    a.seconds = 2.0;
    std::string first = MakeClip("join_a.mp4", a);
    TestClipSpec b;
    b.width = 256;
    b.height = 144;
    b.sampleRate = 48000;
    b.seconds = 1.0;
    b.toneHz = 1000;
    std::string second = MakeClip("join_b.mkv", b);
    TestClipSpec c;
    c.acodec = "";
    c.seconds = 1.0;
    std::string third = MakeClip("join_c.mp4", c);
    // The clips' own lengths (their sound runs a little past the last picture).
    const double firstLength = Seconds(Decode(first).durationUS);
    const double twoLengths = firstLength + Seconds(Decode(second).durationUS);
    const double total = twoLengths + Seconds(Decode(third).durationUS);

    TFFmpeg t;
    t.ProgressInterval = 0;
    std::string out = TmpDir() + "/joined.avi";
    TRun r = RunInputs({first, second, third},
                       {{"vcodec", "mpeg4"}, {"qscale", "3"}, {"acodec", "pcm_s16le"}}, out, true, &t);
    ASSERT_EQ(r.error, "");
    EXPECT_NEAR(Seconds(r.totalDuration), total, 0.001);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back().TotalDuration, r.totalDuration);
    EXPECT_NEAR(Seconds(r.progress.back().CurrentDuration), total, 0.05);

    DecodeOptions withSound;
    withSound.keepAudio = true;
    ClipFacts f;
    std::string err;
    ASSERT_TRUE(DecodeClip(out, &f, &err, withSound)) << err;
    EXPECT_EQ(f.width, 320); // the first clip's size
    EXPECT_EQ(f.height, 240);
    EXPECT_NEAR(f.videoFrames, 100, 2.01);
    EXPECT_NEAR(AudioEnd(f), total, 0.05);
    EXPECT_NEAR(VideoEnd(f, 25), AudioEnd(f), 0.04);
    size_t seam = NextRestart(f, 1), seam2 = NextRestart(f, seam + 1);
    ASSERT_LT(seam2 + 20, f.frameNumbers.size());
    EXPECT_EQ(f.frameNumbers[seam - 1], 49);
    EXPECT_EQ(f.frameNumbers[seam + 20], 20);
    EXPECT_EQ(f.frameNumbers[seam2 + 20], 20);
    const double pictureSeam = Seconds(f.videoPts[seam] - f.firstVideoPts);
    EXPECT_NEAR(pictureSeam, firstLength, 0.04);
    EXPECT_NEAR(Seconds(f.videoPts[seam2] - f.firstVideoPts), twoLengths, 0.04);
    EXPECT_NEAR(ToneChange(f, 440, 1000), pictureSeam, 0.04);
}

// Subtitles burnt into joined inputs: each input's own subpicture at its
// own time, every picture there.
TEST(Transcode, JoinedInputsBurnTheirOwnSubtitles) {
    std::string src = SubtitledClip();
    std::string out = TmpDir() + "/joined_burned.avi";
    TRun r = RunInputs({src, src}, {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"sn", ""}, {"burnsubs", "1"}}, out,
                       true);
    ASSERT_EQ(r.error, "");
    DecodeOptions probe;
    probe.probeX = 96;
    probe.probeY = 116; // inside the box
    ClipFacts f;
    std::string err;
    ASSERT_TRUE(DecodeClip(out, &f, &err, probe)) << err;
    ASSERT_EQ(f.pointLuma.size(), 100u);
    for (int frame : {5, 45, 55, 95})
        EXPECT_LT(f.pointLuma[frame], 130) << frame;
    for (int frame : {25, 75}) // 1 s into each input
        EXPECT_GT(f.pointLuma[frame], 200) << frame;
}

// Copied packets of joined inputs keep going on one clock; streams coded
// differently cannot share the first one's headers and are refused.
TEST(Transcode, JoinedCopiesNeedAlikeStreams) {
    TestClipSpec a;
    a.seconds = 1.0;
    std::string alike = MakeClip("join_alike.mp4", a);
    TestClipSpec b;
    b.width = 256;
    b.height = 144;
    b.seconds = 1.0;
    std::string other = MakeClip("join_other.mp4", b);
    const TOpts copy = {{"vcodec", "copy"}, {"acodec", "copy"}};

    std::string out = TmpDir() + "/joined_copy.mkv";
    ASSERT_EQ(RunInputs({Source43(), alike}, copy, out, true).error, "");
    const double firstLength = Seconds(Decode(Source43()).durationUS);
    ClipFacts f = Decode(out);
    EXPECT_EQ(f.videoFrames, 75);
    for (size_t i = 1; i < f.videoPts.size(); ++i)
        EXPECT_GT(f.videoPts[i], f.videoPts[i - 1]) << i;
    EXPECT_NEAR(Seconds(f.videoPts[NextRestart(f, 1)] - f.firstVideoPts), firstLength, 0.04);
    // Copied AAC keeps the encoder's lead-in of the second clip: one frame of 1024 samples more.
    EXPECT_NEAR(AudioEnd(f), firstLength + Seconds(Decode(alike).durationUS), 0.05);

    EXPECT_EQ(RunInputs({Source43(), other}, copy, TmpDir() + "/joined_copy2.mkv", true).error,
              "Cannot join stream #1.0 (Video) by copying: it is not coded like the stream output stream "
              "#0.0 copies");
}

TEST(Transcode, LoopedInputRepeatsUntilTheRecordingTime) {
    TFFmpeg t;
    std::string out = TmpDir() + "/looped.avi";
    TRun r = RunTask(Source43(), {{"vcodec", "mpeg4"}, {"qscale", "3"}, {"acodec", "pcm_s16le"}, {"t", "5"}},
                     out, &t, {{"loop_input", ""}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.totalDuration, 5000000);
    ClipFacts f = Decode(out);
    EXPECT_NEAR(f.videoFrames, 125, 1.01);
    EXPECT_NEAR(AudioEnd(f), 5.0, 0.05);
    EXPECT_NEAR(VideoEnd(f, 25), AudioEnd(f), 0.04);
    // Each round begins where the clip's sound and pictures ended.
    const double length = Seconds(Decode(Source43()).durationUS);
    size_t second = NextRestart(f, 1), third = NextRestart(f, second + 1);
    ASSERT_LT(third, f.videoPts.size());
    EXPECT_NEAR(Seconds(f.videoPts[second] - f.firstVideoPts), length, 0.04);
    EXPECT_NEAR(Seconds(f.videoPts[third] - f.firstVideoPts), 2 * length, 0.04);
}

// ---------------------------------------------------------------------------
// Options that cannot work here are refused with their names

TEST(Transcode, OptionsWithoutEffectAreRefusedByName) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        TOpts inOpts, outOpts;
        std::string output;
        bool join;
        std::string error;
    };
    const std::string src = Source43(), avi = TmpDir() + "/refused.avi";
    const TOpts encode = {{"vcodec", "mpeg4"}, {"an", ""}};
    const Case cases[] = {
        {"loop_output",
         {src},
         {},
         {{"vcodec", "mpeg4"}, {"loop_output", "0"}},
         TmpDir() + "/refused.mp4",
         false,
         "Option loop_output is not supported by the mp4 format"},
        {"vc",
         {src},
         {{"vc", "1"}},
         encode,
         avi,
         false,
         "Option vc is not supported by the input format mov,mp4,m4a,3gp,3g2,mj2"},
        {"tvstd",
         {src},
         {{"tvstd", "pal"}},
         encode,
         avi,
         false,
         "Option tvstd is not supported by the input format mov,mp4,m4a,3gp,3g2,mj2"},
        {"endless loop",
         {src},
         {{"loop_input", ""}},
         encode,
         avi,
         false,
         "Option loop_input needs an end: a recording time (t), a frame count (vframes, aframes) or a file "
         "size limit (fs)"},
        {"loop into a join",
         {src, src},
         {{"loop_input", ""}},
         encode,
         avi,
         true,
         "Option loop_input cannot be used with a joined output: the input would never end"},
        {"feed by name",
         {src},
         {},
         encode,
         "http://localhost:8090/feed1.ffm",
         false,
         "Cannot write 'http://localhost:8090/feed1.ffm': feed outputs (ffm) for a streaming server are not "
         "supported"},
        {"feed by format",
         {src},
         {},
         {{"f", "ffm"}},
         avi,
         false,
         "Cannot write '" + avi + "': feed outputs (ffm) for a streaming server are not supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunInputs(c.inputs, c.outOpts, c.output, c.join, nullptr, c.inOpts).error, c.error)
            << c.name;
}

// ---------------------------------------------------------------------------
// Options that take effect

namespace {

// Log lines of the run, taken in the thread that logs them.
struct TLogCapture {
    std::mutex mutex;
    std::vector<std::pair<TLogLevel, std::string>> lines;
    TLogCapture() {
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetOnLog([this](void*, uint32_t, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(level, msg);
        });
    }
    ~TLogCapture() {
        FFLogger().SetOnLog(nullptr);
        FFLogger().SetTriggerEventInMainThread(true);
    }
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto& [level, msg] : lines)
            n += msg.find(part) != std::string::npos;
        return n;
    }
    std::string Find(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [level, msg] : lines)
            if (msg.find(part) != std::string::npos) return msg;
        return {};
    }
};

// The mean quantiser of a file's pictures as its decoder reports them (MPEG
// scale; H.264's own scale for H.264).
double MeanQuantiser(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(ic, nullptr);
    int vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = vi >= 0 ? avcodec_find_decoder(ic->streams[vi]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    double sum = 0;
    int n = 0;
    if (codec && dec && avcodec_parameters_to_context(dec, ic->streams[vi]->codecpar) >= 0) {
        dec->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto take = [&] {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
                if (sd) {
                    auto* par = reinterpret_cast<AVVideoEncParams*>(sd->data);
                    const double scale = par->type == AV_VIDEO_ENC_PARAMS_MPEG2 ? 0.5 : 1.0;
                    for (unsigned b = 0; b < par->nb_blocks; ++b, ++n)
                        sum += (par->qp + av_video_enc_params_block(par, b)->delta_qp) * scale;
                }
                av_frame_unref(frame);
            }
        };
        if (avcodec_open2(dec, codec, nullptr) >= 0) {
            while (av_read_frame(ic, pkt) >= 0) {
                if (pkt->stream_index == vi && avcodec_send_packet(dec, pkt) >= 0) take();
                av_packet_unref(pkt);
            }
            avcodec_send_packet(dec, nullptr);
            take();
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return n ? sum / n : -1;
}

int VideoPackets(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(ic, nullptr);
    int vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* pkt = av_packet_alloc();
    int n = 0;
    while (av_read_frame(ic, pkt) >= 0) {
        n += pkt->stream_index == vi;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return n;
}

} // namespace

// "sameq" codes each picture at its source's quantiser, whatever that was.
TEST(Transcode, SameQualityFollowsTheSourceQuantiser) {
    struct Case {
        int sourceQ;
        const char* vcodec;
        const char* ext;
    } cases[] = {{3, "mpeg4", ".avi"}, {8, "mpeg2video", ".mpg"}};
    for (const auto& c : cases) {
        TestClipSpec s;
        s.acodec = "";
        s.seconds = 1.0;
        s.qscale = c.sourceQ;
        std::string src = MakeClip("sameq_src" + std::to_string(c.sourceQ) + ".mp4", s);
        std::string out = TmpDir() + "/sameq_" + c.vcodec + c.ext;
        ASSERT_EQ(RunTask(src, {{"vcodec", c.vcodec}, {"sameq", ""}}, out).error, "") << c.vcodec;
        EXPECT_NEAR(MeanQuantiser(out), c.sourceQ, 0.5) << c.vcodec;
        EXPECT_EQ(Decode(out).videoFrames, 25) << c.vcodec;
    }
    // x264 takes no quantiser per picture: it codes at a constant quality
    // instead of the starving bit rate asked for.
    TOpts x264 = {{"vcodec", "libx264"}, {"vpre", "libx264-ultrafast"}, {"b", "20000"}, {"an", ""}};
    std::string starved = TmpDir() + "/sameq_x264_b.mkv", kept = TmpDir() + "/sameq_x264.mkv";
    ASSERT_EQ(RunTask(Source43(), x264, starved).error, "");
    x264.push_back({"sameq", ""});
    ASSERT_EQ(RunTask(Source43(), x264, kept).error, "");
    EXPECT_LT(MeanQuantiser(kept) + 5, MeanQuantiser(starved)) << MeanQuantiser(kept);
}

// "f pgmyuv" writes and reads picture files whose chroma lies below the luma.
TEST(Transcode, PgmYuvPicturesBothWays) {
    const std::string pattern = TmpDir() + "/pgmyuv%02d.pgm";
    for (int i = 1; i <= 3; ++i)
        fs::remove(Format(pattern.c_str(), i));
    ASSERT_EQ(RunTask(Source43(), {{"f", "pgmyuv"}, {"an", ""}, {"vframes", "3"}}, pattern).error, "");
    std::ifstream pic(Format(pattern.c_str(), 1), std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    pic >> magic >> w >> h;
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 360); // 240 lines of luma, 120 of chroma
    EXPECT_FALSE(fs::exists(Format(pattern.c_str(), 4)));

    std::string out = TmpDir() + "/from_pgmyuv.avi";
    ASSERT_EQ(RunTask(pattern, {{"vcodec", "mpeg4"}, {"qscale", "2"}}, out, nullptr, {{"f", "pgmyuv"}}).error,
              "");
    ClipFacts f = Decode(out);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.frameNumbers, (std::vector<int>{0, 1, 2}));
}

// The argument of a bitstream filter reaches it: "noise=0:key" leaves the
// bytes alone (amount 0) and drops the key pictures (its second option).
TEST(Transcode, BitstreamFilterArgumentsTakeEffect) {
    std::string plain = TmpDir() + "/bsf_plain.mkv", dropped = TmpDir() + "/bsf_dropped.mkv";
    ASSERT_EQ(RunTask(Source43(), {{"vcodec", "copy"}, {"an", ""}}, plain).error, "");
    ASSERT_EQ(RunTask(Source43(), {{"vcodec", "copy"}, {"an", ""}, {"vbsf", "noise=0:key"}}, dropped).error,
              "");
    EXPECT_EQ(VideoPackets(plain), 50);
    EXPECT_EQ(VideoPackets(dropped), 45); // key pictures every 12
}

TEST(Transcode, QuantiserHistogramInTheStatusLine) {
    TLogCapture log;
    TFFmpeg t;
    std::string err;
    try {
        t.ResetTask();
        t.SetVerbosity(0); // the status line goes to the log when nobody takes the progress
        ASSERT_TRUE(t.OpenInputFile(Source43())) << t.LastErrMsg();
        for (auto& [n, v] : TOpts{{"vcodec", "mpeg4"}, {"qscale", "3"}, {"an", ""}, {"qphist", ""}})
            t.ApplyOption(n, v);
        ASSERT_GT(t.OpenOutputFile(TmpDir() + "/qphist.avi", false), 0) << t.LastErrMsg();
        t.Transcode();
    } catch (const std::exception& e) {
        err = e.what();
    }
    t.CloseCodecs();
    t.FreeFiles();
    ASSERT_EQ(err, "");
    // 50 pictures at quantiser 3: log2(51) rounds to 6, every other quantiser 0.
    std::string line = log.Find("frame=   50");
    EXPECT_NE(line.find("L0006" + std::string(48, '0') + " size="), std::string::npos) << line;
}

// The deinterlacer lets its last picture go at the end; one that cannot be
// built is reported and the pictures go on as they are.
TEST(Transcode, DeinterlacingKeepsEveryPicture) {
    TestClipSpec tiny;
    tiny.format = "nut";
    tiny.vcodec = "rawvideo";
    tiny.acodec = "";
    tiny.width = 64;
    tiny.height = 2; // too few lines for the deinterlacer
    tiny.seconds = 1.0;
    struct Case {
        const char* name;
        std::string src;
        TOpts opts;
        const char* ext;
        int frames;
        int failures;
    } cases[] = {
        {"yadif",
         Source43(),
         {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", ""}, {"deinterlace", ""}},
         ".mkv",
         50,
         0},
        {"unbuildable",
         MakeClip("tiny.nut", tiny),
         {{"vcodec", "rawvideo"}, {"deinterlace", ""}},
         ".nut",
         25,
         1},
    };
    for (const auto& c : cases) {
        TLogCapture log;
        std::string out = TmpDir() + "/deint_" + c.name + c.ext;
        ASSERT_EQ(RunTask(c.src, c.opts, out).error, "") << c.name;
        ClipFacts f = Decode(out);
        EXPECT_EQ(f.videoFrames, c.frames) << c.name;
        EXPECT_EQ(log.Count("Deinterlacing failed."), c.failures) << c.name;
        if (c.failures == 0) {
            // Every source picture once, in order, the last one too.
            std::vector<int> expected(c.frames);
            for (int i = 0; i < c.frames; ++i)
                expected[i] = i;
            EXPECT_EQ(f.frameNumbers, expected) << c.name;
        }
    }
}
