// One conversion task: its option state, opened inputs and outputs, and the
// transcoding loop. The component (MediaConverter) owns tasks, runs them in
// worker threads and turns their call-backs into events.
//
// Interface contract between the task and the component. The task side
// (FFmpeg.cpp, Transcode.cpp) implements everything not marked "component";
// the component side (ConvertThread.cpp) implements StartConvert, RunConvert,
// StopConvert, NotifyTerminated and the pause gate.
#pragma once

#include "engine/EngineTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn {

class TAVProbe;
class TBgrPicture;
class TCustomFFmpeg;
class TConvertThread;

// Call-backs a task makes into its owner. Each may be empty.
struct TTaskCallbacks {
    // Per decoded video picture, after deinterlacing; `picture` is 24-bit BGR at
    // the decoded size. The receiver may change pixels, and clear `update` to
    // leave the frame as decoded or set `stopHook` to be called no more.
    std::function<void(TCustomFFmpeg& task, TBgrPicture& picture, int32_t frameNumber, int64_t pts,
                       bool& update, bool& stopHook)>
        Hook;
    // Asked before each picture goes to Hook: false spares the picture both
    // conversions to and from BGR and the call (the owner changes nothing in
    // it). Empty: every picture goes to Hook.
    std::function<bool(TCustomFFmpeg& task, int64_t pts)> HookWants;
    // An encoded picture at output size (at most every PreviewInterval).
    std::function<void(TCustomFFmpeg& task, const TBgrPicture& picture, int32_t frameNumber, int64_t pts)>
        PreviewBitmap;
    // Progress (at most every ProgressInterval, and once at the end). TaskIndex is
    // left for the receiver to fill.
    std::function<void(TCustomFFmpeg& task, TProgressInfo& info)> Progress;
    // The task ended (run to its end, stopped, failed, or never ran).
    std::function<void(TCustomFFmpeg& task)> Terminate;
};

class TCustomFFmpeg {
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg(); // stops the task and waits for its thread

    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // --- options and files (task side) ---
    // Frees everything and restores every option default.
    void ResetTask();
    // One option by name (lower case, no leading "-"); raises FFmpegException.
    // Besides the vocabulary of FFmpegOptions.h the task takes "burnsubs"
    // (Boolean: draw the input's picture subtitle stream, such as a DVD's
    // subpictures, into the video before the hook and the scaling) and
    // "burnpalette" (its 16 colours as "rrggbb,..." for the dvdsub decoder),
    // "chaptermarks" (Boolean: a DVD title's chapters become the output's).
    // For complete rips: "alltracks" (Boolean: every audio stream of the input
    // in a track of its own, encoded like the output's audio or copied),
    // "subtitletracks" (Boolean: the picture subtitle streams copied into
    // tracks), "trackpalette" (their 16 colours, "rrggbb,...") and "track"
    // (repeatable: "ID,LANGUAGE,FLAGS,TITLE" describes the input stream whose
    // container id is ID, decimal or 0x-hexadecimal; FLAGS holds "s" for a
    // subtitle stream, "d" for the default track, "f" for forced subtitles; a
    // subtitle stream listed there is awaited when the input has not
    // announced it yet).
    void ApplyOption(const std::string& name, const std::string& value);
    void SetFileFormat(const std::string& format);
    void SetStartTime(int64_t us);
    void SetProgramID(int32_t id);
    void SetRecordingTime(int64_t us);
    bool OpenInputFile(const std::string& fileName);
    // Number of output files after adding, or -1 with LastErrMsg.
    int OpenOutputFile(const std::string& fileName, bool join);
    int InputFileCount() const;
    int OutputFileCount() const;
    // The probe of opened input `index`, holding a copy of its facts taken when
    // it was opened, so the main thread may read it while the task runs. It
    // lasts until ResetTask, beyond the end of the run. Null when none.
    TAVProbe* InputProbe(int index);
    // The opened input's format context, for attaching probes (AVFormatContext*).
    void* InputContext(int index) const;
    // Adds a stream of `kind` (MK_* of FFmpegOptions.h) to the last output
    // opened, from the current per-stream options ("newvideo" and the like).
    void NewStream(int kind);

    int32_t Verbosity() const;
    void SetVerbosity(int32_t v);
    int64_t TotalDuration() const;
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    void SetLastErrMsg(const std::string& m) { lastErrMsg_ = m; }

    // Preview flags: bit 0 preview window, bit 1 preview bitmap (under a process-wide lock).
    void SetPreviewFlags(int flags);
    int PreviewFlags() const;

    TTaskCallbacks Callbacks;
    // Least time between progress reports, microseconds.
    int64_t ProgressInterval = 500000;
    static constexpr int64_t PreviewInterval = 100000;

    // --- running (component side) ---
    // Null when not threaded or when the task cannot start; the thread is
    // created suspended and starts on TConvertThread::Start.
    TConvertThread* StartConvert(bool threaded, int priority);
    void RunConvert();
    void StopConvert(bool wait);
    void NotifyTerminated();
    void Pause();
    void Resume();
    // The worker is waiting in the closed pause gate (it got there and has not
    // been let through yet).
    bool HeldInPauseGate() const;
    // The clock the run's figures are measured with (microseconds, monotonic);
    // empty: the steady clock. Set before the run starts.
    void SetRunClock(std::function<int64_t()> now);

    // --- the loop (task side) ---
    // The whole transcoding run; raises FFmpegException. Polls StopRequested
    // and calls PauseGate() at its safe points.
    void Transcode();
    // Closes decoders and encoders still open (under CodecLock).
    void CloseCodecs();
    // Frees files, streams, buffers and options.
    void FreeFiles();
    // Blocks while the task is paused; returns at once otherwise.
    void PauseGate();

    // Run flags.
    std::atomic<bool> Running{false};
    std::atomic<bool> StopRequested{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> Terminated{false};
    bool ErrorOccurred = false;
    std::string ErrorMsg;
    // What a task with "sourcescan=auto" found its source to be (a TSourceScan
    // value), -1 until it has looked; set by the worker before it reads.
    std::atomic<int> FoundSourceScan{-1};
    // Lines for the user about what the run did otherwise than asked (a track
    // left out, a look at the source that failed); the worker adds them, the
    // owner reads them when the task has ended. Each also goes to the log.
    void AddNotice(const std::string& text);
    std::vector<std::string> Notices() const;

    // Private state of each side.
    struct TTaskState;
    struct TRunState;
    TTaskState& State() { return *state_; }

protected:
    std::string lastErrMsg_;
    mutable std::mutex noticeLock_;
    std::vector<std::string> notices_;
    int previewFlags_ = 0;              // under the process-wide preview flags lock
    std::unique_ptr<TTaskState> state_; // options, files, loop (task side)
    std::unique_ptr<TRunState> run_;    // thread, events, pause gate (component side)
};

class TFFmpeg : public TCustomFFmpeg {};

} // namespace zarn
