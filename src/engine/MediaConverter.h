// The converter component: a list of tasks (one source each, one or more
// outputs), run one after another or side by side in worker threads, with
// events for per-frame pictures, preview pictures, progress and termination.
//
// Threads: the component is driven from the main thread. Progress and preview
// events run on the main thread (through the dispatcher) when
// TriggerEventInMainThread; the hook always runs in the worker; OnTerminate
// runs, in threaded mode, in a short-lived thread of its own and never in the
// worker, so its handler may call ClearTasks.
#pragma once

#include "engine/AVProbe.h"
#include "engine/ConvertThread.h"
#include "engine/EngineTypes.h"
#include "engine/FFmpeg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

class TCustomMediaConverter;

using TCustomHookEvent = std::function<void(TCustomMediaConverter* Sender, PHookInfo AHookInfo)>;
// Whether the hook changes the task's picture shown at `pts` (microseconds of
// the input); false skips the OnCustomHook call and its BGR conversions.
using THookWantsEvent = std::function<bool(TCustomMediaConverter* Sender, int32_t TaskIndex, int64_t PTS)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomMediaConverter* Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TCustomMediaConverter* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent =
    std::function<void(TCustomMediaConverter* Sender, const TTerminateInfo& ATerminateInfo)>;
// The preview window of a task (flag Preview), run on the main thread. It
// answers false when the user closed the window: the task stops previewing.
using TPreviewWindowSink =
    std::function<bool(TCustomMediaConverter* Sender, const TPreviewInfo& APreviewInfo)>;

class TCustomMediaConverter {
public:
    TCustomMediaConverter();
    // Stops every task (waiting for it), lets events in progress finish, frees the tasks.
    virtual ~TCustomMediaConverter();

    TCustomMediaConverter(const TCustomMediaConverter&) = delete;
    TCustomMediaConverter& operator=(const TCustomMediaConverter&) = delete;

    // --- properties ---
    std::string About;
    static const std::string& Version();

    bool Preview() const { return preview_; }
    void SetPreview(bool value);
    bool PreviewBitmap() const { return previewBitmap_; }
    void SetPreviewBitmap(bool value);
    // Milliseconds; 100 or less is stored as 100.
    int ProgressInterval() const { return progressInterval_; }
    void SetProgressInterval(int ms);
    // Applies to worker threads created from then on.
    TThreadPriority ThreadPriority() const { return threadPriority_; }
    void SetThreadPriority(TThreadPriority value) { threadPriority_ = value; }
    bool TriggerEventInMainThread() const { return triggerInMain_; }
    void SetTriggerEventInMainThread(bool value) { triggerInMain_ = value; }
    // Handed to every new task (option "v").
    int32_t Verbosity = 1;

    // --- events (assign before StartTask) ---
    TCustomHookEvent OnCustomHook;
    THookWantsEvent OnHookWants; // optional: without it every picture goes to OnCustomHook
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;
    // The preview window belongs to the user interface, which installs it here.
    TPreviewWindowSink PreviewWindow;

    // --- operations ---
    bool AVLibLoaded() const;
    bool LoadAVLib(const std::string& LibraryFolder);

    // The new task's index, or -1 with LastErrMsg. Raises FFmpegException
    // "Cannot AddTask while working." while working.
    int AddTask(const std::string& FileName, const TInputOptions* InputOptions = nullptr);
    bool SetOutputFile(int TaskIndex, const std::string& FileName,
                       const TOutputOptions* OutputOptions = nullptr);
    void RemoveTask(int TaskIndex);
    void ClearTasks();
    // ParallelCount n > 0: the first n tasks start at once in worker threads,
    // each further one when one ends. 0 or less: all run here, in order.
    void StartTask(int ParallelCount);
    void Pause();
    void Resume();
    void Stop(bool WaitForEnd);

    int TasksCount() const { return static_cast<int>(tasks_.size()); }
    TAVProbe* AVProbes(int TaskIndex, int FileIndex);
    TAVProbe* AVProbe() { return avProbe_.get(); }
    const std::string& LastErrMsg() const { return lastErrMsg_; }

