// The conversion run without windows: turns the checked queue rows into
// engine tasks, follows the engine's events, and carries out the end-of-run
// actions. The progress window (or the command-line program) shows what it
// reports and calls Pause, Resume and Cancel.
#pragma once

#include "app/AppUI.h"
#include "app/OutputName.h"
#include "app/ProgressView.h"
#include "app/Queue.h"
#include "app/Sources.h"
#include "editing/FrameRenderer.h"
#include "editing/PreviewBitmap.h"
#include "engine/MediaConverter.h"
#include "profiles/OptionBuilder.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zarn {

// What the option builder needs to know of a media file, read from a probe
// that has it open.
TSourceFacts ProbeSourceFacts(TAVProbe& probe);

// Work handed to the main thread without waiting for it (terminate events
// arrive on a thread of their own and must never block on the main thread).
class TMainThreadQueue {
public:
    void Post(std::function<void()> call);
    // Main thread: runs what was posted; returns how many ran.
    int RunPending();

private:
    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
};

class TRunController {
public:
    TRunController(TConversionQueue& queue, TMediaConverter& engine, IDVDTitles& dvd, IAppUI& ui,
                   std::string settingsIniPath, std::string formatIniPath, IOptionBuilderHost* builderHost);
    ~TRunController();

    // "&Start" for DVD rows: registers one task per checked row. True when the
    // engine has tasks and the run can begin (StartEngine).
    bool DVDStart(const std::string& drivePath);
    // Start of the file mode: one task per checked file row.
    bool FileStart();
    // Runs the registered tasks one at a time, each in a worker thread.
    void StartEngine();

    void Pause();
    void Resume();
    // Stops every task and waits for them to end (the progress window closing).
    void Cancel();
    // Main window closing: detaches the handlers and stops the engine.
    void Close();

    // Main thread: runs the terminate work the engine's threads handed over.
    int ServeMainThread() { return mainQueue_.RunPending(); }
    bool Running() const { return running_; }

    // What the progress window shows.
    TProgressLabels Labels;
    int BarPercent = 0;
    bool OpenFolderAfter = true;
    bool ShutDownAfter = false;
    // Extra option lines added to every task's output (the command line's own settings).
    std::string ExtraOutputOptions;
    // The command line's choices instead of the stored "FormatCode" and "OutPutDir"
    // (0 and empty: use the settings, as the windows do).
    int32_t FormatCodeOverride = 0;
    std::string OutputDirOverride;

    std::function<void(const TProgressInfo& info, const TProgressLabels& labels)> OnProgressShown;
    // A task ended (on the main thread): its index, row, whether it finished, the error text.
    std::function<void(int taskIndex, int row, const TTerminateInfo& info)> OnTaskEnded;
    // The final event: the run is over (the progress window closes).
    std::function<void()> OnRunEnded;
    // Messages a run produces that are worth a log line.
    std::function<void(const std::string&)> OnLog;

    // The latest picture of the run, for the progress window; filled only while
    // the engine delivers preview pictures (its PreviewBitmap, which the window turns on).
    TPreviewBitmapKeeper& PreviewKeeper() { return previewKeeper_; }
    const std::vector<std::string>& OutputFiles() const { return outputs_; }

private:
    void Attach();
    void HandleProgress(const TProgressInfo& info);
    void HandleTerminate(const TTerminateInfo& info);
    void RemoveEmptyOutput(int task);
    bool LoadEngineLibs();
    bool CommonStartSteps();
    // Reads "FormatCode", the extension text and "parazoom" for the run.
    void ReadFormat(int32_t& code, std::string& ext, std::string& zoom);
    bool RegisterTask(int row, const std::string& source, const std::string& outName, TInputOptions& in,
                      TOutputOptions& out);
    void Log(const std::string& text);

    TConversionQueue& queue_;
    TMediaConverter& engine_;
    IDVDTitles& dvd_;
    IAppUI& ui_;
    std::string settingsIniPath_, formatIniPath_;
    TOptionBuilder builder_;
    TFrameRenderer renderer_;
    TPreviewBitmapKeeper previewKeeper_;
    TMainThreadQueue mainQueue_;
    TOutputNamer namer_;
    std::string outputFolder_;
    std::vector<std::string> outputs_; // per task
    bool running_ = false;
    bool attached_ = false;
};

} // namespace zarn
