// The converter component: task list, run control and event delivery.
#include "engine/MediaConverter.h"

#include "engine/Dispatcher.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptions.h"
#include "engine/TaskState.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

namespace zarn {

namespace {

// The thread delivering events for a component right now (any kind), so that
// a handler calling Stop does not wait for what waits on it.
thread_local int eventDepth = 0;

// Raises eventDepth for the lifetime of a handler call and lowers it in the destructor, so the
// count falls back even when the handler throws and the stack unwinds through the scope.
struct TEventScope {
    TEventScope() { ++eventDepth; }
    ~TEventScope() { --eventDepth; }
};

// Formats a single integer into a fixed 128-byte buffer, and snprintf cuts longer text short. The
// value always arrives as long long, so the format must use %lld, as both callers do; an int such
// as a task index is widened on the way in.
std::string Fmt(const char* fmt, long long value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::string IntText(long long v) {
    return std::to_string(v);
}

// %g keeps six significant digits, so 0.7 gives "0.7" and 1234567.0 gives "1.23457e+06".
std::string FloatText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A date-time value (days since 1899-12-30, local time) as the date text the
// "timestamp" option reads as local time; 0 is "now".
std::string DateTimeText(double days) {
    // Zero is the only value sent as "now"; any other value, including a small positive one, is
    // turned into a calendar text.
    if (days == 0) return "now";
    // 25569 is the day count from 1899-12-30 to 1970-01-01, so this gives seconds since the Unix
    // epoch; for example 25569.5 gives 43200 seconds and the text "1970-01-01 12:00:00".
    const double seconds = std::round((days - 25569.0) * 86400.0);
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm); // the value already is local time: no zone shift here
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Compares the name against each entry in turn; an empty list gives false.
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Names that belong to outputs and are never applied to an input.
bool SkippedForInput(const std::string& name) {
    // The three "new" names add streams to an output; the preset and filter names only make sense
    // per output stream, so AddTask drops all of them from an input's option text.
    return IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"});
}

// Names applied per stream by SetOutputFile, not line by line.
bool SkippedForOutput(const std::string& name) {
    // The input list plus the codec and size names, all of which SetOutputFile applies itself in a
    // fixed order around the plain text lines.
    return IsOneOf(name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf",
                          "acodec", "vcodec", "scodec", "s"});
}

// The eight names whose values collect in SetOutputFile's defaults and pending lists; "vfilters"
// is renamed to "vf" before this check, so it is not listed.
bool IsStreamOption(const std::string& name) {
    return IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vf"});
}

// What the target preset asks of its task, when the component applies it
// with a fallback norm of the record's choice.
class TTargetHost : public IOptionHost {
public:
    // Holds a reference to the task, so it lives only as a local while ApplyTarget runs in
    // SetOutputFile.
    explicit TTargetHost(TFFmpeg& task) : task_(task) {}
    int OutputFileCount() const override { return task_.OutputFileCount(); }
    void NewStream(int kind) override { task_.NewStream(kind); }
    std::vector<TRational> InputVideoFrameRates() const override {
        std::vector<TRational> rates;
        // Gathers one rate per video stream across all open inputs; inputs without a context are
        // skipped, and a task with no video gives an empty list.
        for (int i = 0; i < task_.InputFileCount(); ++i) {
            auto* ic = static_cast<AVFormatContext*>(task_.InputContext(i));
            if (!ic) continue;
            for (unsigned s = 0; s < ic->nb_streams; ++s) {
                const AVStream* st = ic->streams[s];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                // The real base frame rate is used when it is known (nonzero numerator), else the
                // average rate.
                const AVRational r = st->r_frame_rate.num ? st->r_frame_rate : st->avg_frame_rate;
                rates.push_back({r.num, r.den});
            }
        }
        return rates;
    }
    // The preset's duration is handed to the task state rather than applied as an option line.
    void SetTotalDuration(int64_t us) override { task_.State().LimitTotalDuration(us); }
    void Log(TLogLevel level, const std::string& msg) override { FFLogger().Log(&task_, level, msg); }

private:
    TFFmpeg& task_;
};

} // namespace

// Terminate events of a threaded run are delivered by short-lived threads; a
// ticket keeps them in the order they were raised and one at a time.
struct TCustomMediaConverter::TDeliveryQueue {
    // Guards every field of the queue; the delivery threads and the destructor wait on Changed
    // under it.
    std::mutex Mutex;
    std::condition_variable Changed;
    // Next ticket to hand out; a delivery thread holding ticket t runs its handler once Served
    // equals t, so with tickets 0, 1 and 2 the thread for 1 waits until the one for 0 has
    // finished.
    uint64_t NextTicket = 0;
    uint64_t Served = 0;
    // Delivery threads started and not yet finished, including those still waiting their turn; the
    // destructor waits for this to fall.
    int Live = 0;
    // Set by the destructor to release every waiting delivery thread, which then skip their
    // handler.
    bool Closing = false;
};

namespace {
// Set by a delivery thread while its handler runs, so a destructor called from that handler knows
// its own thread is one of the Live ones and does not wait for itself.
thread_local TCustomMediaConverter* deliveringFor = nullptr;
}

// ---------------------------------------------------------------------------

TCustomMediaConverter::TCustomMediaConverter()
    : avProbe_(std::make_unique<TAVProbe>()), deliveries_(std::make_shared<TDeliveryQueue>()) {}

// The order matters: handlers are cut off first, the run is stopped, each event lock is drained,
// pending terminate deliveries are released, and only then are the tasks destroyed.
TCustomMediaConverter::~TCustomMediaConverter() {
    // No event handler runs from here on; a worker blocked in a main-thread
    // event is served while Stop waits, so Stop comes before the locks.
    closing_ = true;
    try {
        // Stop waits for the tasks unless this destructor runs inside an event; any exception is
        // swallowed because a destructor must not throw.
        Stop(true);
    } catch (...) {
    }
    { std::lock_guard l(hookLock_); }
    { std::lock_guard l(previewLock_); }
    { std::lock_guard l(progressLock_); }
    { std::lock_guard l(terminateLock_); }
    {
        // Closing wakes delivery threads still waiting their turn; they skip their handler and
        // only count themselves out.
        std::unique_lock lock(deliveries_->Mutex);
        deliveries_->Closing = true;
        deliveries_->Changed.notify_all();
        const int self = deliveringFor == this ? 1 : 0;
        // For example, when the destructor runs inside a delivered terminate handler, Live is at
        // least 1 for that very thread, so the wait ends once the others are gone and Live is 1.
        deliveries_->Changed.wait(lock, [&] { return deliveries_->Live <= self; });
    }
    // Destroying the entries stops each task and waits for its thread, after which no callback can
    // reach this object.
    tasks_.clear();
    graveyard_.clear();
}

// A function-local static is built once, even with concurrent first calls.
const std::string& TCustomMediaConverter::Version() {
    static const std::string version = "3.3";
    return version;
}

void TCustomMediaConverter::SetPreview(bool value) {
    // The new flag reaches every task at once, running ones included; the snapshot keeps the tasks
    // alive even if the list changes meanwhile.
    preview_ = value;
    for (auto& task : TaskSnapshot())
        task->SetPreviewFlags(PreviewFlagsValue());
}

void TCustomMediaConverter::SetPreviewBitmap(bool value) {
    previewBitmap_ = value;
    for (auto& task : TaskSnapshot())
        task->SetPreviewFlags(PreviewFlagsValue());
}

void TCustomMediaConverter::SetProgressInterval(int ms) {
    // Anything at or below 100 ms becomes 100, e.g. 50 gives 100 and 250 stays 250; StartNextTask
    // turns it into the task's interval times 1000.
    progressInterval_ = ms <= 100 ? 100 : ms;
}

bool TCustomMediaConverter::AVLibLoaded() const {
    return FFLoader().LibsLoaded(EngineLibs);
}

bool TCustomMediaConverter::LoadAVLib(const std::string& LibraryFolder) {
    // The folder is set even when the load then fails; on failure only the loader's message is
    // copied here.
    FFLoader().SetLibraryPath(LibraryFolder);
    if (FFLoader().LoadLibs(EngineLibs)) return true;
    lastErrMsg_ = FFLoader().LastErrMsg();
    return false;
}

void TCustomMediaConverter::CheckNotWorking(const char* operation) const {
    // Throws instead of returning an error, and AddTask calls this outside its try block, so the
    // caller gets the exception rather than -1.
    if (working_) throw FFmpegException(std::string("Cannot ") + operation + " while working.");
}

// Copies the shared pointers under terminateLock_, so callers can walk the tasks without the lock
// while the entries stay alive even if RemoveTask or ClearTasks drops them.
std::vector<std::shared_ptr<TFFmpeg>> TCustomMediaConverter::TaskSnapshot() {
    std::lock_guard lock(terminateLock_);
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    for (auto& e : tasks_)
        tasks.push_back(e.Task);
    return tasks;
}

// Linear search by address; gives -1 for a task no longer in the list (e.g. after ClearTasks), and
// the events then carry that -1.
int TCustomMediaConverter::IndexOfTask(const TCustomFFmpeg* task) const {
    for (size_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i].Task.get() == task) return static_cast<int>(i);
    return -1;
}

