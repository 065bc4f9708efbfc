// Running a task: in the caller's thread or in a worker of its own, the pause
// gate, stopping, and the end of a task that never ran.
#include "engine/ConvertThread.h"
#include "engine/FFmpegException.h"

#include "engine/Dispatcher.h"
#include "engine/FFmpegLogger.h"
#include "engine/TaskState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zarn {

namespace {

// A main thread that waits must keep serving the calls workers make into it
// (a worker blocked in a synchronised progress event would never finish).
void WaitStep(bool mainThread) {
    if (mainThread)
        MainThreadDispatcher().ServeWhileWaiting(20);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

bool SetCurrentThreadPriority(int priority) {
    switch (priority) {
    case tpIdle: {
        sched_param param{};
        param.sched_priority = 0;
        return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
    }
    case tpLowest:
    case tpLower: {
        // The nice value belongs to the thread (its own id), not to the process.
        const int step = priority == tpLowest ? 10 : 5;
        const id_t tid = static_cast<id_t>(gettid());
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, tid);
        if (nice == -1 && errno != 0) return false;
        return setpriority(PRIO_PROCESS, tid, std::min(19, nice + step)) == 0;
    }
    default:
        // Raising the priority needs privileges a desktop program does not have.
        return true;
    }
}

// --- TConvertThread ---

TConvertThread::TConvertThread(TCustomFFmpeg::TRunState& run, int priority)
    : run_(run), priority_(priority) {}

TConvertThread::~TConvertThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void TConvertThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TConvertThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TConvertThread::Execute() {
    SetCurrentThreadPriority(priority_); // refused: the task still runs, at normal priority
    try {
        run_.Owner.RunConvert();
    } catch (...) {
        // RunConvert records its own errors; nothing may leave the thread.
    }
    std::lock_guard lock(run_.Mutex);
    run_.Done = true;
    run_.Changed.notify_all();
}

// --- TRunState ---

TCustomFFmpeg::TRunState::~TRunState() {
    Shutdown();
}

void TCustomFFmpeg::TRunState::Shutdown() {
    {
        std::lock_guard lock(Mutex);
        if (!Done) Owner.StopRequested = true;
        Paused = false;
    }
    Changed.notify_all();
    const bool self = (Thread && Thread->Id() == std::this_thread::get_id()) ||
                      (EndThread.joinable() && EndThread.get_id() == std::this_thread::get_id());
    if (!self) {
        WaitFor(false);
        WaitFor(true);
    }
    Thread.reset(); // joins (detaches when we are that thread)
    if (EndThread.joinable()) {
        if (EndThread.get_id() == std::this_thread::get_id())
            EndThread.detach();
        else
            EndThread.join();
    }
}

void TCustomFFmpeg::TRunState::WaitFor(bool ended) {
    const bool mainThread = MainThreadDispatcher().IsMainThread();
    std::mutex& mutex = ended ? Ended->Mutex : Mutex;
    std::condition_variable& changed = ended ? Ended->Changed : Changed;
    std::unique_lock lock(mutex);
    auto signalled = [&] { return ended ? Ended->Set : Done; };
    while (!signalled()) {
        if (mainThread) {
            lock.unlock();
            WaitStep(true);
            lock.lock();
        } else {
            changed.wait(lock);
        }
    }
}

// --- the component side of TCustomFFmpeg ---

TConvertThread* TCustomFFmpeg::StartConvert(bool threaded, int priority) {
    std::string error;
    {
        std::lock_guard lock(run_->Mutex);
        if (run_->Claimed || Running || Terminated) return nullptr;
        run_->Claimed = true;
        if (OutputFileCount() < 1)
            error = "At least one output file must be specified";
        else if (InputFileCount() < 1)
            error = "At least one input file must be specified";
        else {
            Running = true;
            StopRequested = false;
            Finished = false;
            Terminated = false;
            if (threaded) {
                run_->Priority = priority;
                run_->Done = false; // from now on, so that Stop can wait for a worker not yet started
                run_->Thread = std::make_unique<TConvertThread>(*run_, priority);
            }
        }
    }
    if (!error.empty()) {
        try {
            FreeFiles();
        } catch (...) {
            // Nothing was opened that could fail to close; the error below is what counts.
        }
        FFLogger().Log(this, llQuiet, error);
        ErrorOccurred = true;
        ErrorMsg = error;
        NotifyTerminated();
        return nullptr;
    }
    if (!threaded) {
        RunConvert();
        return nullptr;
    }
    return run_->Thread.get();
}

void TCustomFFmpeg::RunConvert() {
    Finished = false;
    // Every step runs even when an earlier one failed; the first error is the
    // one that ended the run and the one reported.
    auto step = [this](auto&& action) {
        try {
            action();
        } catch (...) {
            const std::string msg = CurrentExceptionText();
            try {
                FFLogger().Log(this, llQuiet, msg);
            } catch (...) {
            }
            if (!ErrorOccurred) ErrorMsg = msg;
            ErrorOccurred = true;
        }
    };
    step([this] {
        Transcode();
        Finished = !StopRequested;
    });
    step([this] { CloseCodecs(); });
    step([this] { FreeFiles(); });
    step([this] { NotifyTerminated(); });
}

void TCustomFFmpeg::NotifyTerminated() {
    Running = false;
    Terminated = true;
    if (Callbacks.Terminate) Callbacks.Terminate(*this);
}

void TCustomFFmpeg::StopConvert(bool wait) {
    TRunState& run = *run_;
    bool waitDone = false, waitEnded = false;
    {
        std::lock_guard lock(run.Mutex);
        if (Running) {
            StopRequested = true;
            run.Paused = false; // a paused task must reach its next stop check
            run.Changed.notify_all();
            waitDone = !run.Done;
        } else if (!run.Claimed && !Terminated) {
            // Never ran: it still gets its end, from a thread of its own so that
            // the caller never receives the terminate event inside Stop.
            run.Claimed = true;
            auto ended = run.Ended;
            {
                std::lock_guard endedLock(ended->Mutex);
                ended->Set = false;
            }
            run.EndThread = std::thread([this, ended] {
                try {
                    NotifyTerminated();
                } catch (...) {
                    try {
                        FFLogger().Log(this, llQuiet, CurrentExceptionText());
                    } catch (...) {
                    }
                }
                // The task may be gone now (its event cleared the tasks).
                std::lock_guard endedLock(ended->Mutex);
                ended->Set = true;
                ended->Changed.notify_all();
            });
            waitEnded = true;
        } else {
            std::lock_guard endedLock(run.Ended->Mutex);
            waitEnded = !run.Ended->Set;
        }
    }
    // A worker stopping its own task must not wait for itself.
    if (run.Thread && run.Thread->Id() == std::this_thread::get_id()) waitDone = false;
    if (!wait) return;
    if (waitDone) run.WaitFor(false);
    if (waitEnded) run.WaitFor(true);
}

void TCustomFFmpeg::Pause() {
    std::lock_guard lock(run_->Mutex);
    // Only a worker can be held; a task running in the caller's thread cannot.
    if (Running && run_->Thread) run_->Paused = true;
}

void TCustomFFmpeg::Resume() {
    std::lock_guard lock(run_->Mutex);
    run_->Paused = false;
    run_->Changed.notify_all();
}

void TCustomFFmpeg::PauseGate() {
    std::unique_lock lock(run_->Mutex);
    auto open = [this] { return !run_->Paused || StopRequested; };
    if (open()) return;
    // The clock is read under the lock, so whoever sees Held change also sees
    // the pause counted.
    state_->Clock.PauseBegan();
    run_->Held = true;
    run_->Changed.notify_all();
    run_->Changed.wait(lock, open);
    state_->Clock.PauseEnded();
    run_->Held = false;
    run_->Changed.notify_all();
}

bool TCustomFFmpeg::HeldInPauseGate() const {
    std::lock_guard lock(run_->Mutex);
    return run_->Held;
}

void TCustomFFmpeg::SetRunClock(std::function<int64_t()> now) {
    state_->Clock.SetSource(std::move(now));
}

} // namespace zarn
