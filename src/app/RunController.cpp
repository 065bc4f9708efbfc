/*
 * Drives one conversion run: it turns the checked queue rows into engine tasks, follows them while
 * they run and settles each task's output file when it ends. Start checks the libraries, the disc
 * and the format, then StartFileRow or StartTitleRow builds the options and RegisterTask reserves
 * a temporary output name and records, per task index, the row (TaskToRow), the output name, the
 * expected result and a field note in lists that grow together. Start only prepares the tasks;
 * StartEngine sets them going. Task ends and hook failures come from engine threads, are posted to
 * TMainThreadQueue and run on the main thread through RunPending, where HandleTerminate settles
 * the file with SettleOutput and CheckFinishedOutput and marks the row. Close detaches the
 * callbacks; the destructor settles outputs still listed.
 */
#include "app/RunController.h"

#include "app/ProfileCheck.h"
#include "app/Shell.h"
#include "app/dvd/DvdSource.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "editing/BmpReader.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegOptions.h"
#include "engine/FieldScan.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

// Queues a call for the main thread and may be called from any thread. OnPosted runs while the
// lock is held, so it must not call Post or RunPending on this queue: std::mutex is not recursive.
void TMainThreadQueue::Post(std::function<void()> call) {
    // The wake-up happens under the lock: once the main thread can take the
    // call, it may end the run and destroy this queue at once.
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(call));
    if (OnPosted) OnPosted();
}

// Takes one call at a time and drops the lock before running it, so a call may Post further calls;
// those run in the same pass. With two calls queued, the first of which posts one more, the result
// is 3.
int TMainThreadQueue::RunPending() {
    int n = 0;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (calls_.empty()) return n;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        ++n;
    }
}

namespace {

// The entry's crop goes to the output only when it cuts something.
void CopyCrop(const TlvFilesRecord& entry, TOutputOptions& out) {
    // All four sides are copied together once any of them is positive; with only CropTop 8 set,
    // the other three go over as 0. With none positive the output keeps its own crop.
    if (entry.CropTop > 0 || entry.CropBottom > 0 || entry.CropLeft > 0 || entry.CropRight > 0) {
        out.CropTop = entry.CropTop;
        out.CropBottom = entry.CropBottom;
        out.CropLeft = entry.CropLeft;
        out.CropRight = entry.CropRight;
    }
}

// The demuxer that reads back what the muxer of an extension writes.
const char* DemuxerOfExtension(const std::string& ext) {
    // The extension comes without its dot and is compared in lower case, so "MKV" gives
    // "matroska". An extension not in the table gives nullptr, and the container check is then
    // skipped.
    static const std::pair<const char*, const char*> kTable[] = {
        {"mp4", "mp4"}, {"m4a", "mp4"},      {"mov", "mov"},  {"3gp", "3gp"},  {"3g2", "3g2"},
        {"avi", "avi"}, {"mkv", "matroska"}, {"mpg", "mpeg"}, {"vob", "mpeg"}, {"ts", "mpegts"},
        {"wmv", "asf"}, {"wma", "asf"},      {"flv", "flv"},  {"swf", "swf"},  {"dv", "dv"},
        {"mp3", "mp3"}, {"aac", "aac"},      {"wav", "wav"},  {"ogg", "ogg"},  {"ac3", "ac3"}};
    const std::string lower = LowerCase(ext);
    for (const auto& [e, demuxer] : kTable)
        if (lower == e) return demuxer;
    return nullptr;
}

// Tells whether `name` equals one of the comma-separated items of `list`: for "mov,mp4,m4a" and
// "mp4" the second item matches.
bool NameListHas(const std::string& list, const std::string& name) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        // The compared length stops at the next comma, so the whole item must equal `name`; "mp"
        // does not match the item "mp4".
        if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, name) == 0)
            return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

} // namespace

// The checks run in order (file present, readable, container as the extension promises, a picture
// when one is expected, length) and the first that fails decides. Only a shortfall in length gives
// Short; every other problem gives Failed with its reason.
TOutputCheck CheckFinishedOutput(const std::string& path, const TOutputExpectation& expect) {
    TOutputCheck check;
    check.Verdict = TOutputVerdict::Failed;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        check.Reason = std::string("the output file is gone: ") + std::strerror(errno);
        return check;
    }
    TAVProbe probe;
    if (!probe.LoadFile(path, "")) {
        check.Reason = "the output file cannot be read back: " + probe.LastErrMsg();
        return check;
    }
    // For ".mkv" the probe must name "matroska" among its formats: "matroska,webm" passes, while
    // an "mp4" result for an .mkv name fails.
    if (const char* demuxer = DemuxerOfExtension(expect.Extension);
        demuxer && !NameListHas(probe.DetectedFormatName(), demuxer)) {
        check.Reason = "the output is a " + probe.DetectedFormatName() + " file, not ." + expect.Extension;
        return check;
    }
    if (expect.Video && probe.VideoStreamCount() == 0) {
        check.Reason = "the output has no picture";
        return check;
    }
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    check.Written = info.Duration;
    // A length guessed from the bit rate proves nothing either way.
    if (expect.Duration > 0 && !info.DurationGuessed &&
        (info.Duration < 0 || info.Duration + kShortTolerance < expect.Duration)) {
        check.Verdict = TOutputVerdict::Short;
        check.Reason = "expected " + FormatHMSms(expect.Duration) + ", written " +
                       (info.Duration < 0 ? std::string("an unknown length") : FormatHMSms(info.Duration));
        return check;
    }
    check.Verdict = TOutputVerdict::Good;
    return check;
}

