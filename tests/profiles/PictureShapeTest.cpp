// Pictures keep their shape: every zoom mode converts sources of every shape
// into one format of each family, and with Letterbox and Pan and Scan a square
// of the source is a square on the display of the output.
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
#include "engine/AVProbe.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MediaConverter.h"

#include <cmath>

using namespace zarn;

namespace {

struct TShapeSource {
    const char* name;
    testmedia::TestClipSpec clipSpec;
};

// Small one-second clips with a drawn square: DVD-like MPEG-2 program streams
// at 4:3 and anamorphic 16:9 (the stored frame is the same, the pixels differ),
// a 16:9 file with square pixels and a portrait file.
std::vector<TShapeSource> MakeSources(const std::string& dir) {
    std::vector<TShapeSource> sources;
    auto dvd = [&](const char* name, int sarNum, int sarDen) {
        testmedia::TestClipSpec c = testmedia::DvdLikeClip(dir + name + ".vob", 1.0, 352, 288);
        c.sarNum = sarNum, c.sarDen = sarDen;
        sources.push_back({name, c});
    };
    dvd("dvd-4x3", 12, 11);  // 352x288 shown at 4:3
    dvd("dvd-16x9", 16, 11); // 352x288 shown at 16:9
    auto file = [&](const char* name, int w, int h) {
        testmedia::TestClipSpec c;
        c.path = dir + name + ".mkv";
        c.width = w, c.height = h;
        c.seconds = 1.0;
        sources.push_back({name, c});
    };
    file("wide-square-pixels", 320, 180);
    file("portrait", 180, 320);
    for (TShapeSource& s : sources) {
        s.clipSpec.drawSquare = true;
        std::string err;
        if (!testmedia::MakeTestClip(s.clipSpec, &err)) ADD_FAILURE() << s.name << ": " << err;
    }
    return sources;
}

} // namespace

TEST(PictureShape, ZoomModesKeepASquareSquareInEveryFamily) {
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
    FFLogger().SetTriggerEventInMainThread(false);
    TMediaConverter conv;
    conv.SetTriggerEventInMainThread(false);
    TTerminateInfo last;
    conv.OnTerminate = [&](TCustomMediaConverter*, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0) last = info;
    };

    const std::string dir = test::ScratchDir();
    const std::string settings = dir + "zarndvdripper.ini";
    const std::string format = test::ShippedFormatFile();
    const std::vector<TShapeSource> sources = MakeSources(dir);
    // MP4 device, AVI, MPEG-2 (SD and both HD ones), DVD, 3GP (h263).
    const int32_t codes[] = {0, 803, 2601, 2107, 2108, 2201, 1400};
    const char* const zooms[] = {"full", "lbox", "pan"};

    for (const TShapeSource& source : sources) {
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(source.clipSpec.path)) << probe.LastErrMsg();
        const TSourceFacts facts = ProbeSourceFacts(probe);
        probe.CloseFile();
        for (int32_t code : codes) {
            // The profile a first run stores, with the zoom the user chose.
            EnsureFormatProfile(settings, format, code);
            const std::string ext = TFormatDefinition(format, code).FileExt();
            for (const char* zoom : zooms) {
                SCOPED_TRACE(std::string(source.name) + " to " + FormatCatalogue::FormatNameOfCode(code) +
                             ", " + zoom);
                TIniFile(settings).WriteString(FormatSectionName(code), "paraZoom", zoom);
                TlvFilesRecord entry;
                entry.ZoomMode = TIniFile(settings).ReadString(FormatSectionName(code), "parazoom", "lbox");
                TInputOptions in;
                TOutputOptions out;
                out.FileName = dir + source.name + "-" + std::to_string(code) + "-" + zoom + "." + ext;
                TOptionBuilder(settings, format, nullptr).BuildFileOptions(entry, code, out, in, facts);

                conv.ClearTasks();
                last = TTerminateInfo{};
                int task = conv.AddTask(source.clipSpec.path, &in);
                ASSERT_GE(task, 0) << conv.LastErrMsg();
                ASSERT_TRUE(conv.SetOutputFile(task, out.FileName, &out)) << conv.LastErrMsg();
                conv.StartTask(0);
                EXPECT_FALSE(last.Exception) << last.ExceptionMsg;
                EXPECT_TRUE(last.Finished);
                if (std::string(zoom) == "full") continue;

                testmedia::ClipFacts got;
                testmedia::DecodeOptions options;
                options.measureSquare = true;
                std::string err;
                ASSERT_TRUE(testmedia::DecodeClip(out.FileName, &got, &err, options)) << err;
                ASSERT_GT(got.squareHeight, 0) << "no square";
                const double sar = got.sarNum > 0 ? static_cast<double>(got.sarNum) / got.sarDen : 1.0;
                EXPECT_NEAR(got.squareWidth * sar / got.squareHeight, 1.0, 0.03)
                    << got.squareWidth << "x" << got.squareHeight << " pixels of " << got.sarNum << ":"
                    << got.sarDen << " in " << got.width << "x" << got.height << "; " << out.VideoFilters;
            }
        }
    }
}

