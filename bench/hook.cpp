// What the per-frame hook costs a conversion: a 720x576 DVD-like source converted to
// MPEG-4 320x240 in an MP4 four ways side by side: without the hook, with a
// hook that changes nothing (the BGR conversion in and out), with the
// frame renderer's colour adjustment and exposure, and with the hook asked first
// for an entry that changes nothing. Prints each time and the
// share of the hook path in the conversion.
#include "editing/FrameRenderer.h"
#include "engine/Dispatcher.h"
#include "engine/MediaConverter.h"
#include "model/FilesRecord.h"

#include "TestMedia.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

// With `asks`, the engine asks before each picture, as the program does, and
// skips the hook for pictures the entry leaves alone.
double Convert(const std::string& in, const std::string& out, bool hook, const TlvFilesRecord* entry,
               TFrameRenderer* renderer, bool asks = false) {
    fs::remove(out);
    TMediaConverter c;
    c.Verbosity = -1;
    if (!c.AVLibLoaded() && !c.LoadAVLib("")) throw std::runtime_error(c.LastErrMsg());
    if (hook) {
        c.OnCustomHook = [&](TCustomMediaConverter*, PHookInfo info) {
            if (entry) renderer->RenderEntry(*info->Bitmap, *entry, info->PTS);
        };
        if (asks)
            c.OnHookWants = [&](TCustomMediaConverter*, int32_t, int64_t pts) {
                return entry && EntryChangesPicture(*entry, pts);
            };
    }
    TInputOptions io;
    InitInputOptions(io);
    if (c.AddTask(in, &io) < 0) throw std::runtime_error(c.LastErrMsg());
    TOutputOptions oo;
    InitOutputOptions(oo);
    oo.FileFormat = "mp4";
    oo.VideoCodec = "mpeg4";
    oo.AudioCodec = "aac";
    oo.FrameSize = "320x240";
    oo.VideoBitrate = 768000;
    oo.AudioBitrate = 128000;
    oo.CustomHook = hook;
    if (!c.SetOutputFile(0, out, &oo)) throw std::runtime_error(c.LastErrMsg());
    auto t0 = std::chrono::steady_clock::now();
    c.StartTask(0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    std::string dir = BENCH_DATA_DIR;
    fs::create_directories(dir);
    // The same DVD-like source as bench_transcode, made by whichever runs first.
    std::string src = dir + "/title.vob";
    if (!fs::exists(src)) {
        std::string err;
        if (!testmedia::MakeTestClip(testmedia::DvdLikeClip(src, 30.0), &err)) {
            std::fprintf(stderr, "cannot make the source: %s\n", err.c_str());
            return 1;
        }
    }
    TlvFilesRecord entry;
    entry.Contrast = 50;
    entry.Exposure = 100;
    TFrameRenderer renderer;
    std::string out = dir + "/hook-out.mp4";
    TlvFilesRecord neutral;
    double plain = 1e9, hookOnly = 1e9, effects = 1e9, skipped = 1e9;
    for (int round = 0; round < 5; ++round) { // best of five, interleaved: the machine may be shared
        plain = std::min(plain, Convert(src, out, false, nullptr, nullptr));
        hookOnly = std::min(hookOnly, Convert(src, out, true, nullptr, nullptr));
        effects = std::min(effects, Convert(src, out, true, &entry, &renderer));
        skipped = std::min(skipped, Convert(src, out, true, &neutral, &renderer, true));
    }
    std::printf("720x576 -> MPEG-4 320x240 MP4, 30 s source (best of 5)\n");
    std::printf("  no hook                       %7.3f s\n", plain);
    std::printf("  hook, BGR in and out only     %7.3f s  share of the conversion %5.1f %%\n", hookOnly,
                100.0 * (hookOnly - plain) / hookOnly);
    std::printf("  hook with contrast + exposure %7.3f s  share of the conversion %5.1f %%\n", effects,
                100.0 * (effects - plain) / effects);
    std::printf("  hook asked first, entry without effects or watermarks (no BGR at all)\n"
                "                                %7.3f s  share of the conversion %5.1f %%\n",
                skipped, 100.0 * (skipped - plain) / skipped);
    return 0;
}