// The pointer is owned by the list entry and stays valid only until the task is removed or
// cleared.
TFFmpeg* TCustomMediaConverter::Task(int TaskIndex) {
    if (TaskIndex < 0 || TaskIndex >= TasksCount()) return nullptr;
    return tasks_[TaskIndex].Task.get();
}

const TInputOptions* TCustomMediaConverter::InputOptionsOf(int TaskIndex) const {
    // Null also when the task was added without an input record.
    if (TaskIndex < 0 || TaskIndex >= TasksCount() || !tasks_[TaskIndex].HasInputOptions) return nullptr;
    return &tasks_[TaskIndex].Input;
}

const TOutputOptions* TCustomMediaConverter::OutputOptionsOf(int TaskIndex, int FileIndex) const {
    if (TaskIndex < 0 || TaskIndex >= TasksCount()) return nullptr;
    auto& outs = tasks_[TaskIndex].Outputs;
    // A slot can be null for an output opened without a record, or whose open failed.
    if (FileIndex < 0 || FileIndex >= static_cast<int>(outs.size())) return nullptr;
    return outs[FileIndex].get();
}

TAVProbe* TCustomMediaConverter::AVProbes(int TaskIndex, int FileIndex) {
    TFFmpeg* task = Task(TaskIndex);
    // A bad task index gives null here; the file index is checked by the task itself.
    return task ? task->InputProbe(FileIndex) : nullptr;
}