// Gathers what the option builder needs to know of a source file: its duration and, when present,
// the facts of one video and one audio stream. Fields of a missing stream keep their defaults.
TSourceFacts ProbeSourceFacts(TAVProbe& probe) {
    TSourceFacts facts;
    TFileStreamInfo fileInfo;
    probe.GetFileStreamInfo(fileInfo);
    facts.Duration = fileInfo.Duration;
    if (probe.VideoStreamCount() > 0) {
        TVideoStreamInfo v;
        probe.GetVideoStreamInfo(-1, v);
        facts.HasVideo = true;
        facts.Width = v.Width;
        facts.Height = v.Height;
        facts.SarNum = v.SampleAspectNum;
        facts.SarDen = v.SampleAspectDen;
        // A negative or unknown bit rate becomes 0.
        facts.VideoBitRate = v.BitRate > 0 ? v.BitRate : 0;
        // 30000/1001 gives 29.97; a zero denominator gives 0 rather than a division by zero.
        facts.FrameRate = v.FrameRateDen > 0 ? static_cast<double>(v.FrameRateNum) / v.FrameRateDen : 0.0;
    }
    if (probe.AudioStreamCount() > 0) {
        TAudioStreamInfo a;
        probe.GetAudioStreamInfo(-1, a);
        facts.HasAudio = true;
        facts.SampleRate = a.SampleRate;
        facts.Channels = a.Channels;
        facts.AudioCodec = a.Codec;
    }
    return facts;
}

// builder_ is handed the members, not the parameters, because the parameters have been moved from
// by then.
TRunController::TRunController(TConversionQueue& queue, TMediaConverter& engine, IDVDTitles& dvd, IAppUI& ui,
                               std::string settingsIniPath, std::string formatIniPath,
                               IOptionBuilderHost* builderHost)
    : queue_(queue), engine_(engine), dvd_(dvd), ui_(ui), settingsIniPath_(std::move(settingsIniPath)),
      formatIniPath_(std::move(formatIniPath)), builder_(settingsIniPath_, formatIniPath_, builderHost) {
    previewKeeper_.Create();
    Attach();
}

// Close runs first, so no engine callback reaches the object while it goes and the engine is
// stopped. Each listed output is then settled with an end record naming only its task.
TRunController::~TRunController() {
    Close();
    // The tasks' ends are reported no more: their files are settled here, so
    // that a window closed during a run leaves no temporary file behind.
    for (int k = 0; k < static_cast<int>(outputs_.size()); ++k) {
        TTerminateInfo stopped;
        stopped.TaskIndex = k;
        try {
            SettleOutput(k, stopped);
        } catch (const std::exception&) {
            // The probe needs the media libraries; without them the file stays as it is.
        }
    }
}

void TRunController::Attach() {
    // Progress is handled on the thread that reports it, unlike task ends.
    engine_.OnProgress = [this](TCustomMediaConverter*, PProgressInfo info) { HandleProgress(*info); };
    engine_.OnTerminate = [this](TCustomMediaConverter*, const TTerminateInfo& info) {
        // Runs on a thread of the engine: hand the work to the main thread.
        TTerminateInfo copy = info;
        // The engine owns `info`; the copy lets the posted call outlive the callback.
        mainQueue_.Post([this, copy] { HandleTerminate(copy); });
    };
    engine_.OnCustomHook = [this](TCustomMediaConverter*, PHookInfo info) { HandleHook(info); };
    // The renderer is given a lookup from task to queue record, so it reads the entry's settings
    // on the worker thread.
    engine_.OnHookWants = [this](TCustomMediaConverter*, int32_t task, int64_t pts) {
        // Runs on the worker, as the hook does.
        return TFrameRenderer::CCAVCHookWants(
            task, pts, [this](int32_t t) -> const TlvFilesRecord* { return queue_.RecordOfTask(t); });
    };
    engine_.OnPreviewBitmap = [this](TCustomMediaConverter*, const TPreviewInfo& info) {
        previewKeeper_.CCAVCPreviewBitmap(info);
    };
    // Lets Close do its teardown only once.
    attached_ = true;
}

