// Every output format of the shipped format file converts a small clip with
// its default profile: the option builder's options, the component and the
// task together, as a run of the program would do it.
#include "TestMedia.h"
#include "common/IniFile.h"
#include "engine/MediaConverter.h"
#include "profiles/OptionBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

// failure holds the first setup error or the terminate event's exception text, and stays empty on
// success. finished copies the event's Finished flag.
struct TResult {
    std::string failure;
    bool finished = false;
};

// Runs one task in a fresh TMediaConverter, returning early with the library, AddTask or
// SetOutputFile error. OnTerminate captures r by reference, so r holds whatever the callback set
// while conv was alive.
TResult Convert(const std::string& src, const TInputOptions& in, const TOutputOptions& out,
                const std::string& output) {
    TResult r;
    TMediaConverter conv;
    if (!conv.LoadAVLib("")) {
        r.failure = conv.LastErrMsg();
        return r;
    }
    conv.Verbosity = -1;
    conv.OnTerminate = [&](TCustomMediaConverter*, const TTerminateInfo& t) {
        // Events with a negative TaskIndex are skipped, so only the task's own event sets the
        // result.
        if (t.TaskIndex < 0) return;
        r.finished = t.Finished;
        if (t.Exception) r.failure = t.ExceptionMsg;
    };
    int index = conv.AddTask(src, &in);
    if (index < 0) {
        r.failure = "AddTask: " + conv.LastErrMsg();
        return r;
    }
    if (!conv.SetOutputFile(index, output, &out)) {
        r.failure = "SetOutputFile: " + conv.LastErrMsg();
        return r;
    }
    // Starts task 0, the only task added to this converter.
    conv.StartTask(0);
    return r;
}

} // namespace

// Each formatInfo<code> section that has a FileExt gets options from TOptionBuilder with its
// default profile. A one-second clip is converted with them, and the output is checked for the
// expected streams and about one second of sound.
TEST(TranscodeShippedFormats, EveryFormatConvertsWithItsDefaultProfile) {
    std::string dir = std::string(ZARN_TEST_TMP) + "/shipped";
    fs::create_directories(dir);
    std::string src = dir + "/src.mp4";
    testmedia::TestClipSpec clipSpec;
    clipSpec.path = src;
    clipSpec.seconds = 1.0;
    std::string err;
    ASSERT_TRUE(testmedia::MakeTestClip(clipSpec, &err)) << err;
    std::string formatIni = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
    std::string settingsIni = dir + "/settings.ini";
    TIniFile formats(formatIni);

    int tried = 0;
    // Codes from 0 to 2999 are scanned. Sections without FileExt are gaps, so tried counts only
    // the defined formats.
    for (int code = 0; code < 3000; ++code) {
        const std::string section = "formatInfo" + std::to_string(code);
        const std::string ext = formats.ReadString(section, "FileExt", "");
        if (ext.empty()) continue;
        ++tried;
        TOptionBuilder builder(settingsIni, formatIni, nullptr);
        TlvFilesRecord entry;
        entry.SourceFile = src;
        // The caller sets the fitting from the stored profile; vary it over the formats.
        static const char* const zooms[] = {"full", "lbox", "pan", "center"};
        // tried is raised before this line, so the first format gets zooms[1], "lbox", and the
        // four modes then cycle.
        entry.ZoomMode = zooms[tried % 4];
        // These facts describe the source as the caller knows it: 25 fps, size and sound from
        // clipSpec, and Duration 1000000 for its one second.
        TSourceFacts facts;
        facts.HasVideo = facts.HasAudio = true;
        facts.Width = clipSpec.width;
        facts.Height = clipSpec.height;
        facts.FrameRate = 25;
        facts.SampleRate = clipSpec.sampleRate;
        facts.Channels = clipSpec.channels;
        facts.Duration = 1000000;
        TOutputOptions out;
        TInputOptions in;
        builder.BuildFileOptions(entry, code, out, in, facts);
        // VideoDisable, set by the builder, marks an audio-only format, whose output must then
        // lack video.
        const bool audioOnly = out.VideoDisable;

        // Naming the output by code gives each format its own file.
        std::string output = dir + "/out_" + std::to_string(code) + "." + ext;
        TResult r = Convert(src, in, out, output);
        EXPECT_EQ(r.failure, "") << code;
        EXPECT_TRUE(r.finished) << code;

        testmedia::ClipFacts f;
        ASSERT_TRUE(testmedia::DecodeClip(output, &f, &err)) << code << ": " << err;
        EXPECT_EQ(f.hasVideo, !audioOnly) << code;
        if (!audioOnly) {
            // The source has 25 pictures, so more than 10 leaves room for formats with a lower
            // frame rate.
            EXPECT_GT(f.videoFrames, 10) << code;
        }
        ASSERT_TRUE(f.hasAudio) << code;
        // Formats without a way to mark encoder padding decode a little more.
        EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.0, 0.1) << code;
    }
    EXPECT_EQ(tried, 126); // the 121 formats and the five of current codecs
}