// A 16:9 title of a real disc, read through the plug-in: its record tells the
// builder the shape, and a 4:3 frame gets its bands above and below.
TEST(PictureShape, WideDvdTitleGetsBandsAboveAndBelow) {
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
    FFLogger().SetTriggerEventInMainThread(false);
    TDVDPlugIn& plugIn = DVDPlugIn();
    ASSERT_TRUE(plugIn.Load(std::string(ZARN_BIN_DIR) + "/LibAV/")) << plugIn.LastErrMsg();
    RegisterDvdSource(plugIn);
    const std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/wide";
    ASSERT_EQ(plugIn.DVDEnumTitle(disc), 1);
    TDVDTitleRecord title;
    ASSERT_TRUE(plugIn.DVDGetTitle(0, title));

    const std::string dir = test::ScratchDir();
    const std::string settings = dir + "zarndvdripper.ini";
    const std::string format = test::ShippedFormatFile();
    // iPod Video MPEG-4 (320x240) as a first run stores it: Letterbox.
    TlvFilesRecord entry;
    TInputOptions in;
    TOutputOptions out;
    out.FileName = dir + "wide.mp4";
    TOptionBuilder(settings, format, nullptr).BuildTitleOptions(entry, 0, out, title, in);
    ASSERT_EQ(entry.ZoomMode, "lbox");

    TDVDSelectRecord select;
    select.AudioStreamId = 0x80;
    plugIn.DVDSetParam(select);
    TMediaConverter conv;
    conv.SetTriggerEventInMainThread(false);
    TTerminateInfo last;
    conv.OnTerminate = [&](TCustomMediaConverter*, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0) last = info;
    };
    int task = conv.AddTask(DvdSourceName(disc), &in);
    ASSERT_GE(task, 0) << conv.LastErrMsg();
    ASSERT_TRUE(conv.SetOutputFile(task, out.FileName, &out)) << conv.LastErrMsg();
    conv.StartTask(0);
    UnregisterDvdSource();
    ASSERT_TRUE(last.Finished) << last.ExceptionMsg;

    // Black above and below the picture, and the picture (a grey gradient,
    // about 65 at the left edge's middle) reaching the frame's left edge.
    struct {
        int x, y;
        double low, high;
    } const probes[] = {{156, 4, 0, 30}, {156, 228, 0, 30}, {2, 116, 45, 100}};
    for (const auto& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        testmedia::DecodeOptions options;
        options.probeX = p.x, options.probeY = p.y;
        testmedia::ClipFacts got;
        std::string err;
        ASSERT_TRUE(testmedia::DecodeClip(out.FileName, &got, &err, options)) << err;
        ASSERT_EQ(got.width, 320);
        ASSERT_EQ(got.height, 240);
        ASSERT_FALSE(got.pointLuma.empty());
        const double luma = got.pointLuma[got.pointLuma.size() / 2];
        EXPECT_GE(luma, p.low);
        EXPECT_LE(luma, p.high);
    }
}
