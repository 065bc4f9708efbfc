// A whole conversion through the engine with the renderer as its frame hook:
// contrast and exposure on every picture, a text and an image watermark on
// their own time ranges. The output is decoded and its luma compared with the
// pictures the hook was given, rendered again on the side.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "EditingTestUtil.h"
#include "TestMedia.h"
#include "editing/FrameRenderer.h"
#include "editing/PixelOps.h"
#include "editing/QtTextRasterizer.h"
#include "engine/Dispatcher.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MediaConverter.h"

using namespace zarn;
using namespace zarn::test;

namespace {

namespace fs = std::filesystem;

constexpr int ClipW = 160, ClipH = 120, Fps = 10, Frames = 30;

// Limited-range BT.601 luma of a BGR pixel: the conversion the engine's scaler
// makes after the hook.
double LumaOfBgr(double b, double g, double r) {
    return 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
}

struct TProbe {
    int X, Y;
    std::vector<double> Luma; // per decoded frame
    std::vector<int> FrameNumbers;
};

void Measure(const std::string& path, TProbe& p) {
    testmedia::ClipFacts facts;
    testmedia::DecodeOptions o;
    o.probeX = p.X, o.probeY = p.Y;
    std::string err;
    ASSERT_TRUE(testmedia::DecodeClip(path, &facts, &err, o)) << err;
    p.Luma = facts.pointLuma;
    p.FrameNumbers = facts.frameNumbers;
}

} // namespace