// Draws the entry's effects and watermarks into a frame. On failure the hook is stopped, the first
// failure of each task is kept in hookFailures_, logged and the task stopped; HandleTerminate
// later turns that task's end into a failure with this text.
void TRunController::HandleHook(PHookInfo info) {
    // Runs on the worker.
    try {
        renderer_.CCAVCCustomHook(
            info, [this](int32_t task) -> const TlvFilesRecord* { return queue_.RecordOfTask(task); });
    } catch (const std::exception& e) {
        // Converting on without the entry's effects or watermarks would pass a
        // different picture off as the finished result: the task fails.
        info->Update = false;
        info->StopHook = true;
        const int task = info->TaskIndex;
        const std::string text = e.what();
        {
            std::lock_guard<std::mutex> g(hookFailLock_);
            // emplace fails when the task already has a failure recorded, so a task is logged and
            // stopped only once however many frames fail.
            if (!hookFailures_.emplace(task, text).second) return;
        }
        // The row is looked up when the call runs on the main thread; an unknown task gives -1,
        // and the log line then goes without a caption.
        mainQueue_.Post([this, task, text] {
            int row = task >= 0 && task < static_cast<int>(queue_.TaskToRow.size())
                          ? queue_.TaskToRow[static_cast<size_t>(task)]
                          : -1;
            LogRow(row, text);
        });
        // Only this task is stopped; the other tasks of the run go on.
        if (TFFmpeg* t = engine_.Task(task)) t->StopConvert(false);
    }
}

// The callbacks are cleared before the engine stops, so what the stop reports reaches no handler
// of this object.
void TRunController::Close() {
    if (!attached_) return;
    engine_.OnCustomHook = nullptr;
    engine_.OnHookWants = nullptr;
    engine_.OnProgress = nullptr;
    engine_.OnTerminate = nullptr;
    engine_.OnPreviewBitmap = nullptr;
    attached_ = false;
    engine_.Stop(true);
    // Nothing reports the tasks' ends any more: the run is over here.
    running_ = false;
    queue_.TaskToRow.clear();
    previewKeeper_.Free();
}

void TRunController::Log(const std::string& text) {
    if (OnLog) OnLog(text);
}

// The row's caption leads the text when the row exists, as in "Title 3: text".
void TRunController::LogRow(int row, const std::string& text) {
    Log((row >= 0 && row < queue_.Count() ? queue_.Row(row).Caption + ": " : std::string()) + text);
}

// The libraries are loaded from the plug-in folder once; a failed load logs the engine's message.
bool TRunController::LoadEngineLibs() {
    if (engine_.AVLibLoaded()) return true;
    if (engine_.LoadAVLib(PlugInDir())) return true;
    Log(engine_.LastErrMsg());
    return false;
}

// The extension is read from the FileExt key of the format's section, "mp4" when absent, and gets
// a leading dot, as in ".mkv". It reads formats_.Path(), which the check in CommonStartSteps sets,
// so it belongs after that check.
void TRunController::ReadFormat(int32_t& code, std::string& ext, std::string& zoom) {
    code = request_.FormatCode;
    ext = "." + TIniFile(formats_.Path()).ReadString(TSettings::ProfileSection(code), "FileExt", "mp4");
    zoom = TSettings(settingsIniPath_).ZoomMode(code);
}

