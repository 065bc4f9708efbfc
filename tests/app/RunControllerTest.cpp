// The conversion run over real files: registration, the queue's progress
// cells, a task that fails in the middle of a run, and the end-of-run actions.
#include "app/RunController.h"
#include "app/FileSources.h"
#include "app/ProfileCheck.h"
#include "app/ProgressView.h"
#include "app/Snapshot.h"
#include "app/dvd/DvdSources.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "engine/AVProbe.h"
#include "engine/Dispatcher.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatProfileEditor.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

struct FakeUI : IAppUI, IOptionBuilderHost {
    std::vector<std::string> messages, opened;
    int powerOffs = 0;
    void ShowMessage(const std::string& text, const std::string&, TMsgIcon) override {
        messages.push_back(text);
    }
    void OpenFolder(const std::string& folder) override { opened.push_back(folder); }
    void PowerOff() override { ++powerOffs; }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
};

struct NoDVD : IDVDTitles {
    bool EnsureLoaded() override { return false; }
    int EnumTitles(const std::string&) override { return 0; }
    bool GetTitle(int, TDVDTitleRecord&) override { return false; }
    void SetParam(const TDVDSelectRecord&) override {}
    void SetChapterRange(int, int) override {}
};

class RunControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per test: ctest runs the cases side by side.
        dir_ = fs::path(ZARN_TEST_TMP) / "run-controller" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        SetMainThreadDispatcher(&dispatcher_);
        settings_ = (dir_ / "zarndvdripper.ini").string();
        formats_ = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
    }
    void TearDown() override { SetMainThreadDispatcher(nullptr); }

    std::string Clip(const std::string& name, double seconds) {
        testmedia::TestClipSpec clipSpec;
        clipSpec.path = (dir_ / name).string();
        clipSpec.seconds = seconds;
        std::string err;
        EXPECT_TRUE(testmedia::MakeTestClip(clipSpec, &err)) << err;
        return clipSpec.path;
    }

    // The clips as checked file rows of the queue.
    void AddRows(const std::vector<std::string>& sources) {
        TFileSources files(queue_, engine_, settings_, formats_, ui_);
        ASSERT_EQ(files.AddFiles(sources, Out(), 2602), static_cast<int>(sources.size()));
    }

    // A controller that converts into format 2602 in the test's "out" folder.
    std::unique_ptr<TRunController> Controller() {
        auto run = std::make_unique<TRunController>(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
        return run;
    }

    std::string Out() const { return (dir_ / "out").string(); }
    // A start that converts into format 2602 in the test's "out" folder.
    TRunRequest Request() const {
        TRunRequest r;
        r.FormatCode = 2602;
        r.OutputFolder = Out();
        return r;
    }

    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs what the controller registered until its final event.
    void RunToEnd(TRunController& run) {
        bool ended = false;
        run.OnRunEnded = [&] { ended = true; };
        run.StartEngine();
        for (int i = 0; i < 6000 && !ended; ++i) {
            dispatcher_.WaitAndProcess(10);
            run.ServeMainThread();
        }
        ASSERT_TRUE(ended);
    }

    // Cancels what the controller registered and waits for its final event.
    void RunToEndCancelled(TRunController& run) {
        bool ended = false;
        run.OnRunEnded = [&] { ended = true; };
        run.Cancel();
        for (int i = 0; i < 6000 && !ended; ++i) {
            dispatcher_.WaitAndProcess(10);
            run.ServeMainThread();
        }
        ASSERT_TRUE(ended);
    }

    fs::path dir_;
    std::string settings_, formats_;
    TQueueDispatcher dispatcher_;
    FakeUI ui_;
    NoDVD dvd_;
    TConversionQueue queue_;
    TMediaConverter engine_;
};

TEST_F(RunControllerTest, NothingCheckedIsRefusedWithItsMessage) {
    TFileSources files(queue_, engine_, settings_, formats_, ui_);
    ASSERT_EQ(files.AddFiles({Clip("a.mp4", 0.5)}, Out(), 2602), 1);
    queue_.UncheckAll();
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    EXPECT_FALSE(run.Start(Request()));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0], "Please select a file by clicking the check box!");
    EXPECT_EQ(engine_.TasksCount(), 0);
}

