// Every catalogue format, with the profile a first run stores, converts a
// short synthetic clip through the option builder and the engine, and the
// output is what the profile asked for.
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"
#include "profiles/FormatProfileEditor.h"
#include "profiles/OptionBuilder.h"

#include "ProfileTestFiles.h"
#include "TestMedia.h"
#include "app/RunController.h"
#include "app/dvd/DVDPlugIn.h"
#include "app/dvd/DvdSource.h"
#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "engine/AVProbe.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MediaConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace zarn;

namespace {

constexpr double kClipSeconds = 1.0;
constexpr int kClipFps = 25;

std::string ScratchRoot() {
    std::string dir = std::string(ZARN_TEST_TMP) + "/profiles/convert-all/";
    std::filesystem::create_directories(dir);
    return dir;
}

const std::string& Clip() {
    static const std::string path = [] {
        testmedia::TestClipSpec clipSpec;
        clipSpec.path = ScratchRoot() + "clip.mkv";
        clipSpec.vcodec = "mpeg4";
        clipSpec.acodec = "aac";
        clipSpec.width = 320;
        clipSpec.height = 240;
        clipSpec.fpsNum = kClipFps;
        clipSpec.seconds = kClipSeconds;
        clipSpec.sampleRate = 44100;
        clipSpec.channels = 2;
        std::string err;
        if (!testmedia::MakeTestClip(clipSpec, &err)) ADD_FAILURE() << "test clip: " << err;
        return clipSpec.path;
    }();
    return path;
}

// What the builder needs, read through the engine's probe as the run does.
TSourceFacts ProbeFacts(const std::string& path) {
    TAVProbe probe;
    if (!probe.LoadFile(path)) {
        ADD_FAILURE() << probe.LastErrMsg();
        return {};
    }
    return ProbeSourceFacts(probe);
}

// Decoder-side name of the stream an encoder name makes.
std::string CodecNameOfEncoder(std::string name) {
    if (name == "libfaac") name = "aac";
    if (name == "libflac") name = "flac";
    if (name == "vorbis") name = "libvorbis";
    const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
    return c ? avcodec_get_name(c->id) : "?" + name;
}

// Demuxer that reads back what the muxer for this output wrote.
std::string DemuxerFor(const std::string& ext, const std::string& forced) {
    std::string f = LowerCase(forced);
    if (f == "ipod" || f == "psp" || f == "3gp" || f == "3g2" || f == "mov") return "mov,mp4,m4a,3gp,3g2,mj2";
    if (f == "avi") return "avi";
    if (f == "flv") return "flv";
    if (f == "mpegts") return "mpegts";
    const std::pair<const char*, const char*> byExt[] = {{"mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                         {"m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                         {"mov", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                         {"3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                         {"avi", "avi"},
                                                         {"wmv", "asf"},
                                                         {"wma", "asf"},
                                                         {"flv", "flv"},
                                                         {"swf", "swf"},
                                                         {"mpg", "mpeg"},
                                                         {"ts", "mpegts"},
                                                         {"mkv", "matroska,webm"},
                                                         {"webm", "matroska,webm"},
                                                         {"dv", "dv"},
                                                         {"mp3", "mp3"},
                                                         {"aac", "aac"},
                                                         {"wav", "wav"},
                                                         {"ogg", "ogg"},
                                                         {"ac3", "ac3"}};
    for (auto [e, d] : byExt)
        if (ext == e) return d;
    return "?";
}

struct Expected {
    std::string container, videoCodec, audioCodec;
    int width = 0, height = 0;
    double fps = kClipFps;
    int sampleRate = 0, channels = 0;
};

Expected ExpectedOutput(const TOutputOptions& o, const std::string& ext) {
    Expected e;
    e.container = DemuxerFor(ext, o.FileFormat);
    // Disc targets: the engine's target preset fills what the record leaves open.
    const bool pal = o.Norm == 1;
    const char* targetVideo = o.Target == 1 ? "mpeg1video" : "mpeg2video";
    const char* targetAudio = o.Target == 3 ? "ac3" : "mp2";
    if (o.Target != 0) {
        e.container = "mpeg";
        if (o.FileFormat == "mpegts") e.container = "mpegts";
        e.width = o.Target == 1 ? 352 : o.Target == 2 ? 480 : 720;
        e.height = pal ? (o.Target == 1 ? 288 : 576) : (o.Target == 1 ? 240 : 480);
        if (o.Norm != 0) e.fps = pal ? 25.0 : 30000.0 / 1001.0;
        e.sampleRate = o.Target == 3 ? 48000 : 44100;
        e.channels = 2;
    }
    if (!o.VideoDisable) {
        e.videoCodec = !o.VideoCodec.empty() ? CodecNameOfEncoder(o.VideoCodec)
                       : o.Target != 0       ? targetVideo
                                             : "flv1"; // the flv and swf muxers' own encoder
        if (!o.FrameRate.empty()) e.fps = std::atof(o.FrameRate.c_str());
        size_t pad = o.VideoFilters.find("pad=");
        std::string size = o.FrameSize;
        if (pad != std::string::npos) {
            std::string rest = o.VideoFilters.substr(pad + 4);
            size = rest.substr(0, rest.find(':')) + "x" + SplitText(rest, ':')[1];
        }
        if (!size.empty()) {
            e.width = std::atoi(size.c_str());
            e.height = std::atoi(size.substr(size.find('x') + 1).c_str());
        }
    }
    e.audioCodec = !o.AudioCodec.empty() ? CodecNameOfEncoder(o.AudioCodec) : targetAudio;
    if (o.AudioSampleRate > 0) e.sampleRate = o.AudioSampleRate;
    if (o.AudioChannels > 0) e.channels = o.AudioChannels;
    if (o.AudioCodec == "copy") {
        // Only the test disc's AC-3 stream is ever copied here.
        e.audioCodec = "ac3";
        e.sampleRate = 48000;
    }
    if (e.sampleRate == 0) e.sampleRate = 44100; // "as source"
    if (e.channels == 0) e.channels = 2;
    return e;
}

// Profile and level of the first video stream as the container records them.
std::pair<int, int> VideoProfileLevel(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return {-1, -1};
    std::pair<int, int> r{-1, -1};
    if (avformat_find_stream_info(ic, nullptr) >= 0)
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                r = {ic->streams[i]->codecpar->profile, ic->streams[i]->codecpar->level};
                break;
            }
    avformat_close_input(&ic);
    return r;
}

// What is converted: the synthetic clip, or a title of the PAL test disc.
struct TSource {
    std::string name;
    double seconds = kClipSeconds;
    bool title = false;
    TDVDTitleRecord record;
};

class ConvertAllFormats : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        FFLogger().SetTriggerEventInMainThread(false);
        conv_.SetTriggerEventInMainThread(false);
        conv_.OnTerminate = [this](TCustomMediaConverter*, const TTerminateInfo& info) {
            if (info.TaskIndex >= 0) last_ = info;
        };
    }
    // Builds the options of format `code` from the profile stored in
    // `settings` (storing the default one first when there is none), converts
    // the clip and checks the output against the options.
    void ConvertAndCheck(const std::string& dir, const std::string& settings, int32_t code,
                         const TSourceFacts& facts, const TSource& source = TSource{Clip()}) {
        const std::string format = test::ShippedFormatFile();
        TFormatDefinition def(format, code);
        const std::string out = dir + std::to_string(code) + "." + def.FileExt();

        // As the run does: zoom from the stored profile, then the builder.
        TOptionBuilder builder(settings, format, nullptr);
        TlvFilesRecord entry;
        entry.ZoomMode = TIniFile(settings).ReadString(FormatSectionName(code), "parazoom", "lbox");
        TInputOptions in;
        TOutputOptions o;
        o.FileName = out;
        if (source.title)
            builder.BuildTitleOptions(entry, code, o, source.record, in);
        else
            builder.BuildFileOptions(entry, code, o, in, facts);

        conv_.ClearTasks();
        last_ = TTerminateInfo{};
        int task = conv_.AddTask(source.name, &in);
        ASSERT_GE(task, 0) << conv_.LastErrMsg();
        ASSERT_TRUE(conv_.SetOutputFile(task, out, &o)) << conv_.LastErrMsg();
        conv_.StartTask(0);
        EXPECT_FALSE(last_.Exception) << last_.ExceptionMsg;
        EXPECT_TRUE(last_.Finished);

        testmedia::ClipFacts got;
        std::string err;
        if (!testmedia::DecodeClip(out, &got, &err)) {
            ADD_FAILURE() << err;
            return;
        }
        Expected want = ExpectedOutput(o, def.FileExt());
        EXPECT_EQ(got.formatName, want.container);
        EXPECT_TRUE(got.hasAudio);
        EXPECT_EQ(got.audioCodec, want.audioCodec);
        EXPECT_EQ(got.sampleRate, want.sampleRate);
        EXPECT_EQ(got.channels, want.channels);
        if (want.videoCodec.empty()) {
            EXPECT_FALSE(got.hasVideo);
            // Sound for as long as the source, give or take one encoder frame
            // plus the encoder's start-up delay.
            double seconds = static_cast<double>(got.audioSamples) / got.sampleRate;
            EXPECT_NEAR(seconds, source.seconds, 0.1);
            return;
        }
        if (!got.hasVideo) {
            ADD_FAILURE() << "no picture";
            return;
        }
        EXPECT_EQ(got.videoCodec, want.videoCodec);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        // Device presets: an iPod takes Baseline only, the others Main.
        if (o.VideoCodec == "libx264") {
            auto [profile, level] = VideoProfileLevel(out);
            if (o.VideoPreset == "libx264-ipod")
                EXPECT_EQ(profile & ~FF_PROFILE_H264_CONSTRAINED, FF_PROFILE_H264_BASELINE) << o.VideoPreset;
            else
                EXPECT_EQ(profile, FF_PROFILE_H264_MAIN) << o.VideoPreset;
            EXPECT_EQ(level, 30) << o.VideoPreset;
        }
        // Frame rate from the typical step between time stamps (a container
        // may shift one stamp), and the length within one frame.
        std::vector<int64_t> pts;
        for (int64_t p : got.videoPts)
            if (p != INT64_MIN) pts.push_back(p);
        std::sort(pts.begin(), pts.end());
        if (pts.size() < 3) {
            ADD_FAILURE() << got.videoFrames << " frames";
            return;
        }
        std::vector<int64_t> steps;
        for (size_t i = 1; i < pts.size(); ++i)
            steps.push_back(pts[i] - pts[i - 1]);
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        double fps = 1e6 / static_cast<double>(steps[steps.size() / 2]);
        EXPECT_NEAR(fps, want.fps, want.fps * 0.01);
        EXPECT_NEAR(got.videoFrames, std::round(source.seconds * want.fps), 1.0);
    }

    TMediaConverter conv_;
    TTerminateInfo last_;
};

} // namespace