// ---------------------------------------------------------------------------
// Tasks

int TCustomMediaConverter::AddTask(const std::string& FileName, const TInputOptions* InputOptions) {
    CheckNotWorking("AddTask");
    TTaskEntry entry;
    // Each task is created per entry and owned through a shared pointer, so snapshots can keep it
    // alive.
    entry.Task = std::make_shared<TFFmpeg>();
    TFFmpeg& task = *entry.Task;
    try {
        task.ResetTask();
        task.SetVerbosity(Verbosity);
        task.SetPreviewFlags(PreviewFlagsValue());
        task.Callbacks.PreviewBitmap = [this](TCustomFFmpeg& t, const TBgrPicture& picture,
                                              int32_t frameNumber,
                                              int64_t pts) { DoPreviewBitmap(t, picture, frameNumber, pts); };
        if (InputOptions) {
            entry.Input = *InputOptions;
            entry.HasInputOptions = true;
            // The record keeps the argument's name when it has none; the file actually opened is
            // always FileName.
            if (entry.Input.FileName.empty()) entry.Input.FileName = FileName;
            // Option text becomes name/value pairs; output-only names are dropped and the rest are
            // applied before the record's own fields.
            for (auto& [name, value] : ParseOptionText(entry.Input.ExtOptions))
                if (!SkippedForInput(name)) task.ApplyOption(name, value);
            // The record's fields win over the text.
            if (!entry.Input.FileFormat.empty()) task.SetFileFormat(entry.Input.FileFormat);
            if (entry.Input.StartTime != NoValue) task.SetStartTime(entry.Input.StartTime);
            if (entry.Input.ProgramID >= 0) task.SetProgramID(entry.Input.ProgramID);
        }
        // On failure the entry is simply dropped with its task, nothing is added, and the task's
        // message is kept.
        if (!task.OpenInputFile(FileName)) {
            lastErrMsg_ = task.LastErrMsg();
            return -1;
        }
        // Probes the first input right away; the returned probe is not needed here.
        task.InputProbe(0);
        // Progress and terminate handlers are attached only once the input has opened, so a failed
        // add never reports events.
        task.Callbacks.Progress = [this](TCustomFFmpeg& t, TProgressInfo& info) { DoProgress(t, info); };
        task.Callbacks.Terminate = [this](TCustomFFmpeg& t) { DoTerminate(t); };
    } catch (...) {
        lastErrMsg_ = CurrentExceptionText();
        return -1;
    }
    // Added under terminateLock_ because snapshots and terminate events read the list under that
    // lock.
    std::lock_guard lock(terminateLock_);
    tasks_.push_back(std::move(entry));
    // The new task's index, e.g. 2 for the third task.
    return TasksCount() - 1;
}