TEST_F(RunControllerTest, AFailingMiddleTaskSaysFailedWithItsReasonAndTheRunGoesOn) {
    std::vector<std::string> sources = {Clip("one.mp4", 1.0), Clip("two.mp4", 3.0), Clip("three.mp4", 1.0)};
    TFileSources files(queue_, engine_, settings_, formats_, ui_);
    ASSERT_EQ(files.AddFiles(sources, Out(), 2602), 3);
    EXPECT_EQ(queue_.Row(0).SubItems[2],
              "one_(new).mp4"); // the name the run writes, with the format's extension
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    run.ShutDownAfter = true;
    std::vector<int> ended;
    run.OnTaskEnded = [&](int task, int, const TTerminateInfo&) { ended.push_back(task); };
    ASSERT_TRUE(run.Start(Request()));
    ASSERT_EQ(engine_.TasksCount(), 3);
    EXPECT_EQ(queue_.TaskToRow, (std::vector<int>{0, 1, 2}));
    // The second source loses most of itself after it was opened: its task fails.
    fs::resize_file(sources[1], fs::file_size(sources[1]) / 4);
    RunToEnd(run);
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queue_.Row(0).SubItems.back(), "100%");
    EXPECT_EQ(queue_.Row(1).SubItems.back(), "Failed");
    EXPECT_FALSE(queue_.Row(1).ProgressHint.empty());
    EXPECT_EQ(queue_.Row(2).SubItems.back(), "100%");
    EXPECT_EQ(run.FailedCount(), 1);
    // The last task finished: the folder opens and the computer would power off.
    ASSERT_EQ(ui_.opened.size(), 1u);
    EXPECT_EQ(ui_.opened[0], IncludeTrailingSlash((dir_ / "out").string()));
    EXPECT_EQ(ui_.powerOffs, 1);
    EXPECT_EQ(engine_.TasksCount(), 0); // the final event cleared the tasks
    EXPECT_TRUE(fs::exists(dir_ / "out" / "three_(new).mp4"));
}

TEST_F(RunControllerTest, NoEndOfRunActionsWhenTheLastTaskFails) {
    std::vector<std::string> sources = {Clip("first.mp4", 1.0), Clip("last.mp4", 3.0)};
    TFileSources files(queue_, engine_, settings_, formats_, ui_);
    ASSERT_EQ(files.AddFiles(sources, Out(), 2602), 2);
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    run.ShutDownAfter = true;
    ASSERT_TRUE(run.Start(Request()));
    fs::resize_file(sources[1], fs::file_size(sources[1]) / 4);
    RunToEnd(run);
    EXPECT_EQ(queue_.Row(0).SubItems.back(), "100%");
    EXPECT_TRUE(ui_.opened.empty());
    EXPECT_EQ(ui_.powerOffs, 0);
}

// Entries that cannot be registered are named and make the start a failure;
// the others still run, and no output is left for the refused ones.
TEST_F(RunControllerTest, RefusedEntriesAreNamedAndLeaveNoOutput) {
    std::string gone = Clip("gone.mp4", 0.5);
    std::string shortClip = Clip("short.mp4", 1.0);
    AddRows({Clip("good.mp4", 0.5), gone, shortClip});
    fs::remove(gone);
    queue_.Record(2).TrimStart = 1500000; // past the end of a one-second clip
    auto run = Controller();
    std::vector<std::string> log;
    run->OnLog = [&](const std::string& line) { log.push_back(line); };
    ASSERT_TRUE(run->Start(Request()));
    EXPECT_EQ(engine_.TasksCount(), 1);
    // No box per entry holds the start up: the log has them, the summary names them.
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_EQ(log.size(), 2u);
    const std::string summary = run->SummaryText(3);
    EXPECT_EQ(summary.rfind("2 of 3 entries failed.", 0), 0u) << summary;
    EXPECT_NE(summary.find("\n" + gone + ": "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n" + shortClip + ": the trim start"), std::string::npos) << summary;
    ASSERT_EQ(run->StartFailures().size(), 2u);
    EXPECT_EQ(run->StartFailures()[0].Entry, gone);
    EXPECT_EQ(run->StartFailures()[1].Entry, shortClip);
    EXPECT_NE(run->StartFailures()[1].Reason.find("the trim start 00:00:01.500 is at or past the end of the "
                                                  "source, which is 00:00:01"),
              std::string::npos)
        << run->StartFailures()[1].Reason;
    // Only the entry that runs has claimed its name, under the temporary name.
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"good_(new).mp4.part"}));
    // Cancelled before it ran: nothing is left.
    RunToEndCancelled(*run);
    EXPECT_TRUE(OutFiles().empty());
    // A start that refuses its only entry has no run to sum up: it says why at once.
    queue_.Row(0).Checked = false;
    queue_.Row(2).Checked = false;
    EXPECT_FALSE(run->Start(Request()));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].rfind(gone + ": ", 0), 0u) << ui_.messages[0];
}

