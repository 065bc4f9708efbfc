// The conversion run without windows: turns the checked queue rows into
// engine tasks, follows the engine's events, and carries out the end-of-run
// actions. The progress window (or the command-line program) shows what it
// reports and calls Pause, Resume and Cancel.
#pragma once

#include "app/AppUI.h"
#include "app/OutputName.h"
#include "app/ProfileCheck.h"
#include "app/ProgressView.h"
#include "app/Queue.h"
#include "app/dvd/DvdSources.h"
#include "editing/FrameRenderer.h"
#include "editing/PreviewBitmap.h"
#include "engine/MediaConverter.h"
#include "profiles/FormatFile.h"
#include "profiles/OptionBuilder.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zarn {

// What the option builder needs to know of a media file, read from a probe
// that has it open.
TSourceFacts ProbeSourceFacts(TAVProbe& probe);

// What a finished task's output must be for the run to call it done.
struct TOutputExpectation {
    bool Video = false;    // the format writes a picture
    std::string Extension; // the format's extension, without the dot
    int64_t Duration = -1; // microseconds the run expected; -1 when unknown
};

enum class TOutputVerdict { Good, Short, Failed };

struct TOutputCheck {
    TOutputVerdict Verdict = TOutputVerdict::Good;
    std::string Reason;   // why it is short or failed
    int64_t Written = -1; // the output's length in microseconds; -1 when unknown
};

// An output may end this much before the expected length (the last GOP, the
// audio frame that reaches past the picture) and still count as whole.
constexpr int64_t kShortTolerance = 2000000;

// Probes a finished output: it must exist, open as the container its extension
// names, carry a picture when the format writes one, and be as long as
// expected. The media libraries must be loaded.
TOutputCheck CheckFinishedOutput(const std::string& path, const TOutputExpectation& expect);

// Work handed to the main thread without waiting for it (terminate events
// arrive on a thread of their own and must never block on the main thread).
class TMainThreadQueue {
public:
    void Post(std::function<void()> call);
    // Called by every Post, on the posting thread while the queue is locked (it
    // must not wait for the main thread); set before any thread posts.
    std::function<void()> OnPosted;
    // Main thread: runs what was posted; returns how many ran.
    int RunPending();

private:
    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
};

// What a start needs besides the queue: where the titles come from and what
// the application core decided from the settings (or the command line).
struct TRunRequest {
    std::string DrivePath;    // the disc of the title rows
    int32_t FormatCode = 1;   // the output format
    std::string OutputFolder; // existing, with a trailing "/"
    int Priority = 1;         // 0 idle, 1 normal, 2 lower, 3 lowest
    // Extra option lines added to every task's output.
    std::string ExtraOutputOptions;
    // Quality, speed and audio choices in place of the stored profile's.
    TProfileOverrides Profile;
};

class TRunController {
public:
    TRunController(TConversionQueue& queue, TMediaConverter& engine, IDVDTitles& dvd, IAppUI& ui,
                   std::string settingsIniPath, std::string formatIniPath, IOptionBuilderHost* builderHost);
    ~TRunController();

    // "&Start": registers one task per checked row, each by its own kind (a
    // title of the request's disc, or a media file). True when the engine
    // has tasks and the run can begin (StartEngine).
    bool Start(const TRunRequest& request);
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

    std::function<void(const TProgressInfo& info, const TProgressLabels& labels)> OnProgressShown;
    // A task ended (on the main thread): its index, row, whether it finished, the error text.
    std::function<void(int taskIndex, int row, const TTerminateInfo& info)> OnTaskEnded;
    // The final event: the run is over (the progress window closes).
    std::function<void()> OnRunEnded;
    // Messages a run produces that are worth a log line.
    std::function<void(const std::string&)> OnLog;

    // Entries the last start could not register (the reason was logged): the
    // run that follows, if any, is not a success.
    struct TStartFailure {
        int Row = -1; // -1: the whole start (the format's profile, the output folder)
        std::string Entry;
        std::string Reason;
    };
    const std::vector<TStartFailure>& StartFailures() const { return startFailures_; }
    // Entries of the last start and run that failed: refused at the start or
    // ended with an error (a stopped task is not a failure).
    int FailedCount() const { return failedCount_; }
    // What the end of a run of `entries` checked rows says ("" when all went
    // well): the counts, then each entry the start refused with its reason.
    std::string SummaryText(int entries) const;
    // Of those, the entries whose output ended early (a damaged source, a file
    // overwritten during the run): their row says "Short".
    int ShortCount() const { return shortCount_; }
    // Task `task` of the last run finished with a short output (OnTaskEnded
    // then has Finished set and the expected and written lengths as its text).
    bool TaskShort(int task) const { return shortTasks_.count(task) > 0; }
    // Called from any thread when work for the main thread was handed over
    // (the GUI then schedules ServeMainThread).
    void SetMainThreadWake(std::function<void()> wake) { mainQueue_.OnPosted = std::move(wake); }