// Turns the record's fields into option lines; SetOutputFile calls it after the plain text lines
// so the record's values win over the text.
void TCustomMediaConverter::ApplyOutputRecord(TFFmpeg& task, const TOutputOptions& o) {
    auto apply = [&task](const char* name, const std::string& value) { task.ApplyOption(name, value); };
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };

    if (!o.FileFormat.empty()) apply("f", o.FileFormat);
    if (o.PacketSize > 0) apply("packetsize", IntText(o.PacketSize));
    if (o.MuxRate > 0) apply("muxrate", IntText(o.MuxRate));
    if (o.MuxDelay > 0) apply("muxdelay", FloatText(o.MuxDelay));
    if (o.MuxPreload > 0) apply("muxpreload", FloatText(o.MuxPreload));
    // audio
    if (o.AudioDisable) apply("an", "1");
    // Zero is applied as a volume; only a negative value means unset.
    if (o.AudioVolume >= 0) apply("vol", IntText(o.AudioVolume));
    // Channels, sample rate, languages, audio sync, crop edges, video sync and input sync are
    // applied every time, even when zero or empty.
    apply("ac", IntText(o.AudioChannels));
    apply("ar", IntText(o.AudioSampleRate));
    if (o.AudioBitrate > 0) apply("ab", IntText(o.AudioBitrate));
    if (o.AudioBitrateTolerance > 0) apply("abt", IntText(o.AudioBitrateTolerance));
    apply("alang", o.AudioLanguage);
    apply("async", IntText(o.AudioSync));
    if (!o.AudioTag.empty()) apply("atag", o.AudioTag);
    // video
    if (o.VideoDisable) apply("vn", "1");
    if (!o.FrameRate.empty()) apply("r", o.FrameRate);
    if (!o.AspectRatio.empty()) apply("aspect", o.AspectRatio);
    apply("croptop", IntText(o.CropTop));
    apply("cropbottom", IntText(o.CropBottom));
    apply("cropleft", IntText(o.CropLeft));
    apply("cropright", IntText(o.CropRight));
    if (o.GOPSize > 0) apply("g", IntText(o.GOPSize));
    if (o.VideoBitrate > 0) apply("vb", IntText(o.VideoBitrate));
    if (o.MaxRate > 0) apply("maxrate", IntText(o.MaxRate));
    if (o.MinRate > 0) apply("minrate", IntText(o.MinRate));
    if (o.VideoBitrateTolerance > 0) apply("bt", IntText(o.VideoBitrateTolerance));
    if (o.BufSize > 0) apply("bufsize", IntText(o.BufSize));
    apply("vsync", IntText(o.VideoSync));
    if (!o.VideoTag.empty()) apply("vtag", o.VideoTag);
    apply("vlang", o.VideoLanguage);
    // subtitles
    if (o.SubtitleDisable) apply("sn", "1");
    apply("slang", o.SubtitleLanguage);
    // sync and times
    apply("isync", flag(o.InputSync));
    if (o.CopyTS) apply("copyts", "1");
    // Start and recording times go straight to the task, not through option text.
    if (o.StartTime != NoValue) task.SetStartTime(o.StartTime);
    if (o.RecordingTime != NoValue) task.SetRecordingTime(o.RecordingTime);
    // Zero becomes "now"; a negative time stamp means none.
    if (o.Info.TimeStamp >= 0) apply("timestamp", DateTimeText(o.Info.TimeStamp));
    // metadata
    if (o.Info.Year > 0) apply("metadata", "year=" + IntText(o.Info.Year));
    if (o.Info.Track > 0) apply("metadata", "track=" + IntText(o.Info.Track));
    // Pointers to the record's strings pair each metadata key with its field without copying;
    // empty ones are skipped.
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &o.Info.Title},     {"author", &o.Info.Author}, {"copyright", &o.Info.Copyright},
        {"comment", &o.Info.Comment}, {"album", &o.Info.Album},   {"genre", &o.Info.Genre}};
    for (auto& [key, value] : texts)
        if (!value->empty()) apply("metadata", std::string(key) + "=" + *value);
}