    // Run state.
    bool Working() const { return working_; }
    bool Threaded() const { return threaded_; }
    bool AllDone() const { return allDone_; }
    // Terminate events raised in a threaded run whose handler has not yet
    // returned (they are delivered one at a time from threads of their own).
    int TerminateEventsPending() const;
    // The task itself (for its flags and probe); null when out of range.
    TFFmpeg* Task(int TaskIndex);
    // The option records given for a task's input and outputs (null when none).
    const TInputOptions* InputOptionsOf(int TaskIndex) const;
    const TOutputOptions* OutputOptionsOf(int TaskIndex, int FileIndex) const;

protected:
    // Call-backs of the tasks.
    bool DoHookWants(TCustomFFmpeg& task, int64_t pts);
    void DoCustomHook(TCustomFFmpeg& task, TBgrPicture& picture, int32_t frameNumber, int64_t pts,
                      bool& update, bool& stopHook);
    void DoPreviewBitmap(TCustomFFmpeg& task, const TBgrPicture& picture, int32_t frameNumber, int64_t pts);
    void DoProgress(TCustomFFmpeg& task, TProgressInfo& info);
    void DoTerminate(TCustomFFmpeg& task);

private:
    struct TTaskEntry {
        // Shared with Stop, Pause and Resume while they walk the tasks: a
        // terminate handler may clear the list meanwhile.
        std::shared_ptr<TFFmpeg> Task;
        bool HasInputOptions = false;
        TInputOptions Input;
        // Per output index; null when the output was given without options.
        std::vector<std::unique_ptr<TOutputOptions>> Outputs;
    };
    struct TDeliveryQueue;

    void CheckNotWorking(const char* operation) const;
    std::vector<std::shared_ptr<TFFmpeg>> TaskSnapshot();
    int IndexOfTask(const TCustomFFmpeg* task) const;
    int PreviewFlagsValue() const { return (preview_ ? 1 : 0) | (previewBitmap_ ? 2 : 0); }
    // Starts the next task not yet started (under TerminateLock); a task that
    // already ended counts as terminated and the next one is tried.
    void StartNextTask();
    void CheckAllDone();
    void DeliverTerminate(const TTerminateInfo& info);
    void ApplyOutputRecord(TFFmpeg& task, const TOutputOptions& o);
    // Runs `call` on the main thread when events go there, else here.
    void RunEvent(bool toMainThread, const std::function<void()>& call);
    bool InsideEvent() const;

    std::vector<TTaskEntry> tasks_;
    // Tasks cleared by a terminate handler while a run in this thread still
    // uses them; freed when that run returns.
    std::vector<TTaskEntry> graveyard_;
    int inlineRuns_ = 0;

    std::unique_ptr<TAVProbe> avProbe_;
    std::string lastErrMsg_;

    bool preview_ = false;
    bool previewBitmap_ = false;
    int progressInterval_ = 500;
    TThreadPriority threadPriority_ = tpNormal;
    std::atomic<bool> triggerInMain_{true};

    // Run state, under terminateLock_.
    std::atomic<bool> working_{false};
    std::atomic<bool> threaded_{false};
    std::atomic<bool> allDone_{false};
    int nextTaskIndex_ = -1;
    int tasksToStart_ = 0;
    int terminatedCount_ = 0;
    std::vector<char> counted_; // per task: its end has been counted in this run
    std::atomic<bool> closing_{false};
    std::atomic<bool> paused_{false};

    // One lock per event kind, held for the whole delivery. Terminate is
    // recursive: a task that cannot start ends inside the start of the next.
    std::mutex hookLock_;
    std::mutex previewLock_;
    std::mutex progressLock_;
    std::recursive_mutex terminateLock_;

    // The records reused for every event of a kind.
    THookInfo hookInfo_;
    TPreviewInfo previewInfo_;
    TProgressInfo progressInfo_;
    TTerminateInfo terminateInfo_;

    std::shared_ptr<TDeliveryQueue> deliveries_;
};

class TMediaConverter : public TCustomMediaConverter {};

} // namespace zarn