// An output the engine refuses ends the whole start: the tasks registered
// before it are removed with the files they had created.
TEST_F(RunControllerTest, AnOutputThatCannotBeSetAbandonsTheStartAndItsFiles) {
    ASSERT_TRUE(EnsureFormatProfile(settings_, formats_, 2602));
    TIniFile(settings_).WriteString("formatInfo2602", "parazoom", "full");
    AddRows({Clip("first.mp4", 0.5), Clip("second.mp4", 0.5)});
    queue_.Record(1).CropTop = 100000; // more than the picture has
    auto run = Controller();
    EXPECT_FALSE(run->Start(Request()));
    EXPECT_EQ(engine_.TasksCount(), 0);
    ASSERT_EQ(run->StartFailures().size(), 1u);
    EXPECT_EQ(run->StartFailures()[0].Row, 1);
    EXPECT_NE(run->StartFailures()[0].Reason.find("crop"), std::string::npos)
        << run->StartFailures()[0].Reason;
    EXPECT_TRUE(OutFiles().empty());
}

// Two runs that name their outputs at the same moment (two windows, two
// command lines) get two files: the first one's name is already on disk.
TEST_F(RunControllerTest, TwoRunsStartedTogetherNeverShareAnOutput) {
    std::string clip = Clip("same.mp4", 0.5);
    AddRows({clip});
    TConversionQueue otherQueue;
    TMediaConverter otherEngine;
    TFileSources otherFiles(otherQueue, otherEngine, settings_, formats_, ui_);
    ASSERT_EQ(otherFiles.AddFiles({clip}, Out(), 2602), 1);
    auto run = Controller();
    TRunController other(otherQueue, otherEngine, dvd_, ui_, settings_, formats_, &ui_);
    ASSERT_TRUE(run->Start(Request()));
    ASSERT_TRUE(other.Start(Request()));
    EXPECT_EQ(run->OutputFiles(), (std::vector<std::string>{(dir_ / "out" / "same_(new).mp4").string()}));
    EXPECT_EQ(other.OutputFiles(), (std::vector<std::string>{(dir_ / "out" / "same_(new_1).mp4").string()}));
}

// Profile values no encoder can take stop the start with the key named (a
// frame rate of 1e9 once kept a two-second conversion busy for minutes); the
// defaults of every shipped format pass.
TEST_F(RunControllerTest, AProfileValueNoEncoderTakesIsRefusedByName) {
    AddRows({Clip("a.mp4", 0.5)});
    const std::pair<const char*, const char*> bad[] = {
        {"paraFrameRate", "1000000000"}, {"paraFrameRate", "1e9"},     {"paraFrameRate", "-25"},
        {"paraVideoBitRate", "-500"},    {"paraAudioBitRate", "-128"}, {"paraVideoSize", "0x0"},
        {"paraVideoSize", "320x-240"},   {"paraSampleRate", "-44100"}, {"paraChannel", "1000"},
    };
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(std::string(key) + "=" + value);
        fs::remove(settings_);
        ASSERT_TRUE(EnsureFormatProfile(settings_, formats_, 2602));
        TIniFile(settings_).WriteString("formatInfo2602", key, value);
        ui_.messages.clear();
        auto run = Controller();
        EXPECT_FALSE(run->Start(Request()));
        EXPECT_EQ(engine_.TasksCount(), 0);
        ASSERT_EQ(ui_.messages.size(), 1u);
        EXPECT_NE(ui_.messages[0].find(std::string(key) + "=" + value), std::string::npos) << ui_.messages[0];
        EXPECT_TRUE(OutFiles().empty());
    }
    fs::remove(settings_);
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        EnsureFormatProfile(settings_, formats_, code);
        EXPECT_EQ(CheckStoredProfile(TSettings(settings_), code), "") << code;
    }
}

