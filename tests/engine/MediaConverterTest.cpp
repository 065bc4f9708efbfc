// The converter component: task list, run modes, stopping, pausing and the
// delivery of its events, on small synthetic clips.
#include "engine/MediaConverter.h"

#include "TestMedia.h"
#include "engine/Dispatcher.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zarn {
namespace {

namespace fs = std::filesystem;

const std::string& Dir() {
    static const std::string dir = [] {
        std::string d = std::string(ZARN_TEST_TMP) + "/mediaconverter";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// 15 frames of 160x120 at 10 fps with a tone: small enough to convert often.
const std::string& Clip() {
    static const std::string path = [] {
        testmedia::TestClipSpec clipSpec;
        clipSpec.path = Dir() + "/clip.avi";
        clipSpec.vcodec = "mpeg4";
        clipSpec.acodec = "mp2";
        clipSpec.width = 160;
        clipSpec.height = 120;
        clipSpec.fpsNum = 10;
        clipSpec.seconds = 1.5;
        clipSpec.gop = 5;
        std::string err;
        if (!testmedia::MakeTestClip(clipSpec, &err)) ADD_FAILURE() << "test clip: " << err;
        return clipSpec.path;
    }();
    return path;
}
constexpr int ClipFrames = 15;

TOutputOptions CheapOutput() {
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.AudioCodec = "mp2";
    return o;
}

// What a run reported, filled from any thread.
struct TRunLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<TTerminateInfo> terminates;
    std::vector<std::thread::id> terminateThreads;
    std::vector<TProgressInfo> progress;
    std::vector<std::thread::id> progressThreads;
    bool final = false;

    void Attach(TMediaConverter& c) {
        c.OnTerminate = [this, &c](TCustomMediaConverter* sender, const TTerminateInfo& info) {
            EXPECT_EQ(sender, &c);
            std::lock_guard l(m);
            terminates.push_back(info);
            terminateThreads.push_back(std::this_thread::get_id());
            if (info.TaskIndex == -1) final = true;
            cv.notify_all();
        };
        c.OnProgress = [this, &c](TCustomMediaConverter* sender, PProgressInfo info) {
            EXPECT_EQ(sender, &c);
            std::lock_guard l(m);
            progress.push_back(*info);
            progressThreads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<int> Indexes() {
        std::lock_guard l(m);
        std::vector<int> v;
        for (auto& t : terminates)
            v.push_back(t.TaskIndex);
        return v;
    }
};

class MediaConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        FFLogger().SetTriggerEventInMainThread(false);
        // The test thread stands for the main thread and serves its queue.
        dispatcher_ = std::make_unique<TQueueDispatcher>();
        SetMainThreadDispatcher(dispatcher_.get());
        conv_ = std::make_unique<TMediaConverter>();
        log_.Attach(*conv_);
    }
    void TearDown() override {
        conv_.reset();
        SetMainThreadDispatcher(nullptr);
        dispatcher_.reset();
        FFLogger().SetOnLog(nullptr);
    }

    int AddClipTask(const std::string& outName, const TOutputOptions* o = nullptr) {
        const int index = conv_->AddTask(Clip());
        EXPECT_GE(index, 0) << conv_->LastErrMsg();
        TOutputOptions cheap = CheapOutput();
        EXPECT_TRUE(conv_->SetOutputFile(index, Dir() + "/" + outName, o ? o : &cheap))
            << conv_->LastErrMsg();
        return index;
    }

    // Serves main-thread calls until `reached` holds; false after a generous
    // bound, so that a state that never comes fails the test instead of hanging it.
    template <typename Pred> bool ServeUntil(Pred reached) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!reached()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            dispatcher_->WaitAndProcess(10);
        }
        return true;
    }
    // The task's worker waits in the pause gate (or the task ended, which fails
    // the caller's check instead of waiting for the bound).
    bool ServeUntilHeld(TFFmpeg& task) {
        return ServeUntil([&] { return task.HeldInPauseGate() || task.Terminated; }) &&
               task.HeldInPauseGate();
    }