bool TCustomMediaConverter::SetOutputFile(int TaskIndex, const std::string& FileName,
                                          const TOutputOptions* OutputOptions) {
    CheckNotWorking("SetOutputFile");
    TFFmpeg* taskPtr = Task(TaskIndex);
    if (!taskPtr) {
        // The int index is widened to long long to match %lld.
        lastErrMsg_ = Fmt("Task index %lld out of range", TaskIndex);
        return false;
    }
    TFFmpeg& task = *taskPtr;
    TTaskEntry& entry = tasks_[TaskIndex];
    if (task.OutputFileCount() >= MAX_FILES) {
        lastErrMsg_ = Fmt("max output files %lld reached", MAX_FILES);
        return false;
    }
    // The output about to be opened takes the next index; the slot is grown to fit and cleared so
    // a record left from an earlier attempt does not remain.
    const size_t outIndex = static_cast<size_t>(task.OutputFileCount());
    if (entry.Outputs.size() < outIndex + 1) entry.Outputs.resize(outIndex + 1);
    entry.Outputs[outIndex].reset();

    // Parsed text, kept for the second pass once the output is open.
    std::vector<std::pair<std::string, std::string>> lines;
    // Later values of a stream option, waiting for streams that "new" lines add.
    std::vector<std::pair<std::string, std::string>> pending; // stream options for added streams
    // One value per stream option name, seeded from the record's fields and filled from the text
    // where the record left it empty.
    std::map<std::string, std::string> defs;
    try {
        bool join = false;
        if (OutputOptions) {
            // The component keeps its own copy of the record, stored before the open so a failure
            // must clear it again.
            auto copy = std::make_unique<TOutputOptions>(*OutputOptions);
            if (copy->FileName.empty()) copy->FileName = FileName;
            const TOutputOptions& o = *copy;
            entry.Outputs[outIndex] = std::move(copy);

            defs = {{"acodec", o.AudioCodec}, {"vcodec", o.VideoCodec}, {"scodec", o.SubtitleCodec},
                    {"apre", o.AudioPreset},  {"vpre", o.VideoPreset},  {"spre", o.SubtitlePreset},
                    {"s", o.FrameSize},       {"vf", o.VideoFilters}};
            lines = ParseOptionText(o.ExtOptions);
            for (auto& [rawName, value] : lines) {
                const std::string name = rawName == "vfilters" ? "vf" : rawName;
                if (!IsStreamOption(name) || value.empty()) continue;
                // The first line of a kind serves the output's first stream;
                // the later ones wait for the streams the text adds.
                if (defs[name].empty())
                    defs[name] = value;
                else
                    pending.emplace_back(name, value);
            }
            // Target 1, 2 and 3 choose vcd, svcd and dvd; Norm 1 prefixes "pal-", 2 "ntsc-",
            // anything else none, so Target 3 with Norm 2 gives "ntsc-dvd".
            if (o.Target >= 1 && o.Target <= 3) {
                static const char* const types[] = {"vcd", "svcd", "dvd"};
                const std::string type = types[o.Target - 1];
                const char* norm = o.Norm == 1 ? "pal-" : o.Norm == 2 ? "ntsc-" : "";
                // Auto norm: the frame rates decide, else the record's fallback.
                TTargetHost host(task);
                // FallbackNorm 1 gives "pal"; any other value gives "ntsc".
                ApplyTarget(task.State().Opt, host, norm + type, o.FallbackNorm == 1 ? "pal" : "ntsc");
            }
            // The order is codecs, presets, the plain text lines, the record fields, and last size
            // and filters.
            for (const char* name : {"acodec", "vcodec", "scodec"})
                if (!defs[name].empty()) task.ApplyOption(name, defs[name]);
            for (const char* name : {"apre", "vpre", "spre"})
                if (!defs[name].empty()) task.ApplyOption(name, defs[name]);
            for (auto& [name, value] : lines)
                if (!SkippedForOutput(name)) task.ApplyOption(name, value);
            ApplyOutputRecord(task, o);
            // Last, so that size and filter chain follow any target preset.
            if (!defs["s"].empty()) task.ApplyOption("s", defs["s"]);
            if (!defs["vf"].empty()) task.ApplyOption("vf", defs["vf"]);
            // Hook callbacks are attached only when the record asks for them.
            if (o.CustomHook) {
                task.Callbacks.Hook = [this](TCustomFFmpeg& t, TBgrPicture& picture, int32_t frameNumber,
                                             int64_t pts, bool& update, bool& stopHook) {
                    DoCustomHook(t, picture, frameNumber, pts, update, stopHook);
                };
                task.Callbacks.HookWants = [this](TCustomFFmpeg& t, int64_t pts) {
                    return DoHookWants(t, pts);
                };
            }
            join = o.Join;
        }
        // A negative result is failure; the slot is cleared so OutputOptionsOf gives null for it.
        if (task.OpenOutputFile(FileName, join) < 0) {
            lastErrMsg_ = task.LastErrMsg();
            entry.Outputs[outIndex].reset();
            return false;
        }
        if (OutputOptions) {
            // Streams added by the text take the stream options pending for
            // them in text order, else the output's defaults.
            for (auto& [name, value] : lines) {
                const char* const* owned = nullptr;
                static const char* const forAudio[] = {"acodec", "apre", nullptr};
                static const char* const forVideo[] = {"vcodec", "vpre", "s", "vf", nullptr};
                static const char* const forSubtitle[] = {"scodec", "spre", nullptr};
                if (name == "newaudio")
                    owned = forAudio;
                else if (name == "newvideo")
                    owned = forVideo;
                else if (name == "newsubtitle")
                    owned = forSubtitle;
                else
                    continue;
                // The first pending value of each name is used and removed, else the default, so
                // with text "vcodec=a", "vcodec=b" and two newvideo lines the first new stream
                // gets b and the second gets a.
                for (; *owned; ++owned) {
                    const std::string key = *owned;
                    auto it = std::find_if(pending.begin(), pending.end(),
                                           [&](const auto& p) { return p.first == key; });
                    if (it != pending.end()) {
                        task.ApplyOption(key, it->second);
                        pending.erase(it);
                    } else if (!defs[key].empty()) {
                        task.ApplyOption(key, defs[key]);
                    }
                }
                // The stream-adding line itself comes after the options meant for that stream.
                task.ApplyOption(name, value);
            }
        }
        return true;
    } catch (...) {
        lastErrMsg_ = CurrentExceptionText();
        return false;
    }
}

