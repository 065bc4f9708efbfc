// The noisy PAL title of bench_dvd_h264 (same generator, same disc) to H.265
// (format 2801) and AV1 (format 2802) with our defaults, the AC-3 stream
// passed through, by the command-line program as a child process. Prints
// time, peak memory, SSIM of the luma against the title and the file size
// beside our H.264 MP4 (format 2603). With HandBrakeCLI on PATH the same
// title goes through it at the same encoder settings (quality, preset,
// anamorphic 720x576, AC-3 copied), and the ratios ours / HandBrake's are
// printed. Goals: time <= 1.00, memory <= 0.8, SSIM at least equal; AV1 at
// most 70 % and H.265 at most 80 % of the H.264 file at equal or better SSIM.
//
// Usage: bench_dvd_codecs [SECONDS [REPEATS]]   (120 s and 1 by default)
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

bool Sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The same disc as bench_dvd_h264 makes (and shares with it when present).
bool AuthorDisc(const std::string& dir, int seconds) {
    const std::string stamp = dir + "/stamp";
    if (fs::exists(stamp)) return true;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string mpg = dir + "/title.mpg";
    std::printf("authoring the %d s noisy PAL disc into %s...\n", seconds, dir.c_str());
    std::fflush(stdout);
    if (!Sh("'" BENCH_DVD_STREAM "' mpg '" + mpg + "' pal-noisy " + std::to_string(seconds * 25) +
            " 440 1000"))
        return false;
    std::string chapters = "0:00";
    for (int s = 30; s < seconds; s += 30)
        chapters += "," + std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    std::ofstream xml(dir + "/disc.xml");
    xml << "<dvdauthor dest=\"" << dir << "/disc\">\n  <vmgm/>\n  <titleset>\n    <titles>\n"
        << "      <video format=\"pal\" aspect=\"4:3\"/>\n      <audio format=\"ac3\" lang=\"en\"/>\n"
        << "      <audio format=\"mp2\" lang=\"de\"/>\n"
        << "      <pgc><vob file=\"" << mpg << "\" chapters=\"" << chapters << "\"/></pgc>\n"
        << "    </titles>\n  </titleset>\n</dvdauthor>\n";
    xml.close();
    if (!Sh("VIDEO_FORMAT=PAL dvdauthor -x '" + dir + "/disc.xml' >'" + dir + "/dvdauthor.log' 2>&1"))
        return false;
    fs::remove(mpg);
    std::ofstream(stamp).put('\n');
    return true;
}

struct TSide : TRunSeries {
    std::string name, output;
    TSsimFigures ssim;
    int64_t bytes = 0;
};

struct TCodec {
    const char* label;
    const char* format;  // our code
    const char* ext;     // its file extension
    const char* hbCodec; // HandBrakeCLI's encoder name
    const char* quality; // our default quality, for HandBrakeCLI's -q
    const char* preset;  // our default speed preset
};

