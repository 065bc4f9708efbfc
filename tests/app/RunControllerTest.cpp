// The conversion run over real files: registration, the queue's progress
// cells, a task that fails in the middle of a run, and the end-of-run actions.
#include "app/RunController.h"
#include "app/Sources.h"
#include "common/Paths.h"
#include "engine/Dispatcher.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    files.OutputDirOverride = (dir_ / "out").string();
    ASSERT_EQ(files.AddFiles({Clip("a.mp4", 0.5)}), 1);
    queue_.UncheckAll();
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    run.OutputDirOverride = (dir_ / "out").string();
    EXPECT_FALSE(run.FileStart());
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0], "Please select a file by clicking the check box!");
    EXPECT_EQ(engine_.TasksCount(), 0);
}

TEST_F(RunControllerTest, AFailingMiddleTaskKeepsItsPercentageAndTheRunGoesOn) {
    std::vector<std::string> sources = {Clip("one.mp4", 1.0), Clip("two.mp4", 3.0), Clip("three.mp4", 1.0)};
    TFileSources files(queue_, engine_, settings_, formats_, ui_);
    files.OutputDirOverride = (dir_ / "out").string();
    ASSERT_EQ(files.AddFiles(sources), 3);
    EXPECT_EQ(queue_.Row(0).SubItems[2],
              "one_(new)_ipod.mp4"); // destination shown with the format's extension
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    run.FormatCodeOverride = 2602;
    run.OutputDirOverride = (dir_ / "out").string();
    run.ShutDownAfter = true;
    std::vector<int> ended;
    run.OnTaskEnded = [&](int task, int, const TTerminateInfo&) { ended.push_back(task); };
    ASSERT_TRUE(run.FileStart());
    ASSERT_EQ(engine_.TasksCount(), 3);
    EXPECT_EQ(queue_.TaskToRow, (std::vector<int>{0, 1, 2}));
    // The second source loses most of itself after it was opened: its task fails.
    fs::resize_file(sources[1], fs::file_size(sources[1]) / 4);
    RunToEnd(run);
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queue_.Row(0).SubItems.back(), "100%");
    EXPECT_NE(queue_.Row(1).SubItems.back(), "100%");
    EXPECT_EQ(queue_.Row(2).SubItems.back(), "100%");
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
    files.OutputDirOverride = (dir_ / "out").string();
    ASSERT_EQ(files.AddFiles(sources), 2);
    TRunController run(queue_, engine_, dvd_, ui_, settings_, formats_, &ui_);
    run.FormatCodeOverride = 2602;
    run.OutputDirOverride = (dir_ / "out").string();
    run.ShutDownAfter = true;
    ASSERT_TRUE(run.FileStart());
    fs::resize_file(sources[1], fs::file_size(sources[1]) / 4);
    RunToEnd(run);
    EXPECT_EQ(queue_.Row(0).SubItems.back(), "100%");
    EXPECT_TRUE(ui_.opened.empty());
    EXPECT_EQ(ui_.powerOffs, 0);
}

} // namespace
