#include "common/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

std::string SettingsFile(const std::string& name, const std::string& text) {
    fs::path dir = fs::path(ZARN_TEST_TMP) / "settings-check";
    fs::create_directories(dir);
    fs::path path = dir / (name + ".ini");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// The line of `lines` that names `key`, "" when none does.
std::string LineOf(const std::vector<std::string>& lines, const std::string& key) {
    for (const auto& line : lines)
        if (line.find("] " + key + "=") != std::string::npos) return line;
    return "";
}

} // namespace

TEST(SettingsCheck, ValuesTheReadersCannotTakeAreNamedWithTheValueUsed) {
    // A file from an older version: values out of today's ranges, text where a
    // number belongs, keys this version does not know, and a format list state.
    const std::string path = SettingsFile("old", "[settings]\n"
                                                 "skinIndex=9\n"
                                                 "volume=200\n"
                                                 "mute=yes\n"
                                                 "priority=3\n"
                                                 "jpgCmp=0\n"
                                                 "snapBmp=on\n"
                                                 "FormatCode=ipod\n"
                                                 "OutPutDir=c:\\videoconverter\n"
                                                 "toolbarStyle=classic\n"
                                                 "[lstformat]\n"
                                                 "1=0\n"
                                                 "2=open\n");
    TSettings settings(path);
    const auto lines = settings.UnreadableValues();
    const struct {
        const char* Key;
        const char* Used; // what the line says is used instead ("" when no line is expected)
        int Read;         // what the reader gives now
        int Expected;
    } cases[] = {
        {"skinIndex", "; 0 is used", settings.SkinIndex(), 0},
        {"volume", "; 64 is used", settings.Volume(), 64},
        {"mute", "; 0, the default is used", settings.Mute() ? 1 : 0, 0},
        {"priority", "", settings.Priority(), 3},
        {"jpgCmp", "; 30 is used", settings.JpegQuality(), 30},
        {"snapBmp", "; 1, the default is used", settings.SnapBmp() ? 1 : 0, 1},
        {"FormatCode", "; the default format is used", settings.FormatCode(), 1},
        {"2", "; 1 (collapsed), the default is used", settings.CategoryCollapsed(2) ? 1 : 0, 1},
        {"1", "", settings.CategoryCollapsed(1) ? 1 : 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        const std::string line = LineOf(lines, c.Key);
        if (*c.Used) {
            EXPECT_NE(line.find(c.Used), std::string::npos) << line;
            EXPECT_NE(line.find(path), std::string::npos) << line;
        } else {
            EXPECT_EQ(line, "");
        }
        EXPECT_EQ(c.Read, c.Expected);
    }
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(LineOf(lines, "toolbarStyle"), "");
    EXPECT_EQ(LineOf(lines, "OutPutDir"), "");
}

TEST(SettingsCheck, ReadableMissingAndGarbageFilesSayNothingOfValues) {
    // A file of today's values, none at all, and garbage that holds no key:
    // the readers' defaults are what such a file means, not a failure to report.
    const std::string files[] = {
        SettingsFile("good", "[settings]\nskinIndex=6\nvolume=$40\nmute=1\njpgCmp=100\nFormatCode=2801\n"
                             "[lstformat]\n1=1\n"),
        (fs::path(ZARN_TEST_TMP) / "settings-check" / "absent.ini").string(),
        SettingsFile("garbage", std::string("\x7f"
                                            "ELF\x01\x02\0\0 no section here",
                                            24)),
    };
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(TSettings(path).UnreadableValues().empty());
    }
}

TEST(SettingsCheck, AFileThatCannotBeOpenedIsNamedOnce) {
    // A folder where the file should be: it cannot be opened for reading by anyone.
    fs::path dir = fs::path(ZARN_TEST_TMP) / "settings-check" / "folder.ini";
    fs::create_directories(dir);
    const auto lines = TSettings(dir.string()).UnreadableValues();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot be read: every setting has its default"), std::string::npos);
}
