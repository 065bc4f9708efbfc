// The command-line program against the ffmpeg program on the same file
// conversion: a DVD-like clip (720x576 MPEG-2 and AC-3, made by the tests'
// media support) into "Apple H.264 480P" (640x480 H.264 1.5 Mb/s, AAC 128k
// 44.1 kHz stereo, MP4). The ffmpeg program gets the x264 settings read back
// from our output, so both encoders do the same work. A long clip shows the
// conversion itself, a short one the start-up around it. The runs alternate;
// prints the mean and the best time, the CPU time and the peak memory of each
// side and their ratios. Without ffmpeg on PATH (scripts/bench-deps installs it) only
// our figures are printed.
//
// Usage: bench_cli [REPEATS]   (3 by default)
#include "ProgramRuns.h"

#include "engine/FFmpegHeaders.h"

#include "TestMedia.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::bench;

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    av_log_set_level(AV_LOG_ERROR);
    const std::string data = std::string(BENCH_DATA_DIR) + "/cli-pal43";
    fs::create_directories(data);
    const std::string program = PrivateProgramCopy(BENCH_BIN_DIR, data + "/program");
    const bool haveFfmpeg = OnPath("ffmpeg");
    if (!haveFfmpeg)
        std::printf("the ffmpeg program is not on PATH (scripts/bench-deps installs it): ours alone\n");

    std::printf("%-12s %-7s %8s %8s %8s %8s\n", "clip", "", "mean s", "best s", "cpu s", "peak MB");
    for (double seconds : {30.0, 2.0}) {
        const std::string src = data + "/clip-" + std::to_string(static_cast<int>(seconds)) + ".vob";
        if (!fs::exists(src)) {
            std::string err;
            // PAL 4:3 pixels, so that 640x480 is the whole picture on both sides (no bands).
            testmedia::TestClipSpec clip = testmedia::DvdLikeClip(src, seconds);
            clip.sarNum = 16;
            clip.sarDen = 15;
            if (!testmedia::MakeTestClip(clip, &err)) {
                std::fprintf(stderr, "cannot make the clip: %s\n", err.c_str());
                return 1;
            }
        }
        const std::string outDir = data + "/ours", ffOut = data + "/ffmpeg.mp4";
        TRunSeries ours, theirs;
        std::string x264Params;
        std::map<std::string, std::string> ourSettings;
        auto runOurs = [&] {
            fs::remove_all(outDir);
            fs::create_directories(outDir);
            ours.runs.push_back(RunProgram(
                {program, "convert", src, "--format", "204", "--output-dir", outDir}, data + "/ours.log"));
            return ours.runs.back().ok && !OnlyFile(outDir, ".mp4").empty();
        };
        auto runTheirs = [&] {
            fs::remove(ffOut);
            std::string bitrate = ourSettings.count("bitrate") ? ourSettings["bitrate"] + "k" : "1500k";
            theirs.runs.push_back(RunProgram({"ffmpeg",       "-nostdin",
                                              "-hide_banner", "-loglevel",
                                              "error",        "-y",
                                              "-i",           src,
                                              "-map",         "0:v:0",
                                              "-map",         "0:a:0",
                                              "-vf",          "scale=640:480:flags=bicubic,setsar=1",
                                              "-c:v",         "libx264",
                                              "-b:v",         bitrate,
                                              "-profile:v",   "main",
                                              "-level",       "3.0",
                                              "-x264-params", x264Params,
                                              "-c:a",         "aac",
                                              "-b:a",         "128k",
                                              "-ar",          "44100",
                                              "-ac",          "2",
                                              "-f",           "mp4",
                                              ffOut},
                                             data + "/ffmpeg.log"));
            return theirs.runs.back().ok;
        };
        // The first run of ours tells the settings; it also warms the caches for both.
        if (!runOurs()) {
            std::fprintf(stderr, "our conversion failed (see %s/ours.log)\n", data.c_str());
            return 1;
        }
        ours.runs.clear();
        ourSettings = X264Settings(OnlyFile(outDir, ".mp4"));
        x264Params = X264Params(ourSettings);
        bool ffOk = haveFfmpeg;
        for (int rep = 0; rep < repeats; ++rep) {
            // Alternate the order so that neither side always runs on a warmer machine.
            if (rep % 2 == 0) runOurs();
            if (ffOk && !runTheirs()) {
                std::fprintf(stderr, "ffmpeg failed (see %s/ffmpeg.log)\n", data.c_str());
                ffOk = false;
            }
            if (rep % 2 == 1) runOurs();
        }
        const std::string name = std::to_string(static_cast<int>(seconds)) + " s clip";
        auto row = [&](const char* side, const TRunSeries& t) {
            std::printf("%-12s %-7s %8.3f %8.3f %8.3f %8.1f\n", name.c_str(), side, t.Mean(), t.Best(),
                        t.Cpu(), t.Peak());
        };
        row("ours", ours);
        if (ffOk) {
            row("ffmpeg", theirs);
            std::printf("%-12s %-7s %8.3f %8.3f %8.3f %8.3f\n", name.c_str(), "ratio",
                        ours.Mean() / theirs.Mean(), ours.Best() / theirs.Best(), ours.Cpu() / theirs.Cpu(),
                        ours.Peak() / theirs.Peak());
            if (seconds > 10) {
                std::printf("  ours:   %s\n", Describe(StreamFacts(OnlyFile(outDir, ".mp4"))).c_str());
                std::printf("  ffmpeg: %s\n", Describe(StreamFacts(ffOut)).c_str());
                auto diff = X264Differences(ourSettings, X264Settings(ffOut));
                std::printf("  x264 settings that differ (ours/ffmpeg):%s\n", diff.empty() ? " none" : "");
                for (const auto& d : diff)
                    std::printf("    %s\n", d.c_str());
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