    // Serves main-thread calls until the final terminate event (bounded, so a
    // lost event fails instead of hanging).
    void ServeUntilFinal() {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard l(log_.m);
                if (log_.final) break;
            }
            dispatcher_->WaitAndProcess(20);
        }
        std::lock_guard l(log_.m);
        ASSERT_TRUE(log_.final) << "no final terminate event";
    }

    std::unique_ptr<TQueueDispatcher> dispatcher_;
    std::unique_ptr<TMediaConverter> conv_;
    TRunLog log_;
};

TEST_F(MediaConverterTest, PropertiesKeepTheirRules) {
    EXPECT_EQ(TMediaConverter::Version(), "3.3");
    EXPECT_EQ(conv_->ProgressInterval(), 500);
    EXPECT_TRUE(conv_->TriggerEventInMainThread());
    EXPECT_EQ(conv_->ThreadPriority(), tpNormal);
    const std::pair<int, int> intervals[] = {{50, 100}, {100, 100}, {-5, 100}, {101, 101}, {2000, 2000}};
    for (auto [set, read] : intervals) {
        conv_->SetProgressInterval(set);
        EXPECT_EQ(conv_->ProgressInterval(), read) << set;
    }
}

TEST_F(MediaConverterTest, AddTaskOnMissingFileAddsNothing) {
    const std::string missing = Dir() + "/no-such-clip.avi";
    EXPECT_EQ(conv_->AddTask(missing), -1);
    EXPECT_EQ(conv_->LastErrMsg(), missing + ": No such file or directory");
    EXPECT_EQ(conv_->TasksCount(), 0);
}

TEST_F(MediaConverterTest, TwentyFirstOutputIsRefused) {
    const int index = conv_->AddTask(Clip());
    ASSERT_EQ(index, 0) << conv_->LastErrMsg();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(conv_->SetOutputFile(index, Dir() + "/many" + std::to_string(i) + ".avi", nullptr))
            << i << ": " << conv_->LastErrMsg();
    EXPECT_FALSE(conv_->SetOutputFile(index, Dir() + "/many20.avi", nullptr));
    EXPECT_EQ(conv_->LastErrMsg(), "max output files 20 reached");
    EXPECT_EQ(conv_->AVProbes(0, 0), conv_->Task(0)->InputProbe(0));
    EXPECT_NE(conv_->AVProbes(0, 0), nullptr);
    EXPECT_EQ(conv_->AVProbes(0, 1), nullptr);
    EXPECT_EQ(conv_->AVProbes(1, 0), nullptr);
}