    // The latest picture of the run, for the progress window; filled only while
    // the engine delivers preview pictures (its PreviewBitmap, which the window turns on).
    TPreviewBitmapKeeper& PreviewKeeper() { return previewKeeper_; }
    const std::vector<std::string>& OutputFiles() const { return outputs_; }

    // Which encoders the media libraries have (the linked ones by default): a
    // format that needs one they lack is refused at the start, by name.
    void SetEncoderLookup(TEncoderLookup hasEncoder) { hasEncoder_ = std::move(hasEncoder); }

private:
    void Attach();
    void HandleProgress(const TProgressInfo& info);
    void HandleTerminate(const TTerminateInfo& ended);
    void HandleHook(PHookInfo info);
    // Gives a task's file its name, or removes it when it is empty, cannot be
    // played or is not what the format writes; turns what it finds into the
    // task's end (a failure, a short output) and says what became of the file.
    // False when the task wrote nothing.
    bool SettleOutput(int task, TTerminateInfo& info);
    bool LoadEngineLibs();
    bool StartTitleRow(int row);
    bool StartFileRow(int row);
    // Marks a row whose conversion failed.
    void MarkFailed(int row, const std::string& reason);
    bool CommonStartSteps();
    // The format's extension text and its zoom for the run.
    void ReadFormat(int32_t& code, std::string& ext, std::string& zoom);
    // Says why an entry (row -1: the start) cannot be converted and remembers
    // it: in a message box when the whole start ends, else in the log.
    void Refuse(int row, const std::string& reason, bool endsStart = false);
    // The builder's warnings, each once a start.
    void ShowBuilderWarnings();
    // Why the entry cannot be converted as it stands ("" when it can), known
    // before the engine sees it.
    std::string EntryProblem(const TlvFilesRecord& entry) const;
    // Registers the task and its output. False when the whole start is
    // abandoned; a refused entry alone returns true.
    bool RegisterTask(int row, const std::string& source, const std::string& nameSource,
                      const std::string& ext, TInputOptions& in, TOutputOptions& out);
    // What the log says about a task's fields once the task has looked.
    struct TFieldNote {
        bool Pending = false;
        std::string Caption;
        bool DeinterlaceSet = false; // the format's deinterlace setting stands
        std::string FrameRate;       // the format's, "" when it follows the source
    };
    // Outputs that do not keep interlacing (every one but the disc targets)
    // have the task look at the source's fields before it reads (in its own
    // thread, so the start does not wait for it).
    TFieldNote ChooseFieldHandling(int row, const TInputOptions& in, TOutputOptions& out);
    // The log line about task `task`'s fields, once it has looked; when
    // `ended`, the note goes (a task that never looked says nothing).
    void ReportFields(int task, bool ended);
    // Ends a start that cannot go on: no task stays registered and the output
    // files it created are removed.
    void AbandonStart(int row, const std::string& reason);
    void Log(const std::string& text);
    // A log line about queue row `row`, headed by its caption (none for a row out of range).
    void LogRow(int row, const std::string& text);

    TConversionQueue& queue_;
    TMediaConverter& engine_;
    IDVDTitles& dvd_;
    IAppUI& ui_;
    std::string settingsIniPath_, formatIniPath_;
    TEncoderLookup hasEncoder_;
    // The definitions this run reads: the installed file, or where it is damaged the built-in ones.
    TFormatFileGuard formats_;
    TOptionBuilder builder_;
    TFrameRenderer renderer_;
    TPreviewBitmapKeeper previewKeeper_;
    TMainThreadQueue mainQueue_;
    TOutputNamer namer_;
    TRunRequest request_;
    std::string outputFolder_;
    std::vector<std::string> outputs_;         // per task
    std::vector<TOutputExpectation> expected_; // per task
    std::vector<TFieldNote> fieldNotes_;       // per task
    std::set<int> shortTasks_;
    std::vector<TStartFailure> startFailures_;
    std::set<std::string> shownWarnings_;
    // Hooks that failed in a run, by task (written by the workers).
    std::mutex hookFailLock_;
    std::map<int, std::string> hookFailures_;
    bool running_ = false;
    bool attached_ = false;
    int failedCount_ = 0;
    int shortCount_ = 0;
};

} // namespace zarn
