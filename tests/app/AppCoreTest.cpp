// The application core without a window: what a list of paths adds, the
// output folder a run writes into, which title an entry opens for what, the
// wait for a run, and the queue kept between sessions.
#include "app/AppCore.h"
#include "common/IniFile.h"
#include "engine/Dispatcher.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Keeps only the text of each message the core shows, so a test can check that a refusal reached
// the user, or that nothing did.
struct RecordingUI : IAppUI {
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text, const std::string&, TMsgIcon) override {
        messages.push_back(text);
    }
};

// Builds the path of a test disc in the folder given at build time as ZARN_TEST_DVD_DIR.
std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

// Each test gets its own folder, named after the test, holding an empty "out" folder and a
// settings file that points the output there. The queue dispatcher stands in as the main-thread
// dispatcher while the test runs.
class AppCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(ZARN_TEST_TMP) / "app-core" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Emptied first so that files left by an earlier run of the same test cannot make a check
        // pass.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        settings_ = (dir_ / "zarndvdripper.ini").string();
        formats_ = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
        TIniFile(settings_).WriteString("settings", "OutPutDir", (dir_ / "out").string());
        // Each value is written through its own TIniFile. Every core in these tests starts from
        // this format code unless a test overrides it.
        TIniFile(settings_).WriteString("settings", "FormatCode", "2602");
        // The core posts work to the main-thread dispatcher. The tests run that work by calling
        // WaitAndProcess, usually from the wait callback handed to WaitForRun.
        SetMainThreadDispatcher(&dispatcher_);
    }
    // Cleared so that no later test posts to a dispatcher that no longer exists.
    void TearDown() override { SetMainThreadDispatcher(nullptr); }

    // A failed clip is recorded without stopping the test. The path is still returned, so a later
    // add of that path fails too.
    std::string Clip(const std::string& name, double seconds) {
        testmedia::TestClipSpec media;
        media.path = (dir_ / name).string();
        media.seconds = seconds;
        std::string err;
        EXPECT_TRUE(testmedia::MakeTestClip(media, &err)) << err;
        return media.path;
    }

    fs::path dir_;
    std::string settings_, formats_;
    TQueueDispatcher dispatcher_;
    RecordingUI ui_;
};