// A task without output ends at once with its error; the ended run refuses
// changes until ClearTasks, which then resets everything.
TEST_F(MediaConverterTest, FinishedRunRefusesChangesUntilCleared) {
    ASSERT_EQ(conv_->AddTask(Clip()), 0) << conv_->LastErrMsg();
    conv_->StartTask(0);
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(log_.terminates[0].Exception);
    EXPECT_FALSE(log_.terminates[0].Finished);
    EXPECT_EQ(log_.terminates[0].ExceptionMsg, "At least one output file must be specified");
    EXPECT_TRUE(log_.terminates[1].Finished);
    EXPECT_TRUE(conv_->AllDone());

    const std::pair<const char*, std::function<void()>> refused[] = {
        {"Cannot AddTask while working.", [&] { conv_->AddTask(Clip()); }},
        {"Cannot SetOutputFile while working.", [&] { conv_->SetOutputFile(0, Dir() + "/x.avi", nullptr); }},
        {"Cannot RemoveTask while working.", [&] { conv_->RemoveTask(0); }},
        {"Cannot StartTask while working.", [&] { conv_->StartTask(1); }},
    };
    for (auto& [text, call] : refused) {
        try {
            call();
            ADD_FAILURE() << "not refused: " << text;
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_EQ(conv_->TasksCount(), 1);
    conv_->ClearTasks();
    EXPECT_FALSE(conv_->Working());
    EXPECT_EQ(conv_->TasksCount(), 0);
    EXPECT_EQ(conv_->AddTask(Clip()), 0);
}

TEST_F(MediaConverterTest, StopBeforeStartEndsEveryTaskThenTheRun) {
    for (int i = 0; i < 3; ++i)
        AddClipTask("unstarted" + std::to_string(i) + ".avi");
    conv_->SetPreviewBitmap(true);
    EXPECT_EQ(conv_->Task(2)->PreviewFlags(), 2);
    conv_->Stop(true);
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(log_.terminates[i].Finished) << i;
        EXPECT_FALSE(log_.terminates[i].Exception) << i;
    }
    EXPECT_TRUE(log_.terminates[3].Finished);
    EXPECT_TRUE(log_.progress.empty());
    for (auto id : log_.terminateThreads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(conv_->AllDone());
    conv_->ClearTasks();
}

TEST_F(MediaConverterTest, OneAtATimeEachTaskInAWorkerOfItsOwn) {
    conv_->SetTriggerEventInMainThread(false);
    conv_->SetProgressInterval(100);
    std::atomic<int> running{0}, maxRunning{0};
    for (int i = 0; i < 3; ++i)
        AddClipTask("serial" + std::to_string(i) + ".avi");
    conv_->OnProgress = [&](TCustomMediaConverter*, PProgressInfo info) {
        int now = 0;
        for (int i = 0; i < conv_->TasksCount(); ++i)
            now += conv_->Task(i)->Running ? 1 : 0;
        maxRunning = std::max(maxRunning.load(), now);
        std::lock_guard l(log_.m);
        log_.progress.push_back(*info);
        log_.progressThreads.push_back(std::this_thread::get_id());
    };
    conv_->StartTask(1);
    ServeUntilFinal();

    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (auto& t : log_.terminates) {
        EXPECT_TRUE(t.Finished) << t.TaskIndex << " " << t.ExceptionMsg;
        EXPECT_FALSE(t.Exception) << t.TaskIndex << " " << t.ExceptionMsg;
    }
    EXPECT_LE(maxRunning.load(), 1);
    // Progress comes from the workers: one thread per task, none of them ours;
    // no terminate event comes from the worker of its task.
    std::map<int, std::set<std::thread::id>> workers;
    for (size_t i = 0; i < log_.progress.size(); ++i)
        workers[log_.progress[i].TaskIndex].insert(log_.progressThreads[i]);
    ASSERT_EQ(workers.size(), 3u);
    std::set<std::thread::id> all;
    for (auto& [task, ids] : workers) {
        EXPECT_EQ(ids.size(), 1u) << task;
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
    // (Ended delivery threads may lend their ids to later workers, so each
    // event is checked against the worker of its own task, which still exists.)
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(workers[i].count(log_.terminateThreads[i]), 0u) << i;
    conv_->ClearTasks();
}

TEST_F(MediaConverterTest, ParallelCountZeroRunsEverythingInTheCaller) {
    for (int i = 0; i < 2; ++i)
        AddClipTask("inline" + std::to_string(i) + ".avi");
    conv_->StartTask(0);
    // Everything happened before StartTask returned, in this thread.
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, 1, -1}));
    EXPECT_FALSE(conv_->Threaded());
    for (auto id : log_.terminateThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_FALSE(log_.progress.empty());
    for (auto id : log_.progressThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(log_.terminates[0].Finished && log_.terminates[1].Finished);
    // The final report of a task carries FileIndex -1.
    EXPECT_EQ(log_.progress.back().FileIndex, -1);
    EXPECT_EQ(log_.progress.back().TaskIndex, 1);
}

TEST_F(MediaConverterTest, ProgressAndPreviewReachTheMainThreadThroughTheDispatcher) {
    conv_->SetProgressInterval(100);
    conv_->SetPreviewBitmap(true);
    std::vector<std::thread::id> previewThreads;
    int previewWidth = 0;
    conv_->OnPreviewBitmap = [&](TCustomMediaConverter*, const TPreviewInfo& info) {
        previewThreads.push_back(std::this_thread::get_id());
        if (info.Bitmap) previewWidth = info.Bitmap->Width();
    };
    AddClipTask("dispatched.avi");
    conv_->StartTask(1);
    ServeUntilFinal();
    ASSERT_FALSE(log_.progress.empty());
    for (auto id : log_.progressThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_FALSE(previewThreads.empty());
    for (auto id : previewThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(previewWidth, 160);
    EXPECT_TRUE(log_.terminates.at(0).Finished);
}

TEST_F(MediaConverterTest, ParallelCountTwoKeepsTwoTasksGoing) {
    conv_->SetTriggerEventInMainThread(false);
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 3; ++i)
        AddClipTask("parallel" + std::to_string(i) + ".avi");
    conv_->OnProgress = [&](TCustomMediaConverter*, PProgressInfo) {
        int now = 0;
        for (int i = 0; i < conv_->TasksCount(); ++i)
            now += conv_->Task(i)->Running ? 1 : 0;
        maxRunning = std::max(maxRunning.load(), now);
    };
    conv_->StartTask(2);
    ServeUntilFinal();
    auto order = log_.Indexes();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), -1);
    std::sort(order.begin(), order.end() - 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
    for (auto& t : log_.terminates)
        EXPECT_TRUE(t.Finished) << t.TaskIndex << " " << t.ExceptionMsg;
    EXPECT_LE(maxRunning.load(), 2);
    conv_->ClearTasks();
}

// The application clears the tasks from its final terminate handler, in both
// run modes and after a stop before the start: the ended tasks must outlive
// the call.
TEST_F(MediaConverterTest, FinalHandlerMayClearTheTasks) {
    const std::pair<const char*, std::function<void(TMediaConverter&)>> ways[] = {
        {"StartTask(0)", [](TMediaConverter& c) { c.StartTask(0); }},
        {"StartTask(1)", [](TMediaConverter& c) { c.StartTask(1); }},
        {"Stop(true)", [](TMediaConverter& c) { c.Stop(true); }},
        {"Stop(false)", [](TMediaConverter& c) { c.Stop(false); }},
    };
    for (auto& [way, run] : ways) {
        SCOPED_TRACE(way);
        std::atomic<bool> cleared{false};
        std::atomic<int> finals{0};
        std::string clearError;
        for (int i = 0; i < 2; ++i)
            AddClipTask("cleared" + std::to_string(i) + ".avi");
        conv_->OnTerminate = [&](TCustomMediaConverter* sender, const TTerminateInfo& info) {
            if (info.TaskIndex != -1) return;
            ++finals;
            try {
                sender->ClearTasks();
            } catch (const std::exception& e) {
                clearError = e.what();
            }
            cleared = true;
        };
        run(*conv_);
        for (int i = 0; i < 3000 && !cleared; ++i)
            dispatcher_->WaitAndProcess(20);
        ASSERT_TRUE(cleared);
        EXPECT_EQ(clearError, "");
        // A second final event would have been raised by now: wait for its delivery.
        ASSERT_TRUE(ServeUntil([&] { return conv_->TerminateEventsPending() == 0; }));
        EXPECT_EQ(finals.load(), 1);
        EXPECT_EQ(conv_->TasksCount(), 0);
        EXPECT_FALSE(conv_->Working());
    }
}

// The preview window (flag Preview) is the user interface's: it is fed on the
// main thread until the user closes it.
TEST_F(MediaConverterTest, ClosedPreviewWindowIsFedNoMore) {
    conv_->SetPreview(true);
    std::vector<std::thread::id> calls;
    conv_->PreviewWindow = [&](TCustomMediaConverter*, const TPreviewInfo& info) {
        calls.push_back(std::this_thread::get_id());
        EXPECT_NE(info.Bitmap, nullptr);
        return false; // closed by the user
    };
    AddClipTask("previewwindow.avi");
    EXPECT_EQ(conv_->Task(0)->PreviewFlags(), 1);
    conv_->StartTask(1);
    ServeUntilFinal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::this_thread::get_id());
    EXPECT_EQ(conv_->Task(0)->PreviewFlags(), 0);
}

// Holds the first task's worker inside its first hook call until the test
// has asked for what it wants (stop or pause).
struct THookGate {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool release = false;
    std::atomic<int> calls{0};

    void Install(TMediaConverter& c) {
        c.OnCustomHook = [this](TCustomMediaConverter*, PHookInfo info) {
            ++calls;
            if (info->FrameNumber != 1 || info->TaskIndex != 0) return;
            std::unique_lock l(m);
            reached = true;
            cv.notify_all();
            cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
        };
    }
    bool WaitReached(TQueueDispatcher& d) {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard l(m);
                if (reached) return true;
            }
            d.WaitAndProcess(10);
        }
        return false;
    }
    void Release() {
        std::lock_guard l(m);
        release = true;
        cv.notify_all();
    }
};

