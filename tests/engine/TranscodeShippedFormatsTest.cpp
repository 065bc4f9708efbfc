// Every output format of the shipped format file converts a small clip with
// its default profile: the option builder's options, the component and the
// task together, as a run of the program would do it.
#include "TestMedia.h"
#include "common/IniFile.h"
#include "engine/MediaConverter.h"
#include "profiles/OptionBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace zarn;

TEST(TranscodeShippedFormats, EveryFormatConvertsWithItsDefaultProfile) {
    std::string dir = std::string(ZARN_TEST_TMP) + "/shipped";
    fs::create_directories(dir);
    std::string src = dir + "/src.mp4";
    testmedia::TestClipSpec spec;
    spec.path = src;
    spec.seconds = 1.0;
    std::string err;
    ASSERT_TRUE(testmedia::MakeTestClip(spec, &err)) << err;
    std::string formatIni = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
    std::string settingsIni = dir + "/settings.ini";
    TIniFile formats(formatIni);

    int tried = 0;
    for (int code = 0; code < 3000; ++code) {
        const std::string section = "formatInfo" + std::to_string(code);
        const std::string ext = formats.ReadString(section, "FileExt", "");
        if (ext.empty()) continue;
        ++tried;
        TOptionBuilder builder(settingsIni, formatIni, nullptr);
        TlvFilesRecord entry;
        entry.SourceFile = src;
        entry.ZoomMode = "full";
        TSourceFacts facts;
        facts.HasVideo = facts.HasAudio = true;
        facts.Width = spec.width;
        facts.Height = spec.height;
        facts.FrameRate = 25;
        facts.SampleRate = spec.sampleRate;
        facts.Channels = spec.channels;
        facts.Duration = 1000000;
        TOutputOptions out;
        TInputOptions in;
        builder.BuildFileOptions(entry, code, out, in, facts);
        const bool audioOnly = out.VideoDisable;

        std::string output = dir + "/out_" + std::to_string(code) + "." + ext;
        TMediaConverter conv;
        ASSERT_TRUE(conv.LoadAVLib(""));
        conv.Verbosity = -1;
        std::string failure;
        bool finished = false;
        conv.OnTerminate = [&](TCustomMediaConverter*, const TTerminateInfo& t) {
            if (t.TaskIndex < 0) return;
            finished = t.Finished;
            if (t.Exception) failure = t.ExceptionMsg;
        };
        int index = conv.AddTask(src, &in);
        ASSERT_GE(index, 0) << code << ": " << conv.LastErrMsg();
        ASSERT_TRUE(conv.SetOutputFile(index, output, &out)) << code << ": " << conv.LastErrMsg();
        conv.StartTask(0);
        EXPECT_EQ(failure, "") << code;
        EXPECT_TRUE(finished) << code;

        testmedia::ClipFacts f;
        ASSERT_TRUE(testmedia::DecodeClip(output, &f, &err)) << code << ": " << err;
        EXPECT_EQ(f.hasVideo, !audioOnly) << code;
        if (!audioOnly) EXPECT_GT(f.videoFrames, 10) << code;
        ASSERT_TRUE(f.hasAudio) << code;
        // Formats without a way to mark encoder padding decode a little more.
        EXPECT_NEAR(double(f.audioSamples) / f.sampleRate, 1.0, 0.1) << code;
    }
    EXPECT_EQ(tried, 121);
}