// Resets the per-run state and refuses the start, returning false with nothing added, when no row
// is checked, the format definition is unreadable, the stored profile is bad, an encoder is
// missing or no output folder is set.
bool TRunController::CommonStartSteps() {
    startFailures_.clear();
    shownWarnings_.clear();
    // Priorities 0 to 3 pick a thread priority; any other value leaves the engine's priority as it
    // is.
    switch (request_.Priority) {
    case 0:
        engine_.SetThreadPriority(tpIdle);
        break;
    case 1:
        engine_.SetThreadPriority(tpNormal);
        break;
    case 2:
        engine_.SetThreadPriority(tpLower);
        break;
    case 3:
        engine_.SetThreadPriority(tpLowest);
        break;
    default:
        break;
    }
    if (queue_.CheckedCount() == 0) {
        ui_.ShowMessage("Please select a file by clicking the check box!", "Warning", TMsgIcon::Warning);
        return false;
    }
    // A damaged format file must not turn a video format into sound only or
    // another container: its damaged sections come from the built-in definitions.
    const bool served = formats_.Check(formatIniPath_);
    if (!formats_.Warning().empty()) Log(formats_.Warning());
    builder_.SetFormatIniPath(formats_.Path());
    const auto& replaced = formats_.Replaced();
    // Refused only when the check did not serve the file and this format's own section was among
    // those replaced.
    if (!served && std::find(replaced.begin(), replaced.end(), request_.FormatCode) != replaced.end()) {
        Refuse(-1, "the definition of format " + std::to_string(request_.FormatCode) + " (" +
                       FormatCatalogue::FormatNameOfCode(request_.FormatCode) +
                       ") cannot be read: " + formats_.Warning());
        return false;
    }
    // What an earlier run said of these rows is not what this one will say.
    for (int row = 0; row < queue_.Count(); ++row)
        if (queue_.Row(row).Checked) queue_.SetProgressText(row, "");
    // These lists are indexed by task, so they are cleared together with the engine's tasks; the
    // first task of this run is then index 0 in all of them.
    queue_.TaskToRow.clear();
    queue_.TaskToRow.reserve(static_cast<size_t>(queue_.CheckedCount()));
    engine_.ClearTasks();
    outputs_.clear();
    expected_.clear();
    fieldNotes_.clear();
    shortTasks_.clear();
    namer_.Reset();
    renderer_.ClearCache();
    {
        std::lock_guard<std::mutex> g(hookFailLock_);
        hookFailures_.clear();
    }
    int32_t code;
    std::string ext, zoom;
    ReadFormat(code, ext, zoom);
    if (std::string problem = CheckStoredProfile(TSettings(settingsIniPath_), code); !problem.empty()) {
        Refuse(-1, problem);
        return false;
    }
    // A format whose encoder these libraries lack is refused by name, before
    // any file is started.
    if (std::string missing = hasEncoder_
                                  ? MissingFormatEncoder(settingsIniPath_, formats_.Path(), code, hasEncoder_)
                                  : MissingFormatEncoder(settingsIniPath_, formats_.Path(), code);
        !missing.empty()) {
        Refuse(-1, FormatCatalogue::FormatNameOfCode(code) + " needs the encoder " + missing +
                       ", which the media libraries here lack");
        return false;
    }
    builder_.SetOverrides(request_.Profile);
    // The trailing slash lets names be joined straight onto the folder.
    outputFolder_ =
        request_.OutputFolder.empty() ? std::string() : IncludeTrailingSlash(request_.OutputFolder);
    if (outputFolder_.empty()) {
        Refuse(-1, "no output folder");
        return false;
    }
    return true;
}

// Each distinct warning is shown in a box once per run, as shownWarnings_ is cleared only at the
// start; notes are logged every time. Both lists are emptied so the next row's build reports only
// its own.
void TRunController::ShowBuilderWarnings() {
    for (const std::string& text : builder_.Warnings)
        if (shownWarnings_.insert(text).second) ui_.ShowMessage(text, "Warning", TMsgIcon::Warning);
    builder_.Warnings.clear();
    for (const std::string& note : builder_.Notes)
        Log(note);
    builder_.Notes.clear();
}

// Every refusal is kept for the summary and marks its row failed. A refusal of the whole run (row
// -1) or one that ends the start gets a box; others are only logged.
void TRunController::Refuse(int row, const std::string& reason, bool endsStart) {
    std::string entry = row >= 0 && row < queue_.Count() ? queue_.Row(row).Caption : std::string();
    const std::string text = entry.empty() ? reason : entry + ": " + reason;
    // One entry refused does not stop the others: a box per entry would hold
    // the run up; the entry is logged and named in the summary at the end.
    if (endsStart || row < 0)
        ui_.ShowMessage(text, "Warning", TMsgIcon::Warning);
    else
        Log(text);
    startFailures_.push_back({row, entry, reason});
    MarkFailed(row, reason);
}

// Adds one line per refused row; refusals of the whole run were already shown in a box and are
// left out.
std::string TRunController::SummaryText(int entries) const {
    std::string text = RunSummaryText(failedCount_, entries, shortCount_);
    for (const TStartFailure& f : startFailures_)
        if (f.Row >= 0) text += "\n" + f.Entry + ": " + f.Reason;
    return text;
}

// Rows out of range are neither marked nor counted.
void TRunController::MarkFailed(int row, const std::string& reason) {
    if (row < 0 || row >= queue_.Count()) return;
    queue_.SetProgressText(row, "Failed");
    queue_.Row(row).ProgressHint = reason;
    ++failedCount_;
}

// Gives the reason an entry cannot run, or "" when it can. Only image watermarks (Kind 1) with a
// file are read, and only when the entry uses the hook; the whole bitmap is decoded so a damaged
// file is caught before the task starts.
std::string TRunController::EntryProblem(const TlvFilesRecord& entry) const {
    // The renderer reads pictures only when they show; a picture it cannot read
    // then would fail the task halfway. Only what the hook draws counts.
    if (!entry.NeedsHook()) return {};
    for (const TWmRec& wm : entry.WaterMarks) {
        if (wm.Kind != 1 || wm.ImageFile.empty()) continue;
        if (!FileExists(wm.ImageFile)) return "watermark picture " + wm.ImageFile + ": not a readable file";
        try {
            ReadBmpFile(wm.ImageFile);
        } catch (const std::exception& e) {
            return std::string("watermark picture: ") + e.what();
        }
    }
    return {};
}

