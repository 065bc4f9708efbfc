// The logic behind the preferences, the file information, the folder
// chooser's refusal and the colour schemes.
#include "app/ColourSchemes.h"
#include "app/FileInfo.h"
#include "app/Preferences.h"
#include "app/SourcePaths.h"
#include "common/IniFile.h"
#include "common/Settings.h"
#include "engine/AVProbe.h"
#include "engine/MediaConverter.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Returns a path in this test group's own folder and deletes any file left there, so each test
// starts without it.
std::string Scratch(const std::string& name) {
    fs::path dir = fs::path(ZARN_TEST_TMP) / "small-windows";
    fs::create_directories(dir);
    fs::remove(dir / name);
    return (dir / name).string();
}

// Reads the whole file as raw bytes, so two reads can be compared for any change at all.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(PreferencesTest, PairsKeepOneCheckedAndQualityFollowsJpg) {
    TPreferences p;
    // Each pair keeps one box checked: once full size is off, small size cannot be turned off as
    // well; the same holds for BMP and JPG below.
    p.SetFullSize(false);
    EXPECT_FALSE(p.FullSize);
    p.SetSmallSize(false); // the last size stays
    EXPECT_TRUE(p.SmallSize);
    p.SetBmp(false);
    p.SetJpg(false); // the last format stays
    EXPECT_TRUE(p.Jpg);
    // The quality control follows the JPG box: on while JPG is checked, off once only BMP is.
    EXPECT_TRUE(p.QualityEnabled());
    p.SetBmp(true);
    p.SetJpg(false);
    EXPECT_FALSE(p.QualityEnabled());
    // Both 0 and 101 are refused, so Quality keeps its starting 30, while 75 is taken.
    p.SetQuality(0);
    p.SetQuality(101);
    EXPECT_EQ(p.Quality, 30);
    p.SetQuality(75);
    EXPECT_EQ(p.Quality, 75);
}

TEST(PreferencesTest, DefaultAndCancelStoreNothingOkStoresAll) {
    std::string path = Scratch("prefs.ini");
    {
        TIniFile ini(path);
        // These keys differ in case from the ones read back later ("SnapOutPutDir" against
        // "snapOutPutDir"), and the settings still match them.
        ini.WriteString("settings", "SnapOutPutDir", "/tmp/snaps");
        ini.WriteInteger("settings", "snapJpg", 0);
        ini.WriteInteger("settings", "jpgCmp", 55);
        ini.WriteInteger("settings", "priority", 3);
    }
    std::string before = ReadAll(path);
    TPreferences p;
    p.Load(TSettings(path));
    EXPECT_EQ(p.Folder, "/tmp/snaps");
    EXPECT_FALSE(p.Jpg);
    EXPECT_FALSE(p.QualityEnabled());
    EXPECT_EQ(p.Quality, 55);
    EXPECT_EQ(p.Priority, 3); // "priority" is read as "Priority"
    // Defaults only resets the fields in memory: the file is byte for byte unchanged afterwards.
    p.Defaults();
    EXPECT_TRUE(p.Bmp && p.FullSize && !p.Jpg && !p.SmallSize);
    EXPECT_EQ(p.Quality, 20);
    EXPECT_EQ(p.Priority, 1);
    EXPECT_EQ(ReadAll(path), before);
    TSettings typed(path);
    ASSERT_TRUE(p.Store(typed));
    TIniFile ini(path);
    // Read back through the plain ini reader; fallbacks of 9 differ from the stored values, so a
    // key that Store did not write would show.
    EXPECT_EQ(ini.ReadInteger("settings", "jpgCmp", 0), 20);
    EXPECT_EQ(ini.ReadInteger("settings", "snapSmallSize", 9), 0);
    EXPECT_EQ(ini.ReadInteger("settings", "priority", 9), 1);
    EXPECT_EQ(ini.ReadString("settings", "snapOutPutDir", ""), p.Folder);
}

