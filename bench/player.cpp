// What the preview player costs and how well it keeps time: a 1080p H.264
// clip with AAC sound (made once with the tests' media code, or any file
// given on the command line) played 20 s at real speed into no video sink with
// the dummy sound driver. Prints the CPU time per second of media, the largest
// difference between picture and sound, and the time from a seek to its first
// picture, each beside its goal.
//
// Then the two cases the editors' scrubbing meets: seeks on a 1080p H.264
// clip with a key frame every 10 s (the encoder's default), timed to the
// first picture and to the exact frame; and a DVD-like clip whose sound has
// 0.5 s without packets, played beside the same clip without the gap.
#include "engine/Dispatcher.h"
#include "engine/FFmpegLogger.h"
#include "player/PreviewPlayer.h"

#include "TestMedia.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

// Makes the clip once; `shape` fills in everything but the path.
template <class F> std::string MakeOnce(const char* name, F shape) {
    const std::string dir = BENCH_DATA_DIR;
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    if (fs::exists(path)) return path;
    std::printf("making %s (once)...\n", path.c_str());
    std::fflush(stdout);
    testmedia::TestClipSpec clip = shape();
    clip.path = path;
    std::string err;
    if (!testmedia::MakeTestClip(clip, &err)) {
        std::fprintf(stderr, "cannot make the clip: %s\n", err.c_str());
        fs::remove(path);
        std::exit(1);
    }
    return path;
}

testmedia::TestClipSpec Clip1080p() {
    testmedia::TestClipSpec clip;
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
    return clip;
}

// Records when each picture reached the sink and its time.
class TTimingSink : public IVideoSink {
public:
    void ShowPicture(const TBgrPicture&, double, int64_t pts) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({TClock::now(), pts});
    }
    struct TShown {
        TClock::time_point At;
        int64_t Pts;
    };
    std::vector<TShown> Since(size_t from) const {
        std::lock_guard lock(mutex_);
        return {shown_.begin() + static_cast<long>(std::min(from, shown_.size())), shown_.end()};
    }
    size_t Count() const {
        std::lock_guard lock(mutex_);
        return shown_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TShown> shown_;
};

struct TSeekTimes {
    std::vector<double> First, Exact;
};

void PrintTimes(const char* what, std::vector<double> t, const char* goal) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    std::printf("%-34s median %4.0f ms, worst %4.0f ms of %zu   (goal: %s)\n", what, t[t.size() / 2] * 1000,
                t.back() * 1000, t.size(), goal);
}

// Seeks to each fraction of the duration (paused or playing), timing the
// first picture after the call and the picture that holds the position.
void TimeSeeks(TPreviewPlayer& player, TQueueDispatcher& d, TTimingSink& sink, int64_t duration,
               double frameSeconds, const std::vector<double>& fractions, uint8_t flags, TSeekTimes& times) {
    for (double at : fractions) {
        const int64_t target = static_cast<int64_t>(at * duration);
        const size_t before = sink.Count();
        const auto t = TClock::now();
        player.Seek(flags, false, target);
        double first = -1, exact = -1;
        // A dragging seek ends at its key frame.
        const bool dragging = (flags & SeekDragging) != 0;
        while (exact < 0 && !(dragging && first >= 0) && Since(t) < 5) {
            d.WaitAndProcess(1);
            for (const auto& s : sink.Since(before)) {
                const double after = std::chrono::duration<double>(s.At - t).count();
                if (first < 0) first = after;
                const double pts = s.Pts / 1e6, want = target / 1e6;
                if (exact < 0 && pts <= want + 0.0005 && pts + frameSeconds > want) exact = after;
            }
        }
        times.First.push_back(first < 0 ? 5 : first);
        if (!dragging) times.Exact.push_back(exact < 0 ? 5 : exact);
        Serve(d, 0.3);
    }
}