// The main road: a widescreen DVD title (MPEG-2 and AC-3 in a program stream
// whose clock restarts between two cells) into every format.
TEST(TranscodeShippedFormats, DvdTitleConvertsIntoEveryFormat) {
    // One 0.6 s DVD-like cell is written, and its bytes twice over form a 1.2 s title.
    std::string dir = std::string(ZARN_TEST_TMP) + "/shipped_dvd";
    fs::create_directories(dir);
    std::string cell = dir + "/cell.vob";
    testmedia::TestClipSpec clipSpec = testmedia::DvdLikeClip(cell, 0.6);
    // At 720x576, pixels of 64:45 give 720 * 64 / (576 * 45) ≈ 1.78, that is 16:9.
    clipSpec.sarNum = 64; // widescreen
    clipSpec.sarDen = 45;
    clipSpec.videoBitRate = 3000000;
    std::string err;
    ASSERT_TRUE(testmedia::MakeTestClip(clipSpec, &err)) << err;
    std::string title = dir + "/title.vob";
    {
        std::ifstream a(cell, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        std::ofstream o(title, std::ios::binary);
        // The second copy repeats the first copy's time stamps, so the title's clock starts again
        // halfway through.
        o << bytes << bytes;
    }
    std::string formatIni = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
    std::string settingsIni = dir + "/settings.ini";
    TIniFile formats(formatIni);
    // The duration of 1.2 s matches the two cells, with 720x576 pictures and one sound track.
    TDVDTitleRecord rec;
    rec.Put<double>(TDVDTitleRecord::OffDuration, 1.2);
    rec.Put<int32_t>(TDVDTitleRecord::OffVideoFormat, 2);
    rec.Put<int32_t>(TDVDTitleRecord::OffWidth, 720);
    rec.Put<int32_t>(TDVDTitleRecord::OffHeight, 576);
    rec.Put<int32_t>(TDVDTitleRecord::OffAudioCount, 1);

    int tried = 0;
    for (int code = 0; code < 3000; ++code) {
        const std::string section = "formatInfo" + std::to_string(code);
        const std::string ext = formats.ReadString(section, "FileExt", "");
        if (ext.empty()) continue;
        ++tried;
        TOptionBuilder builder(settingsIni, formatIni, nullptr);
        TlvFilesRecord entry;
        entry.SourceFile = title;
        static const char* const zooms[] = {"lbox", "full", "pan"};
        // Because tried is raised first, the first format gets "full", then "pan", then "lbox".
        entry.ZoomMode = zooms[tried % 3];
        TOutputOptions out;
        TInputOptions in;
        builder.BuildTitleOptions(entry, code, out, rec, in);
        std::string output = dir + "/out_" + std::to_string(code) + "." + ext;
        TResult r = Convert(title, in, out, output);
        EXPECT_EQ(r.failure, "") << code << " " << entry.ZoomMode;
        EXPECT_TRUE(r.finished) << code;
        testmedia::ClipFacts f;
        ASSERT_TRUE(testmedia::DecodeClip(output, &f, &err)) << code << ": " << err;
        ASSERT_TRUE(f.hasAudio) << code;
        // The sound must cover both cells, 2 x 0.6 s.
        EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.2, 0.1) << code;
        if (f.hasVideo) {
            // Both cells, without a hole where the clock restarts.
            double fps = f.videoFrames / 1.2;
            // With 1.2 s, an fps above 14 needs at least 17 pictures.
            EXPECT_GT(fps, 14) << code;
            // (Program streams stamp only the first picture of a packet.)
            int64_t prev = INT64_MIN;
            // Frames stamped INT64_MIN carry no stamp and are skipped. Each stamped frame must
            // come less than 150000 after the previous stamped one.
            for (size_t i = 0; i < f.videoPts.size(); ++i) {
                if (f.videoPts[i] == INT64_MIN) continue;
                if (prev != INT64_MIN) {
                    ASSERT_LT(f.videoPts[i] - prev, 150000) << code << " frame " << i;
                }
                prev = f.videoPts[i];
            }
        }
    }
    EXPECT_EQ(tried, 126); // the 121 formats and the five of current codecs
}
