// What the preview player costs and how well it keeps time: a 1080p H.264
// clip with AAC sound (made once with the tests' media code, or any file
// given on the command line) played 20 s at real speed into no video sink with
// the dummy sound driver. Prints the CPU time per second of media, the largest
// difference between picture and sound, and the time from a seek to its first
// picture, each beside its goal.
#include "engine/Dispatcher.h"
#include "engine/FFmpegLogger.h"
#include "player/PreviewPlayer.h"

#include "TestMedia.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

using TClock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double Since(TClock::time_point t) {
    return std::chrono::duration<double>(TClock::now() - t).count();
}

void Serve(TQueueDispatcher& d, double seconds) {
    const auto start = TClock::now();
    while (Since(start) < seconds)
        d.WaitAndProcess(5);
}

std::string MakeClip() {
    const std::string dir = BENCH_DATA_DIR;
    fs::create_directories(dir);
    const std::string path = dir + "/player-1080p.mp4";
    if (fs::exists(path)) return path;
    std::printf("making %s (once)...\n", path.c_str());
    std::fflush(stdout);
    testmedia::TestClipSpec clip;
    clip.path = path;
    clip.vcodec = "libx264";
    clip.acodec = "aac";
    clip.width = 1920;
    clip.height = 1080;
    clip.seconds = 22;
    clip.qscale = 0;
    clip.videoBitRate = 8000000;
    clip.gop = 50;
    clip.sampleRate = 48000;
    clip.audioBitRate = 128000;
    clip.videoOptions = {{"preset", "veryfast"}};
    std::string err;
    if (!testmedia::MakeTestClip(clip, &err)) {
        std::fprintf(stderr, "cannot make the clip: %s\n", err.c_str());
        std::exit(1);
    }
    return path;
}

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TQueueDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    FFLogger().SetLogLevel(llError);

    TPreviewPlayer player;
    if (!player.AVLibLoaded() && !player.LoadAVLib("")) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    const std::string path = argc > 1 ? argv[1] : MakeClip();
    int64_t duration = -1;
    int width = -1, height = -1;
    player.OnFileOpen = [&](TCustomPlayer*, int64_t d, int32_t w, int32_t h, int32_t&, int32_t&) {
        duration = d;
        width = w;
        height = h;
    };

    // Playing at real speed.
    const double cpuBefore = CpuSeconds();
    const auto start = TClock::now();
    if (!player.Open(path, nullptr, false)) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    std::printf("clip: %s (%dx%d, %.1f s)\n", path.c_str(), width, height, duration / 1e6);
    double playFor = 20;
    if (duration > 0) playFor = std::min(playFor, duration / 1e6 - 0.5);
    // The first second settles the clocks; the difference counts from then on.
    Serve(dispatcher, 1.0);
    player.ResetStatistics();
    Serve(dispatcher, playFor - 1.0);
    const double wall = Since(start);
    const double cpu = CpuSeconds() - cpuBefore;
    const TPlayStatistics played = player.Statistics();
    const double media = player.Position() / 1e6;

    // Seeks while playing: from the call to the first picture on display.
    std::vector<double> seeks;
    if (duration > 0) {
        for (double at : {0.2, 0.7, 0.35, 0.9, 0.05, 0.55}) {
            const int64_t shown = player.Statistics().PicturesShown;
            const auto t = TClock::now();
            player.Seek(0, false, static_cast<int64_t>(at * duration));
            while (player.Statistics().PicturesShown == shown && Since(t) < 5)
                dispatcher.WaitAndProcess(1);
            seeks.push_back(Since(t));
            Serve(dispatcher, 0.5);
        }
    }
    player.Close(true);

    std::printf("played %.1f s of media in %.1f s; pictures shown %lld, dropped late %lld, skipped %lld\n",
                media, wall, static_cast<long long>(played.PicturesShown),
                static_cast<long long>(played.PicturesDropped),
                static_cast<long long>(played.PicturesSkipped));
    std::printf("CPU per second of media:      %.2f core-seconds   (goal: at most 1.00)\n",
                media > 0 ? cpu / media : 0.0);
    std::printf("largest A/V difference:       %.1f ms             (goal: at most 20 ms)\n",
                played.LargestAVDifference * 1000);
    if (played.AVDifferencesMeasured > 0)
        std::printf("mean A/V difference:          %.1f ms over %lld pictures\n",
                    played.AVDifferenceTotal / played.AVDifferencesMeasured * 1000,
                    static_cast<long long>(played.AVDifferencesMeasured));
    // The sound driver's calls: one that comes late holds the audio clock.
    std::printf("longest gap between sound calls: %.1f ms (blocks of 1024 samples)\n",
                played.LongestSoundGap * 1000);
    if (!seeks.empty()) {
        std::sort(seeks.begin(), seeks.end());
        std::printf(
            "seek to first picture:        median %.0f ms, worst %.0f ms of %zu   (goal: at most 150 ms)\n",
            seeks[seeks.size() / 2] * 1000, seeks.back() * 1000, seeks.size());
    }
    SetMainThreadDispatcher(nullptr);
    return 0;
}