// Undoes everything this start has set up: the engine's tasks, the reserved output names and the
// per-task lists. The refusal then shows a box as well.
void TRunController::AbandonStart(int row, const std::string& reason) {
    engine_.ClearTasks(); // closes the outputs opened so far
    for (const std::string& path : outputs_)
        namer_.Release(path);
    outputs_.clear();
    expected_.clear();
    fieldNotes_.clear();
    queue_.TaskToRow.clear();
    Refuse(row, reason, true);
}

// Returns true when the row is dealt with, started or refused, so Start goes on with the next row;
// false only when the whole start was abandoned.
bool TRunController::RegisterTask(int row, const std::string& source, const std::string& nameSource,
                                  const std::string& ext, TInputOptions& in, TOutputOptions& out) {
    TlvFilesRecord& entry = queue_.Record(row);
    if (std::string problem = EntryProblem(entry); !problem.empty()) {
        Refuse(row, problem);
        return true;
    }
    int task = engine_.AddTask(source, &in);
    if (task < 0) {
        // The source could not be opened: say why and go on with the next row.
        Refuse(row, engine_.LastErrMsg());
        return true;
    }
    TFileStreamInfo info;
    bool sourceVideo = true;
    if (TAVProbe* probe = engine_.AVProbes(task, 0)) {
        probe->GetFileStreamInfo(info);
        sourceVideo = probe->VideoStreamCount() > 0;
    }
    if (entry.TrimStart > 0) {
        // A start at or past the end converts nothing and leaves a broken file.
        if (info.Duration > 0 && entry.TrimStart >= info.Duration) {
            engine_.RemoveTask(task);
            Refuse(row, "the trim start " + FormatHMSms(entry.TrimStart) +
                            " is at or past the end of the source, which is " + FormatHMSms(info.Duration) +
                            " long");
            return true;
        }
    }
    std::string error;
    // Reserve gives a name free in the folder, or "" with the reason; no name for one row abandons
    // the whole start.
    std::string outName = namer_.Reserve(outputFolder_, nameSource, ext, error);
    if (outName.empty()) {
        engine_.RemoveTask(task);
        AbandonStart(row, error);
        return false;
    }
    // The engine writes under the temporary name; the muxer follows the real one.
    out.FileName = TOutputNamer::PartName(outName);
    if (out.FileFormat.empty()) out.FileFormat = OutputFormatOfName(outName);
    if (entry.TrimLength > 0) out.RecordingTime = entry.TrimLength;
    out.CustomHook = entry.NeedsHook();
    // Extra option lines are joined with "<CRLF>", the separator the option text uses throughout.
    if (!request_.ExtraOutputOptions.empty())
        out.ExtOptions += (out.ExtOptions.empty() ? "" : "<CRLF>") + request_.ExtraOutputOptions;
    // Only a source with a picture gets its fields scanned.
    const TFieldNote fields = sourceVideo ? ChooseFieldHandling(row, in, out) : TFieldNote{};
    if (!engine_.SetOutputFile(task, out.FileName, &out)) {
        std::string reason = engine_.LastErrMsg();
        engine_.RemoveTask(task);
        namer_.Release(outName);
        AbandonStart(row, reason);
        return false;
    }
    // What the finished output is checked against: the source's length (a
    // title's or chapter range's, as the reader serves it) less the trim.
    TOutputExpectation expect;
    // ".mp4" gives "mp4"; a text without a dot is taken whole, as npos + 1 is 0.
    expect.Extension = ext.substr(ext.rfind('.') + 1);
    // A picture is expected only when the source has one and the format lists a video encoder.
    expect.Video = sourceVideo && TFormatDefinition(formats_.Path(), request_.FormatCode)
                                      .List(TFormatListKey::VideoEncoder)
                                      .has_value();
    // A 600 s source with a 30 s trim start and a 120 s trim length expects 120 s; without a trim
    // length, 570 s. A guessed or unknown length leaves the expectation at its default, and the
    // length check is skipped.
    if (info.Duration > 0 && !info.DurationGuessed) {
        expect.Duration = info.Duration - std::max<int64_t>(entry.TrimStart, 0);
        if (entry.TrimLength > 0) expect.Duration = std::min(expect.Duration, entry.TrimLength);
    }
    // The four lists are pushed together only once the task is set up, so they stay the same
    // length.
    queue_.TaskToRow.push_back(row);
    outputs_.push_back(outName);
    expected_.push_back(expect);
    fieldNotes_.push_back(fields);
    // A file row shows the name this run writes (the format may have changed since it was added).
    entry.DestFile = outName;
    // In the file view the third column holds the output name.
    if (queue_.ColumnKind() == TQueueColumns::File && queue_.Row(row).IsFile() &&
        queue_.Row(row).SubItems.size() > 2)
        queue_.Row(row).SubItems[2] = ExtractFileName(outName);
    return true;
}

