#include "app/OutputName.h"
#include "app/ProgressView.h"
#include "app/Snapshot.h"
#include "common/BgrPicture.h"
#include "common/IniFile.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

struct RecordingUI : IAppUI {
    std::vector<std::string> messages, folders;
    void ShowMessage(const std::string& text, const std::string&, TMsgIcon) override {
        messages.push_back(text);
    }
    void OpenFolder(const std::string& folder) override { folders.push_back(folder); }
};

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(OutputName, NeverNamesAnExistingFileOrOneGivenOutBefore) {
    fs::path out = FreshDir("names");
    TOutputNamer namer;
    std::string first = namer.Next(out.string(), "DVD Title 1", ".mp4");
    EXPECT_EQ(first, (out / "DVD Title 1_(new).mp4").string());
    std::ofstream(first) << "x";
    std::ofstream(out / "DVD Title 1_(new_1).mp4") << "x";
    namer.Reset();
    EXPECT_EQ(namer.Next(out.string() + "/", "DVD Title 1", ".mp4"),
              (out / "DVD Title 1_(new_2).mp4").string());
    // Two entries of one run with the same base name get distinct outputs.
    EXPECT_EQ(namer.Next(out.string(), "/media/a/clip.avi", "_ipod.mp4"),
              (out / "clip_(new)_ipod.mp4").string());
    EXPECT_EQ(namer.Next(out.string(), "/media/b/clip.mkv", "_ipod.mp4"),
              (out / "clip_(new_1)_ipod.mp4").string());
}

TEST(OutputName, AnyExistingEntryIsTakenAndNoLinkIsFollowed) {
    fs::path out = FreshDir("names-links");
    fs::path outside = FreshDir("names-outside") / "target.mp4";
    fs::create_symlink(outside, out / "clip_(new).mp4"); // dangling
    fs::create_directory(out / "clip_(new_1).mp4");
    TOutputNamer namer;
    EXPECT_EQ(namer.Next(out.string(), "clip.avi", ".mp4"), (out / "clip_(new_2).mp4").string());
    namer.Reset();
    std::string error;
    std::string name = namer.Reserve(out.string(), "clip.avi", ".mp4", error);
    EXPECT_EQ(name, (out / "clip_(new_2).mp4").string()) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(TOutputNamer::PartName(name))));
    EXPECT_FALSE(fs::exists(outside));
    // A link where the temporary file would go is skipped too.
    fs::create_symlink(outside, out / "clip_(new_3).mp4.part");
    EXPECT_EQ(namer.Reserve(out.string(), "clip.avi", ".mp4", error), (out / "clip_(new_4).mp4").string());
    EXPECT_FALSE(fs::exists(outside));
}

// A reserved name is a temporary file on disk ("<name>.part"), so a second run
// (another process, or a second window) that names its output at the same
// moment takes the next one, and a run that dies leaves nothing under a name
// that looks like a result. Release removes only the empty file the namer
// created; Finish gives the file its name and never replaces a file that
// appeared there meanwhile; Discard removes what cannot be played.
TEST(OutputName, ReservedNamesAreTemporaryFilesThatOtherRunsSkip) {
    fs::path out = FreshDir("names-reserve");
    TOutputNamer first, second;
    std::string error;
    std::string a = first.Reserve(out.string(), "DVD Title 1", ".mp4", error);
    std::string b = second.Reserve(out.string(), "DVD Title 1", ".mp4", error);
    EXPECT_EQ(a, (out / "DVD Title 1_(new).mp4").string());
    EXPECT_EQ(b, (out / "DVD Title 1_(new_1).mp4").string());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(fs::file_size(TOutputNamer::PartName(a)), 0u);
    std::ofstream(TOutputNamer::PartName(b)) << "written meanwhile";
    first.Release(a);
    second.Release(b);
    EXPECT_FALSE(fs::exists(TOutputNamer::PartName(a)));
    EXPECT_TRUE(fs::exists(TOutputNamer::PartName(b)));
    // A folder that takes no file is an error, not a loop.
    EXPECT_EQ(first.Reserve((out / "missing").string(), "x", ".mp4", error), "");
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    TOutputNamer namer;
    std::string c = namer.Reserve(out.string(), "clip", ".mkv", error);
    std::string d = namer.Reserve(out.string(), "clip", ".mkv", error);
    std::string e = namer.Reserve(out.string(), "clip", ".mkv", error);
    for (const std::string& n : {c, d, e})
        std::ofstream(TOutputNamer::PartName(n)) << "picture";
    std::ofstream(c) << "the user's own file, made while the run went on";
    EXPECT_EQ(namer.Finish(c, error), (out / "clip_(new_3).mkv").string()) << error;
    EXPECT_EQ(namer.Finish(d, error), d) << error;
    EXPECT_EQ(ReadFile(c), "the user's own file, made while the run went on");
    EXPECT_EQ(ReadFile(d), "picture");
    EXPECT_FALSE(fs::exists(TOutputNamer::PartName(c)));
    namer.Discard(e);
    EXPECT_FALSE(fs::exists(TOutputNamer::PartName(e)));
    EXPECT_FALSE(fs::exists(e));
    EXPECT_EQ(namer.Finish(e, error), "");
}

