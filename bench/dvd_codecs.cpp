// The noisy PAL title of bench_dvd_h264 (same generator, same disc) to H.265
// (format 2801), AV1 (format 2802) and VP9 (format 2804) with our defaults, the
// AC-3 stream passed through (WebM: Opus 128k), by the command-line program as
// a child process. Prints time, peak memory, SSIM of the luma against the title
// and the file size beside our H.264 MP4 (format 2603, 640x480 at 1.5 Mb/s);
// every SSIM is taken at the title's 720x576. With HandBrakeCLI on PATH the
// same title goes through it to H.265 and AV1 at the same encoder settings
// (quality, preset, anamorphic 720x576, AC-3 copied; for SVT-AV1 also tune and
// key-frame interval, read from SVT's printed configuration in our log, and the
// two configurations are compared), and the ratios ours / HandBrake's are
// printed. Goals: time <= 1.00, memory <= 0.8, SSIM at least equal; AV1 at most
// 70 %, H.265 and VP9 at most 80 % of the H.264 file at equal or better SSIM.
//
// HandBrakeCLI's "-q 32" alone is not our SVT-AV1: HandBrake 1.6.1 sets SVT's
// tune to VQ (0) and key frames every 255 frames, where ours has SVT's own
// tune PSNR (1) and 161 frames; its file was three times ours. -x reaches
// SVT's parameters (keyint=161 takes), but its tune it sets after them: only
// "--encoder-tune fastdecode" gives tune PSNR (its "psnr" keeps VQ and adds
// fast-decode, SVT warns so). With both, the video streams differ by a dozen
// bytes in 1.9 MB (20 s) and the SSIM is the same. HandBrakeCLI's VP9 ("-q 41 -x
// cpu-used=3:row-mt=1") makes a file a third larger than ours, so VP9 is ours
// alone.
//
// "--sweep" converts the title with each codec at a row of qualities around
// the default instead (no HandBrakeCLI): the size and SSIM of each beside the
// H.264 file, which is how the default qualities were chosen. The grain of
// this title is either kept or smoothed away, with little between: SSIM
// falls off a cliff over two or three quality steps, and the default is the
// last step before it. Measured with "--sweep 8" (H.264: SSIM 0.7026, 1.64 MB):
//
//   H.265 medium  CRF 24: +0.1437 2.33x  25: +0.1012 1.82x  26: +0.0454 1.21x
//                 CRF 27: +0.0019 0.69x  28: -0.0220 0.38x           -> 27
//   AV1 preset 8  CRF 28: +0.1674 2.00x  32: +0.0221 0.64x
//                 CRF 36: -0.0395 0.14x  40: -0.0390 0.13x           -> 32
//   VP9 speed 3   CRF 24: +0.2559 4.08x  28: +0.2404 3.28x  32: +0.2049 2.55x
//                 CRF 36: +0.0632 1.11x  40: +0.0118 0.56x  41: +0.0068 0.50x
//                 CRF 42: -0.0024 0.42x  43: -0.0211 0.26x  44: -0.0324 0.17x -> 41
//
// (SSIM minus the H.264 file's, size as a share of it; VP9's first row from an
// earlier sweep, its old default 33 lay at about 2.3x.)
//
// The defaults on "120 2" (H.264: SSIM 0.6957, 24.50 MB, 81.0 s, 137.6 MB), two
// runs each side by side on a machine shared with other builds (load about 4
// on 2 cores), times the mean, memory the largest:
//
//                        time s  peak MB  SSIM Y  size MB
//   ours H.265 CRF 27    120.48    171.7  0.7016    18.21   0.743x H.264, +0.0059
//   HandBrakeCLI H.265   133.66    231.6  0.7016    18.21   ours/theirs: time 0.901, memory 0.741
//   ours AV1 CRF 32       93.65    192.3  0.7113    14.45   0.590x H.264, +0.0156
//   HandBrakeCLI AV1      93.74    264.3  0.7113    14.45   ours/theirs: time 0.999, memory 0.728
//   ours VP9 CRF 41      169.04    145.9  0.7049    12.57   0.513x H.264, +0.0093
//
// The command-line program maps neither Qt nor SDL for a conversion without
// text (about 6 MB less); the rest of its peak is the encoder's own (x265's
// frames and look-ahead, 119 MB of 130 MB heap in a 20 s H.265 run), the
// same settings in both programs. HandBrakeCLI's peak grows with the title
// and ours hardly: on shorter titles the H.265 memory ratio comes nearer the
// goal (one run each: 0.783 on "20", 0.802 on "8"). The AV1 times are equal
// within what a shared machine lets one see.
//
// Usage: bench_dvd_codecs [--sweep] [SECONDS [REPEATS]]   (120 s and 1 by default)
#include "ProgramRuns.h"

#include "engine/FFmpegHeaders.h"
#include "profiles/FormatDefinition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
    const char* tag;     // names of the outputs and logs
    const char* hbCodec; // HandBrakeCLI's encoder name; null: not compared with it
    double sizeGoal;     // at most this share of the H.264 file
    std::vector<int> sweep;
};