void TCustomMediaConverter::RemoveTask(int TaskIndex) {
    CheckNotWorking("RemoveTask");
    // An index out of range is ignored without an error.
    if (TaskIndex < 0 || TaskIndex >= TasksCount()) return;
    TTaskEntry entry;
    {
        std::lock_guard lock(terminateLock_);
        // Moved out under the lock and destroyed after it is released, since the task's terminate
        // event takes terminateLock_ itself.
        entry = std::move(tasks_[TaskIndex]);
        tasks_.erase(tasks_.begin() + TaskIndex);
    }
    entry.Task.reset(); // stops it and waits for its thread, unlocked
}

void TCustomMediaConverter::ClearTasks() {
    // Allowed while working only once every task has ended, so the final terminate handler can
    // clear the list.
    if (working_ && !allDone_) throw FFmpegException("Cannot ClearTasks while working.");
    std::vector<TTaskEntry> old;
    {
        std::lock_guard lock(terminateLock_);
        // The list is swapped out and the run state reset together under the lock, so a terminate
        // event never sees a half-cleared run.
        old.swap(tasks_);
        lastErrMsg_.clear();
        working_ = false;
        allDone_ = false;
        nextTaskIndex_ = -1;
        tasksToStart_ = 0;
        terminatedCount_ = 0;
        counted_.clear();
        paused_ = false;
    }
    // inlineRuns_ counts inline StartTask loops still running; graveyard_ keeps the entries alive
    // until the outermost loop ends or the component is destroyed.
    if (inlineRuns_ > 0) {
        // A terminate handler of a run in this very thread: the ended task is
        // still on the stack below us.
        for (auto& e : old)
            graveyard_.push_back(std::move(e));
        return;
    }
    old.clear(); // waits for each worker to leave
}

// ---------------------------------------------------------------------------
// Running

void TCustomMediaConverter::StartTask(int ParallelCount) {
    CheckNotWorking("StartTask");
    {
        std::lock_guard lock(terminateLock_);
        terminatedCount_ = 0;
        nextTaskIndex_ = 0;
        // counted_ holds one flag per task so that each task's end is counted once.
        tasksToStart_ = TasksCount();
        counted_.assign(tasks_.size(), 0);
        allDone_ = false;
        // Zero or a negative count runs the tasks one after another in the caller's thread.
        threaded_ = ParallelCount > 0;
        working_ = true;
    }
    if (threaded_) {
        std::lock_guard lock(terminateLock_);
        // Fills up to ParallelCount slots, e.g. two of five tasks; each later task is started from
        // DoTerminate as a running one ends.
        for (int slots = ParallelCount; slots > 0 && tasksToStart_ > 0; --slots)
            StartNextTask();
        CheckAllDone(); // no tasks, or every one had already ended
        return;
    }
    // Marks that an inline run is on this thread's stack, so ClearTasks from a handler defers
    // destroying the entries.
    ++inlineRuns_;
    for (;;) {
        {
            std::lock_guard lock(terminateLock_);
            if (tasksToStart_ <= 0) break;
        }
        // Each call runs one task to its end in this thread before the loop checks again.
        StartNextTask();
    }
    {
        std::lock_guard lock(terminateLock_);
        CheckAllDone();
    }
    // Only the outermost inline run frees entries that handlers cleared during the run.
    if (--inlineRuns_ == 0) graveyard_.clear();
}

void TCustomMediaConverter::StartNextTask() {
    TFFmpeg* task = nullptr;
    {
        std::lock_guard lock(terminateLock_);
        // Skips tasks that have already ended, so a single call may use up several tasks to start.
        while (tasksToStart_ > 0) {
            --tasksToStart_;
            const int index = nextTaskIndex_++;
            TFFmpeg* candidate = tasks_[index].Task.get();
            if (candidate->Terminated) {
                // Ended before this run (stopped before its start): counts as done.
                if (!counted_[index]) {
                    counted_[index] = 1;
                    ++terminatedCount_;
                }
                continue;
            }
            // Milliseconds to the task's unit, e.g. 100 becomes 100000.
            candidate->ProgressInterval = static_cast<int64_t>(progressInterval_) * 1000;
            if (threaded_) {
                if (TConvertThread* thread = candidate->StartConvert(true, threadPriority_)) {
                    // A run paused between two tasks stays paused for the next one.
                    if (paused_) candidate->Pause();
                    thread->Start();
                }
                // In threaded mode each call makes at most one start attempt and returns.
                return;
            }
            task = candidate;
            break;
        }
        // Every remaining task had already ended, so the run may be over.
        if (!task) {
            CheckAllDone();
            return;
        }
    }
    // In the caller's thread, unlocked: the run's events take the locks themselves.
    task->StartConvert(false, threadPriority_);
}

