// Loading the plug-in, and the title records it gives for the test discs and
// for damaged or foreign inputs.
#include "DvdTestDiscs.h"

#include "common/Paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// libdvdread loses a few bytes on some damaged IFOs; that is its own affair and
// must not fail sanitizer builds of these tests.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdvdread.so\n";
}

namespace zarn::dvdtest {
namespace {

TEST(DVDPlugInLoad, MissingLibraryLeavesTheLoadErrorAndRefusesCalls) {
    TDVDPlugIn p;
    p.SearchSystemPath = false;
    EXPECT_FALSE(p.Load(std::string(ZARN_TEST_TMP) + "/no-such-folder"));
    EXPECT_FALSE(p.Loaded());
    const std::string expected =
        "Load library " + std::string(ZARN_TEST_TMP) + "/no-such-folder/libdvddec.so error: ";
    EXPECT_EQ(p.LastErrMsg().substr(0, expected.size()), expected);
    EXPECT_GT(p.LastErrMsg().size(), expected.size()); // the system's reason follows

    TDVDTitleRecord rec;
    try {
        p.DVDEnumTitle(Disc("pal"));
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "DVD plug-in library is not loaded.");
    }
    EXPECT_THROW(p.DVDGetTitle(0, rec), EDVDPlugInNotLoaded);
    EXPECT_THROW(p.DVDSetParam(TDVDSelectRecord{}), EDVDPlugInNotLoaded);
    EXPECT_THROW(p.OpenReader(Disc("pal")), EDVDPlugInNotLoaded);