// SVT-AV1 prints its configuration at SVT_LOG=4 (HandBrakeCLI shows it in any
// case): "SVT [config]: preset / tune / pred struct <tabs>: 8 / PSNR / random access"
// becomes preset -> 8, tune -> PSNR, pred struct -> random access.
std::map<std::string, std::string> SvtConfig(const std::string& logPath) {
    std::map<std::string, std::string> out;
    std::ifstream log(logPath);
    auto trim = [](std::string t) {
        const char* ws = " \t";
        t.erase(0, t.find_first_not_of(ws));
        t.erase(t.find_last_not_of(ws) + 1);
        return t;
    };
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find("SVT [config]: ");
        if (at == std::string::npos) continue;
        line = line.substr(at + 14);
        const size_t colon = line.rfind(": "); // after tabs
        if (colon == std::string::npos) continue;
        std::vector<std::string> keys, values;
        std::stringstream k(line.substr(0, colon)), v(line.substr(colon + 2));
        for (std::string part; std::getline(k, part, '/');)
            keys.push_back(trim(part));
        for (std::string part; std::getline(v, part, '/');)
            values.push_back(trim(part));
        for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
            out[keys[i]] = values[i];
    }
    return out;
}

// The HandBrakeCLI options that give its SVT-AV1 our configuration beyond
// quality and preset. HandBrake 1.6.1 sets SVT's tune to 0 (VQ) whatever -x
// says; its "--encoder-tune fastdecode" is what gives tune 1 (PSNR), its "psnr"
// keeps tune 0 and adds fast-decode (SVT warns so). Its key frames come every
// 255 frames, SVT's own choice at 25 fps is 161; -x reaches SVT's parameters.
std::vector<std::string> HandBrakeSvtOptions(const std::map<std::string, std::string>& ours) {
    std::vector<std::string> out;
    auto get = [&](const char* key) {
        auto it = ours.find(key);
        return it == ours.end() ? std::string() : it->second;
    };
    if (get("tune") == "PSNR") out.insert(out.end(), {"--encoder-tune", "fastdecode"});
    if (!get("gop size").empty()) out.insert(out.end(), {"-x", "keyint=" + get("gop size")});
    return out;
}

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
    // SVT-AV1 prints its configuration into the log (read back for HandBrakeCLI's options).
    side.runs.push_back(RunProgram(args, data + "/" + tag + ".log", {{"SVT_LOG", "4"}}));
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
        {"H.265", 2801, ".mkv", "x265", "x265", 0.80, {24, 25, 26, 27, 28}},
        {"AV1", 2802, ".mkv", "svt_av1", "svt_av1", 0.70, {28, 32, 36, 40}},
        // HandBrakeCLI's VP9 at "-q 41 -x cpu-used=3:row-mt=1" makes a file a third
        // larger than ours: not the same settings, so ours alone.
        {"VP9", 2804, ".webm", "vp9", nullptr, 0.80, {36, 40, 41, 42, 43, 44}},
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
                if (!RunOurs(s, program, disc, data, std::string(c.tag) + "-q" + std::to_string(q), c.format,
                             c.ext, {"--quality", std::to_string(q)}))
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
        const bool compare = haveHandBrake && c.hbCodec;
        std::string svtDifferences;
        for (int rep = 0; rep < repeats; ++rep) {
            if (!RunOurs(ours, program, disc, data, c.tag, c.format, c.ext)) return 1;
            if (!compare) continue;
            const std::string hbOut = data + "/handbrake-" + c.tag + ".mkv";
            const std::string hbLog = data + "/handbrake-" + c.tag + ".log";
            const std::string ourLog = data + "/" + c.tag + ".log";
            fs::remove(hbOut);
            std::vector<std::string> args = {"-i",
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
                                             "copy:ac3"};
            if (c.format == 2802) {
                const auto more = HandBrakeSvtOptions(SvtConfig(ourLog));
                args.insert(args.end(), more.begin(), more.end());
            }
            theirs.runs.push_back(RunProgram(HandBrakeArgs(args), hbLog));
            if (c.format == 2802 && rep == 0) {
                const auto a = SvtConfig(ourLog), b = SvtConfig(hbLog);
                for (const std::string& d : SettingDifferences(a, b))
                    svtDifferences += "  " + d + "\n";
                if (a.empty()) svtDifferences = "  our log shows no SVT configuration\n";
            }
            if (!theirs.runs.back().ok) {
                std::fprintf(stderr, "HandBrakeCLI failed (see %s/handbrake-%s.log)\n", data.c_str(), c.tag);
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
        if (c.format == 2802 && !theirs.runs.empty())
            std::printf(svtDifferences.empty() ? "SVT-AV1 configuration: the same on both sides\n"
                                               : "SVT-AV1 configuration, ours / HandBrakeCLI's:\n%s",
                        svtDifferences.c_str());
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
