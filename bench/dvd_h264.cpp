// A DVD title to H.264: a 2-minute noisy PAL title (720x576, 25 fps, MPEG-2,
// AC-3 and MPEG audio) of a disc authored by the tests' own generator and
// dvdauthor, converted by the command-line program into "Apple H.264 480P"
// (640x480, 1.5 Mb/s, AAC 128k) as a child process. Prints its time, CPU time,
// peak memory and the SSIM of the output's luma against the title's.
// With HandBrakeCLI on PATH (scripts/bench-deps installs it) the same title
// goes through it with the x264 settings read back from our output, and the
// ratios ours / HandBrake's are printed. Each side runs `repeats` times
// alternately; times are the mean, memory the largest.
//
// Usage: bench_dvd_h264 [SECONDS [REPEATS]]   (120 s and 2 by default)
#include "ProgramRuns.h"

#include "engine/FFmpegHeaders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn::bench;

namespace {

// Passed as the --format argument of our command-line program on every run.
constexpr const char* kFormatCode = "204"; // Apple H.264 480P (640 x 480): H.264 1500k, AAC 128k 44.1 kHz

// One side of the comparison: its runs gather in the inherited series, and output and ssim are
// filled in from the last run only.
struct TSide : TRunSeries {
    std::string name;
    std::string output;
    TSsimFigures ssim;
    double Seconds() const { return Mean(); }
};

} // namespace