// Asks the engine to scan the source's fields (sourcescan=auto) for a plain video output, and
// keeps what ReportFields needs to tell the user later: the caption, the format's frame rate and
// whether the format sets deinterlacing itself.
TRunController::TFieldNote TRunController::ChooseFieldHandling(int row, const TInputOptions& in,
                                                               TOutputOptions& out) {
    TFieldNote note;
    if (out.Target != 0 || out.VideoDisable) return note;
    note.Pending = true;
    note.Caption = queue_.Row(row).Caption;
    note.FrameRate = out.FrameRate;
    // A deinterlace setting of the format, either way, stands.
    for (const std::string* text : std::initializer_list<const std::string*>{&in.ExtOptions, &out.ExtOptions})
        for (const auto& [name, value] : ParseOptionText(*text))
            if (name == "deinterlace") note.DeinterlaceSet = true;
    out.ExtOptions += std::string(out.ExtOptions.empty() ? "" : "<CRLF>") + "sourcescan=auto";
    return note;
}

// Reports a task's field scan once. A negative FoundSourceScan means the scan has no answer yet:
// progress waits for it, the task's end gives up. Progressive sources are not mentioned.
void TRunController::ReportFields(int task, bool ended) {
    if (task < 0 || task >= static_cast<int>(fieldNotes_.size())) return;
    TFieldNote& note = fieldNotes_[static_cast<size_t>(task)];
    if (!note.Pending) return;
    TFFmpeg* engineTask = engine_.Task(task);
    const int found = engineTask ? engineTask->FoundSourceScan.load() : -1;
    if (found < 0) {
        if (ended) note.Pending = false;
        return;
    }
    note.Pending = false;
    const auto scan = static_cast<TSourceScan>(found);
    if (scan == TSourceScan::Progressive) return;
    const std::string what = scan == TSourceScan::Telecined ? "telecined film" : "interlaced";
    std::string action = ": deinterlacing";
    if (note.DeinterlaceSet)
        action = "; the format's deinterlace setting stands";
    else if (scan == TSourceScan::Telecined)
        action = note.FrameRate.empty() ? ": restoring its 23.976 progressive pictures"
                                        : ": restoring its progressive pictures, at the format's " +
                                              note.FrameRate + " frames a second";
    Log(note.Caption + ": the source is " + what + action);
}

// Prepares the tasks of the checked rows and returns true only when at least one task was added.
// The counters are reset here, as CommonStartSteps does not touch them.
bool TRunController::Start(const TRunRequest& request) {
    request_ = request;
    failedCount_ = 0;
    shortCount_ = 0;
    bool titles = false;
    // The DVD reader is loaded only when a checked title row needs it.
    for (int row = 0; row < queue_.Count(); ++row)
        titles = titles || (queue_.Row(row).Checked && !queue_.Row(row).IsFile());
    if (!LoadEngineLibs()) return false;
    if (titles && !dvd_.EnsureLoaded()) return false;
    if (!CommonStartSteps()) return false;
    for (int row = 0; row < queue_.Count(); ++row) {
        if (!queue_.Row(row).Checked) continue;
        bool ok = queue_.Row(row).IsFile() ? StartFileRow(row) : StartTitleRow(row);
        // A row start returns false only when the whole start was abandoned.
        if (!ok) return false;
    }
    if (engine_.TasksCount() > 0) return true;
    // Nothing runs, so no summary follows a run: the one refused entry says why here.
    if (startFailures_.size() == 1 && startFailures_[0].Row >= 0)
        ui_.ShowMessage(startFailures_[0].Entry + ": " + startFailures_[0].Reason, "Warning",
                        TMsgIcon::Warning);
    return false;
}

// A title the disc no longer gives is logged with its number from 1 (index 0 is "Title #1") and
// marked failed, and the run goes on.
bool TRunController::StartTitleRow(int row) {
    const std::string& drivePath = request_.DrivePath;
    int32_t code;
    std::string ext, zoom;
    TlvFilesRecord& entry = queue_.Record(row);
    TDVDTitleRecord title;
    if (!dvd_.GetTitle(entry.TitleIndex, title)) {
        Log("Title #" + std::to_string(entry.TitleIndex + 1) + " is invalid");
        startFailures_.push_back({row, queue_.Row(row).Caption, "the title cannot be read"});
        MarkFailed(row, "the title cannot be read");
        return true;
    }
    ReadFormat(code, ext, zoom);
    // Every audio track or subtitles as tracks need a container that TakesTracks accepts for this
    // extension.
    if ((entry.AllAudio || entry.SubtitleTracks) && !TakesTracks(ext)) {
        Refuse(row,
               std::string(entry.AllAudio ? "keeping every audio track" : "keeping the subtitles as tracks") +
                   " needs an MKV or MP4 format; the " + ext + " files of this format hold one track");
        return true;
    }
    entry.ZoomMode = zoom;
    const std::string source = SelectTitle(dvd_, entry, TTitlePurpose::Conversion, drivePath);
    TInputOptions in;
    InitInputOptions(in);
    // A trim start of 0 also sets the start time; a negative one keeps the default.
    if (entry.TrimStart >= 0) in.StartTime = entry.TrimStart;
    TOutputOptions out;
    InitOutputOptions(out);
    CopyCrop(entry, out);
    builder_.BuildTitleOptions(entry, code, out, title, in);
    ShowBuilderWarnings();
    // A chosen subtitle (id above 0) that does not go as a track is burned in; the palette is
    // added only when the disc gives one.
    if (entry.SubtitleStreamId > 0 && !entry.SubtitleTracks) {
        // The chosen subtitle is drawn into the picture, in the disc's own colours.
        std::string burn = "burnsubs=1";
        std::string palette = dvd_.SubtitlePalette(drivePath);
        if (!palette.empty()) burn += "<CRLF>burnpalette=" + palette;
        in.ExtOptions += (in.ExtOptions.empty() ? "" : "<CRLF>") + burn;
    }
    // The title's chapters become chapter marks where the container keeps them.
    if (strcasecmp(ext.c_str(), ".mkv") == 0 || strcasecmp(ext.c_str(), ".mp4") == 0)
        in.ExtOptions += (in.ExtOptions.empty() ? "" : "<CRLF>") + std::string("chaptermarks=1");
    const std::string tracks =
        TrackOptionText(entry, entry.SubtitleTracks ? dvd_.SubtitlePalette(drivePath) : std::string());
    if (!tracks.empty()) in.ExtOptions += (in.ExtOptions.empty() ? "" : "<CRLF>") + tracks;
    return RegisterTask(row, source, queue_.Row(row).Caption, ext, in, out);
}