    // Not in the folder: the search path (here the executable's RPATH) finds it.
    // The sanitizers' dlopen wrappers search with their own run path, not ours.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    p.SearchSystemPath = true;
    EXPECT_TRUE(p.Load(std::string(ZARN_TEST_TMP) + "/no-such-folder")) << p.LastErrMsg();
    EXPECT_EQ(p.LibraryPath(), "libdvddec.so");
    EXPECT_EQ(p.DVDEnumTitle(Disc("pal")), 3);
#endif
}

TEST(DVDPlugInLoad, DefaultFolderIsLibAVBesideTheExecutable) {
    TDVDPlugIn p;
    p.SearchSystemPath = false;
    ASSERT_TRUE(p.Load()) << p.LastErrMsg();
    EXPECT_EQ(p.LibraryPath(), ExeDir() + "LibAV/libdvddec.so");
    p.Unload();
    EXPECT_FALSE(p.Loaded());
    EXPECT_THROW(p.DVDGetLibVersion(), EDVDPlugInNotLoaded);
}

TEST(DVDPlugInLoad, BrokenLibrariesAreReleased) {
    TDVDPlugIn p;
    EXPECT_FALSE(p.Load(std::string(ZARN_DVD_STUB_DIR) + "/stub-missing"));
    EXPECT_FALSE(p.Loaded());
    EXPECT_EQ(p.LastErrMsg().rfind("Load function DVDEnumTitle@libdvddec.so error: ", 0), 0u)
        << p.LastErrMsg();
    EXPECT_THROW(p.DVDEnumTitle(Disc("pal")), EDVDPlugInNotLoaded);

    EXPECT_FALSE(p.Load(std::string(ZARN_DVD_STUB_DIR) + "/stub-initfail"));
    EXPECT_FALSE(p.Loaded());
    EXPECT_NE(p.LastErrMsg().find("DVDInitialize failed"), std::string::npos) << p.LastErrMsg();
    EXPECT_THROW(p.DVDEnumTitle(Disc("pal")), EDVDPlugInNotLoaded);

    // A good library still loads afterwards, and loading twice is harmless.
    EXPECT_TRUE(p.Load(PlugInFolder())) << p.LastErrMsg();
    EXPECT_TRUE(p.Load(PlugInFolder()));
    EXPECT_EQ(p.LibraryPath(), PlugInFolder() + "libdvddec.so");
    EXPECT_NE(p.DVDGetLibVersion(), 0);
}

struct TStreamExpect {
    int32_t id;
    const char* description;
};

struct TTitleExpect {
    double duration;
    int32_t width, height, chapters;
    std::vector<TStreamExpect> audio, subtitles;
    int32_t aspectNum = 4, aspectDen = 3; // display aspect from the title set's video attributes
};

void ExpectTitle(TDVDPlugIn& p, int index, const TTitleExpect& e) {
    SCOPED_TRACE("title index " + std::to_string(index));
    TDVDTitleRecord rec;
    // Garbage must not survive into the record.
    std::fill(std::begin(rec.Raw), std::end(rec.Raw), 0xEE);
    ASSERT_TRUE(p.DVDGetTitle(index, rec)) << p.LastPlugInMessage();
    EXPECT_NEAR(rec.Duration(), e.duration, 0.0005);
    EXPECT_EQ(rec.VideoFormat(), 2);
    EXPECT_EQ(rec.Width(), e.width);
    EXPECT_EQ(rec.Height(), e.height);
    EXPECT_EQ(rec.AspectNum(), e.aspectNum);
    EXPECT_EQ(rec.AspectDen(), e.aspectDen);
    EXPECT_EQ(rec.ChapterCount(), e.chapters);
    ASSERT_EQ(rec.AudioCount(), static_cast<int>(e.audio.size()));
    for (size_t i = 0; i < e.audio.size(); ++i) {
        EXPECT_EQ(rec.AudioId(static_cast<int>(i)), e.audio[i].id);
        EXPECT_EQ(rec.AudioDescription(static_cast<int>(i)), e.audio[i].description);
    }
    ASSERT_EQ(rec.SubtitleCount(), static_cast<int>(e.subtitles.size()));
    for (size_t i = 0; i < e.subtitles.size(); ++i) {
        EXPECT_EQ(rec.SubtitleId(static_cast<int>(i)), e.subtitles[i].id);
        EXPECT_EQ(rec.SubtitleDescription(static_cast<int>(i)), e.subtitles[i].description);
    }
    // Nothing is written between the fields or past the chapter count.
    for (size_t off : {size_t{12}, size_t{36}})
        EXPECT_EQ(rec.Get<int32_t>(off), 0) << "offset " << off;
    for (size_t off = TDVDTitleRecord::OffChapterCount + 4; off < TDVDTitleRecord::Size; ++off)
        ASSERT_EQ(rec.Raw[off], 0) << "offset " << off;
}

const std::vector<TStreamExpect> kPalAudio = {{0x80, "English AC3 2ch"}, {0xC1, "German MPA 2ch"}};

// Languages and the forced flag of the tracks disc, and of its copy whose IFO
// lists a stream the VOB lacks and garbage for a language.
TEST_F(DvdTest, StreamLanguagesAndForcedSubtitles) {
    const struct {
        const char* disc;
        std::vector<std::string> subtitleLanguages;
        std::vector<bool> forced;
    } cases[] = {{"tracks", {"en", "fr"}, {false, true}},
                 {"trackbad", {"en", "", "es"}, {false, true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        ASSERT_EQ(plugIn.DVDEnumTitle(Disc(c.disc)), 1) << plugIn.LastPlugInMessage();
        TDVDTitleRecord rec;
        ASSERT_TRUE(plugIn.DVDGetTitle(0, rec)) << plugIn.LastPlugInMessage();
        ASSERT_EQ(rec.AudioCount(), 2);
        EXPECT_EQ(rec.AudioLanguage(0), "en");
        EXPECT_EQ(rec.AudioLanguage(1), "de");
        ASSERT_EQ(rec.SubtitleCount(), static_cast<int>(c.subtitleLanguages.size()));
        for (int i = 0; i < rec.SubtitleCount(); ++i) {
            EXPECT_EQ(rec.SubtitleId(i), 0x20 + i);
            EXPECT_EQ(rec.SubtitleLanguage(i), c.subtitleLanguages[i]) << i;
            EXPECT_EQ(rec.SubtitleIsForced(i), c.forced[i]) << i;
        }
    }
}

TEST_F(DvdTest, PalDiscReadsAlikeFromEveryKindOfPath) {
    for (const std::string& path : {Disc("pal"), Disc("pal/"), Disc("pal/VIDEO_TS"),
                                    Disc("pal/VIDEO_TS/VIDEO_TS.IFO"), Disc("pal.iso")}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(plugIn.DVDEnumTitle(path), 3);
        ExpectTitle(plugIn, 0, {6.0, 720, 576, 2, kPalAudio, {{0x20, "English"}}});
        // Title 2 shares the title set's subtitle declaration but carries none.
        ExpectTitle(plugIn, 1, {3.0, 720, 576, 1, kPalAudio, {}});
        ExpectTitle(plugIn, 2, {2.4, 720, 576, 1, kPalAudio, {}});
    }
}

TEST_F(DvdTest, NtscTimesCountThirtyFrameSeconds) {
    for (const std::string& path : {Disc("ntsc"), Disc("ntsc.iso")}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(plugIn.DVDEnumTitle(path), 1);
        // 180 frames at 30000/1001 are 6.006 s, not the 6.000 the IFO spells.
        ExpectTitle(plugIn, 0,
                    {6.006, 720, 480, 2, {{0x80, "English AC3 2ch"}, {0xC1, "French MPA 2ch"}}, {}});
    }
}

TEST_F(DvdTest, WideTitleSaysSixteenToNine) {
    ASSERT_EQ(plugIn.DVDEnumTitle(Disc("wide")), 1);
    ExpectTitle(plugIn, 0, {2.4, 720, 576, 1, kPalAudio, {}, 16, 9});
}

TEST_F(DvdTest, MainFeatureIsTheLongestTitleThatPlaysCellsOfItsOwn) {
    const struct {
        const char* disc;
        int titles, main;
    } cases[] = {
        // Title 1 plays all the cells of titles 2 and 3 and is the longest.
        {"film", 3, 1},
        {"pal", 3, 0},
        {"joined", 1, 0},
        // Title set 2 unreadable: the choice stays among the others.
        {"broken", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        ASSERT_EQ(plugIn.DVDEnumTitle(Disc(c.disc)), c.titles);
        EXPECT_EQ(plugIn.DVDGetMainFeature(), c.main);
    }
    ASSERT_EQ(plugIn.DVDEnumTitle(Disc("film")), 3);
    TDVDTitleRecord playAll, film;
    ASSERT_TRUE(plugIn.DVDGetTitle(0, playAll));
    ASSERT_TRUE(plugIn.DVDGetTitle(1, film));
    // dvdauthor gives each program chain a frame more than its cells.
    EXPECT_NEAR(playAll.Duration(), 19.84, 0.001);
    EXPECT_NEAR(film.Duration(), 17.44, 0.001);
    EXPECT_EQ(film.ChapterCount(), 4);
    // No disc enumerated: no main feature.
    EXPECT_EQ(plugIn.DVDEnumTitle(Disc("empty.iso")), 0);
    EXPECT_EQ(plugIn.DVDGetMainFeature(), -1);
}

TEST_F(DvdTest, UnreadableTitleFailsAloneAndOthersStayReadable) {
    for (const char* disc : {"broken", "shortvob"}) {
        SCOPED_TRACE(disc);
        ASSERT_EQ(plugIn.DVDEnumTitle(Disc(disc)), 3);
        TDVDTitleRecord rec;
        if (std::string(disc) == "broken") {
            EXPECT_FALSE(plugIn.DVDGetTitle(2, rec));
            EXPECT_FALSE(plugIn.LastPlugInMessage().empty());
            EXPECT_EQ(rec.Duration(), 0.0);
            EXPECT_EQ(rec.ChapterCount(), 0);
        } else {
            // VOBs shorter than the IFO: the title reads as far as they go, with
            // the IFO's length (so a conversion finds its output short) and a notice.
            EXPECT_TRUE(plugIn.DVDGetTitle(2, rec));
            EXPECT_GT(rec.Duration(), 1.0);
            EXPECT_NE(plugIn.LastPlugInMessage().find("end before the title does"), std::string::npos)
                << plugIn.LastPlugInMessage();
        }
        ExpectTitle(plugIn, 0, {6.0, 720, 576, 2, kPalAudio, {{0x20, "English"}}});
        ExpectTitle(plugIn, 1, {3.0, 720, 576, 1, kPalAudio, {}});
        // Out of range.
        EXPECT_FALSE(plugIn.DVDGetTitle(3, rec));
        EXPECT_FALSE(plugIn.DVDGetTitle(-1, rec));
    }
}

TEST_F(DvdTest, BadInputsGiveNoTitles) {
    const std::string tmp = std::string(ZARN_TEST_TMP) + "/dvd-bad";
    std::filesystem::create_directories(tmp + "/novideo");
    std::ofstream(tmp + "/novideo/hello.txt") << "hello";
    std::ofstream(tmp + "/junk.iso") << std::string(1 << 20, '\x5a');
    for (const std::string& path :
         {Disc("badvmg"), tmp + "/novideo", Disc("empty.iso"), Disc("nondvd.iso"), tmp + "/junk.iso",
          std::string("/dev/sr97"), std::string("/dev/null"), tmp + "/missing", std::string("")}) {
        SCOPED_TRACE(path);
        EXPECT_LT(plugIn.DVDEnumTitle(path), 1);
        TDVDTitleRecord rec;
        EXPECT_FALSE(plugIn.DVDGetTitle(0, rec));
    }
    // A damaged IFO with its backup intact still reads.
    EXPECT_EQ(plugIn.DVDEnumTitle(Disc("badifo")), 3);
}

// One changed byte that makes libdvdread's IFO parser abort or crash: the
// checker runs into it, this process never does.
TEST_F(DvdTest, IfoFilesThatCrashTheParserAreReportedAndTheRestOfTheDiscReads) {
    // VIDEO_TS.IFO whose first-play program chain makes libdvdread free memory
    // twice: its intact backup stands in, checked the same way.
    EXPECT_EQ(plugIn.DVDEnumTitle(Disc("crashvmg")), 3);
    ExpectTitle(plugIn, 1, {3.0, 720, 576, 1, kPalAudio, {}});
    // With the backup as damaged as the IFO nothing of the disc is opened here.
    EXPECT_LT(plugIn.DVDEnumTitle(Disc("crashboth")), 1);
    EXPECT_NE(plugIn.LastPlugInMessage().find("VIDEO_TS.IFO is damaged"), std::string::npos)
        << plugIn.LastPlugInMessage();
    EXPECT_NE(plugIn.LastPlugInMessage().find("VIDEO_TS.BUP does not stand in"), std::string::npos)
        << plugIn.LastPlugInMessage();
    EXPECT_EQ(plugIn.OpenReader(Disc("crashboth")), nullptr);

    // Title set 2's program chain table crashes ifoRead_PGCIT: its title 3
    // alone is lost, whichever title is asked for.
    ASSERT_EQ(plugIn.DVDEnumTitle(Disc("crashvts")), 3);
    TDVDTitleRecord rec;
    EXPECT_FALSE(plugIn.DVDGetTitle(2, rec));
    EXPECT_NE(plugIn.LastPlugInMessage().find("title set 2 is damaged"), std::string::npos)
        << plugIn.LastPlugInMessage();
    ExpectTitle(plugIn, 0, {6.0, 720, 576, 2, kPalAudio, {{0x20, "English"}}});
    ExpectTitle(plugIn, 1, {3.0, 720, 576, 1, kPalAudio, {}});
    std::vector<uint8_t> buf(65536);
    for (int title : {0, 2}) {
        TDVDSelectRecord sel;
        sel.TitleIndex = title;
        sel.AudioStreamId = 0x80;
        plugIn.DVDSetParam(sel);
        DVDReader* r = plugIn.OpenReader(Disc("crashvts"));
        if (title == 2) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr) << plugIn.LastPlugInMessage();
        int64_t total = 0;
        for (int n; (n = plugIn.ReaderRead(r, buf.data(), static_cast<int>(buf.size()))) > 0;)
            total += n;
        EXPECT_EQ(total, plugIn.ReaderSize(r));
        plugIn.ReaderClose(r);
    }
}

TEST_F(DvdTest, DamagedTitleSetInformationNeverCrashes) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(ZARN_TEST_TMP) / "dvd-garbled";
    fs::remove_all(dir);
    fs::copy(Disc("pal"), dir, fs::copy_options::recursive);
    std::ifstream in(Disc("pal/VIDEO_TS/VTS_01_0.IFO"), std::ios::binary);
    const std::vector<char> ifo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(ifo.empty());
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(65536);
    int titlesRead = 0;
    for (int round = 0; round < 80; ++round) {
        std::vector<char> bad = ifo;
        for (int i = 0; i <= round % 6; ++i)
            bad[rng() % bad.size()] = static_cast<char>(rng());
        for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"})
            std::ofstream(dir / "VIDEO_TS" / name, std::ios::binary | std::ios::trunc)
                .write(bad.data(), bad.size());
        const int n = plugIn.DVDEnumTitle(dir.string());
        for (int t = 0; t < n; ++t) {
            TDVDTitleRecord rec;
            if (!plugIn.DVDGetTitle(t, rec)) continue;
            ++titlesRead;
            EXPECT_LE(rec.AudioCount(), TDVDTitleRecord::MaxAudio);
            EXPECT_LE(rec.SubtitleCount(), TDVDTitleRecord::MaxSubtitles);
            TDVDSelectRecord sel;
            sel.TitleIndex = t;
            sel.AudioStreamId = 0x80;
            plugIn.DVDSetParam(sel);
            if (DVDReader* r = plugIn.OpenReader(dir.string())) {
                while (plugIn.ReaderRead(r, buf.data(), static_cast<int>(buf.size())) > 0) {
                }
                plugIn.ReaderClose(r);
            }
        }
    }
    // Most single-byte damage lands where the titles still read.
    EXPECT_GT(titlesRead, 0);
}

} // namespace
} // namespace zarn::dvdtest
