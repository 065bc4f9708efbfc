// The command-line converter end to end: real sources, real outputs, the JSON
// stream, the naming rule and a clean stop.
#include "CliRun.h"
#include "TestMedia.h"
#include "app/Snapshot.h"
#include "common/BgrPicture.h"
#include "engine/FFmpegHeaders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zarn::testmedia;

namespace {

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string Clip(const std::string& name, double seconds, double tone = 440, int w = 320, int h = 240) {
    std::string path = std::string(ZARN_TEST_TMP) + "/" + name;
    if (fs::exists(path)) return path;
    TestClipSpec clipSpec;
    clipSpec.path = path;
    clipSpec.seconds = seconds;
    clipSpec.toneHz = tone;
    clipSpec.width = w;
    clipSpec.height = h;
    std::string err;
    EXPECT_TRUE(MakeTestClip(clipSpec, &err)) << err;
    return path;
}

// Settings of the CLI runs live beside the executable; keep each test's own.
class CliConvert : public ::testing::Test {
protected:
    void SetUp() override { setenv("HOME", FreshDir("cli-home").c_str(), 1); }
};

int CountEvents(const CliResult& r, const std::string& needle) {
    int n = 0;
    for (const auto& l : r.lines)
        n += l.find(needle) != std::string::npos;
    return n;
}

TEST_F(CliConvert, FilesAreConvertedNamedByTheRuleAndReportedInJson) {
    std::string a = Clip("cli-a.mp4", 1.0, 440);
    std::string b = Clip("cli-b.mp4", 1.0, 880);
    fs::path out = FreshDir("cli-out");
    CliResult r = RunCli({"convert", a, b, "--format", "2602", "--output-dir", out.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines.back(), "{\"event\": \"done\"}");
    EXPECT_EQ(CountEvents(r, "\"finished\": true"), 2);
    EXPECT_EQ(CountEvents(r, "\"percent\": 100}"), 2);
    // Every task's last progress line before its task event says 100.
    for (size_t i = 1; i < r.lines.size(); ++i) {
        if (r.lines[i].find("\"event\": \"task\"") != std::string::npos) {
            EXPECT_NE(r.lines[i - 1].find("\"percent\": 100"), std::string::npos) << r.lines[i - 1];
        }
    }
    for (const char* name : {"cli-a_(new).mp4", "cli-b_(new).mp4"}) {
        ClipFacts f;
        std::string err;
        ASSERT_TRUE(DecodeClip((out / name).string(), &f, &err)) << name << ": " << err;
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 480);
        EXPECT_TRUE(f.hasAudio);
        EXPECT_NEAR(f.durationUS, 1000000, 100000);
    }
    // A second run into the same folder never overwrites.
    r = RunCli({"convert", a, "--format", "2602", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "cli-a_(new_1).mp4"));
}

TEST_F(CliConvert, TrimCropAndEffectsReachTheOutput) {
    std::string a = Clip("cli-trim.mp4", 3.0, 440);
    fs::path out = FreshDir("cli-trim-out");
    CliResult r = RunCli({"convert", a, "--format", "2602", "--trim-start", "1", "--trim-length", "1",
                          "--crop", "0,0,0,0", "--brightness", "400", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ClipFacts f, src;
    std::string err;
    ASSERT_TRUE(DecodeClip((out / "cli-trim_(new).mp4").string(), &f, &err)) << err;
    ASSERT_TRUE(DecodeClip(a, &src, &err)) << err;
    EXPECT_NEAR(f.durationUS, 1000000, 100000);
    ASSERT_FALSE(f.frameNumbers.empty());
    EXPECT_NEAR(f.frameNumbers.front(), 25, 2); // starts one second in
    // Brightness 400 lifts the grey background well above the source's.
    EXPECT_GT(f.pointLuma.front(), src.pointLuma.front() + 30);
}

TEST_F(CliConvert, CropAutoCutsTheBlackBarsItFinds) {
    TestClipSpec media;
    media.path = std::string(ZARN_TEST_TMP) + "/cli-boxed.mp4";
    media.seconds = 3.0;
    media.barRows = 40;
    media.barColumns = 16;
    std::string err;
    ASSERT_TRUE(MakeTestClip(media, &err)) << err;
    fs::path out = FreshDir("cli-crop-auto-out");
    CliResult r =
        RunCli({"convert", media.path, "--format", "2602", "--crop", "auto", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::array<int, 4> crop{-1, -1, -1, -1};
    for (const auto& line : r.lines)
        std::sscanf(line.c_str(), "Crop: %d,%d,%d,%d", &crop[0], &crop[1], &crop[2], &crop[3]);
    // The bars, even, never more than they are.
    const std::array<int, 4> bars{40, 40, 16, 16};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(crop[k], bars[k]) << k;
        EXPECT_GE(crop[k], bars[k] - 2) << k;
        EXPECT_EQ(crop[k] % 2, 0) << k;
    }
    ClipFacts f;
    ASSERT_TRUE(DecodeClip((out / "cli-boxed_(new).mp4").string(), &f, &err)) << err;
    EXPECT_GT(f.videoFrames, 0);

    // With --json the same margins come as a "crop" field.
    r = RunCli({"convert", media.path, "--format", "2602", "--crop", "auto", "--json", "--output-dir",
                out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = "\"crop\": [" + std::to_string(crop[0]) + ", " + std::to_string(crop[1]) +
                                 ", " + std::to_string(crop[2]) + ", " + std::to_string(crop[3]) + "]";
    bool found = false;
    for (const auto& line : r.lines)
        found = found || (line.find("\"event\": \"crop\"") != std::string::npos &&
                          line.find(expected) != std::string::npos);
    EXPECT_TRUE(found) << expected;
}

TEST_F(CliConvert, BadArgumentsAndUnwritableFolders) {
    std::string a = Clip("cli-a.mp4", 1.0);
    CliResult r = RunCli({"convert", a, "--format", "4242"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown format code"), std::string::npos);
    fs::path blocker = FreshDir("cli-blocker") / "file";
    std::ofstream(blocker) << "x";
    r = RunCli({"convert", a, "--format", "2602", "--output-dir", (blocker / "sub").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("the output folder " + (blocker / "sub").string() + " cannot be created: Not a directory"),
        std::string::npos)
        << r.err;
    // A folder that exists, and whose permissions even allow writing, but takes no file.
    r = RunCli({"convert", a, "--format", "2602", "--output-dir", "/proc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the output folder /proc cannot hold files: "), std::string::npos) << r.err;
    r = RunCli({"scan", "/no/such/source"});
    EXPECT_EQ(r.status, 2);
    r = RunCli({"convert", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.lines.front().find("Usage"), std::string::npos);
}

TEST_F(CliConvert, CtrlCStopsTheRunAndFinalisesThePartialFile) {
    std::vector<std::string> clips;
    for (int i = 0; i < 3; ++i)
        clips.push_back(Clip("cli-long" + std::to_string(i) + ".mp4", 20.0, 440, 320, 240));
    fs::path out = FreshDir("cli-stop-out");
    bool sent = false;
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), clips.begin(), clips.end());
    for (const char* s : {"--format", "2602", "--output-dir", out.c_str(), "--json"})
        args.push_back(s);
    CliResult r = RunCli(args, [&](const std::string& line, pid_t pid) {
        if (!sent && line.find("\"event\": \"progress\", \"task\": 1, \"percent\": ") != std::string::npos &&
            line.find("\"percent\": 0") == std::string::npos) {
            sent = true;
            kill(pid, SIGINT);
        }
    });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(CountEvents(r, "\"task\": 0, \"output\""), 1);
    // The second task stops; the third never runs and ends unfinished.
    for (const char* task : {"\"task\": 1, \"output\"", "\"task\": 2, \"output\""}) {
        int unfinished = 0;
        for (const auto& l : r.lines)
            if (l.find(task) != std::string::npos)
                unfinished += l.find("\"finished\": false") != std::string::npos;
        EXPECT_EQ(unfinished, 1) << task;
    }
    EXPECT_EQ(CountEvents(r, "\"task\": 2, \"percent\""), 0);
    // The partial file plays: it decodes and is shorter than its source.
    ClipFacts f;
    std::string err;
    ASSERT_TRUE(DecodeClip((out / "cli-long1_(new).mp4").string(), &f, &err)) << err;
    EXPECT_GT(f.videoFrames, 0);
    EXPECT_LT(f.videoFrames, 500);
    EXPECT_FALSE(fs::exists(out / "cli-long2_(new).mp4"));
}

// Every signal that ends a run stops it the way Ctrl-C does: the file written
// so far gets its index and plays. SIGPIPE comes from a reader that went away.
TEST_F(CliConvert, EveryStopSignalFinalisesThePartWritten) {
    std::string clip = Clip("cli-long0.mp4", 20.0, 440, 320, 240);
    auto underway = [](const std::string& line) {
        return line.find("\"event\": \"progress\"") != std::string::npos &&
               line.find("\"percent\": 0,") == std::string::npos;
    };
    for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signo));
        fs::path out = FreshDir("cli-signal-out");
        std::vector<std::string> args = {"convert",      clip,         "--format", "2602",
                                         "--output-dir", out.string(), "--json"};
        bool sent = false;
        CliResult r = signo == SIGPIPE ? RunCli(args, nullptr, {}, underway)
                                       : RunCli(args, [&](const std::string& line, pid_t pid) {
                                             if (!sent && underway(line)) {
                                                 sent = true;
                                                 kill(pid, signo);
                                             }
                                         });
        EXPECT_EQ(r.status, 128 + signo) << r.err;
        ClipFacts f;
        std::string err;
        ASSERT_TRUE(DecodeClip((out / "cli-long0_(new).mp4").string(), &f, &err)) << err;
        EXPECT_GT(f.videoFrames, 0);
        EXPECT_LT(f.videoFrames, 500);
    }
}

// A result that is not what was asked for is never reported as done.
TEST_F(CliConvert, FailedEntriesAreNamedAndNeverReportedDone) {
    std::string a = Clip("cli-a.mp4", 1.0);
    fs::path out = FreshDir("cli-failed-out");
    CliResult r =
        RunCli({"convert", a, "--format", "2602", "--trim-start", "5", "--output-dir", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(
                  a + ": the trim start 00:00:05.000 is at or past the end of the source, which is 00:00:01"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(out));

    // The watermark picture breaks while the run is under way (it shows from second 15).
    std::string clip = Clip("cli-long0.mp4", 20.0, 440, 320, 240);
    std::string logo = (out / "logo.bmp").string();
    zarn::TBgrPicture pic(16, 16);
    ASSERT_TRUE(zarn::WriteBmp24(logo, pic));
    bool broken = false;
    r = RunCli({"convert", clip, "--format", "2602", "--image-watermark", logo + "@0,0,15-20", "--output-dir",
                out.string(), "--json"},
               [&](const std::string& line, pid_t) {
                   if (!broken && line.find("\"event\": \"progress\"") != std::string::npos) {
                       broken = true;
                       std::ofstream(logo, std::ios::trunc) << "BM broken";
                   }
               });
    ASSERT_TRUE(broken);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(CountEvents(r, "\"finished\": false, \"error\": \"Cannot read the image file"), 1);
    EXPECT_NE(r.err.find(clip + ": Cannot read the image file \"" + logo + "\""), std::string::npos) << r.err;
}

// A picture alone is blended without Qt's font system, which the run then
// never starts: the logo shows in every picture all the same.
TEST_F(CliConvert, ImageWatermarkAloneShowsWithoutTheFontSystem) {
    std::string clip = Clip("cli-logo.mp4", 1.0);
    fs::path out = FreshDir("cli-logo-out");
    std::string logo = (out / "white.bmp").string();
    zarn::TBgrPicture pic(32, 32);
    std::memset(pic.Bits(), 255, static_cast<size_t>(pic.Stride()) * 32);
    ASSERT_TRUE(zarn::WriteBmp24(logo, pic));
    CliResult r = RunCli({"convert", clip, "--format", "2602", "--image-watermark", logo + "@0,0",
                          "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ClipFacts f;
    std::string err;
    DecodeOptions probe;
    probe.probeX = 8, probe.probeY = 8; // inside the logo; background (luma 100) without it
    ASSERT_TRUE(DecodeClip((out / "cli-logo_(new).mp4").string(), &f, &err, probe)) << err;
    ASSERT_GT(f.videoFrames, 0);
    for (double luma : f.pointLuma)
        EXPECT_GT(luma, 200);
}

// Qt and SDL are loaded only by what needs them: a run without text maps
// neither (the dynamic loader's own list of what it opened says so), a run
// with text loads Qt through the text module.
TEST_F(CliConvert, OnlyRunsWithTextLoadQtAndNoneLoadsSdl) {
    std::string clip = Clip("cli-libs.mp4", 1.0);
    fs::path out = FreshDir("cli-libs-out");
    const struct {
        std::vector<std::string> extra;
        bool qt;
    } cases[] = {{{}, false}, {{"--text-watermark", "Hi@10,10"}, true}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path trace = out / ("loaded-" + std::to_string(n++));
        std::vector<std::string> args = {"convert", clip, "--format", "2602", "--output-dir", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliResult r =
            RunCli(args, nullptr, {}, nullptr, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", trace.string()}});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string loaded;
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().filename().string().rfind(trace.filename().string() + ".", 0) == 0) {
                std::ifstream in(e.path());
                loaded += std::string(std::istreambuf_iterator<char>(in), {});
            }
        ASSERT_NE(loaded.find("libavcodec"), std::string::npos) << "no trace of the loader";
        EXPECT_EQ(loaded.find("libQt6Gui") != std::string::npos, c.qt) << c.extra.size();
        EXPECT_EQ(loaded.find("libSDL2"), std::string::npos);
    }
}

// Library notices stay off stderr; what is there is the program's own.
TEST_F(CliConvert, StderrCarriesOnlyTheProgramsOwnMessages) {
    std::string a = Clip("cli-a.mp4", 1.0);
    fs::path out = FreshDir("cli-quiet-out");
    CliResult r = RunCli(
        {"convert", a, "--format", "2602", "--text-watermark", "Hi@10,10", "--output-dir", out.string()},
        nullptr, {"XDG_RUNTIME_DIR"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = RunCli({"convert", a, "--format", "2602", "--audio", "0x80", "--chapters", "1-2", "--output-dir",
                out.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "warning: --audio, --chapters apply to DVD titles only; the media files are converted "
                     "without them\n");
}

// A full disk fails that task with the system's reason; the run goes on with
// the next task and what was written before stays whole.
TEST_F(CliConvert, FullDiskFailsThatTaskAndTheRunGoesOn) {
    fs::path mnt = FreshDir("cli-full");
    if (geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=400k tmpfs '" + mnt.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "needs a small tmpfs (root)";
    std::string small = Clip("cli-small.mp4", 0.5, 440);
    std::string big = Clip("cli-big.mp4", 12.0, 440);
    std::string small2 = Clip("cli-small2.mp4", 0.5, 880);
    CliResult r =
        RunCli({"convert", small, big, small2, "--format", "2602", "--output-dir", mnt.string(), "--json"});
    ClipFacts f;
    std::string err;
    bool firstWhole = DecodeClip((mnt / "cli-small_(new).mp4").string(), &f, &err);
    // The big one either plays or is gone; no temporary file is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(mnt))
        left.push_back(e.path().filename().string());
    const bool bigLeft = fs::exists(mnt / "cli-big_(new).mp4");
    ClipFacts bigFacts;
    const bool bigPlays = bigLeft && DecodeClip((mnt / "cli-big_(new).mp4").string(), &bigFacts, &err);
    std::system(("umount '" + mnt.string() + "'").c_str());
    EXPECT_TRUE(!bigLeft || bigPlays) << err;
    for (const std::string& name : left)
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(CountEvents(r, "\"task\": 0, \"output\""), 1);
    EXPECT_NE(r.lines.size(), 0u);
    bool bigFailed = false;
    for (const auto& l : r.lines)
        if (l.find("\"task\": 1, \"output\"") != std::string::npos)
            bigFailed = l.find("\"finished\": false") != std::string::npos &&
                        l.find("No space left on device") != std::string::npos &&
                        l.find("codec parameters") == std::string::npos &&
                        (l.find(bigLeft ? "is kept as" : "was removed") != std::string::npos);
    EXPECT_TRUE(bigFailed) << r.err;
    EXPECT_EQ(CountEvents(r, "\"task\": 2, \"output\""), 1); // the next task still ran
    EXPECT_TRUE(firstWhole) << err;
    EXPECT_NEAR(f.durationUS, 500000, 100000);
}

// A program killed in the middle of a run leaves nothing under a name that
// looks like a result: not the file it was writing, not the rows that never
// started (their names are claimed only as temporary files).
TEST_F(CliConvert, AKilledRunLeavesNoFileUnderAnOutputName) {
    std::string first = Clip("cli-kill-a.mp4", 20.0, 440);
    std::string second = Clip("cli-kill-b.mp4", 1.0, 880);
    fs::path out = FreshDir("cli-kill-out");
    bool killed = false;
    RunCli({"convert", first, second, "--format", "2602", "--output-dir", out.string(), "--json"},
           [&](const std::string& line, pid_t pid) {
               if (!killed && line.find("\"event\": \"progress\"") != std::string::npos) {
                   killed = true;
                   kill(pid, SIGKILL);
               }
           });
    ASSERT_TRUE(killed);
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.substr(name.size() - 5), ".part") << name;
    }
}

// A source cut short while it is read ends its task with an error instead of
// passing off the shorter output as finished.
TEST_F(CliConvert, SourceCutShortMidRunIsAnError) {
    std::string master = Clip("cli-shrink-master.mp4", 20.0, 440);
    fs::path work = FreshDir("cli-shrink");
    std::string src = (work / "shrink.mp4").string();
    fs::copy_file(master, src);
    fs::path out = work / "out";
    bool cut = false;
    CliResult r = RunCli({"convert", src, "--format", "2602", "--output-dir", out.string(), "--json"},
                         [&](const std::string& line, pid_t) {
                             if (!cut && line.find("\"event\": \"progress\"") != std::string::npos) {
                                 cut = true;
                                 fs::resize_file(src, fs::file_size(src) / 3);
                             }
                         });
    ASSERT_TRUE(cut);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(CountEvents(r, "\"finished\": false"), 1);
}

TEST_F(CliConvert, DvdTitleWithChosenAudioChaptersAndScan) {
    std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/pal";
    if (!fs::exists(disc)) GTEST_SKIP() << "no test discs";
    CliResult scan = RunCli({"scan", disc, "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(scan.lines.size(), 1u);
    EXPECT_NE(scan.lines[0].find("\"number\": 1, \"duration\": 6.0"), std::string::npos) << scan.lines[0];
    EXPECT_NE(scan.lines[0].find("\"id\": 128"), std::string::npos);
    fs::path out = FreshDir("cli-dvd-out");
    // Title 1, second audio track (MPEG audio 0xC1, 1000 Hz), chapter 2 only (3 s).
    CliResult r = RunCli({"convert", disc, "--format", "2602", "--title", "1", "--audio", "0xC1",
                          "--chapters", "2-2", "--output-dir", out.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ClipFacts f;
    std::string err;
    ASSERT_TRUE(DecodeClip((out / "DVD Title 1_(new).mp4").string(), &f, &err)) << err;
    EXPECT_NEAR(f.durationUS, 3000000, 200000);
    EXPECT_NEAR(f.dominantHz, 1000, 20);
    // Neither the previous chapter's sound at the start nor a silent tail at the end.
    EXPECT_NEAR(static_cast<double>(f.audioSamples) / f.sampleRate, f.videoFrames / 25.0, 0.1);
    // The chosen subtitle (a block shown from 1 s to 2 s) is drawn into the picture;
    // "Default" (0) converts without it.
    ClipFacts with, without;
    for (auto [id, facts] : {std::pair<const char*, ClipFacts*>{"0x20", &with}, {"0", &without}}) {
        fs::path dir = FreshDir(std::string("cli-dvd-sub-") + id);
        r = RunCli({"convert", disc, "--format", "2602", "--title", "1", "--subtitle", id, "--output-dir",
                    dir.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(DecodeClip((dir / "DVD Title 1_(new).mp4").string(), facts, &err)) << err;
    }
    ASSERT_EQ(with.videoFrames, without.videoFrames);
    double inside = 0, outside = 0;
    for (int i = 0; i < with.videoFrames; ++i) {
        double d = std::abs(with.meanLuma[i] - without.meanLuma[i]);
        double t = with.videoPts[i] / 1e6;
        if (t > 1.1 && t < 1.9) inside = std::max(inside, d);
        if (t < 0.9 || t > 2.1) outside = std::max(outside, d);
    }
    EXPECT_GT(inside, 1.0);
    EXPECT_LT(outside, inside / 3);
    std::string iso = std::string(ZARN_TEST_DVD_DIR) + "/ntsc.iso";
    r = RunCli({"convert", iso, "--format", "2700", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(DecodeClip((out / "DVD Title 1_(new).mp3").string(), &f, &err)) << err;
    EXPECT_FALSE(f.hasVideo);
    EXPECT_NEAR(f.durationUS, 6006000, 200000);
    EXPECT_NEAR(f.dominantHz, 550, 20);
}

// Chapter marks of a file as a player reads them: start and end in seconds.
std::vector<std::pair<double, double>> ReadChapters(const std::string& path) {
    std::vector<std::pair<double, double>> marks;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return marks;
    }
    // Chapters that say only where they start (MP4's) end where the next begins.
    EXPECT_GE(avformat_find_stream_info(ic, nullptr), 0);
    for (unsigned i = 0; i < ic->nb_chapters; ++i) {
        const AVChapter* c = ic->chapters[i];
        marks.emplace_back(c->start * av_q2d(c->time_base), c->end * av_q2d(c->time_base));
    }
    avformat_close_input(&ic);
    return marks;
}

// Where the film disc's clips begin in a converted file: every chapter of its
// film is a clip whose block starts at the picture's left edge, so the times
// of the pictures where a spot there turns bright are the chapters' starts.
std::vector<double> ClipStarts(const std::string& path) {
    ClipFacts size;
    std::string err;
    EXPECT_TRUE(DecodeClip(path, &size, &err)) << err;
    DecodeOptions o;
    o.probeX = 8 * size.width / 720;
    o.probeY = 284 * size.height / 576;
    ClipFacts f;
    EXPECT_TRUE(DecodeClip(path, &f, &err, o)) << err;
    std::vector<double> starts;
    for (int i = 0; i < f.videoFrames; ++i)
        if (f.pointLuma[i] > 180 && (i == 0 || f.pointLuma[i - 1] < 150))
            starts.push_back(f.videoPts[i] / 1e6);
    return starts;
}

// The disc's main feature is the film, not its longer play-all title; its
// chapters become the chapter marks of MKV and MP4 files at the pictures
// where they start (a chosen range and a trim counted from the output's
// start), and other formats stay without them.
TEST_F(CliConvert, MainFeatureAndItsChapterMarks) {
    const std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/film";
    if (!fs::exists(disc)) GTEST_SKIP() << "no test discs";
    CliResult scan = RunCli({"scan", disc, "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    ASSERT_EQ(scan.lines.size(), 1u);
    const std::string& json = scan.lines[0];
    for (auto [title, main] : {std::pair{"{\"number\": 1, \"duration\": 19.840", "false"},
                               {"{\"number\": 2, \"duration\": 17.440", "true"},
                               {"{\"number\": 3, ", "false"}}) {
        const size_t at = json.find(title);
        ASSERT_NE(at, std::string::npos) << json;
        EXPECT_EQ(json.compare(json.find("\"main_feature\": ", at) + 16, std::strlen(main), main), 0)
            << title << " in " << json;
    }
    scan = RunCli({"scan", disc});
    ASSERT_EQ(scan.status, 0) << scan.err;
    for (const std::string& line : scan.lines)
        if (line.rfind("Title ", 0) == 0) {
            EXPECT_EQ(line.find("(main feature)") != std::string::npos, line.rfind("Title 2: ", 0) == 0)
                << line;
        }

    const double frame = 0.04;
    fs::path out = FreshDir("cli-film-mp4");
    CliResult r =
        RunCli({"convert", disc, "--format", "2602", "--title", "main", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mp4 = (out / "DVD Title 2_(new).mp4").string();
    ASSERT_TRUE(fs::exists(mp4)) << "only the main feature is converted";
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    auto marks = ReadChapters(mp4);
    std::vector<double> starts = ClipStarts(mp4);
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(marks.size(), 4u);
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_NEAR(marks[i].first, starts[i], frame) << "chapter " << i + 1;
        EXPECT_NEAR(marks[i].second, i + 1 < marks.size() ? marks[i + 1].first : 17.44, 0.001);
    }
    EXPECT_EQ(marks[0].first, 0);

    // Chapters 2 to 4 in MKV: renumbered from the range's start, where each
    // clip restarts the clock.
    out = FreshDir("cli-film-mkv");
    r = RunCli({"convert", disc, "--format", "2500", "--title", "2", "--chapters", "2-4", "--output-dir",
                out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mkv = (out / "DVD Title 2_(new).mkv").string();
    marks = ReadChapters(mkv);
    starts = ClipStarts(mkv);
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(marks.size(), 3u);
    const double rangeStarts[] = {0, 6, 9.6};
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_NEAR(marks[i].first, rangeStarts[i], 0.001) << "chapter " << i + 1;
        EXPECT_NEAR(marks[i].first, starts[i], frame) << "chapter " << i + 1;
    }
    EXPECT_NEAR(marks[2].second, 14.4, 0.001);

    // A trim start inside a clip past one that restarted the clock, of the
    // whole film and of a chapter range: the clips after it start that much
    // earlier than in what is read.
    const struct {
        const char* chapters;
        const char* start;
        std::vector<double> clips, marks;
    } filmTrims[] = {{"", "5", {4.0, 7.6}, {0, 4.0, 7.6}}, {"2-4", "4", {2.0, 5.6}, {0, 2.0, 5.6}}};
    for (const auto& t : filmTrims) {
        SCOPED_TRACE(std::string("chapters ") + t.chapters + ", trim " + t.start);
        out = FreshDir("cli-film-trim");
        std::vector<std::string> args = {"convert", disc,           "--format", "2602",         "--title",
                                         "2",       "--trim-start", t.start,    "--output-dir", out.string()};
        if (*t.chapters) args.insert(args.end(), {"--chapters", t.chapters});
        r = RunCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string trimmed = (out / "DVD Title 2_(new).mp4").string();
        starts = ClipStarts(trimmed);
        ASSERT_EQ(starts.size(), t.clips.size());
        for (size_t i = 0; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i], t.clips[i], frame) << "clip " << i + 1;
        marks = ReadChapters(trimmed);
        ASSERT_EQ(marks.size(), t.marks.size());
        for (size_t i = 0; i < marks.size(); ++i)
            EXPECT_NEAR(marks[i].first, t.marks[i], 0.001) << "chapter " << i + 1;
    }

    // A trim counts from the output's start; chapters before it are cut to
    // start at 0, those after its end left out (the pal disc's title 1 has
    // its second chapter at 2.92 s).
    const std::string pal = std::string(ZARN_TEST_DVD_DIR) + "/pal";
    const struct {
        const char* start;
        const char* length;
        std::vector<std::pair<double, double>> marks;
    } trims[] = {
        {"1", "0", {{0, 1.92}, {1.92, 5}}},
        {"3.5", "0", {{0, 2.5}}},
        {"0.5", "2", {{0, 2}}},
    };
    for (const auto& t : trims) {
        SCOPED_TRACE(std::string("trim ") + t.start + " " + t.length);
        out = FreshDir("cli-pal-trim");
        std::vector<std::string> args = {"convert",      pal,     "--format",     "2500",      "--title", "1",
                                         "--trim-start", t.start, "--output-dir", out.string()};
        if (std::string(t.length) != "0") args.insert(args.end(), {"--trim-length", t.length});
        r = RunCli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        marks = ReadChapters((out / "DVD Title 1_(new).mkv").string());
        ASSERT_EQ(marks.size(), t.marks.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_NEAR(marks[i].first, t.marks[i].first, 0.001) << "chapter " << i + 1;
            EXPECT_NEAR(marks[i].second, t.marks[i].second, 0.001) << "chapter " << i + 1;
        }
    }

    // MP3 files could carry chapters too, but the existing formats other than
    // MKV and MP4 stay as they were.
    out = FreshDir("cli-film-mp3");
    r = RunCli({"convert", disc, "--format", "2700", "--title", "main", "--output-dir", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadChapters((out / "DVD Title 2_(new).mp3").string()).empty());
}

// Burnt-in subtitles cover exactly their display times (0.5 s to 2.5 s and
// 2.7 s to 3.7 s), the first event of the title too, although a subpicture
// comes in the stream after the pictures it belongs to; chapter 2, which
// starts inside the second event (at 2.92 s, the key frame its encoder put
// there), shows that event's rest.
TEST_F(CliConvert, BurntSubtitlesCoverTheirDisplayTimes) {
    std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/subs";
    if (!fs::exists(disc)) GTEST_SKIP() << "no test discs";
    struct TCase {
        const char* chapters;
        std::vector<std::pair<double, double>> events; // seconds of the output
    } cases[] = {{"1-2", {{0.5, 2.5}, {2.7, 3.7}}}, {"2-2", {{0.0, 0.78}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chapters);
        ClipFacts with, without;
        std::string err;
        for (auto [id, facts] : {std::pair<const char*, ClipFacts*>{"0x20", &with}, {"0", &without}}) {
            fs::path dir = FreshDir(std::string("cli-subs-") + id);
            CliResult r = RunCli({"convert", disc, "--format", "2602", "--title", "1", "--subtitle", id,
                                  "--chapters", c.chapters, "--output-dir", dir.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(DecodeClip((dir / "DVD Title 1_(new).mp4").string(), facts, &err)) << err;
        }
        ASSERT_EQ(with.videoFrames, without.videoFrames);
        // Runs of pictures that carry the subtitle: [start of the first, start of the last].
        std::vector<std::pair<double, double>> shown;
        bool in = false;
        for (int i = 0; i < with.videoFrames; ++i) {
            double t = with.videoPts[i] / 1e6;
            bool now = std::abs(with.meanLuma[i] - without.meanLuma[i]) >= 1.0;
            if (now && !in) shown.push_back({t, t});
            if (now) shown.back().second = t;
            in = now;
        }
        ASSERT_EQ(shown.size(), c.events.size());
        for (size_t k = 0; k < shown.size(); ++k) {
            EXPECT_NEAR(shown[k].first, c.events[k].first, 0.045) << k;
            // The last picture shown starts less than a frame before the end.
            EXPECT_NEAR(shown[k].second, c.events[k].second - 0.04, 0.045) << k;
        }
    }
}

} // namespace

// Well-formed UTF-8: lead bytes followed by as many continuation bytes as they say.
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                 ? 1
                   : c >= 0xC2 && c <= 0xDF ? 2
                   : c >= 0xE0 && c <= 0xEF ? 3
                   : c >= 0xF0 && c <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// File names are bytes: one that is not UTF-8 converts, and every --json line
// stays valid UTF-8 with the odd byte escaped.
TEST_F(CliConvert, ANameThatIsNotUtf8ConvertsAndItsJsonLinesStayValid) {
    std::string clip = Clip("caf\xe9.mp4", 0.5, 440);
    fs::path out = FreshDir("cli-out-bytes");
    CliResult r = RunCli({"convert", clip, "--format", "2602", "--output-dir", out.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "caf\xe9_(new).mp4"));
    int escaped = 0;
    for (const std::string& line : r.lines) {
        EXPECT_TRUE(ValidUtf8(line)) << line;
        escaped += line.find("caf\\udce9") != std::string::npos;
    }
    EXPECT_GT(escaped, 0);
}