// Source names near the file system's limit still give an output: the name is
// cut before the suffix, never inside a UTF-8 character.
TEST(OutputName, LongSourceNamesAreCutToTheFileSystemLimit) {
    fs::path out = FreshDir("names-long");
    const size_t limit = MaxFileNameBytes(out.string());
    std::string accents;
    for (int i = 0; i < 125; ++i)
        accents += "\xc3\xa9"; // é, two bytes each
    const std::pair<std::string, std::string> cases[] = {
        {std::string(250, 'a'), ".mp4"}, {accents, ".mp4"}, {accents, "_ipod.mp4"}};
    for (const auto& [stem, ext] : cases) {
        TOutputNamer namer;
        for (const char* suffix : {"_(new)", "_(new_1)"}) {
            std::string error;
            std::string name = namer.Reserve(out.string(), "/media/" + stem + ".ts", ext, error);
            ASSERT_FALSE(name.empty()) << error;
            EXPECT_TRUE(fs::exists(TOutputNamer::PartName(name)));
            EXPECT_LE(fs::path(TOutputNamer::PartName(name)).filename().string().size(), limit);
            std::string file = fs::path(name).filename().string();
            std::string tail = suffix + ext;
            EXPECT_LE(file.size(), limit);
            ASSERT_GT(file.size(), tail.size());
            EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
            std::string kept = file.substr(0, file.size() - tail.size());
            EXPECT_EQ(stem.compare(0, kept.size(), kept), 0);
            // The cut falls before a character's first byte.
            EXPECT_NE(static_cast<unsigned char>(stem[kept.size()]) & 0xC0, 0x80) << kept.size();
        }
    }
}

TEST(OutputName, UncreatableFolderFallsBackWithAWarning) {
    fs::path dir = FreshDir("badfolder");
    std::string blocker = (dir / "file").string();
    std::ofstream(blocker) << "x";
    TIniFile settings((dir / "zarndvdripper.ini").string());
    settings.WriteString("settings", "OutPutDir", blocker + "/sub");
    RecordingUI ui;
    std::string home = (dir / "home").string();
    setenv("HOME", home.c_str(), 1);
    TSettings typed(settings.FileName());
    std::string folder = EnsureOutputFolder(typed, ui);
    EXPECT_EQ(folder, home + "/videoconverter/");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Cannot create output directory:" + blocker +
                                  "/sub.It will create default directory " + home + "/videoconverter!");
    EXPECT_EQ(settings.ReadString("settings", "OutPutDir", ""), home + "/videoconverter");
    EXPECT_TRUE(fs::is_directory(home + "/videoconverter"));

    // A settings file that cannot take the new folder (its name leaves no room
    // for the temporary file a write goes through): the folder is still used,
    // and the user hears that it was not stored.
    fs::path stuck = dir / (std::string(250, 's') + ".ini");
    std::ofstream(stuck) << "[settings]\nOutPutDir=" << blocker << "/sub\n";
    TIniFile readOnly(stuck.string());
    ui.messages.clear();
    TSettings typedReadOnly(readOnly.FileName());
    EXPECT_EQ(EnsureOutputFolder(typedReadOnly, ui), home + "/videoconverter/");
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_NE(ui.messages[1].find("cannot be written"), std::string::npos) << ui.messages[1];
    EXPECT_EQ(readOnly.ReadString("settings", "OutPutDir", ""), blocker + "/sub");
}