TEST(FileInfoTest, TextsOfAGeneratedClip) {
    TMediaConverter engine; // loads the media libraries
    // Probing needs the media libraries; they are loaded with an empty path only when not loaded
    // already.
    ASSERT_TRUE(engine.AVLibLoaded() || engine.LoadAVLib("")) << engine.LastErrMsg();
    testmedia::TestClipSpec clip;
    clip.path = Scratch("info.mp4");
    clip.seconds = 2.0;
    clip.width = 320;
    clip.height = 240;
    std::string err;
    // Only length and frame size are set; the other fields keep the spec's defaults, which the
    // expectations below assume: 25 frames per second over 2 seconds gives the 50 frames.
    ASSERT_TRUE(testmedia::MakeTestClip(clip, &err)) << err;
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(clip.path));
    TFileInfoTexts t = MakeFileInfo(probe, clip.path);
    EXPECT_EQ(t.FileName, FileInfoNameLabel(clip.path));
    EXPECT_EQ(t.Duration.substr(0, 2), "2.");
    EXPECT_EQ(t.Resolution, "320x240");
    EXPECT_EQ(t.FrameRate, "25");
    EXPECT_EQ(t.TotalFrames, "50");
    EXPECT_EQ(t.SampleRate, "44100");
    EXPECT_EQ(t.Channel, "2");
    EXPECT_EQ(t.AudioFormat.substr(0, 3), "aac");
    EXPECT_NE(t.VideoFormat.find("mp4"), std::string::npos);
}

TEST(FileInfoTest, LabelsAndTheAudioLine) {
    // The duration is in microseconds and keeps three decimals without rounding: 83,456,789
    // becomes 83.456, not 83.457.
    EXPECT_EQ(FileInfoDuration(83456789), "83.456 Second");
    EXPECT_EQ(FileInfoDuration(-1), ""); // unknown
    EXPECT_EQ(FileInfoNameLabel("/short/name.avi"), "/short/name.avi");
    std::string longName = "/home/someone/videos/a-rather-long-folder-name/holiday.avi";
    // A long path keeps its first 40 characters, then "...", the extension without its dot and two
    // spaces.
    EXPECT_EQ(FileInfoNameLabel(longName), longName.substr(0, 40) + "...avi  ");
    // The audio format is the word after "Audio: ", up to the next comma.
    EXPECT_EQ(AudioFormatOfDescription("Stream #1, 1/48000: Audio: ac3, 48000 Hz, stereo"), "ac3");
    EXPECT_EQ(AudioFormatOfDescription("Stream #0: Video: mpeg2video, 720x576"), ""); // no "Audio:"
}

TEST(SourcePathsTest, OutputFoldersOnDiscsOrReadOnlyMountsAreRefused) {
    // Each line follows the mount table layout: device, mount point, file system type, options.
    const std::string mounts = "/dev/sda1 / ext4 rw,relatime 0 0\n"
                               "/dev/sr0 /media/cdrom iso9660 ro,nosuid 0 0\n"
                               "/dev/sdb1 /mnt/backup ext4 ro,relatime 0 0\n"
                               "/dev/loop3 /media/disc udf rw 0 0\n"
                               "tmpfs /mnt/backup/scratch tmpfs rw 0 0\n";
    // The deepest mount point holding the folder decides: "/mnt/backup/scratch/a" lies on the
    // writable tmpfs inside the read-only "/mnt/backup"; "/media/cdromx" is not inside
    // "/media/cdrom", so mount points match whole path parts; "/media/disc" is refused for its udf
    // type although mounted rw.
    struct {
        const char* folder;
        bool refused;
    } cases[] = {
        {"/home/me/videos", false},     {"/media/cdrom/VIDEO_TS", true},  {"/media/cdrom", true},
        {"/mnt/backup/films", true},    {"/mnt/backup/scratch/a", false}, {"/media/disc/x", true},
        {"/media/cdromx/films", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnOpticalOrReadOnlyMount(c.folder, mounts), c.refused) << c.folder;
}

// Every scheme stays readable: text against its background at 4.5:1 or more.
TEST(ColourSchemesTest, EverySchemeIsReadable) {
    for (int i = 0; i < ColourSchemeCount; ++i) {
        const TColourScheme& s = ColourScheme(i);
        struct {
            const char* what;
            uint32_t fg, bg;
        } pairs[] = {
            {"window text", s.WindowText, s.Window}, {"text", s.Text, s.Base},
            {"button text", s.ButtonText, s.Button}, {"selected text", s.HighlightedText, s.Highlight},
            {"odd row text", s.Text, s.OddRow},      {"group titles", s.Accent, s.Window},
        };
        for (const auto& p : pairs)
            EXPECT_GE(ContrastRatio(p.fg, p.bg), 4.5) << s.Name << ": " << p.what;
    }
    // Scheme 9 is the one named "Default".
    EXPECT_STREQ(ColourScheme(9).Name, "Default");
    // White on black gives the highest possible ratio, 21.
    EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);
}
