// Texts and start-up values of the main window.
#include "app/Shell.h"
#include "app/Preview.h"
#include "common/IniFile.h"
#include "common/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace zarn;
namespace fs = std::filesystem;

// The cases show the rule: a full stop is added only when the last character sorts after '.', so
// "e" and "6" get one while "!" and ")" do not, and an empty text stays empty.
TEST(ShellTest, ExceptionTextsEndInAFullStop) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Cannot open the file", "Cannot open the file."},
        {"Stopped!", "Stopped!"}, // "!" sorts before "."
        {"Done.", "Done."},
        {"size 720x576", "size 720x576."},
        {"(code -5)", "(code -5)"}, // ")" sorts before "."
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExceptionDisplayText(c.in), c.out) << c.in;
}

TEST(ShellTest, StartupSettingsMendOutOfRangeValues) {
    fs::path dir = fs::path(ZARN_TEST_TMP) / "shell";
    fs::create_directories(dir);
    std::string path = (dir / "startup.ini").string();
    // Removing the file makes the first read see no stored values, so the expectations below are
    // the fresh defaults.
    fs::remove(path);
    TStartupSettings fresh = ReadStartupSettings(TSettings(path));
    EXPECT_EQ(fresh.Volume, 128); // the player's own volume: a first start is not silent
    EXPECT_FALSE(fresh.Mute);
    EXPECT_EQ(fresh.SkinIndex, 0);
    EXPECT_FALSE(fresh.OutputDir.empty());
    {
        // The inner braces end this writer before the same path is read again through the
        // settings.
        TIniFile ini(path);
        ini.WriteInteger("settings", "volume", 200);
        ini.WriteInteger("settings", "skinIndex", 9);
        ini.WriteInteger("settings", "mute", 1);
    }
    TStartupSettings stored = ReadStartupSettings(TSettings(path));
    // A stored 200 is out of range and comes back as 64, not as the fresh 128; skin index 9 falls
    // back to 0, while a valid mute flag is kept.
    EXPECT_EQ(stored.Volume, 64);
    EXPECT_EQ(stored.SkinIndex, 0);
    EXPECT_TRUE(stored.Mute);
}

TEST(ShellTest, RunSummaryCountsTheFailures) {
    // No failures give an empty summary; rfind(..., 0) == 0 below only checks that the text starts
    // with the sentence.
    EXPECT_EQ(RunSummaryText(0, 3), "");
    EXPECT_EQ(RunSummaryText(1, 3).rfind("1 of 3 entries failed.", 0), 0u);
    EXPECT_EQ(RunSummaryText(2, 2).rfind("All 2 entries failed.", 0), 0u);
    // Short outputs are named apart from the failures, with the cell they show.
    EXPECT_EQ(RunSummaryText(3, 4, 1),
              "2 of 4 entries failed. 1 of 4 entries was written short. The \"Progress\" "
              "column says \"Failed\" or \"Short\"; point at it to see why.");
    EXPECT_EQ(RunSummaryText(1, 1, 1),
              "The entry was written short. The \"Progress\" column says \"Short\"; point at it to see why.");
}

TEST(ShellTest, MediaFilterListsEveryKindThenAllFiles) {
    std::string f = MediaFileFilter();
    EXPECT_EQ(f.rfind("All Supported Video Formats (*.AVI *.AVM ", 0), 0u);
    EXPECT_NE(f.find(";;MPEG files (*.mpg,*.mpeg) (*.mpg *.mpeg);;"), std::string::npos);
    // The last 21 characters are exactly ";;All files (*.*) (*)", so the catch-all entry closes
    // the list.
    EXPECT_EQ(f.substr(f.size() - 21), ";;All files (*.*) (*)");
}

TEST(ShellTest, PreviewTimesRoundToWholeSeconds) {
    // Times are in microseconds and round to the nearest second: 2:05:09.6 becomes 2:05:10,
    // 0.499999 s becomes 0:00:00, and a negative time shows as zero.
    EXPECT_EQ(PreviewTimeText((2 * 3600 + 5 * 60 + 9) * 1000000LL + 600000), "2:05:10");
    EXPECT_EQ(PreviewTimeText(499999), "0:00:00");
    EXPECT_EQ(PreviewTimeText(-5), "0:00:00");
}

TEST(ShellTest, ALongMessageShowsTenLinesAndKeepsTheRestInItsDetails) {
    auto lines = [](int n) {
        std::string t = "These were not added:";
        for (int i = 1; i <= n; ++i)
            t += "\n/media/f" + std::to_string(i) + ": not a media file";
        return t;
    };
    // Up to a line or so over ten: shown whole.
    for (int n : {1, 10, 11}) {
        TMessageParts p = SplitLongMessage(lines(n));
        EXPECT_EQ(p.Shown, lines(n)) << n;
        EXPECT_EQ(p.Details, "") << n;
    }
    TMessageParts p = SplitLongMessage(lines(2000));
    EXPECT_EQ(p.Shown, lines(10) + "\n... and 1990 more (see the details)");
    EXPECT_EQ(p.Details.rfind("/media/f11: not a media file\n", 0), 0u);
    EXPECT_EQ(std::count(p.Details.begin(), p.Details.end(), '\n'), 1989);
}