TEST_F(MediaConverterTest, StopDuringTheFirstOfThreeTasks) {
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    AddClipTask("stopped0.avi", &hooked);
    AddClipTask("stopped1.avi");
    AddClipTask("stopped2.avi");
    THookGate gate;
    gate.Install(*conv_);
    conv_->StartTask(1);
    ASSERT_TRUE(gate.WaitReached(*dispatcher_));
    std::thread releaser([&] {
        // Stop sets the request before it waits; the hook may return then.
        while (!conv_->Task(0)->StopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.Release();
    });
    conv_->Stop(true); // serves the main-thread progress calls while it waits
    releaser.join();
    ServeUntilFinal();
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, 1, 2, -1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(log_.terminates[i].Finished) << i;
        EXPECT_FALSE(log_.terminates[i].Exception) << i << " " << log_.terminates[i].ExceptionMsg;
    }
    EXPECT_TRUE(log_.terminates[3].Finished);
    for (auto& p : log_.progress)
        EXPECT_EQ(p.TaskIndex, 0);
    EXPECT_LT(gate.calls.load(), ClipFrames);
    conv_->ClearTasks();
}

// Closing the main window destroys the component in the middle of a run.
TEST_F(MediaConverterTest, DestroyingDuringARunStopsAndFreesTheTasks) {
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    AddClipTask("destroyed0.avi", &hooked);
    AddClipTask("destroyed1.avi");
    THookGate gate;
    gate.Install(*conv_);
    conv_->StartTask(1);
    ASSERT_TRUE(gate.WaitReached(*dispatcher_));
    conv_->Pause(); // a paused worker must be woken to stop
    TFFmpeg* first = conv_->Task(0);
    std::thread releaser([&] {
        while (!first->StopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.Release();
    });
    conv_.reset();
    releaser.join();
    // No event reaches a component that is going away; none of its threads is
    // left, so whatever they handed to the main thread is queued by now.
    dispatcher_->ProcessPending();
    std::lock_guard l(log_.m);
    EXPECT_TRUE(log_.terminates.empty());
}

TEST_F(MediaConverterTest, PauseHoldsTheWorkerUntilResume) {
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    AddClipTask("paused.avi", &hooked);
    THookGate gate;
    gate.Install(*conv_);
    conv_->StartTask(1);
    ASSERT_TRUE(gate.WaitReached(*dispatcher_));
    conv_->Pause();
    gate.Release();
    // The worker goes on to its next safe point and waits there.
    ASSERT_TRUE(ServeUntilHeld(*conv_->Task(0))) << "the paused worker ran on";
    const int held = gate.calls.load();
    EXPECT_LT(held, ClipFrames);
    EXPECT_TRUE(conv_->Task(0)->Running);
    try {
        conv_->ClearTasks();
        ADD_FAILURE() << "ClearTasks not refused";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
    }
    EXPECT_TRUE(conv_->Task(0)->HeldInPauseGate());
    EXPECT_EQ(gate.calls.load(), held);
    conv_->Resume();
    ServeUntilFinal();
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(log_.terminates[0].Finished) << log_.terminates[0].ExceptionMsg;
    EXPECT_EQ(gate.calls.load(), ClipFrames);
}

// Pausing holds the tasks that start later too (a run paused between two tasks).
TEST_F(MediaConverterTest, ATaskStartedWhilePausedWaitsForResume) {
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    AddClipTask("paused-start.avi", &hooked);
    THookGate gate;
    gate.Install(*conv_);
    gate.Release();
    conv_->Pause();
    conv_->StartTask(1);
    // Held before its first packet: no picture reached the hook.
    ASSERT_TRUE(ServeUntilHeld(*conv_->Task(0))) << "the task started while paused ran on";
    EXPECT_EQ(gate.calls.load(), 0);
    conv_->Resume();
    ServeUntilFinal();
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(log_.terminates[0].Finished) << log_.terminates[0].ExceptionMsg;
    EXPECT_EQ(gate.calls.load(), ClipFrames);
}

// Frames per second and the elapsed time of the reports count the time the
// task worked, not the time it was held paused. The run's clock is the test's:
// two seconds pass while the worker converts, ten while it waits in the gate.
TEST_F(MediaConverterTest, PausedTimeIsLeftOutOfTheRunFigures) {
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    AddClipTask("paused-figures.avi", &hooked);
    std::atomic<int64_t> now{5000000};
    conv_->Task(0)->SetRunClock([&now] { return now.load(); });
    THookGate gate;
    gate.Install(*conv_);
    conv_->StartTask(1);
    ASSERT_TRUE(gate.WaitReached(*dispatcher_));
    now += 2000000;
    conv_->Pause();
    gate.Release();
    ASSERT_TRUE(ServeUntilHeld(*conv_->Task(0)));
    now += 10000000;
    conv_->Resume();
    // The worker reads the clock on its way out of the gate, before it lets go of Held.
    ASSERT_TRUE(ServeUntil([&] { return !conv_->Task(0)->HeldInPauseGate(); }));
    ServeUntilFinal();
    ASSERT_TRUE(log_.terminates.at(0).Finished) << log_.terminates[0].ExceptionMsg;
    ASSERT_FALSE(log_.progress.empty());
    const TProgressInfo& last = log_.progress.back();
    ASSERT_EQ(last.FileIndex, -1);
    EXPECT_EQ(last.ElapsedTime, 2000000);
    EXPECT_EQ(last.FrameNumber, ClipFrames);
    EXPECT_EQ(last.FPS, std::lround(ClipFrames / 2.0));
}

// Ends the test program when the main thread stays stuck: a deadlock cannot
// fail a test any other way.
class TDeadlockWatch {
public:
    explicit TDeadlockWatch(const char* what)
        : thread_([this, what] {
              std::unique_lock l(m_);
              if (!cv_.wait_for(l, std::chrono::minutes(5), [&] { return done_; })) {
                  std::fprintf(stderr, "deadlock: %s\n", what);
                  std::abort();
              }
          }) {}
    ~TDeadlockWatch() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// x264 logs while its encoder opens and closes, inside CodecLock, and the main
// thread probes files, which takes CodecLock too. A worker that waited for the
// main thread to take its log lines would never let go of the lock.
TEST_F(MediaConverterTest, LogLinesFromInsideCodecLockDoNotWaitForTheMainThread) {
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetTriggerEventInMainThread(true);
    std::vector<std::string> lines; // the handler runs on this thread only
    bool elsewhere = false;
    const std::thread::id self = std::this_thread::get_id();
    FFLogger().SetOnLog([&](void*, uint32_t, TLogLevel, const std::string& msg) {
        if (std::this_thread::get_id() != self) elsewhere = true;
        lines.push_back(msg);
    });
    TOutputOptions x264;
    x264.VideoCodec = "libx264";
    x264.AudioCodec = "mp2";
    AddClipTask("logged-x264.mkv", &x264);
    TDeadlockWatch watch("log delivery against CodecLock");
    conv_->StartTask(1);
    int probes = 0;
    for (;;) {
        {
            std::lock_guard l(log_.m);
            if (log_.final) break;
        }
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(Clip())) << probe.LastErrMsg();
        ++probes;
        dispatcher_->ProcessPending();
    }
    dispatcher_->ProcessPending();
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetTriggerEventInMainThread(false);
    EXPECT_TRUE(log_.terminates.at(0).Finished) << log_.terminates[0].ExceptionMsg;
    EXPECT_GT(probes, 0);
    EXPECT_FALSE(elsewhere);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("[libx264 @", 0) == 0; }),
              lines.end())
        << "x264 said nothing: the test did not test";
}

