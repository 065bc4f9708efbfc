#include "app/OutputName.h"
#include "app/ProgressView.h"
#include "app/Snapshot.h"
#include "common/BgrPicture.h"
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

struct RecordingUI : IAppUI {
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text, const std::string&, TMsgIcon) override {
        messages.push_back(text);
    }
};

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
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

TEST(OutputName, UncreatableFolderFallsBackWithAWarning) {
    fs::path dir = FreshDir("badfolder");
    std::string blocker = (dir / "file").string();
    std::ofstream(blocker) << "x";
    TIniFile settings((dir / "zarndvdripper.ini").string());
    settings.WriteString("settings", "OutPutDir", blocker + "/sub");
    RecordingUI ui;
    std::string home = (dir / "home").string();
    setenv("HOME", home.c_str(), 1);
    std::string folder = EnsureOutputFolder(settings, ui);
    EXPECT_EQ(folder, home + "/videoconverter/");
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Cannot create output directory:" + blocker +
                                  "/sub.It will create default directory " + home + "/videoconverter!");
    EXPECT_EQ(settings.ReadString("settings", "OutPutDir", ""), home + "/videoconverter");
    EXPECT_TRUE(fs::is_directory(home + "/videoconverter"));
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
    TBgrPicture full(33, 17), small(220, 186);
    FillPicture(full, 0x102030);
    RecordingUI ui;
    auto written = SaveSnapshots(settings, ui, full, small);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (dir / "out" / "Snapshot_full.bmp").string());
    // 54-byte header + 17 rows of 100 bytes (99 padded to 4).
    EXPECT_EQ(fs::file_size(written[0]), 54u + 17u * 100u);
    settings.WriteInteger("settings", "snapJpg", 1);
    settings.WriteInteger("settings", "snapSmallSize", 1);
    settings.WriteInteger("settings", "jpgCmp", 1);
    written = SaveSnapshots(settings, ui, full, small);
    EXPECT_EQ(written.size(), 4u);
    auto lowQ = fs::file_size(dir / "out" / "Snapshot_small.jpg");
    settings.WriteInteger("settings", "jpgCmp", 100);
    SaveSnapshots(settings, ui, full, small);
    EXPECT_GE(fs::file_size(dir / "out" / "Snapshot_small.jpg"), lowQ);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