TEST(ProgressView, PercentAndLabels) {
    EXPECT_EQ(ProgressPercent(5000000, 10000000), 50);
    EXPECT_EQ(ProgressPercent(5000000, -1), 0);
    EXPECT_EQ(ProgressPercent(5000000, 0), 0);
    EXPECT_EQ(ProgressPercent(7200000000000LL, 7200000000001LL), 99); // no 32-bit overflow
    TProgressInfo info;
    info.TaskIndex = 1;
    info.CurrentDuration = 12500000;
    info.TotalDuration = 60000000;
    info.CurrentSize = 1234567;
    auto l = MakeProgressLabels(info, 3, "DVD Title 2");
    EXPECT_EQ(l.Percent, 20);
    EXPECT_EQ(l.CurrentTime, "12 Second");
    EXPECT_EQ(l.Length, "60 Second");
    EXPECT_EQ(l.FileSize, "1234 kb");
    EXPECT_EQ(l.Progress, "[2/3]");
    std::string fifty(46, 'a');
    fifty += ".avi";
    EXPECT_EQ(ShortFileLabel(fifty), fifty);
    std::string longer = std::string(60, 'b') + ".mkv";
    EXPECT_EQ(ShortFileLabel(longer), std::string(44, 'b') + "...mkv");
}

// The time left scales the time the task has been converting (paused time is
// not in ElapsedTime) from the part done to the part left.
TEST(ProgressView, TimeLeftFollowsTheWorkingTime) {
    const struct {
        int64_t elapsed, current, total, left;
    } cases[] = {
        {2000000, 1000000, 4000000, 6000000},
        {8000000, 1000000, 4000000, 24000000},                       // a slower pace, the same part done
        {999999, 1000000, 4000000, -1},                              // too early to tell
        {2000000, 0, 4000000, -1},                                   // nothing done yet
        {2000000, 1000000, -1, -1},                                  // length unknown
        {2000000, 4000000, 4000000, 0},                              // done
        {10800000000LL, 3600000000LL, 10800000000LL, 21600000000LL}, // hours: no 64-bit overflow
    };
    for (const auto& c : cases) {
        TProgressInfo info;
        info.ElapsedTime = c.elapsed;
        info.CurrentDuration = c.current;
        info.TotalDuration = c.total;
        EXPECT_EQ(ProgressTimeLeft(info), c.left) << c.elapsed << " " << c.current << "/" << c.total;
    }
}

TEST(ProgressView, FittingThePictureRoundsHalvesToEven) {
    struct Case {
        int pw, ph, aw, ah;
        TFitRect want;
    };
    const Case cases[] = {
        {720, 480, 372, 210, {28, 0, 316, 210}},  // 28.5 rounds to 28
        {720, 576, 372, 210, {55, 0, 262, 210}},  // 54.75
        {1920, 800, 372, 210, {0, 28, 372, 154}}, // 27.5 rounds to 28
        {372, 210, 372, 210, {0, 0, 372, 210}},
    };
    for (const auto& c : cases) {
        TFitRect r = FitPicture(c.pw, c.ph, c.aw, c.ah);
        EXPECT_EQ(r.Left, c.want.Left) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.Top, c.want.Top) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.Width, c.want.Width) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.Height, c.want.Height) << c.pw << "x" << c.ph;
    }
}

