/*
 * Exercises the INI reader and writer against real files in a folder of their own. It covers
 * integer parsing, missing files, case-blind names, rereading on every call, booleans, keeping
 * other content on write, garbage input and a folder that cannot be written. The fixture gives
 * each test an empty folder named after the test. Tests then put raw bytes in the file with
 * WriteRaw or read them back with ReadRaw.
 */
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name includes the test's name, so tests never share a file. The folder is
        // removed and recreated so that no file survives an earlier run.
        dir_ = fs::path(ZARN_TEST_TMP) /
               ("ini-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "zarndvdripper.ini").string();
    }
    // Binary mode writes the bytes exactly as given, with no newline translation.
    void WriteRaw(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string ReadRaw() {
        std::ifstream f(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    fs::path dir_;
    std::string path_;
};

TEST(IniInteger, ParsesDecimalAndBothHexForms) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Hex, with either "$" or "0x", is taken as 32 raw bits, so "$FFFFFFFF" gives -1. Decimal is
    // range-checked, so 2147483648 fails. Leading blanks are allowed, but any trailing character
    // fails the whole text.
    const Case cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"0X10", true, 16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"  5", true, 5},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryParseIniInteger(c.text, v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
    }
}

// Reads of an absent file return the caller's defaults and create nothing. Only the first write
// brings the file into being.
TEST_F(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("settings", "OutPutDir", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 64);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(ini.WriteInteger("settings", "volume", 100));
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 100);
}

TEST_F(IniFileTest, SectionsAndKeysIgnoreCaseAndNothingIsCached) {
    // Two objects on one path check that each read goes back to the file rather than to a copy
    // held in memory.
    TIniFile writer(path_), reader(path_);
    writer.WriteString("settings", "snapOutPutDir", "/tmp/a");
    writer.WriteString("formatInfo101", "paraZoom", "pan");
    EXPECT_EQ(reader.ReadString("SETTINGS", "SnapOutPutDir", ""), "/tmp/a");
    EXPECT_EQ(reader.ReadString("formatinfo101", "parazoom", ""), "pan");
    // A second writer on the same path is seen at once by the first reader.
    writer.WriteString("Settings", "SNAPOUTPUTDIR", "/tmp/b");
    EXPECT_EQ(reader.ReadString("settings", "snapoutputdir", ""), "/tmp/b");
    // The rewrite under differently cased names replaced the key instead of adding a second one.
    EXPECT_EQ(reader.ReadSection("settings").size(), 1u);
}

TEST_F(IniFileTest, BooleansAndBadIntegers) {
    // mute=7 must read as true, because any nonzero integer counts. "loud" is no integer, so
    // volume falls back to its default, and "$2" is hex for 2.
    WriteRaw("[settings]\nmute=7\nsnapBmp=0\nvolume=loud\nskinIndex=$2\n");
    TIniFile ini(path_);
    EXPECT_TRUE(ini.ReadBool("settings", "mute", false));
    EXPECT_FALSE(ini.ReadBool("settings", "snapBmp", true));
    EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 64);
    EXPECT_EQ(ini.ReadInteger("settings", "skinIndex", 0), 2);
    ini.WriteBool("settings", "mute", true);
    ini.WriteBool("settings", "snapJpg", false);
    // Booleans are stored as the texts "1" and "0".
    EXPECT_EQ(ini.ReadString("settings", "mute", ""), "1");
    EXPECT_EQ(ini.ReadString("settings", "snapJpg", ""), "0");
}

TEST_F(IniFileTest, WritesKeepOtherContentAndLeaveNoTemporaryFiles) {
    WriteRaw("[a]\nx=1\n[b]\ny=2\n");
    TIniFile ini(path_);
    ini.WriteString("a", "z", "3");
    EXPECT_EQ(ini.ReadString("b", "y", ""), "2");
    EXPECT_EQ(ini.ReadString("a", "x", ""), "1");
    // Counting the folder's entries shows that a write leaves only the INI file behind, with no
    // side file.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // A value with a line break cannot inject a key.
    ini.WriteString("a", "v", "one\ninjected=1");
    EXPECT_FALSE(ini.ValueExists("a", "injected"));
}

TEST_F(IniFileTest, GarbageAndBinaryFilesReadAsDefaults) {
    // A fixed seed makes the 20000 random bytes the same on every run.
    std::mt19937 rng(7);
    std::string junk;
    for (int i = 0; i < 20000; ++i)
        junk.push_back(static_cast<char>(rng() & 0xFF));
    WriteRaw(junk);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 64);
    EXPECT_EQ(ini.ReadString("settings", "OutPutDir", "d"), "d");
    // The explicit length of 30 keeps the three NUL bytes and the text after them in the file. A
    // plain C string would stop at the first NUL.
    WriteRaw(std::string("[settings]\nvolume=5\0\0\0garbage=\xff\xfe", 30));
    EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 5);
}

TEST_F(IniFileTest, UnwritableFolderFailsWithoutTouchingTheFile) {
    // Root passes permission checks, so a read-only folder would not make the write fail.
    if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
    WriteRaw("[a]\nx=1\n");
    // Mode 0555 lets the folder be read but not written, so no new file can be made in it.
    chmod(dir_.c_str(), 0555);
    TIniFile ini(path_);
    EXPECT_FALSE(ini.WriteString("a", "x", "2"));
    // Write access is restored before the check and before the next SetUp has to remove the
    // folder.
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(ReadRaw(), "[a]\nx=1\n");
}

} // namespace