// Our conversion of the title into `format`; false when it failed.
bool RunOurs(TSide& side, const std::string& program, const std::string& disc, const std::string& data,
             const std::string& tag, const char* format, const char* ext) {
    const std::string out = data + "/" + tag;
    fs::remove_all(out);
    fs::create_directories(out);
    side.runs.push_back(RunProgram({program, "convert", disc, "--format", format, "--title", "1", "--audio",
                                    "0x80", "--output-dir", out},
                                   data + "/" + tag + ".log"));
    side.output = OnlyFile(out, ext);
    if (!side.runs.back().ok || side.output.empty()) {
        std::fprintf(stderr, "our conversion to %s failed (see %s/%s.log)\n", format, data.c_str(),
                     tag.c_str());
        return false;
    }
    side.bytes = static_cast<int64_t>(fs::file_size(side.output));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    av_log_set_level(AV_LOG_ERROR);
    const std::string data = std::string(BENCH_DATA_DIR) + "/dvd_codecs";
    const std::string discDir = std::string(BENCH_DATA_DIR) + "/dvd_h264/noisy-" + std::to_string(seconds);
    if (!AuthorDisc(discDir, seconds)) {
        std::fprintf(stderr, "cannot author the disc (see %s)\n", discDir.c_str());
        return 1;
    }
    fs::create_directories(data);
    const std::string disc = discDir + "/disc";
    const std::string titleVob = disc + "/VIDEO_TS/VTS_01_1.VOB";
    const std::string program = PrivateProgramCopy(BENCH_BIN_DIR, data + "/program");
    const bool haveHandBrake = OnPath("HandBrakeCLI");
    if (!haveHandBrake)
        std::printf("HandBrakeCLI is not on PATH (scripts/bench-deps installs it): ours alone\n");

    // The yardstick of size: our H.264 MP4, compared at the title's own size.
    TSide h264;
    h264.name = "ours H.264 2603";
    if (!RunOurs(h264, program, disc, data, "h264", "2603", ".mp4")) return 1;
    h264.ssim = LumaSsim(h264.output, titleVob, 720, 576, 25);

    const TCodec codecs[] = {
        {"H.265", "2801", ".mkv", "x265", "24", "medium"},
        {"AV1", "2802", ".mkv", "svt_av1", "32", "8"},
    };
    for (const TCodec& c : codecs) {
        TSide ours, theirs;
        ours.name = std::string("ours ") + c.label;
        theirs.name = std::string("HandBrakeCLI ") + c.label;
        for (int rep = 0; rep < repeats; ++rep) {
            if (!RunOurs(ours, program, disc, data, c.hbCodec, c.format, c.ext)) return 1;
            if (!haveHandBrake) continue;
            const std::string hbOut = data + "/handbrake-" + c.hbCodec + ".mkv";
            fs::remove(hbOut);
            theirs.runs.push_back(RunProgram({"HandBrakeCLI",
                                              "-i",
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
                                              c.quality,
                                              "--encoder-preset",
                                              c.preset,
                                              "-r",
                                              "25",
                                              "--cfr",
                                              "--crop",
                                              "0:0:0:0",
                                              "--auto-anamorphic",
                                              "-a",
                                              "1",
                                              "-E",
                                              "copy:ac3",
                                              "--no-comb-detect",
                                              "--no-decomb",
                                              "--no-deinterlace",
                                              "--no-detelecine",
                                              "--no-hqdn",
                                              "--no-nlmeans",
                                              "--no-chroma-smooth",
                                              "--no-unsharp",
                                              "--no-lapsharp",
                                              "--no-deblock",
                                              "--no-grayscale",
                                              "--no-markers"},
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
        std::printf("measuring SSIM of %s...\n", c.label);
        std::fflush(stdout);
        for (TSide* s : {&ours, &theirs})
            if (!s->runs.empty()) s->ssim = LumaSsim(s->output, titleVob, 720, 576, 25);

        std::printf("\n%d s noisy PAL title -> %s, quality %s, preset %s, %d run(s)\n", seconds, c.label,
                    c.quality, c.preset, repeats);
        std::printf("%-22s %9s %9s %8s %10s\n", "", "time s", "peak MB", "SSIM Y", "size MB");
        for (const TSide* s : {&h264, &ours, &theirs}) {
            if (s->runs.empty()) continue;
            std::printf("%-22s %9.2f %9.1f %8.4f %10.2f\n", s->name.c_str(), s->Mean(), s->Peak(),
                        s->ssim.ssim, s->bytes / 1e6);
        }
        std::printf("%-22s %29s %+8.4f %10.3f   (goal: size <= %s, SSIM >= +0)\n", "ours / our H.264", "",
                    ours.ssim.ssim - h264.ssim.ssim, static_cast<double>(ours.bytes) / h264.bytes,
                    c.label[0] == 'A' ? "0.70" : "0.80");
        if (!theirs.runs.empty())
            std::printf(
                "%-22s %9.3f %9.3f %+8.4f %10.3f   (goals: time <= 1.00, memory <= 0.80, SSIM >= +0)\n",
                "ours / theirs", ours.Mean() / theirs.Mean(), ours.Peak() / theirs.Peak(),
                ours.ssim.ssim - theirs.ssim.ssim, static_cast<double>(ours.bytes) / theirs.bytes);
        std::printf("\n");
    }
    return 0;
}