void TCustomMediaConverter::CheckAllDone() {
    std::lock_guard lock(terminateLock_);
    // Proceeds only when the final event is not yet raised, nothing is left to start and every
    // task is counted; with 3 tasks and 2 counted it returns.
    if (allDone_ || tasksToStart_ >= 1 || terminatedCount_ < TasksCount()) return;
    // Not working and no tasks: the run was cleared already (from its own
    // final event); tasks ended by Stop before any start still get theirs.
    if (!working_ && tasks_.empty()) return;
    // Done before the final event: its handler may clear the tasks at once.
    allDone_ = true;
    // The final event carries TaskIndex -1 and Finished true.
    if (OnTerminate && !closing_) {
        TTerminateInfo info;
        info.TaskIndex = -1;
        info.Finished = true;
        DeliverTerminate(info);
    }
}

void TCustomMediaConverter::DoTerminate(TCustomFFmpeg& task) {
    std::lock_guard lock(terminateLock_);
    // -1 when the task was cleared from the list before its end was reported.
    const int index = IndexOfTask(&task);
    // The task's own event is delivered before its end is counted.
    if (OnTerminate && !closing_) {
        TTerminateInfo info;
        info.TaskIndex = index;
        info.Finished = task.Finished;
        info.Exception = task.ErrorOccurred;
        info.ExceptionMsg = task.ErrorMsg;
        DeliverTerminate(info);
    }
    // The flag stops a task from being counted twice, e.g. one already counted in StartNextTask.
    if (index >= 0 && index < static_cast<int>(counted_.size())) {
        if (counted_[index]) return;
        counted_[index] = 1;
    }
    ++terminatedCount_;
    // With nothing left to start the run may be over; otherwise in threaded mode the freed slot
    // starts the next task, while an inline run starts it from StartTask's loop.
    if (tasksToStart_ < 1) {
        // Also raised when the tasks end through Stop before any start.
        CheckAllDone();
    } else if (threaded_) {
        StartNextTask();
    }
}

void TCustomMediaConverter::DeliverTerminate(const TTerminateInfo& info) {
    // Inline runs call the handler directly in the running thread, through a copy kept in
    // terminateInfo_.
    if (!threaded_) {
        terminateInfo_ = info;
        TEventScope scope;
        try {
            OnTerminate(this, terminateInfo_);
        } catch (...) {
            FFLogger().Log(this, llError, "Error occurs OnTerminate: " + CurrentExceptionText());
        }
        return;
    }
    // Threaded: never in the worker, which the handler may want to wait for.
    auto queue = deliveries_;
    uint64_t ticket;
    {
        std::lock_guard lock(queue->Mutex);
        ticket = queue->NextTicket++;
        ++queue->Live;
    }
    // The handler is copied now, so changing OnTerminate later does not affect an event already
    // raised.
    TTerminateEvent handler = OnTerminate;
    // One detached thread per event; the ticket orders the threads, whatever order they are
    // scheduled in.
    std::thread([this, queue, ticket, handler, info] {
        {
            std::unique_lock lock(queue->Mutex);
            queue->Changed.wait(lock, [&] { return queue->Served == ticket || queue->Closing; });
        }
        bool closing;
        {
            std::lock_guard lock(queue->Mutex);
            // Read again after waking, since Closing also ends the wait.
            closing = queue->Closing;
        }
        if (!closing) {
            deliveringFor = this;
            TEventScope scope;
            try {
                handler(this, info);
            } catch (...) {
                try {
                    FFLogger().Log(this, llError, "Error occurs OnTerminate: " + CurrentExceptionText());
                } catch (...) {
                }
            }
            deliveringFor = nullptr;
        }
        // The component may be gone now: only the queue is touched.
        std::lock_guard lock(queue->Mutex);
        // Raising Served releases the thread holding the next ticket.
        ++queue->Served;
        --queue->Live;
        queue->Changed.notify_all();
    }).detach();
}

void TCustomMediaConverter::Pause() {
    // Kept so tasks started later in a threaded run begin paused too.
    paused_ = true;
    for (auto& task : TaskSnapshot())
        task->Pause();
}

void TCustomMediaConverter::Resume() {
    paused_ = false;
    for (auto& task : TaskSnapshot())
        task->Resume();
}

int TCustomMediaConverter::TerminateEventsPending() const {
    std::lock_guard lock(deliveries_->Mutex);
    // Counts events raised and not yet finished, including one whose handler is running.
    return static_cast<int>(deliveries_->NextTicket - deliveries_->Served);
}

bool TCustomMediaConverter::InsideEvent() const {
    return eventDepth > 0;
}