// Five paths in: pal.iso adds 3 titles and the clip adds 1 file, making 4 rows. The other three
// are refused in the order given, each with its reason, in the report rather than as a message to
// the user.
TEST_F(AppCoreTest, PathsAreSortedIntoOneDiscAndFilesAndTheRestIsRefusedWithItsReason) {
    std::string clip = Clip("a.mp4", 0.5);
    std::string fifo = (dir_ / "pipe").string();
    // A named pipe exists on disk but is neither a media file nor a disc.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = (dir_ / "gone.mp4").string();
    TAppCore core(ui_, settings_, formats_);
    TAddReport r = core.AddSources({Disc("pal.iso"), clip, missing, fifo, Disc("ntsc.iso")});
    EXPECT_EQ(r.Disc, Disc("pal.iso"));
    EXPECT_EQ(r.TitlesAdded, 3);
    EXPECT_EQ(r.FilesAdded, 1);
    EXPECT_EQ(core.Queue().Count(), 4);
    EXPECT_EQ(core.DrivePath(), Disc("pal.iso"));
    ASSERT_EQ(r.Refused.size(), 3u);
    EXPECT_EQ(r.Refused[0], missing + ": No such file or directory");
    EXPECT_EQ(r.Refused[1], fifo + ": a FIFO (named pipe), not a media file or a disc");
    EXPECT_EQ(r.Refused[2],
              Disc("ntsc.iso") + ": only one disc can be open at a time; " + Disc("pal.iso") + " was opened");
    // rfind with position 0 only matches at the start, so this checks that the text opens with
    // that heading.
    EXPECT_EQ(r.RefusedText().rfind("These were not added:\n", 0), 0u);
    EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(AppCoreTest, AFileRowNamesTheOutputTheRunWrites) {
    std::string clip = Clip("holiday.mp4", 0.5);
    TAppCore core(ui_, settings_, formats_);
    ASSERT_EQ(core.AddSources({clip}).FilesAdded, 1);
    // Column 2 shows the output name, which is the source's base name with "_(new)" before the
    // extension.
    EXPECT_EQ(core.Queue().Row(0).SubItems[2], "holiday_(new).mp4");
    ASSERT_TRUE(core.StartRun());
    EXPECT_EQ(core.Run().OutputFiles(),
              std::vector<std::string>{(dir_ / "out" / "holiday_(new).mp4").string()});
    core.StartEngine();
    // The run is started before the engine. While WaitForRun waits, it calls the lambda, which
    // waits at most 50 ms per call and runs any work posted to the dispatcher.
    core.WaitForRun([&] { dispatcher_.WaitAndProcess(50); });
    EXPECT_EQ(core.Queue().Row(0).SubItems.back(), "100%");
    EXPECT_TRUE(fs::file_size(dir_ / "out" / "holiday_(new).mp4") > 0);
}

TEST_F(AppCoreTest, TheOutputFolderIsCheckedBeforeAnythingStarts) {
    TAppCore core(ui_, settings_, formats_);
    std::string error;
    // An accepted folder comes back with a trailing slash. A refused one comes back as "" with the
    // reason in error.
    EXPECT_EQ(core.OutputFolder(error), (dir_ / "out").string() + "/");

    // Chosen on the command line: a folder that takes no files is refused.
    TCoreOverrides cli;
    // /proc exists but cannot hold files, which shows that the check goes further than whether the
    // folder exists.
    cli.OutputDir = "/proc";
    core.SetOverrides(cli);
    EXPECT_EQ(core.OutputFolder(error), "");
    EXPECT_NE(error.find("the output folder /proc cannot hold files"), std::string::npos) << error;

    // Stored: an existing folder that takes no files is refused too, and a run does not start.
    core.SetOverrides({});
    TSettings(settings_).SetOutputDir("/proc");
    // While the stored folder is refused, adding a source adds nothing. With a good folder stored
    // again, the same clip is added.
    ASSERT_EQ(core.AddSources({Clip("b.mp4", 0.5)}).FilesAdded, 0);
    TIniFile(settings_).WriteString("settings", "OutPutDir", (dir_ / "out").string());
    ASSERT_EQ(core.AddSources({(dir_ / "b.mp4").string()}).FilesAdded, 1);
    TSettings(settings_).SetOutputDir("/proc");
    EXPECT_FALSE(core.StartRun());
    ASSERT_FALSE(ui_.messages.empty());
    EXPECT_NE(ui_.messages.back().find("/proc cannot hold files"), std::string::npos);
    // A refused start leaves the engine without tasks, and the user is told why.
    EXPECT_EQ(core.Engine().TasksCount(), 0);

    // Choosing one: refused, and the stored folder stays.
    TSettings(settings_).SetOutputDir((dir_ / "out").string());
    // A refused choice leaves the settings file untouched. An accepted one is written to it at
    // once.
    EXPECT_FALSE(core.SetOutputDir("/proc", error));
    EXPECT_EQ(TSettings(settings_).OutputDir(), (dir_ / "out").string());
    EXPECT_TRUE(core.SetOutputDir((dir_ / "other").string(), error)) << error;
    EXPECT_EQ(TSettings(settings_).OutputDir(), (dir_ / "other").string());
}

// The plug-in's selection for each purpose: the preview reads the whole title
// in its own mode, file information as a conversion would, a conversion only
// the chosen chapters.
TEST(TitleSelection, EachPurposeSelectsTheTitleItsOwnWay) {
    // Keeps the last selection and chapter range it was given. The range starts at -1, so the
    // expected 0/0 in the table shows that SelectTitle still calls SetChapterRange, with 0 and 0,
    // when the whole title is wanted.
    struct Recorder : IDVDTitles {
        TDVDSelectRecord sel;
        int first = -1, last = -1;
        bool EnsureLoaded() override { return true; }
        int EnumTitles(const std::string&) override { return 0; }
        bool GetTitle(int, TDVDTitleRecord&) override { return false; }
        void SetParam(const TDVDSelectRecord& s) override { sel = s; }
        void SetChapterRange(int f, int l) override { first = f, last = l; }
    };
    TlvFilesRecord entry;
    entry.TitleIndex = 1;
    entry.AudioStreamId = 0xC1;
    entry.SubtitleStreamId = 0x20;
    // The title has 5 chapters, and a conversion's range is judged against this count.
    entry.Title.Put<int32_t>(TDVDTitleRecord::OffChapterCount, 5);
    struct Case {
        TTitlePurpose purpose;
        int from, to;
        int mode, first, last;
    } cases[] = {
        {TTitlePurpose::Preview, 2, 3, 5, 0, 0},    {TTitlePurpose::FileInfo, 2, 3, 1, 0, 0},
        {TTitlePurpose::Conversion, 2, 3, 1, 2, 3}, {TTitlePurpose::Conversion, 1, 5, 1, 0, 0},
        {TTitlePurpose::Conversion, 4, 9, 1, 4, 5}, {TTitlePurpose::Conversion, 3, 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Recorder dvd;
        entry.ChapterFrom = c.from;
        entry.ChapterTo = c.to;
        // The address is "opendvd:" followed by the drive path, whatever the purpose.
        EXPECT_EQ(SelectTitle(dvd, entry, c.purpose, "/media/disc.iso"), "opendvd:/media/disc.iso");
        EXPECT_EQ(dvd.sel.TitleIndex, 1);
        EXPECT_EQ(dvd.sel.AudioStreamId, 0xC1);
        EXPECT_EQ(dvd.sel.SubtitleStreamId, 0x20);
        EXPECT_EQ(dvd.sel.Mode, c.mode) << static_cast<int>(c.purpose) << " " << c.from << "-" << c.to;
        EXPECT_EQ(dvd.first, c.first) << c.from << "-" << c.to;
        EXPECT_EQ(dvd.last, c.last) << c.from << "-" << c.to;
        EXPECT_EQ(dvd.sel.Value7, 0);
    }
    // A complete rip: only a conversion reads every stream it keeps.
    entry.AllAudio = entry.SubtitleTracks = true;
    for (TTitlePurpose purpose :
         {TTitlePurpose::Preview, TTitlePurpose::FileInfo, TTitlePurpose::Conversion}) {
        Recorder dvd;
        SelectTitle(dvd, entry, purpose, "/media/disc.iso");
        EXPECT_EQ(dvd.sel.Value7, purpose == TTitlePurpose::Conversion
                                      ? TDVDSelectRecord::KeepAllAudio | TDVDSelectRecord::KeepAllSubtitles
                                      : 0);
    }
}

// The long clip keeps the run busy. The wake posts an empty task, so each wait returns as soon as
// the run has news. The stop predicate answers true on its third call, and after that the second
// row must not reach 100%.
TEST_F(AppCoreTest, AStopAskedDuringTheWaitCancelsTheRunAndTheWaitEnds) {
    TAppCore core(ui_, settings_, formats_);
    ASSERT_EQ(core.AddSources({Clip("long.mp4", 20.0), Clip("next.mp4", 1.0)}).FilesAdded, 2);
    ASSERT_TRUE(core.StartRun());
    core.Run().SetMainThreadWake([&] { dispatcher_.Post([] {}); });
    core.StartEngine();
    int asked = 0;
    core.WaitForRun([&] { dispatcher_.WaitAndProcess(50); }, [&] { return ++asked >= 3; });
    EXPECT_FALSE(core.Run().Running());
    EXPECT_NE(core.Queue().Row(1).SubItems.back(), "100%");
}

// Outputs that do not keep interlacing have the task look at each title's
// fields before it reads, in its own thread (the start does not wait), and the
// log says what it found. A disc format keeps the fields as they are, and a
// deinterlace setting stands.
TEST_F(AppCoreTest, EachTaskLooksAtTheFieldsOfItsTitleFirst) {
    // Each case sets the format and extra output options, then checks two things: whether
    // "sourcescan=auto" is put in the task's options, and which field line, if any, the log shows.
    struct Case {
        const char* name;
        const char* disc;
        int32_t format;
        const char* extra; // option lines added to the output
        const char* log;   // "" = no line about the fields
        bool looks;        // the task is told to look
    } cases[] = {
        {"interlaced", "interlaced", 2602, "", "the source is interlaced: deinterlacing", true},
        {"telecined", "telecine", 2602, "",
         "the source is telecined film: restoring its 23.976 progressive pictures", true},
        {"progressive", "ntsc", 2602, "", "", true},
        {"disc format", "interlaced", 2201, "", "", false},
        {"deinterlace set", "interlaced", 2602, "deinterlace=1",
         "the source is interlaced; the format's deinterlace setting stands", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAppCore core(ui_, settings_, formats_);
        TCoreOverrides overrides;
        overrides.FormatCode = c.format;
        overrides.ExtraOutputOptions = c.extra;
        core.SetOverrides(overrides);
        ASSERT_EQ(core.AddSources({Disc(c.disc)}).TitlesAdded, 1);
        std::vector<std::string> fields;
        core.Run().OnLog = [&](const std::string& line) {
            if (line.find("the source is") != std::string::npos) fields.push_back(line);
        };
        ASSERT_TRUE(core.StartRun());
        // Nothing is logged yet, because the look runs in the task's own thread after the engine
        // starts.
        EXPECT_TRUE(fields.empty()) << "the start does not look itself";
        const TOutputOptions* out = core.Engine().OutputOptionsOf(0, 0);
        ASSERT_NE(out, nullptr);
        // The options of task 0, output 0 hold "sourcescan=auto" exactly when the task is meant to
        // look. Format 2201 leaves it out.
        EXPECT_EQ(out->ExtOptions.find("sourcescan=auto") != std::string::npos, c.looks) << out->ExtOptions;
        core.StartEngine();
        // A stop is asked at the first check, which keeps each case short. The line about the
        // fields is still expected when one is due.
        core.WaitForRun([&] { dispatcher_.WaitAndProcess(50); }, [] { return true; });
        if (*c.log) {
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_NE(fields[0].find(c.log), std::string::npos) << fields[0];
        } else {
            EXPECT_TRUE(fields.empty()) << fields[0];
        }
    }
}

// pal.iso gives rows 0-2, then kept.mp4 is row 3 and gone.mp4 is row 4, so 5 rows are saved. Once
// gone.mp4 is deleted, 4 rows come back.
TEST_F(AppCoreTest, TheQueueComesBackWithItsSettingsAndGoneSourcesAreNamed) {
    std::string clip = Clip("kept.mp4", 0.5), gone = Clip("gone.mp4", 0.5);
    {
        TAppCore core(ui_, settings_, formats_);
        TAddReport r = core.AddSources({Disc("pal.iso"), clip, gone});
        ASSERT_EQ(r.TitlesAdded + r.FilesAdded, 5);
        core.Queue().Record(1).AudioStreamId = 0xC1;
        core.Queue().Record(1).AudioIndex = 1;
        core.Queue().Record(1).Contrast = 30;
        // After the restore, the length column shows this trimmed length as "   0:00:01".
        core.Queue().Record(1).TrimLength = 1500000;
        core.Queue().Row(2).Checked = false;
        core.Queue().Record(3).TrimStart = 200000;
        // The current row is saved with the queue and comes back as 3.
        core.Queue().SetCurrentRow(3);
        std::string error;
        ASSERT_TRUE(core.SaveQueue(error)) << error;
    }
    fs::remove(gone);
    TAppCore core(ui_, settings_, formats_);
    // Returns text naming each source that could no longer be found. Sources that still exist are
    // not named.
    std::string text = core.RestoreQueue();
    EXPECT_NE(text.find(gone), std::string::npos) << text;
    EXPECT_EQ(text.find(clip), std::string::npos) << text;
    ASSERT_EQ(core.Queue().Count(), 4);
    EXPECT_EQ(core.DrivePath(), Disc("pal.iso"));
    EXPECT_EQ(core.Queue().Record(1).AudioStreamId, 0xC1);
    EXPECT_EQ(core.Queue().Record(1).AudioIndex, 1);
    EXPECT_EQ(core.Queue().Record(1).Contrast, 30);
    EXPECT_EQ(core.Queue().Row(1).SubItems[1], "   0:00:01");
    EXPECT_FALSE(core.Queue().Row(2).Checked);
    EXPECT_TRUE(core.Queue().Row(0).Checked);
    EXPECT_EQ(core.Queue().Record(3).SourceFile, clip);
    EXPECT_EQ(core.Queue().Record(3).TrimStart, 200000);
    EXPECT_EQ(core.Queue().CurrentRow(), 3);
}

} // namespace