TEST_F(ConvertAllFormats, EveryFormatConvertsWithItsDefaultProfile) {
    const std::string dir = test::ScratchDir();
    const std::string settings = dir + "zarndvdripper.ini";
    const TSourceFacts facts = ProbeFacts(Clip());
    ASSERT_TRUE(facts.HasVideo && facts.HasAudio);
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code));
        ConvertAndCheck(dir, settings, code, facts);
    }
}

// Every other encoder a format offers, chosen in the dialog on top of the
// format's defaults, converts too.
TEST_F(ConvertAllFormats, EveryOfferedEncoderConverts) {
    const std::string dir = test::ScratchDir();
    const std::string settings = dir + "zarndvdripper.ini";
    const std::string format = test::ShippedFormatFile();
    const TSourceFacts facts = ProbeFacts(Clip());
    ASSERT_TRUE(facts.HasVideo && facts.HasAudio);
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        // Disc outputs of files take their encoders from the target.
        if (code / 100 >= 22 && code / 100 <= 24) continue;
        for (TProfileBoxId box : {TProfileBoxId::VideoEncoder, TProfileBoxId::AudioEncoder}) {
            TFormatProfileEditor editor(settings, format, nullptr);
            editor.SetPendingFormat(FormatCatalogue::FormatNameOfCode(code), std::to_string(code));
            editor.btnDefaultClick();
            const int chosen = editor.Box(box).ItemIndex;
            for (int i = 0; i < static_cast<int>(editor.Box(box).Items.size()); ++i) {
                if (i == chosen) continue;
                SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code) + " with " + editor.Box(box).Items[i]);
                editor.btnDefaultClick();
                editor.Box(box).Select(i);
                TIniFile(settings).EraseSection(FormatSectionName(code));
                editor.WriteProfile();
                ConvertAndCheck(dir, settings, code, facts);
            }
        }
    }
}

// The same with a real DVD title (title 3 of the PAL test disc, 2.4 s) read
// through the plug-in, as a run over a disc does.
TEST_F(ConvertAllFormats, EveryFormatConvertsADvdTitle) {
    const std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/pal";
    TDVDPlugIn& plugIn = DVDPlugIn();
    ASSERT_TRUE(plugIn.Load(std::string(ZARN_BIN_DIR) + "/LibAV/")) << plugIn.LastErrMsg();
    RegisterDvdSource(plugIn);
    ASSERT_EQ(plugIn.DVDEnumTitle(disc), 3);
    TSource title;
    title.title = true;
    title.name = DvdSourceName(disc);
    ASSERT_TRUE(plugIn.DVDGetTitle(2, title.record));
    title.seconds = title.record.Duration();
    const std::string dir = test::ScratchDir() + "dvd-";
    const std::string settings = dir + "zarndvdripper.ini";
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code));
        TDVDSelectRecord select;
        select.TitleIndex = 2;
        select.AudioStreamId = 0x80;
        plugIn.DVDSetParam(select);
        ConvertAndCheck(dir, settings, code, TSourceFacts{}, title);
    }
    UnregisterDvdSource();
}