TEST(Snapshot, WritesTheFilesTheSettingsAskFor) {
    fs::path dir = FreshDir("snaps");
    TIniFile settings((dir / "zarndvdripper.ini").string());
    settings.WriteString("settings", "SnapOutPutDir", (dir / "out").string());
    settings.WriteInteger("settings", "snapJpg", 0);
    settings.WriteInteger("settings", "snapSmallSize", 0);
    TSettings snapshotSettings(settings.FileName());
    TBgrPicture full(33, 17), small(220, 186);
    FillPicture(full, 0x102030);
    RecordingUI ui;
    auto written = SaveSnapshots(snapshotSettings, ui, full, small);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (dir / "out" / "Snapshot_full.bmp").string());
    // 54-byte header + 17 rows of 100 bytes (99 padded to 4).
    EXPECT_EQ(fs::file_size(written[0]), 54u + 17u * 100u);
    settings.WriteInteger("settings", "snapJpg", 1);
    settings.WriteInteger("settings", "snapSmallSize", 1);
    settings.WriteInteger("settings", "jpgCmp", 1);
    written = SaveSnapshots(snapshotSettings, ui, full, small);
    EXPECT_EQ(written.size(), 4u);
    auto lowQ = fs::file_size(dir / "out" / "Snapshot_small.jpg");
    settings.WriteInteger("settings", "jpgCmp", 100);
    SaveSnapshots(snapshotSettings, ui, full, small);
    EXPECT_GE(fs::file_size(dir / "out" / "Snapshot_small.jpg"), lowQ);
    EXPECT_TRUE(ui.messages.empty());
    // Each complete save opens the folder.
    EXPECT_EQ(ui.folders, std::vector<std::string>(3, (dir / "out").string() + "/"));
}

// Root writes anywhere, so each case blocks one file by what lies at its
// names: the temporary name a directory (no file to open), a link to a full
// device (the data does not fit), the final name a directory (no rename).
TEST(Snapshot, AFileThatCannotBeWrittenIsNamedWithTheReasonAndNoFolderOpens) {
    const struct {
        const char* file;
        const char* blocker; // "dir", "full" or "target"
        const char* reason;
    } cases[] = {
        {"Snapshot_small.bmp", "dir", "Is a directory"},
        {"Snapshot_full.bmp", "full", "No space left on device"},
        {"Snapshot_full.jpg", "full", "No space left on device"},
        {"Snapshot_small.jpg", "target", "Is a directory"},
    };
    TBgrPicture full(33, 17), small(220, 186);
    FillPicture(full, 0x102030);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.blocker);
        fs::path dir = FreshDir("snaps-blocked");
        fs::path out = dir / "out";
        fs::create_directories(out);
        fs::path part = out / (std::string(c.file) + ".part");
        if (std::string(c.blocker) == "dir") fs::create_directory(part);
        if (std::string(c.blocker) == "full") fs::create_symlink("/dev/full", part);
        if (std::string(c.blocker) == "target") {
            fs::create_directory(out / c.file);
            std::ofstream(out / c.file / "keep") << "x";
        }
        TIniFile settings((dir / "zarndvdripper.ini").string());
        settings.WriteString("settings", "SnapOutPutDir", out.string());
        RecordingUI ui;
        TSettings typed(settings.FileName());
        auto written = SaveSnapshots(typed, ui, full, small);
        // The other three are still written.
        EXPECT_EQ(written.size(), 3u);
        EXPECT_EQ(std::count(written.begin(), written.end(), (out / c.file).string()), 0);
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_NE(ui.messages[0].find((out / c.file).string() + ": " + c.reason), std::string::npos)
            << ui.messages[0];
        EXPECT_TRUE(ui.folders.empty());
        // What the failed write began is gone; what was there before stays.
        if (std::string(c.blocker) != "dir") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        }
        if (std::string(c.blocker) == "target") {
            EXPECT_TRUE(fs::exists(out / c.file / "keep"));
        }
    }
}

} // namespace