// The probe of a task's input answers on the main thread while the worker
// reads that input, and still after the run has freed its files.
TEST_F(MediaConverterTest, InputProbeIsReadableWhileTheTaskRuns) {
    AddClipTask("probed.avi");
    TAVProbe* probe = conv_->AVProbes(0, 0);
    ASSERT_NE(probe, nullptr);
    const std::string before = probe->FileInfoText();
    conv_->StartTask(1);
    int reads = 0;
    ASSERT_TRUE(ServeUntil([&] {
        TAVProbe* p = conv_->AVProbes(0, 0);
        EXPECT_EQ(p, probe);
        if (!p) return true;
        TVideoStreamInfo video;
        p->GetVideoStreamInfo(-1, video);
        EXPECT_EQ(video.Width, 160);
        EXPECT_EQ(p->FileInfoText(), before);
        ++reads;
        std::lock_guard l(log_.m);
        return log_.final;
    }));
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(log_.terminates.at(0).Finished) << log_.terminates[0].ExceptionMsg;
    ASSERT_EQ(conv_->AVProbes(0, 0), probe);
    EXPECT_EQ(probe->FileInfoText(), before);
}

TEST_F(MediaConverterTest, FailingHookLeavesItsFrameAndTheRunGoesOn) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    FFLogger().SetOnLog([&](void*, uint32_t, TLogLevel level, const std::string& msg) {
        std::lock_guard l(linesMutex);
        if (level == llError) lines.push_back(msg);
    });
    conv_->OnCustomHook = [](TCustomMediaConverter*, PHookInfo info) {
        TBgrPicture& pic = *info->Bitmap;
        for (int y = 0; y < pic.Height(); ++y)
            std::fill_n(pic.ScanLine(y), pic.Width() * 3, 0);
        if (info->FrameNumber == 3) throw std::runtime_error("boom");
    };
    TOutputOptions hooked = CheapOutput();
    hooked.CustomHook = true;
    hooked.VideoBitrate = 800000;
    const std::string out = Dir() + "/hookfail.avi";
    AddClipTask("hookfail.avi", &hooked);
    conv_->StartTask(1);
    ServeUntilFinal();
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(log_.terminates[0].Finished);
    EXPECT_FALSE(log_.terminates[0].Exception) << log_.terminates[0].ExceptionMsg;
    {
        std::lock_guard l(linesMutex);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Error occurs OnCustomHook: boom"), lines.end());
    }
    testmedia::ClipFacts facts;
    std::string err;
    ASSERT_TRUE(testmedia::DecodeClip(out, &facts, &err)) << err;
    // Blackened frames are dark; the failed one kept its picture, source frame 2.
    std::vector<int> kept;
    for (size_t i = 0; i < facts.meanLuma.size(); ++i)
        if (facts.meanLuma[i] > 50) kept.push_back(facts.frameNumbers[i]);
    EXPECT_EQ(kept, (std::vector<int>{2}));
    EXPECT_GE(facts.videoFrames, ClipFrames - 1);
}

