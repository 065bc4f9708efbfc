// The noisy PAL title of bench_dvd_h264 (same generator, same disc) to H.265
// (format 2801) and AV1 (format 2802) with our defaults, the AC-3 stream
// passed through, by the command-line program as a child process. Prints
// time, peak memory, SSIM of the luma against the title and the file size
// beside our H.264 MP4 (format 2603, 640x480 at 1.5 Mb/s); every SSIM is taken
// at the title's 720x576. With HandBrakeCLI on PATH the same title goes
// through it at the same encoder settings (quality, preset, anamorphic
// 720x576, AC-3 copied), and the ratios ours / HandBrake's are printed.
// Goals: time <= 1.00, memory <= 0.8, SSIM at least equal; AV1 at most 70 %
// and H.265 at most 80 % of the H.264 file at equal or better SSIM.
//
// "--sweep" converts the title with each codec at a row of qualities around
// the default instead (no HandBrakeCLI): the size and SSIM of each beside the
// H.264 file, which is how the default qualities were chosen. The grain of
// this title is either kept or smoothed away, with little between: SSIM
// falls off a cliff over two or three quality steps, and the default is the
// last step before it. Measured with "--sweep 8" (H.264: SSIM 0.7022, 1.63 MB):
//
//   H.265 medium  CRF 24: +0.1440 2.33x  25: +0.1015 1.83x  26: +0.0457 1.21x
//                 CRF 27: +0.0023 0.69x  28: -0.0217 0.38x           -> 27
//   AV1 preset 8  CRF 28: +0.1678 2.01x  32: +0.0224 0.65x
//                 CRF 36: -0.0392 0.14x  40: -0.0387 0.13x           -> 32
//
// (SSIM minus the H.264 file's, size as a share of it.) VP9 (CRF 33, speed 3)
// is not measured here. The defaults on "20" (H.264: SSIM 0.6982, 4.12 MB),
// one run each on a machine shared with other work:
//
//                        time s  peak MB  SSIM Y  size MB
//   ours H.265 CRF 27     10.91    177.0  0.7019     2.94   0.713x H.264, +0.0037
//   HandBrakeCLI H.265    11.75    215.3  0.7019     2.94   ours/theirs: time 0.928, memory 0.822
//   ours AV1 CRF 32       14.22    196.8  0.7134     2.40   0.583x H.264, +0.0152
//   HandBrakeCLI AV1      20.78    247.0  0.8670     7.37   ours/theirs: time 0.684, memory 0.797
//
// HandBrakeCLI's "-q 32" for SVT-AV1 is not SVT-AV1's CRF 32 here: its file
// is three times ours, so its SSIM is that of another quality.
//
// Usage: bench_dvd_codecs [--sweep] [SECONDS [REPEATS]]   (120 s and 1 by default)
#include "ProgramRuns.h"

#include "engine/FFmpegHeaders.h"
#include "profiles/FormatDefinition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::bench;

namespace {

struct TSide : TRunSeries {
    std::string name, output;
    TSsimFigures ssim;
    int64_t bytes = 0;
};

struct TCodec {
    const char* label;
    int32_t format;      // our code
    const char* ext;     // its file extension
    const char* hbCodec; // HandBrakeCLI's encoder name
    double sizeGoal;     // at most this share of the H.264 file
    std::vector<int> sweep;
};

// Our conversion of the title into `format` (with `extra` options); false when it failed.
bool RunOurs(TSide& side, const std::string& program, const std::string& disc, const std::string& data,
             const std::string& tag, int32_t format, const char* ext,
             const std::vector<std::string>& extra = {}) {
    const std::string out = data + "/" + tag;
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {program,   "convert", disc,      "--format", std::to_string(format),
                                     "--title", "1",       "--audio", "0x80",     "--output-dir",
                                     out};
    args.insert(args.end(), extra.begin(), extra.end());
    side.runs.push_back(RunProgram(args, data + "/" + tag + ".log"));
    side.output = OnlyFile(out, ext);
    if (!side.runs.back().ok || side.output.empty()) {
        std::fprintf(stderr, "our conversion to %d failed (see %s/%s.log)\n", format, data.c_str(),
                     tag.c_str());
        return false;
    }
    side.bytes = static_cast<int64_t>(fs::file_size(side.output));
    return true;
}

void Measure(TSide& side, const std::string& titleVob) {
    if (!side.runs.empty()) side.ssim = LumaSsim(side.output, titleVob, 720, 576, 25);
}

} // namespace