// A settings file that cannot be written still converts into the chosen
// format (its default profile, as it would have been stored), and says so;
// before, the missing profile turned every video format into sound only.
TEST_F(RunControllerTest, AnUnwritableSettingsFileIsReportedAndTheFormatStillHolds) {
    std::ofstream(dir_ / "blocker") << "x";
    settings_ = (dir_ / "blocker" / "zarndvdripper.ini").string();
    AddRows({Clip("a.mp4", 0.5)});
    auto run = Controller();
    ASSERT_TRUE(run->Start(Request()));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_NE(ui_.messages[0].find("cannot be written"), std::string::npos) << ui_.messages[0];
    const TOutputOptions* out = engine_.OutputOptionsOf(0, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->VideoDisable);
    EXPECT_EQ(out->VideoCodec, "mpeg4");
}

// A watermark picture that becomes unreadable during the run fails its task
// with the reason, in the task's end and in the log; the run goes on.
TEST_F(RunControllerTest, AFailingHookFailsItsTaskAndReachesTheLog) {
    std::string logo = (dir_ / "logo.bmp").string();
    TBgrPicture pic(16, 16);
    FillPicture(pic, 0x00FF00);
    ASSERT_TRUE(WriteBmp24(logo, pic));
    AddRows({Clip("marked.mp4", 1.0), Clip("plain.mp4", 0.5)});
    TWmRec wm;
    wm.Kind = 1;
    wm.ImageFile = logo;
    wm.StartSec = 0;
    wm.EndSec = 10;
    queue_.Record(0).WaterMarks = {wm};
    auto run = Controller();
    std::vector<std::string> log;
    run->OnLog = [&](const std::string& text) { log.push_back(text); };
    std::vector<TTerminateInfo> ends;
    run->OnTaskEnded = [&](int, int, const TTerminateInfo& info) { ends.push_back(info); };
    ASSERT_TRUE(run->Start(Request()));
    std::ofstream(logo, std::ios::trunc) << "BM not a bitmap";
    RunToEnd(*run);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[0].Finished);
    EXPECT_TRUE(ends[0].Exception);
    EXPECT_NE(ends[0].ExceptionMsg.find(logo), std::string::npos) << ends[0].ExceptionMsg;
    EXPECT_TRUE(ends[1].Finished);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(logo), std::string::npos) << log[0];
    EXPECT_NE(queue_.Row(0).SubItems.back(), "100%");
}

// A format file that is missing, full of garbage or cut short never gives a
// different container or a file without a picture: the formats it cannot
// serve come from the built-in definitions, and the log names the file.
TEST_F(RunControllerTest, ADamagedFormatFileStillGivesEachFormatsContainerWithAPicture) {
    std::ifstream shippedFile(formats_, std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(shippedFile)),
                              std::istreambuf_iterator<char>());
    std::string random;
    for (int i = 0; i < 4000; ++i)
        random += static_cast<char>((i * 7919 + 13) % 251);
    const std::pair<const char*, std::string> states[] = {
        {"missing", ""}, {"random", random}, {"cut", shipped.substr(0, shipped.size() / 2)}};
    struct Format {
        int32_t Code;
        const char* Ext;
        const char* Demuxer;
    };
    const Format formats[] = {{2602, ".mp4", "mp4"}, {2500, ".mkv", "matroska"}, {803, ".avi", "avi"}};
    const std::string clip = Clip("a.mp4", 0.5);
    for (const auto& [state, text] : states) {
        for (const Format& f : formats) {
            SCOPED_TRACE(std::string(state) + " format file, format " + std::to_string(f.Code));
            const std::string damaged = (dir_ / (std::string(state) + ".ini")).string();
            fs::remove(damaged);
            if (std::string(state) != "missing") std::ofstream(damaged, std::ios::binary) << text;
            // Each case stores its profile afresh from what the run reads.
            settings_ = (dir_ / (std::string(state) + std::to_string(f.Code) + ".ini")).string();
            queue_.Clear();
            TFileSources files(queue_, engine_, settings_, damaged, ui_);
            ASSERT_EQ(files.AddFiles({clip}, Out(), f.Code), 1);
            TRunController run(queue_, engine_, dvd_, ui_, settings_, damaged, &ui_);
            std::vector<std::string> log;
            run.OnLog = [&](const std::string& line) { log.push_back(line); };
            TRunRequest request = Request();
            request.FormatCode = f.Code;
            ASSERT_TRUE(run.Start(request));
            ASSERT_EQ(run.OutputFiles().size(), 1u);
            const std::string output = run.OutputFiles()[0];
            EXPECT_EQ(output.substr(output.size() - 4), f.Ext);
            RunToEnd(run);
            ASSERT_FALSE(log.empty());
            EXPECT_NE(log[0].find(damaged), std::string::npos) << log[0];
            EXPECT_EQ(queue_.Row(0).SubItems.back(), "100%") << queue_.Row(0).ProgressHint;
            TAVProbe probe;
            ASSERT_TRUE(probe.LoadFile(output, "")) << probe.LastErrMsg();
            EXPECT_NE(("," + probe.DetectedFormatName() + ",").find(std::string(",") + f.Demuxer + ","),
                      std::string::npos)
                << probe.DetectedFormatName();
            EXPECT_GT(probe.VideoStreamCount(), 0);
        }
    }
}

