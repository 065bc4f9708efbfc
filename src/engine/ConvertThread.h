// Worker threads of the tasks: the run state each task carries (its worker,
// the done/ended signals, the pause gate) and the thread priorities.
//
// The task side constructs the run state with `std::make_unique<TRunState>(*this)`
// and calls `run_->Shutdown()` first thing in ~TCustomFFmpeg, before it frees
// anything the worker might still use.
#pragma once

#include "engine/FFmpeg.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zarn {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Gives the calling thread the scheduling of `priority`. Idle is SCHED_IDLE,
// lowest and lower a positive nice value of this thread only; normal and above
// leave the thread as it is (raising needs privileges we do not ask for).
// False when the system refused.
bool SetCurrentThreadPriority(int priority);

// The worker of one task. Created suspended: the thread exists from Start() on.
class TConvertThread {
public:
    TConvertThread(TCustomFFmpeg::TRunState& run, int priority);
    ~TConvertThread(); // joins, unless called from the worker itself (then detaches)

    TConvertThread(const TConvertThread&) = delete;
    TConvertThread& operator=(const TConvertThread&) = delete;

    void Start();
    bool Started() const { return thread_.joinable(); }
    std::thread::id Id() const { return thread_.get_id(); }
    // Waits for the thread to end (no-op from the thread itself or when not started).
    void Join();

private:
    void Execute();

    TCustomFFmpeg::TRunState& run_;
    int priority_;
    std::thread thread_;
};

struct TCustomFFmpeg::TRunState {
    explicit TRunState(TCustomFFmpeg& owner) : Owner(owner) {}
    ~TRunState(); // Shutdown()

    TRunState(const TRunState&) = delete;
    TRunState& operator=(const TRunState&) = delete;

    // Asks a running worker to stop, opens the pause gate and waits for the
    // worker and a pending ending thread. Delivers no events of its own.
    void Shutdown();

    // Waits for Done (or Ended when `ended`); in the main thread it serves
    // pending main-thread calls every 20 ms while it waits.
    void WaitFor(bool ended);

    TCustomFFmpeg& Owner;

    // "EndedEvent": reset while a never-run task is being ended. Shared with
    // the ending thread, whose terminate event may free the task itself.
    struct TEndedEvent {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Set = true;
    };

    // Guards every field below; Changed wakes waiters of Done and Paused.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Done = true;    // "DoneEvent": false while a worker runs the task
    bool Paused = false; // the pause gate is closed
    bool Held = false;   // the worker waits in the closed gate
    std::shared_ptr<TEndedEvent> Ended = std::make_shared<TEndedEvent>();

    std::unique_ptr<TConvertThread> Thread; // worker; kept after it ends until joined
    std::thread EndThread;                  // ends a task that never ran
    int Priority = tpNormal;
    // Claimed by the first of StartConvert and StopConvert: a task is started
    // or ended without running, never both.
    bool Claimed = false;
};

} // namespace zarn
