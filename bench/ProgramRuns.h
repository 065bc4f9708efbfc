// What the program-against-program benchmarks share: running a program as a
// child with its time and peak memory, the noisy PAL disc they convert,
// reading the x264 settings an H.264 file was made with (and turning them into
// x264 parameters for the other program), and the SSIM of a video's luma
// against a source's, frames aligned by time.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zarn::bench {

struct TRunFigures {
    bool ok = false;       // exit status 0
    double seconds = 0;    // wall clock
    double cpuSeconds = 0; // user + system, the child and what it waited for
    double peakMB = 0;     // the largest resident set (ru_maxrss) in MiB
};

// The figures of repeated runs of one program: mean and best wall clock,
// mean CPU time, the largest peak.
struct TRunSeries {
    std::vector<TRunFigures> runs;
    double Mean() const;
    double Best() const;
    double Cpu() const;
    double Peak() const;
};

// Runs argv[0] (looked up on PATH when it has no '/') with stdout and stderr
// into logPath, and waits for it.
TRunFigures RunProgram(const std::vector<std::string>& argv, const std::string& logPath,
                       const std::map<std::string, std::string>& env = {});

// HandBrakeCLI with `args` and none of its own picture filters or chapter
// markers, so that it does what our conversion does.
std::vector<std::string> HandBrakeArgs(std::vector<std::string> args);

// A private copy of the command-line program with its plug-in and format file
// in dir (made anew), so that the settings file beside it holds the shipped
// defaults whatever the build tree's has. Returns the program's path.
std::string PrivateProgramCopy(const std::string& binDir, const std::string& dir);

// The disc of the DVD benchmarks in dir (made once; a stamp file marks it
// done): one title set, one PAL 4:3 title of `seconds` with grain, chapters
// every 30 s, an AC-3 track (0x80) and an MPEG audio track, written by the
// tests' stream generator `generator` and dvdauthor. The disc is dir + "/disc".
bool AuthorNoisyPalDisc(const std::string& generator, const std::string& dir, int seconds);

// True when `name` is an executable on PATH.
bool OnPath(const std::string& name);

// The only regular file with extension `ext` in dir ("" when there is none or several).
std::string OnlyFile(const std::string& dir, const std::string& ext);

// The "options:" part of the x264 version notice in a file's first video
// packets, as key -> value ("cabac" -> "1", "analyse" -> "0x1:0x111", ...);
// empty when the file has none.
std::map<std::string, std::string> X264Settings(const std::string& path);

// The x264 parameters ("key=value" joined by ':', as x264's own parser and
// HandBrake's -x take them) that reproduce `settings`, leaving out the rate
// (bitrate), the thread counts and what x264 derives by itself.
std::string X264Params(const std::map<std::string, std::string>& settings);

// The keys whose values differ between two settings, as "key a/b" lines ("-"
// for a key one side lacks), leaving out the keys `ignored` names.
std::vector<std::string> SettingDifferences(const std::map<std::string, std::string>& a,
                                            const std::map<std::string, std::string>& b,
                                            const std::vector<std::string>& ignored = {});
// The same for x264's settings (thread counts left out: each program picks its own).
std::vector<std::string> X264Differences(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b);

struct TStreamFacts {
    int width = 0, height = 0, frames = 0;
    std::string videoCodec, profile, audioCodec;
    int sampleRate = 0, channels = 0;
    double seconds = 0;
    int64_t bytes = 0;
};
TStreamFacts StreamFacts(const std::string& path);
std::string Describe(const TStreamFacts& f);

struct TSsimFigures {
    double ssim = 0;  // mean over the compared frames (luma)
    int compared = 0; // frames compared
    int offset = 0;   // source frame = output frame + offset
    int outFrames = 0, sourceFrames = 0;
};
// SSIM of `video`'s luma against `source`'s, both brought to width x height
// with the same scaler; frames are numbered from their time stamps at `fps`
// and aligned by the offset (-5..5) that fits the first frames best.
TSsimFigures LumaSsim(const std::string& video, const std::string& source, int width, int height, double fps);

} // namespace zarn::bench