TEST(Conversion, EffectsAndTimedWatermarksReachTheOutput) {
    EnsureGuiApp();
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
    FFLogger().SetTriggerEventInMainThread(false);
    const std::string dir = std::string(ZARN_TEST_TMP) + "/editing_conversion";
    fs::create_directories(dir);

    testmedia::TestClipSpec clipSpec;
    clipSpec.path = dir + "/source.avi";
    clipSpec.acodec = "";
    clipSpec.width = ClipW, clipSpec.height = ClipH, clipSpec.fpsNum = Fps,
    clipSpec.seconds = double(Frames) / Fps;
    clipSpec.gop = 5, clipSpec.videoBitRate = 2000000;
    std::string err;
    ASSERT_TRUE(testmedia::MakeTestClip(clipSpec, &err)) << err;

    // The entry: effects, an opaque text cell (only spaces, so the cell is all
    // background) for second 0, a white picture for second 2.
    const std::string imageFile = dir + "/white.bmp";
    WriteFile(imageFile, Bmp24Of(Filled(48, 32, G(255))));
    TlvFilesRecord entry;
    entry.Contrast = 50;
    entry.Exposure = 100;
    TWmRec text;
    text.Text = "  ";
    text.Font.Name = "DejaVu Sans", text.Font.Size = 40, text.Font.Color = 0x00FFFFFF;
    const TTextExtent ext = MeasureText(text.Font, text.Text);
    ASSERT_GE(ext.Width, 20);
    text.TextLeft = 8, text.TextTop = 8, text.TextWidth = ext.Width, text.TextHeight = ext.Height;
    text.TextAlpha = 255, text.UseBackColor = true, text.BackColor = 0x00008000;
    text.StartSec = 0, text.EndSec = 0;
    TWmRec image;
    image.Kind = 1, image.ImageFile = imageFile, image.ImageLeft = 100, image.ImageTop = 60,
    image.ImageAlpha = 255;
    image.StartSec = 2, image.EndSec = 2;
    entry.WaterMarks = {text, image};
    ASSERT_TRUE(entry.NeedsHook());

    TQueueDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    TFrameRenderer renderer;
    // The pictures as the hook received them, by the frame number they carry.
    std::map<int, std::pair<TBgrPicture, int64_t>> received;
    std::mutex m;
    bool final = false;
    TTerminateInfo first;
    {
        TMediaConverter conv;
        conv.OnCustomHook = [&](TCustomMediaConverter*, PHookInfo info) {
            {
                std::lock_guard l(m);
                received[testmedia::ReadFrameNumber(*info->Bitmap)] = {*info->Bitmap, info->PTS};
            }
            renderer.CCAVCCustomHook(info, [&](int32_t task) { return task == 0 ? &entry : nullptr; });
        };
        conv.OnTerminate = [&](TCustomMediaConverter*, const TTerminateInfo& info) {
            std::lock_guard l(m);
            if (info.TaskIndex == 0) first = info;
            if (info.TaskIndex == -1) final = true;
        };
        TOutputOptions out;
        out.VideoCodec = "mpeg4";
        out.VideoBitrate = 4000000;
        out.AudioDisable = true;
        out.CustomHook = true;
        ASSERT_EQ(conv.AddTask(clipSpec.path), 0) << conv.LastErrMsg();
        ASSERT_TRUE(conv.SetOutputFile(0, dir + "/out.avi", &out)) << conv.LastErrMsg();
        conv.StartTask(1);
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard l(m);
                if (final) break;
            }
            dispatcher.WaitAndProcess(20);
        }
    }
    SetMainThreadDispatcher(nullptr);
    ASSERT_TRUE(final) << "no final terminate event";
    ASSERT_TRUE(first.Finished) << first.ExceptionMsg;

    // Probe areas (8 x 8): plain background, inside the text cell, inside the
    // picture (the moving bar may cross them). Each is compared with what the
    // renderer makes of the picture the hook received, and with the colours the
    // watermarks must show.
    TProbe bg{140, 20}, cell{12, 12}, pict{110, 70};
    for (TProbe* p : {&bg, &cell, &pict})
        Measure(dir + "/out.avi", *p);
    ASSERT_GE(bg.Luma.size(), size_t(Frames - 1));
    ASSERT_EQ(received.size(), size_t(Frames));
    ASSERT_EQ(received.count(-1), 0u);

    auto areaLuma = [](const TBgrPicture& pic, int x0, int y0) {
        double sum = 0;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x) {
                const Bgr p = PixelAt(pic, x, y);
                sum += LumaOfBgr(p[0], p[1], p[2]);
            }
        return sum / 64;
    };
    const double green = LumaOfBgr(0, 127, 0), white = LumaOfBgr(254, 254, 254);
    constexpr double Tol = 6;

    TFrameRenderer reference;
    int cellFrames = 0, pictFrames = 0;
    for (size_t i = 0; i < bg.Luma.size(); ++i) {
        const int n = bg.FrameNumbers[i];
        ASSERT_TRUE(received.count(n)) << "output frame " << i << " carries " << n;
        SCOPED_TRACE(testing::Message() << "source frame " << n);
        const auto& [input, pts] = received[n];
        TBgrPicture want = input;
        reference.RenderEntry(want, entry, pts);
        const int second = static_cast<int>(pts / 1000000);
        EXPECT_EQ(second, n / Fps);

        EXPECT_NEAR(bg.Luma[i], areaLuma(want, bg.X, bg.Y), Tol);
        if (areaLuma(input, bg.X, bg.Y) < 150) { // the grey background, not the moving bar
            EXPECT_GT(bg.Luma[i], areaLuma(input, bg.X, bg.Y) + 15)
                << "contrast and exposure brighten this grey";
        }
        EXPECT_NEAR(cell.Luma[i], areaLuma(want, cell.X, cell.Y), Tol);
        EXPECT_NEAR(pict.Luma[i], areaLuma(want, pict.X, pict.Y), Tol);
        // Outside their seconds the watermarks are gone (where the source is grey).
        if (second == 0) {
            EXPECT_NEAR(cell.Luma[i], green, Tol);
            ++cellFrames;
        } else if (areaLuma(input, cell.X, cell.Y) < 150) {
            EXPECT_GT(cell.Luma[i], green + 20);
        }
        if (second == 2) {
            EXPECT_NEAR(pict.Luma[i], white, Tol);
            ++pictFrames;
        } else if (areaLuma(input, pict.X, pict.Y) < 150) {
            EXPECT_LT(pict.Luma[i], white - 40);
        }
    }
    EXPECT_GE(cellFrames, Fps - 1);
    EXPECT_GE(pictFrames, Fps - 1);
}