void TCustomMediaConverter::Stop(bool WaitForEnd) {
    std::vector<std::shared_ptr<TFFmpeg>> tasks;
    {
        std::lock_guard lock(terminateLock_);
        // Nothing further starts; the snapshot is taken under the same lock so the list is
        // consistent.
        tasksToStart_ = 0;
        tasks = TaskSnapshot();
    }
    // From inside an event handler, waiting could wait on ourselves.
    const bool wait = WaitForEnd && !InsideEvent();
    // Each task is asked to stop, and waited for only when that cannot wait on this thread.
    for (auto& task : tasks)
        task->StopConvert(wait);
}

// ---------------------------------------------------------------------------
// Events

void TCustomMediaConverter::RunEvent(bool toMainThread, const std::function<void()>& call) {
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    // Runs directly when the main thread is not needed or this already is it; exceptions then pass
    // straight to the caller.
    if (!toMainThread || dispatcher.IsMainThread()) {
        TEventScope scope;
        call();
        return;
    }
    // The handler's failure comes back as the task's error, in the task's own thread.
    std::string error;
    bool failed = false;
    // Runs the call in the main thread; an exception there is caught, and only its text comes back
    // as an FFmpegException in the task's thread.
    dispatcher.Synchronize([&] {
        TEventScope scope;
        try {
            call();
        } catch (...) {
            failed = true;
            error = CurrentExceptionText();
        }
    });
    if (failed) throw FFmpegException(error);
}

void TCustomMediaConverter::DoProgress(TCustomFFmpeg& task, TProgressInfo& info) {
    // One lock for every task's progress, since all of them share progressInfo_.
    std::lock_guard lock(progressLock_);
    if (!OnProgress || closing_) return;
    progressInfo_ = info;
    progressInfo_.TaskIndex = IndexOfTask(&task);
    RunEvent(triggerInMain_, [this] { OnProgress(this, &progressInfo_); });
}

void TCustomMediaConverter::DoPreviewBitmap(TCustomFFmpeg& task, const TBgrPicture& picture,
                                            int32_t frameNumber, int64_t pts) {
    std::lock_guard lock(previewLock_);
    if (closing_) return;
    // Bit 2 asks for the bitmap event and bit 1 for the preview window; the event is chosen when
    // both are set.
    const int flags = task.PreviewFlags();
    previewInfo_.TaskIndex = IndexOfTask(&task);
    // The picture belongs to the caller and is valid only for this call, hence the reset below.
    previewInfo_.Bitmap = &picture;
    previewInfo_.FrameNumber = frameNumber;
    previewInfo_.PTS = pts;
    if ((flags & 2) && OnPreviewBitmap) {
        RunEvent(triggerInMain_, [this] { OnPreviewBitmap(this, previewInfo_); });
    } else if ((flags & 1) && PreviewWindow) {
        // A window lives in the main thread whatever the event setting says.
        bool open = true;
        RunEvent(true, [&] { open = PreviewWindow(this, previewInfo_); });
        // A window that reports closed clears bit 1 for this task, so no further frames go to it.
        if (!open) task.SetPreviewFlags(task.PreviewFlags() & ~1);
    }
    previewInfo_.Bitmap = nullptr;
}

bool TCustomMediaConverter::DoHookWants(TCustomFFmpeg& task, int64_t pts) {
    std::lock_guard lock(hookLock_);
    // No hook handler means no frame is wanted; without a filter handler every frame goes to the
    // hook.
    if (!OnCustomHook || closing_) return false;
    if (!OnHookWants) return true;
    TEventScope scope;
    try {
        return OnHookWants(this, IndexOfTask(&task), pts);
    } catch (...) {
        // Not knowing, the picture goes to the hook.
        FFLogger().Log(this, llError, "Error occurs OnHookWants: " + CurrentExceptionText());
        return true;
    }
}

void TCustomMediaConverter::DoCustomHook(TCustomFFmpeg& task, TBgrPicture& picture, int32_t frameNumber,
                                         int64_t pts, bool& update, bool& stopHook) {
    std::lock_guard lock(hookLock_);
    if (!OnCustomHook || closing_) return;
    hookInfo_.TaskIndex = IndexOfTask(&task);
    hookInfo_.Bitmap = &picture;
    hookInfo_.FrameNumber = frameNumber;
    hookInfo_.PTS = pts;
    // Each frame starts with Update true and StopHook false, so a handler that sets neither keeps
    // its changes and the hook goes on.
    hookInfo_.Update = true;
    hookInfo_.StopHook = false;
    TEventScope scope;
    try {
        OnCustomHook(this, &hookInfo_);
        update = hookInfo_.Update;
    } catch (...) {
        // A failing handler costs this frame its changes, not the task.
        FFLogger().Log(this, llError, "Error occurs OnCustomHook: " + CurrentExceptionText());
        update = false;
    }
    // Read even when the handler failed, so a stop asked for before the failure still holds.
    stopHook = hookInfo_.StopHook;
    hookInfo_.Bitmap = nullptr;
}

} // namespace zarn