// Probes an output with the libraries alone: codec names of its audio streams.
std::vector<std::string> AudioCodecsOf(const std::string& path) {
    std::vector<std::string> names;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return names;
    if (avformat_find_stream_info(ic, nullptr) >= 0)
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                names.push_back(avcodec_get_name(ic->streams[i]->codecpar->codec_id));
    avformat_close_input(&ic);
    return names;
}

TEST_F(MediaConverterTest, StreamOptionLinesFeedTheFirstAndTheAddedStreams) {
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.AudioSampleRate = 48000;
    o.ExtOptions = "acodec=mp2<CRLF>ACodec=ac3\r\nnewaudio";
    o.RecordingTime = 500000;
    const std::string out = Dir() + "/twoaudio.mkv";
    AddClipTask("twoaudio.mkv", &o);
    conv_->StartTask(0);
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_FALSE(log_.terminates[0].Exception) << log_.terminates[0].ExceptionMsg;
    EXPECT_EQ(AudioCodecsOf(out), (std::vector<std::string>{"mp2", "ac3"}));
}

// Input records: output-only names in the text are skipped (applied, "newaudio"
// would fail without an output), and the start time seeks into the source.
TEST_F(MediaConverterTest, InputRecordSkipsOutputNamesAndSeeks) {
    TInputOptions in;
    in.ExtOptions = "newaudio<CRLF>vf=crop=8:8:0:0<CRLF>vpre=nonexistent";
    in.StartTime = 1000000;
    ASSERT_EQ(conv_->AddTask(Clip(), &in), 0) << conv_->LastErrMsg();
    EXPECT_EQ(conv_->InputOptionsOf(0)->FileName, Clip());
    TOutputOptions o = CheapOutput();
    const std::string out = Dir() + "/seeked.avi";
    ASSERT_TRUE(conv_->SetOutputFile(0, out, &o)) << conv_->LastErrMsg();
    conv_->StartTask(0);
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_FALSE(log_.terminates[0].Exception) << log_.terminates[0].ExceptionMsg;
    testmedia::ClipFacts facts;
    std::string err;
    ASSERT_TRUE(testmedia::DecodeClip(out, &facts, &err)) << err;
    EXPECT_EQ(facts.width, 160);
    ASSERT_FALSE(facts.frameNumbers.empty());
    EXPECT_GE(facts.frameNumbers.front(), 9);
    EXPECT_LT(facts.videoFrames, ClipFrames);
}