void LongGopSeeks(TQueueDispatcher& d) {
    const std::string path = MakeOnce("player-1080p-gop250.mp4", [] {
        testmedia::TestClipSpec clip = Clip1080p();
        clip.seconds = 30;
        clip.gop = 250; // 10 s, as the encoder does by default
        return clip;
    });
    TPreviewPlayer player;
    TTimingSink sink;
    int64_t duration = -1;
    player.OnFileOpen = [&](TCustomPlayer*, int64_t dur, int32_t, int32_t, int32_t&, int32_t&) {
        duration = dur;
    };
    if (!player.Open(path, &sink, true)) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return;
    }
    Serve(d, 1.0);
    std::printf("\nlong GOP: %s (key frame every 10 s, %.1f s)\n", path.c_str(), duration / 1e6);
    // Positions 1.5 to 9 s after a key frame: up to 225 pictures to decode.
    const std::vector<double> fractions{0.30, 0.62, 0.15, 0.95, 0.05, 0.55, 0.28, 0.85};
    TSeekTimes paused, dragging, playing;
    TimeSeeks(player, d, sink, duration, 0.04, fractions, SeekBackward, paused);
    TimeSeeks(player, d, sink, duration, 0.04, fractions, SeekBackward | SeekDragging, dragging);
    player.Resume();
    Serve(d, 0.5);
    TimeSeeks(player, d, sink, duration, 0.04, fractions, SeekBackward, playing);
    player.Close(true);
    PrintTimes("paused: seek to first picture", paused.First, "at most 150 ms");
    PrintTimes("paused: seek to exact frame", paused.Exact, "at most 1000 ms");
    PrintTimes("dragging: seek to its key frame", dragging.First, "at most 150 ms");
    PrintTimes("playing: seek to first picture", playing.First, "at most 150 ms");
    PrintTimes("playing: seek to exact frame", playing.Exact, "at most 1000 ms");
}

// Plays a DVD-like clip from the start; counts from 4 s to 7 s, around the
// gap at 5 s.
TPlayStatistics PlayThrough(TQueueDispatcher& d, const std::string& path) {
    TPreviewPlayer player;
    if (!player.Open(path, nullptr, false)) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return {};
    }
    const auto start = TClock::now();
    while (player.Position() < 4000000 && Since(start) < 30)
        d.WaitAndProcess(1);
    player.ResetStatistics();
    while (player.Position() < 7000000 && Since(start) < 30)
        d.WaitAndProcess(1);
    const TPlayStatistics s = player.Statistics();
    player.Close(true);
    return s;
}

void SoundGap(TQueueDispatcher& d) {
    auto shape = [] {
        testmedia::TestClipSpec clip = testmedia::DvdLikeClip("", 12);
        return clip;
    };
    const std::string plain = MakeOnce("player-dvd.vob", shape);
    const std::string gap = MakeOnce("player-dvd-gap.vob", [&] {
        testmedia::TestClipSpec clip = shape();
        clip.audioGapFrom = 5.0;
        clip.audioGapTo = 5.5;
        return clip;
    });
    std::printf("\nsound gap: 0.5 s without sound packets at 5 s of a DVD-like clip, from 4 s to 7 s\n");
    const TPlayStatistics a = PlayThrough(d, plain), b = PlayThrough(d, gap);
    std::printf("                                   without gap   with gap   (goal with gap)\n");
    std::printf("pictures dropped late:             %8lld     %8lld   (none)\n",
                static_cast<long long>(a.PicturesDropped), static_cast<long long>(b.PicturesDropped));
    std::printf("pictures skipped:                  %8lld     %8lld\n",
                static_cast<long long>(a.PicturesSkipped), static_cast<long long>(b.PicturesSkipped));
    std::printf("largest A/V difference:            %8.1f ms  %8.1f ms (at most 40 ms, a picture's delay)\n",
                a.LargestAVDifference * 1000, b.LargestAVDifference * 1000);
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
    const std::string path = argc > 1 ? argv[1] : MakeOnce("player-1080p.mp4", Clip1080p);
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
    std::fflush(stdout);
    if (argc <= 1) {
        LongGopSeeks(dispatcher);
        std::fflush(stdout);
        SoundGap(dispatcher);
    }
    SetMainThreadDispatcher(nullptr);
    return 0;
}