// For a file row the caption is the source path. The engine's shared probe reads the file, the
// facts are taken and the probe is closed before the options are built; an unreadable file is
// refused and the run goes on.
bool TRunController::StartFileRow(int row) {
    // Unlike the old hidden file mode, files get the libraries, the trim length
    // and the effects just like DVD titles.
    int32_t code;
    std::string ext, zoom;
    TlvFilesRecord& entry = queue_.Record(row);
    const std::string& caption = queue_.Row(row).Caption;
    TInputOptions in;
    InitInputOptions(in);
    in.FileName = caption;
    TAVProbe& probe = *engine_.AVProbe();
    if (!probe.LoadFile(caption, "")) {
        Refuse(row, probe.LastErrMsg());
        return true;
    }
    in.FileFormat = probe.ForcedFormatName();
    if (entry.TrimStart >= 0) in.StartTime = entry.TrimStart;
    ReadFormat(code, ext, zoom);
    // Read while the probe still holds the file; it names the output.
    const std::string nameSource = probe.FileName();
    entry.ZoomMode = zoom;
    TOutputOptions out;
    InitOutputOptions(out);
    CopyCrop(entry, out);
    TSourceFacts facts = ProbeSourceFacts(probe);
    probe.CloseFile();
    builder_.BuildFileOptions(entry, code, out, in, facts);
    ShowBuilderWarnings();
    return RegisterTask(row, caption, nameSource, ext, in, out);
}

// Clears the shown progress before the engine's first report.
void TRunController::StartEngine() {
    running_ = true;
    BarPercent = 0;
    Labels = TProgressLabels{};
    engine_.StartTask(1);
}

void TRunController::Pause() {
    engine_.Pause();
}
void TRunController::Resume() {
    engine_.Resume();
}

void TRunController::Cancel() {
    engine_.Stop(true);
}

// Decides the fate of a task's part file. It returns false when nothing was written (the name is
// released), true otherwise. A clean finish is checked: a failed check removes the file, a short
// one keeps it and is noted. An unfinished file stays only when the probe finds a stream. A kept
// file is renamed to its final name; a failed rename makes the task fail.
bool TRunController::SettleOutput(int task, TTerminateInfo& info) {
    const std::string name = outputs_[static_cast<size_t>(task)];
    const std::string part = TOutputNamer::PartName(name);
    struct stat st {};
    const bool there = ::lstat(part.c_str(), &st) == 0;
    // errno is saved at once, as later calls may change it.
    const int why = there ? 0 : errno;
    if (!there || st.st_size == 0) {
        // Never written (the task failed before its header, or never ran), or gone.
        namer_.Release(name);
        // A clean end with no file becomes a failure.
        if (info.Finished && !info.Exception) {
            info.Exception = true;
            info.ExceptionMsg = there ? std::string("nothing was written")
                                      : std::string("the output file is gone: ") + std::strerror(why);
        }
        return false;
    }
    std::string note;
    if (info.Finished && !info.Exception) {
        // The engine's end of input is not proof of a whole result: a damaged
        // source ends early, a removed folder takes the file with it.
        TOutputCheck check = CheckFinishedOutput(part, expected_[static_cast<size_t>(task)]);
        if (check.Verdict == TOutputVerdict::Failed) {
            info.Exception = true;
            info.ExceptionMsg = check.Reason;
            namer_.Discard(name);
            note = "the file was removed";
        } else if (check.Verdict == TOutputVerdict::Short) {
            shortTasks_.insert(task);
            info.ExceptionMsg = check.Reason;
        }
    } else {
        // A file the run could not finish stays only when it plays.
        TAVProbe probe;
        const bool plays = probe.LoadFile(part, "") && probe.StreamCount() > 0;
        probe.CloseFile();
        if (!plays) {
            namer_.Discard(name);
            note = "the unfinished file was removed";
        }
    }
    if (note.empty()) {
        std::string error;
        // An empty result means the rename failed; the short mark is dropped, so the row shows a
        // failure rather than Short.
        std::string final = namer_.Finish(name, error);
        if (final.empty()) {
            info.Exception = true;
            info.ExceptionMsg = (info.ExceptionMsg.empty() ? "" : info.ExceptionMsg + "; ") + error;
            shortTasks_.erase(task);
            return true;
        }
        outputs_[static_cast<size_t>(task)] = final;
        if (!info.Finished || info.Exception) note = "the part written so far is kept as " + final;
    }
    // A failed check reads, for example, "the output has no picture (the file was removed)"; a
    // stopped task reads "stopped; " and what became of its file.
    if (info.Exception && !note.empty())
        info.ExceptionMsg += " (" + note + ")";
    else if (!info.Finished)
        info.ExceptionMsg = "stopped; " + note;
    return true;
}