// The record's fields reach the output: size after the text, metadata, the
// recording time (also the task's expected length) and a disabled kind.
TEST_F(MediaConverterTest, OutputRecordFieldsReachTheOutput) {
    TOutputOptions o = CheapOutput();
    o.FrameSize = "96x64";
    o.ExtOptions = "s=128x96";
    o.AudioDisable = true;
    o.RecordingTime = 500000;
    o.Info.Title = "Zarn title";
    o.Info.Year = 2024;
    const std::string out = Dir() + "/record.mkv";
    AddClipTask("record.mkv", &o);
    EXPECT_EQ(conv_->Task(0)->TotalDuration(), 500000);
    conv_->StartTask(0);
    ASSERT_EQ(log_.Indexes(), (std::vector<int>{0, -1}));
    EXPECT_FALSE(log_.terminates[0].Exception) << log_.terminates[0].ExceptionMsg;
    testmedia::ClipFacts facts;
    std::string err;
    ASSERT_TRUE(testmedia::DecodeClip(out, &facts, &err)) << err;
    EXPECT_EQ(facts.width, 96);
    EXPECT_EQ(facts.height, 64);
    EXPECT_FALSE(facts.hasAudio);
    EXPECT_GE(facts.videoFrames, 4);
    EXPECT_LE(facts.videoFrames, 6);
    AVFormatContext* ic = nullptr;
    ASSERT_GE(avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
    const AVDictionaryEntry* title = av_dict_get(ic->metadata, "title", nullptr, 0);
    EXPECT_STREQ(title ? title->value : "", "Zarn title");
    avformat_close_input(&ic);
}

// A disc target with norm "auto" on a 10 fps source: the frame rates cannot
// decide, so the record's fallback norm does.
TEST_F(MediaConverterTest, TargetNormFallsBackToTheRecordsChoice) {
    const struct { int norm, fallback, height; } cases[] = {{0, 1, 576}, {0, 2, 480}, {2, 1, 480}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "norm " << c.norm << " fallback " << c.fallback);
        TOutputOptions o;
        o.Target = 3;
        o.Norm = c.norm;
        o.FallbackNorm = c.fallback;
        o.AudioDisable = true;
        o.RecordingTime = 200000;
        const std::string name = "target" + std::to_string(c.norm) + std::to_string(c.fallback) + ".mpg";
        const int index = AddClipTask(name, &o);
        conv_->StartTask(0);
        ASSERT_FALSE(log_.terminates.empty());
        EXPECT_FALSE(log_.terminates[index].Exception) << log_.terminates[index].ExceptionMsg;
        testmedia::ClipFacts facts;
        std::string err;
        ASSERT_TRUE(testmedia::DecodeClip(Dir() + "/" + name, &facts, &err)) << err;
        EXPECT_EQ(facts.width, 720);
        EXPECT_EQ(facts.height, c.height);
        conv_->ClearTasks();
        std::lock_guard l(log_.m);
        log_.terminates.clear();
        log_.final = false;
    }
}

TEST(ThreadPriorityTest, LowerPrioritiesChangeOnlyTheWorker) {
    auto inThread = [](int priority) {
        struct {
            bool ok;
            int nice, policy;
        } r{};
        std::thread([&] {
            const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            r.ok = SetCurrentThreadPriority(priority);
            r.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) - before;
            r.policy = sched_getscheduler(0);
        }).join();
        return r;
    };
    const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    struct {
        int priority, niceStep, policy;
    } const cases[] = {{tpIdle, 0, SCHED_IDLE},
                       {tpLowest, std::min(10, 19 - ownNice), SCHED_OTHER},
                       {tpLower, std::min(5, 19 - ownNice), SCHED_OTHER},
                       {tpNormal, 0, SCHED_OTHER},
                       {tpTimeCritical, 0, SCHED_OTHER}};
    for (auto& c : cases) {
        auto r = inThread(c.priority);
        EXPECT_TRUE(r.ok) << c.priority;
        EXPECT_EQ(r.nice, c.niceStep) << c.priority;
        EXPECT_EQ(r.policy, c.policy) << c.priority;
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), ownNice);
}

} // namespace
} // namespace zarn