// The engine reaching the end of its input is no proof of a whole result: an
// output that ends early says "Short" with both lengths, one that is gone
// says "Failed", and neither counts as done.
TEST_F(RunControllerTest, DamagedSourcesAndVanishedOutputsAreShortOrFailedNeverDone) {
    struct Case {
        const char* Name;
        std::string Source;
        std::function<void(const std::string& source)> BeforeStart;
        std::function<bool(const std::string& source)> DuringRun; // once, at the first progress
        const char* Cell; // "": "Short" or "Failed", whichever the damage gives
    };
    auto zeroSecondHalf = [](const std::string& path) {
        const auto size = fs::file_size(path);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size / 2));
        const std::string nothing(size - size / 2, '\0');
        f.write(nothing.data(), static_cast<std::streamsize>(nothing.size()));
    };
    const std::string small = Clip("small.mkv", 1.0);
    const Case cases[] = {
        {"second half zeros", Clip("zeros.mkv", 10.0), zeroSecondHalf, nullptr, "Short"},
        {"cut in half", Clip("cut.mkv", 10.0),
         [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }, nullptr, "Short"},
        {"output folder removed", Clip("whole.mp4", 5.0), nullptr,
         [this](const std::string&) { return fs::remove_all(dir_ / "out") > 0; }, "Failed"},
        {"source overwritten", Clip("overwritten.mkv", 10.0), nullptr,
         [&small](const std::string& path) {
             fs::copy_file(small, path, fs::copy_options::overwrite_existing);
             return true;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        queue_.Clear();
        fs::create_directories(dir_ / "out");
        if (c.BeforeStart) c.BeforeStart(c.Source);
        TFileSources files(queue_, engine_, settings_, formats_, ui_);
        ASSERT_EQ(files.AddFiles({c.Source}, Out(), 2602), 1);
        auto run = Controller();
        ui_.opened.clear();
        bool done = !c.DuringRun, happened = false;
        run->OnProgressShown = [&](const TProgressInfo&, const TProgressLabels&) {
            if (!done) happened = c.DuringRun(c.Source);
            done = true;
        };
        ASSERT_TRUE(run->Start(Request()));
        RunToEnd(*run);
        EXPECT_TRUE(happened || !c.DuringRun);
        const TQueueRow& row = queue_.Row(0);
        const std::string cell = row.SubItems.back();
        if (*c.Cell) {
            EXPECT_EQ(cell, c.Cell) << row.ProgressHint;
        } else {
            EXPECT_TRUE(cell == "Short" || cell == "Failed") << cell << ": " << row.ProgressHint;
        }
        EXPECT_EQ(run->FailedCount(), 1);
        EXPECT_TRUE(ui_.opened.empty()); // no end-of-run actions for a result that is not whole
        if (cell == "Short") {
            EXPECT_EQ(run->ShortCount(), 1);
            EXPECT_TRUE(run->TaskShort(0));
            // About ten seconds expected, a part of it written.
            EXPECT_EQ(row.ProgressHint.rfind("expected 00:00:", 0), 0u) << row.ProgressHint;
            EXPECT_NE(row.ProgressHint.find(", written 00:00:0"), std::string::npos) << row.ProgressHint;
        } else if (std::string(c.Name) == "output folder removed") {
            EXPECT_NE(row.ProgressHint.find("gone"), std::string::npos) << row.ProgressHint;
        }
    }
}

// A cancelled run leaves no stale word of an earlier run: rows that never ran
// show nothing, the one that was stopped says so, and no temporary file stays.
TEST_F(RunControllerTest, ACancelledRunShowsNothingStaleAndLeavesNoTemporaryFile) {
    AddRows({Clip("one.mp4", 4.0), Clip("two.mp4", 0.5), Clip("three.mp4", 0.5)});
    auto run = Controller();
    ASSERT_TRUE(run->Start(Request()));
    RunToEnd(*run);
    for (int row = 0; row < 3; ++row)
        ASSERT_EQ(queue_.Row(row).SubItems.back(), "100%");
    ASSERT_TRUE(run->Start(Request()));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(queue_.Row(row).SubItems.back(), ""); // cleared by the new start
    bool cancelled = false;
    run->OnProgressShown = [&](const TProgressInfo&, const TProgressLabels&) {
        if (!cancelled) {
            cancelled = true;
            run->Cancel();
        }
    };
    RunToEnd(*run);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(queue_.Row(0).SubItems.back(), "Stopped");
    EXPECT_NE(queue_.Row(0).ProgressHint.find("one_(new_1).mp4"), std::string::npos)
        << queue_.Row(0).ProgressHint;
    EXPECT_EQ(queue_.Row(1).SubItems.back(), "");
    EXPECT_EQ(queue_.Row(2).SubItems.back(), "");
    for (const std::string& name : OutFiles())
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A frame size the picture format cannot take is named as such, not as the
// filter library's "Invalid argument".
TEST_F(RunControllerTest, AnOddFrameSizeIsNamedAsTheReason) {
    ASSERT_TRUE(EnsureFormatProfile(settings_, formats_, 2602));
    TIniFile(settings_).WriteString("formatInfo2602", "paraVideoSize", "321x241");
    AddRows({Clip("odd.mp4", 0.5)});
    auto run = Controller();
    std::vector<TTerminateInfo> ends;
    run->OnTaskEnded = [&](int, int, const TTerminateInfo& info) { ends.push_back(info); };
    if (!run->Start(Request())) {
        // Refused before it ran: the message names the size.
        ASSERT_FALSE(run->StartFailures().empty());
        EXPECT_NE(run->StartFailures()[0].Reason.find("321x241"), std::string::npos)
            << run->StartFailures()[0].Reason;
        return;
    }
    RunToEnd(*run);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].Exception);
    EXPECT_NE(ends[0].ExceptionMsg.find("321x241"), std::string::npos) << ends[0].ExceptionMsg;
    EXPECT_EQ(ends[0].ExceptionMsg.find("Invalid argument"), std::string::npos) << ends[0].ExceptionMsg;
}

// A window closed during a run ends its controller: the file being written
// plays under its name or is gone, and the rows that never ran leave nothing.
TEST_F(RunControllerTest, AControllerEndedMidRunLeavesNoTemporaryFile) {
    AddRows({Clip("long.mp4", 4.0), Clip("next.mp4", 0.5)});
    auto run = Controller();
    bool progressed = false;
    run->OnProgressShown = [&](const TProgressInfo&, const TProgressLabels&) { progressed = true; };
    ASSERT_TRUE(run->Start(Request()));
    run->StartEngine();
    for (int i = 0; i < 6000 && !progressed; ++i) {
        dispatcher_.WaitAndProcess(10);
        run->ServeMainThread();
    }
    ASSERT_TRUE(progressed);
    run.reset();
    for (const std::string& name : OutFiles())
        EXPECT_EQ(name, "long_(new).mp4");
    if (fs::exists(dir_ / "out" / "long_(new).mp4")) {
        TAVProbe probe;
        EXPECT_TRUE(probe.LoadFile((dir_ / "out" / "long_(new).mp4").string(), "")) << probe.LastErrMsg();
    }
}

} // namespace