// Both numbers are at least 1: a non-numeric or negative argument becomes 1 through atoi's 0 and
// the max.
int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    av_log_set_level(AV_LOG_ERROR);
    const std::string data = std::string(BENCH_DATA_DIR) + "/dvd_h264";
    // The disc directory is keyed by the length, so titles of different lengths live side by side
    // under the same data directory.
    const std::string discDir = data + "/noisy-" + std::to_string(seconds);
    if (!AuthorNoisyPalDisc(BENCH_DVD_STREAM, discDir, seconds)) {
        std::fprintf(stderr, "cannot author the disc (see %s)\n", discDir.c_str());
        return 1;
    }
    const std::string disc = discDir + "/disc";
    const std::string titleVob = disc + "/VIDEO_TS/VTS_01_1.VOB";
    const std::string program = PrivateProgramCopy(BENCH_BIN_DIR, data + "/program");
    const bool haveHandBrake = OnPath("HandBrakeCLI");

    TSide ours, theirs;
    ours.name = "zarndvdripper-cli";
    theirs.name = "HandBrakeCLI";
    // These defaults are what HandBrakeCLI gets unless the first run's stream facts say otherwise.
    std::string x264Params, hbProfile = "main", hbLevel = "3.0";
    std::map<std::string, std::string> ourSettings;
    for (int rep = 0; rep < repeats; ++rep) {
        // The output directory is emptied before each run, so OnlyFile finds only the MP4 this run
        // wrote.
        const std::string out = data + "/ours";
        fs::remove_all(out);
        fs::create_directories(out);
        ours.runs.push_back(RunProgram({program, "convert", disc, "--format", kFormatCode, "--title", "1",
                                        "--audio", "0x80", "--output-dir", out},
                                       data + "/ours.log"));
        ours.output = OnlyFile(out, ".mp4");
        if (!ours.runs.back().ok || ours.output.empty()) {
            std::fprintf(stderr, "our conversion failed (see %s/ours.log)\n", data.c_str());
            return 1;
        }
        // Settings, profile and level are read from the first run alone and reused for every later
        // HandBrakeCLI run.
        if (rep == 0) {
            ourSettings = X264Settings(ours.output);
            x264Params = X264Params(ourSettings);
            TStreamFacts f = StreamFacts(ours.output);
            std::printf("ours:     %s\n", Describe(f).c_str());
            // rfind with position 0 is a prefix test: "High" and "High 4:2:2" both map to "high".
            if (f.profile.rfind("High", 0) == 0) hbProfile = "high";
            if (f.profile.rfind("Baseline", 0) == 0 || f.profile.rfind("Constrained", 0) == 0)
                hbProfile = "baseline";
            // The level is the number after the last space of the profile text, e.g. "Main 31"
            // gives 31, printed as "3.1"; with no space it stays 30, i.e. "3.0".
            int level = 30;
            if (size_t sp = f.profile.rfind(' '); sp != std::string::npos)
                level = std::atoi(f.profile.c_str() + sp);
            hbLevel = std::to_string(level / 10) + "." + std::to_string(level % 10);
        }
        // Without HandBrakeCLI the loop only repeats our conversion.
        if (!haveHandBrake) continue;
        const std::string hbOut = data + "/handbrake.mp4";
        // An old file is removed first, so a run that fails cannot leave a previous output to be
        // measured.
        fs::remove(hbOut);
        // Falls back to 1500 kb/s when our output's x264 settings carry no bitrate.
        auto bitrate = ourSettings.count("bitrate") ? ourSettings["bitrate"] : "1500";
        // The arguments mirror our format: title 1, constant 25 fps, 640x480 without crop or
        // anamorphic scaling, and audio track 1 as 128 kb/s AAC at 44.1 kHz stereo.
        theirs.runs.push_back(RunProgram(HandBrakeArgs({"-i",
                                                        disc,
                                                        "-t",
                                                        "1",
                                                        "-o",
                                                        hbOut,
                                                        "-f",
                                                        "av_mp4",
                                                        "-e",
                                                        "x264",
                                                        "--encoder-preset",
                                                        "medium",
                                                        "--encoder-profile",
                                                        hbProfile,
                                                        "--encoder-level",
                                                        hbLevel,
                                                        "-b",
                                                        bitrate,
                                                        "-x",
                                                        x264Params,
                                                        "-r",
                                                        "25",
                                                        "--cfr",
                                                        "-w",
                                                        "640",
                                                        "-l",
                                                        "480",
                                                        "--crop",
                                                        "0:0:0:0",
                                                        "--non-anamorphic",
                                                        "-a",
                                                        "1",
                                                        "-E",
                                                        "av_aac",
                                                        "-B",
                                                        "128",
                                                        "-R",
                                                        "44.1",
                                                        "-6",
                                                        "stereo"}),
                                         data + "/handbrake.log"));
        // Clearing their runs hides their side from every table below, and the break also ends our
        // repetitions, so ours may have fewer runs than asked.
        if (!theirs.runs.back().ok) {
            std::fprintf(stderr, "HandBrakeCLI failed (see %s/handbrake.log)\n", data.c_str());
            theirs.runs.clear();
            break;
        }
        theirs.output = hbOut;
        // Only the first successful HandBrakeCLI run is described and has its x264 settings
        // compared with ours.
        if (rep == 0) {
            std::printf("theirs:   %s\n", Describe(StreamFacts(hbOut)).c_str());
            auto diff = X264Differences(ourSettings, X264Settings(hbOut));
            std::printf("x264 settings that differ (ours/theirs):%s\n", diff.empty() ? " none" : "");
            for (const auto& d : diff)
                std::printf("  %s\n", d.c_str());
        }
    }
    if (!haveHandBrake)
        std::printf("HandBrakeCLI is not on PATH (scripts/bench-deps installs it): ours alone\n");

    std::printf("measuring SSIM against the title...\n");
    std::fflush(stdout);
    // SSIM is taken once per side on the last run's output, which each repetition overwrote,
    // scaled to 640x480 at 25 fps.
    for (TSide* s : {&ours, &theirs}) {
        if (s->runs.empty()) continue;
        s->ssim = LumaSsim(s->output, titleVob, 640, 480, 25);
    }
    std::printf("\n%d s noisy PAL title -> H.264 640x480 1.5 Mb/s, %d run(s) each\n", seconds, repeats);
    std::printf("%-18s %9s %9s %9s %9s %8s %16s\n", "", "time s", "best s", "cpu s", "peak MB", "SSIM Y",
                "frames out/src");
    for (const TSide* s : {&ours, &theirs}) {
        if (s->runs.empty()) continue;
        // Frames out/src and the offset come from the SSIM figures, showing whether frames were
        // dropped or shifted against the title.
        std::printf("%-18s %9.2f %9.2f %9.2f %9.1f %8.4f %9d/%d (offset %d)\n", s->name.c_str(), s->Seconds(),
                    s->Best(), s->Cpu(), s->Peak(), s->ssim.ssim, s->ssim.outFrames, s->ssim.sourceFrames,
                    s->ssim.offset);
    }
    // Ratios below 1 mean ours took less time, CPU or memory; the SSIM column is a difference, not
    // a ratio.
    if (!theirs.runs.empty()) {
        std::printf("%-18s %9.3f %9.3f %9.3f %9.3f %+8.4f\n", "ours / theirs",
                    ours.Seconds() / theirs.Seconds(), ours.Best() / theirs.Best(), ours.Cpu() / theirs.Cpu(),
                    ours.Peak() / theirs.Peak(), ours.ssim.ssim - theirs.ssim.ssim);
        std::printf("(the SSIM column of the last row is the difference ours - theirs)\n");
    }
    // Runs are listed in the order they alternated; their figures appear only for indices their
    // series reaches.
    for (int i = 0; i < static_cast<int>(ours.runs.size()); ++i) {
        std::printf("run %d: ours %.2f s %.1f MB", i + 1, ours.runs[i].seconds, ours.runs[i].peakMB);
        if (i < static_cast<int>(theirs.runs.size()))
            std::printf(", theirs %.2f s %.1f MB", theirs.runs[i].seconds, theirs.runs[i].peakMB);
        std::printf("\n");
    }
    return 0;
}