// Each report also gives the field scan a chance to be reported; tasks or rows out of range change
// nothing shown.
void TRunController::HandleProgress(const TProgressInfo& info) {
    int k = info.TaskIndex;
    ReportFields(k, false);
    if (k < 0 || k >= static_cast<int>(queue_.TaskToRow.size())) return;
    int row = queue_.TaskToRow[static_cast<size_t>(k)];
    if (row < 0 || row >= queue_.Count()) return;
    Labels = MakeProgressLabels(info, engine_.TasksCount(), queue_.Row(row).Caption);
    BarPercent = Labels.Percent;
    queue_.SetProgressText(row, std::to_string(Labels.Percent) + "%");
    if (OnProgressShown) OnProgressShown(info, Labels);
}

// Runs on the main thread. A hook failure recorded for the task overrides the engine's end.
void TRunController::HandleTerminate(const TTerminateInfo& ended) {
    TTerminateInfo info = ended;
    {
        std::lock_guard<std::mutex> g(hookFailLock_);
        auto it = hookFailures_.find(info.TaskIndex);
        if (it != hookFailures_.end()) {
            info.Finished = false;
            info.Exception = true;
            info.ExceptionMsg = it->second;
        }
    }
    // A negative task index ends the whole run.
    if (info.TaskIndex < 0) {
        running_ = false;
        engine_.ClearTasks();
        // Tasks that never ran (a cancel, an engine that could not go on)
        // leave no file behind.
        for (const std::string& name : outputs_)
            namer_.Release(name);
        if (OnRunEnded) OnRunEnded();
        return;
    }
    int k = info.TaskIndex;
    // Only the upper bound is tested, as negative indexes returned above.
    int row = k < static_cast<int>(queue_.TaskToRow.size()) ? queue_.TaskToRow[static_cast<size_t>(k)] : -1;
    ReportFields(k, true);
    if (TFFmpeg* task = engine_.Task(k))
        for (const std::string& notice : task->Notices())
            LogRow(row, notice);
    // A task outside the list gives false, as if nothing was written.
    const bool wrote = k >= 0 && k < static_cast<int>(outputs_.size()) && SettleOutput(k, info);
    const bool isShort = shortTasks_.count(k) > 0;
    // A short output counts in both counters, so the summary counts it as failed.
    if (info.Finished && !info.Exception && isShort) {
        if (row >= 0 && row < queue_.Count()) {
            queue_.SetProgressText(row, "Short");
            queue_.Row(row).ProgressHint = info.ExceptionMsg;
        }
        ++shortCount_;
        ++failedCount_;
        LogRow(row, "the output is short: " + info.ExceptionMsg);
    } else if (info.Finished && !info.Exception) {
        queue_.SetProgressText(row, "100%");
        BarPercent = 100;
    } else if (info.Exception) {
        // A stale percentage would look like a conversion still under way.
        MarkFailed(row, info.ExceptionMsg);
    } else if (row >= 0 && row < queue_.Count()) {
        // Stopped: a row that never ran shows nothing, one that ran says so.
        queue_.SetProgressText(row, wrote ? "Stopped" : "");
        if (wrote) queue_.Row(row).ProgressHint = info.ExceptionMsg;
    }
    if (OnTaskEnded) OnTaskEnded(k, row, info);
    // Only the last task (of three, index 2) ending cleanly and not short opens the folder or
    // powers off.
    if (info.Finished && !info.Exception && !isShort && k + 1 == engine_.TasksCount()) {
        if (OpenFolderAfter) ui_.OpenFolder(outputFolder_);
        if (ShutDownAfter) ui_.PowerOff();
    }
}

} // namespace zarn