int main(int argc, char** argv) {
    bool sweep = false;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sweep") == 0)
            sweep = true;
        else
            numbers.push_back(std::max(1, std::atoi(argv[i])));
    }
    const int seconds = numbers.size() > 0 ? numbers[0] : 120;
    const int repeats = numbers.size() > 1 ? numbers[1] : 1;
    av_log_set_level(AV_LOG_ERROR);
    const std::string data = std::string(BENCH_DATA_DIR) + "/dvd_codecs";
    const std::string discDir = std::string(BENCH_DATA_DIR) + "/dvd_h264/noisy-" + std::to_string(seconds);
    if (!AuthorNoisyPalDisc(BENCH_DVD_STREAM, discDir, seconds)) {
        std::fprintf(stderr, "cannot author the disc (see %s)\n", discDir.c_str());
        return 1;
    }
    fs::create_directories(data);
    const std::string disc = discDir + "/disc";
    const std::string titleVob = disc + "/VIDEO_TS/VTS_01_1.VOB";
    const std::string program = PrivateProgramCopy(BENCH_BIN_DIR, data + "/program");
    const std::string formats = data + "/program/zarndvdformat.ini";
    const bool haveHandBrake = !sweep && OnPath("HandBrakeCLI");
    if (!sweep && !haveHandBrake)
        std::printf("HandBrakeCLI is not on PATH (scripts/bench-deps installs it): ours alone\n");

    // The yardstick of size: our H.264 MP4, compared at the title's own size.
    TSide h264;
    h264.name = "ours H.264 2603";
    if (!RunOurs(h264, program, disc, data, "h264", 2603, ".mp4")) return 1;
    Measure(h264, titleVob);
    std::printf("\n%d s noisy PAL title; SSIM of the luma at 720x576 against the title\n", seconds);
    std::printf("%-22s %9s %9s %8s %10s\n", "", "time s", "peak MB", "SSIM Y", "size MB");
    std::printf("%-22s %9.2f %9.1f %8.4f %10.2f\n", h264.name.c_str(), h264.Mean(), h264.Peak(),
                h264.ssim.ssim, h264.bytes / 1e6);
    std::fflush(stdout);

    const TCodec codecs[] = {
        {"H.265", 2801, ".mkv", "x265", 0.80, {24, 25, 26, 27, 28}},
        {"AV1", 2802, ".mkv", "svt_av1", 0.70, {28, 32, 36, 40}},
    };
    for (const TCodec& c : codecs) {
        const TQualityOffer offer = ReadQualityOffer(formats, c.format);
        const std::string quality = std::to_string(offer.Default), preset = offer.DefaultSpeedText();
        if (sweep) {
            std::printf("\n%s at preset %s (default quality %s)\n", c.label, preset.c_str(), quality.c_str());
            std::printf("%-8s %9s %8s %10s %12s %12s\n", "quality", "time s", "SSIM Y", "size MB",
                        "size/H.264", "SSIM-H.264");
            for (int q : c.sweep) {
                TSide s;
                if (!RunOurs(s, program, disc, data, std::string(c.hbCodec) + "-q" + std::to_string(q),
                             c.format, c.ext, {"--quality", std::to_string(q)}))
                    return 1;
                Measure(s, titleVob);
                std::printf("%-8d %9.2f %8.4f %10.2f %12.3f %+12.4f\n", q, s.Mean(), s.ssim.ssim,
                            s.bytes / 1e6, static_cast<double>(s.bytes) / h264.bytes,
                            s.ssim.ssim - h264.ssim.ssim);
                std::fflush(stdout);
            }
            continue;
        }
        TSide ours, theirs;
        ours.name = std::string("ours ") + c.label;
        theirs.name = std::string("HandBrakeCLI ") + c.label;
        for (int rep = 0; rep < repeats; ++rep) {
            if (!RunOurs(ours, program, disc, data, c.hbCodec, c.format, c.ext)) return 1;
            if (!haveHandBrake) continue;
            const std::string hbOut = data + "/handbrake-" + c.hbCodec + ".mkv";
            fs::remove(hbOut);
            theirs.runs.push_back(RunProgram(HandBrakeArgs({"-i",
                                                            disc,
                                                            "-t",
                                                            "1",
                                                            "-o",
                                                            hbOut,
                                                            "-f",
                                                            "av_mkv",
                                                            "-e",
                                                            c.hbCodec,
                                                            "-q",
                                                            quality,
                                                            "--encoder-preset",
                                                            preset,
                                                            "-r",
                                                            "25",
                                                            "--cfr",
                                                            "--crop",
                                                            "0:0:0:0",
                                                            "--auto-anamorphic",
                                                            "-a",
                                                            "1",
                                                            "-E",
                                                            "copy:ac3"}),
                                             data + "/handbrake-" + c.hbCodec + ".log"));
            if (!theirs.runs.back().ok) {
                std::fprintf(stderr, "HandBrakeCLI failed (see %s/handbrake-%s.log)\n", data.c_str(),
                             c.hbCodec);
                theirs.runs.clear();
                break;
            }
            theirs.output = hbOut;
            theirs.bytes = static_cast<int64_t>(fs::file_size(hbOut));
        }
        Measure(ours, titleVob);
        Measure(theirs, titleVob);

        std::printf("\n%s, quality %s, preset %s, %d run(s)\n", c.label, quality.c_str(), preset.c_str(),
                    repeats);
        for (const TSide* s : {&ours, &theirs}) {
            if (s->runs.empty()) continue;
            std::printf("%-22s %9.2f %9.1f %8.4f %10.2f\n", s->name.c_str(), s->Mean(), s->Peak(),
                        s->ssim.ssim, s->bytes / 1e6);
        }
        std::printf("%-22s %19s %+8.4f %10.3f   (goal: size <= %.2f at SSIM >= +0)\n", "ours / our H.264", "",
                    ours.ssim.ssim - h264.ssim.ssim, static_cast<double>(ours.bytes) / h264.bytes,
                    c.sizeGoal);
        if (!theirs.runs.empty())
            std::printf(
                "%-22s %9.3f %9.3f %+8.4f %10.3f   (goals: time <= 1.00, memory <= 0.80, SSIM >= +0)\n",
                "ours / theirs", ours.Mean() / theirs.Mean(), ours.Peak() / theirs.Peak(),
                ours.ssim.ssim - theirs.ssim.ssim, static_cast<double>(ours.bytes) / theirs.bytes);
        std::fflush(stdout);
    }
    return 0;
}
