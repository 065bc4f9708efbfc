#include "app/RunController.h"

#include "app/DvdSource.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "engine/FFmpegException.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

void TMainThreadQueue::Post(std::function<void()> call) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(call));
}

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
    if (entry.CropTop > 0 || entry.CropBottom > 0 || entry.CropLeft > 0 || entry.CropRight > 0) {
        out.CropTop = entry.CropTop;
        out.CropBottom = entry.CropBottom;
        out.CropLeft = entry.CropLeft;
        out.CropRight = entry.CropRight;
    }
}

} // namespace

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
        facts.VideoBitRate = v.BitRate > 0 ? v.BitRate : 0;
        facts.FrameRate = v.FrameRateDen > 0 ? static_cast<double>(v.FrameRateNum) / v.FrameRateDen : 0.0;
    }
    if (probe.AudioStreamCount() > 0) {
        TAudioStreamInfo a;
        probe.GetAudioStreamInfo(-1, a);
        facts.HasAudio = true;
        facts.SampleRate = a.SampleRate;
        facts.Channels = a.Channels;
    }
    return facts;
}

TRunController::TRunController(TConversionQueue& queue, TMediaConverter& engine, IDVDTitles& dvd, IAppUI& ui,
                               std::string settingsIniPath, std::string formatIniPath,
                               IOptionBuilderHost* builderHost)
    : queue_(queue), engine_(engine), dvd_(dvd), ui_(ui), settingsIniPath_(std::move(settingsIniPath)),
      formatIniPath_(std::move(formatIniPath)), builder_(settingsIniPath_, formatIniPath_, builderHost) {
    previewKeeper_.Create();
    Attach();
}

TRunController::~TRunController() {
    Close();
}

void TRunController::Attach() {
    engine_.OnProgress = [this](TCustomMediaConverter*, PProgressInfo info) { HandleProgress(*info); };
    engine_.OnTerminate = [this](TCustomMediaConverter*, const TTerminateInfo& info) {
        // Runs on a thread of the engine: hand the work to the main thread.
        TTerminateInfo copy = info;
        mainQueue_.Post([this, copy] { HandleTerminate(copy); });
    };
    engine_.OnCustomHook = [this](TCustomMediaConverter*, PHookInfo info) {
        renderer_.CCAVCCustomHook(
            info, [this](int32_t task) -> const TlvFilesRecord* { return queue_.RecordOfTask(task); });
    };
    engine_.OnPreviewBitmap = [this](TCustomMediaConverter*, const TPreviewInfo& info) {
        previewKeeper_.CCAVCPreviewBitmap(info);
    };
    attached_ = true;
}

void TRunController::Close() {
    if (!attached_) return;
    engine_.OnCustomHook = nullptr;
    engine_.OnProgress = nullptr;
    engine_.OnTerminate = nullptr;
    engine_.OnPreviewBitmap = nullptr;
    attached_ = false;
    engine_.Stop(true);
    queue_.TaskToRow.clear();
    previewKeeper_.Free();
}

void TRunController::Log(const std::string& text) {
    if (OnLog) OnLog(text);
}

bool TRunController::LoadEngineLibs() {
    if (engine_.AVLibLoaded()) return true;
    if (engine_.LoadAVLib(ExeDir() + "LibAV")) return true;
    Log(engine_.LastErrMsg());
    return false;
}

void TRunController::ReadFormat(int32_t& code, std::string& ext, std::string& zoom) {
    TIniFile settings(settingsIniPath_);
    TIniFile formats(formatIniPath_);
    code = FormatCodeOverride > 0 ? FormatCodeOverride : settings.ReadInteger("settings", "FormatCode", 1);
    std::string section = "formatInfo" + std::to_string(code);
    ext = "." + formats.ReadString(section, "FileExt", "mp4");
    zoom = settings.ReadString(section, "parazoom", "lbox");
}

bool TRunController::CommonStartSteps() {
    ui_.StopPreview();
    TIniFile settings(settingsIniPath_);
    switch (settings.ReadInteger("settings", "priority", 1)) {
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
    queue_.TaskToRow.clear();
    queue_.TaskToRow.reserve(static_cast<size_t>(queue_.CheckedCount()));
    ui_.StopPreview();
    engine_.ClearTasks();
    outputs_.clear();
    namer_.Reset();
    renderer_.ClearCache();
    TIniFile rw(settingsIniPath_);
    outputFolder_ =
        OutputDirOverride.empty() ? EnsureOutputFolder(rw, ui_) : IncludeTrailingSlash(OutputDirOverride);
    return true;
}

bool TRunController::RegisterTask(int row, const std::string& source, const std::string& outName,
                                  TInputOptions& in, TOutputOptions& out) {
    TlvFilesRecord& entry = queue_.Record(row);
    int task = engine_.AddTask(source, &in);
    if (task < 0) {
        // The source could not be opened: say why and go on with the next row.
        ui_.ShowMessage(queue_.Row(row).Caption + ": " + engine_.LastErrMsg(), "Warning", TMsgIcon::Warning);
        return true;
    }
    if (entry.TrimLength > 0) out.RecordingTime = entry.TrimLength;
    out.CustomHook = entry.NeedsHook();
    if (!ExtraOutputOptions.empty())
        out.ExtOptions += (out.ExtOptions.empty() ? "" : "<CRLF>") + ExtraOutputOptions;
    if (!engine_.SetOutputFile(task, outName, &out)) {
        std::string reason = engine_.LastErrMsg();
        engine_.RemoveTask(task);
        ui_.ShowMessage(queue_.Row(row).Caption + ": " + reason, "Warning", TMsgIcon::Warning);
        return false;
    }
    queue_.TaskToRow.push_back(row);
    outputs_.push_back(outName);
    return true;
}

bool TRunController::DVDStart(const std::string& drivePath) {
    if (!LoadEngineLibs()) return false;
    if (!dvd_.EnsureLoaded()) return false;
    if (!CommonStartSteps()) return false;
    int32_t code;
    std::string ext, zoom;
    for (int row = 0; row < queue_.Count(); ++row) {
        if (!queue_.Row(row).Checked) continue;
        TlvFilesRecord& entry = queue_.Record(row);
        TDVDTitleRecord title;
        if (!dvd_.GetTitle(entry.TitleIndex, title)) {
            ui_.ShowMessage("Title #" + std::to_string(entry.TitleIndex + 1) + " is invalid", "Warning",
                            TMsgIcon::Warning);
            continue;
        }
        ReadFormat(code, ext, zoom);
        std::string outName = namer_.Next(outputFolder_, queue_.Row(row).Caption, ext);
        entry.ZoomMode = zoom;
        TDVDSelectRecord sel;
        sel.TitleIndex = entry.TitleIndex;
        sel.Mode = 1;
        sel.AudioStreamId = std::max(0, entry.AudioStreamId);
        sel.SubtitleStreamId = std::max(0, entry.SubtitleStreamId);
        dvd_.SetParam(sel);
        // The whole title needs no range; otherwise only the chosen chapters are read.
        int chapters = title.ChapterCount();
        if (entry.ChapterFrom >= 1 && entry.ChapterTo >= entry.ChapterFrom &&
            (entry.ChapterFrom > 1 || entry.ChapterTo < chapters))
            dvd_.SetChapterRange(entry.ChapterFrom, std::min(entry.ChapterTo, chapters));
        TInputOptions in;
        InitInputOptions(in);
        if (entry.TrimStart >= 0) in.StartTime = entry.TrimStart;
        TOutputOptions out;
        InitOutputOptions(out);
        CopyCrop(entry, out);
        builder_.BuildTitleOptions(entry, code, out, title, in);
        if (entry.SubtitleStreamId > 0) {
            // The chosen subtitle is drawn into the picture, in the disc's own colours.
            std::string burn = "burnsubs=1";
            std::string palette = dvd_.SubtitlePalette(drivePath);
            if (!palette.empty()) burn += "<CRLF>burnpalette=" + palette;
            in.ExtOptions += (in.ExtOptions.empty() ? "" : "<CRLF>") + burn;
        }
        if (!RegisterTask(row, DvdSourceName(drivePath), outName, in, out)) return false;
    }
    return engine_.TasksCount() > 0;
}

bool TRunController::FileStart() {
    // Unlike the old hidden file mode, files get the libraries, the trim length
    // and the effects just like DVD titles.
    if (!LoadEngineLibs()) return false;
    if (!CommonStartSteps()) return false;
    int32_t code;
    std::string ext, zoom;
    for (int row = 0; row < queue_.Count(); ++row) {
        if (!queue_.Row(row).Checked) continue;
        TlvFilesRecord& entry = queue_.Record(row);
        const std::string& caption = queue_.Row(row).Caption;
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = caption;
        TAVProbe& probe = *engine_.AVProbe();
        if (!probe.LoadFile(caption, "")) {
            ui_.ShowMessage(probe.LastErrMsg(), "Warning", TMsgIcon::Warning);
            continue;
        }
        in.FileFormat = probe.ForcedFormatName();
        if (entry.TrimStart >= 0) in.StartTime = entry.TrimStart;
        ReadFormat(code, ext, zoom);
        std::string outName = namer_.Next(outputFolder_, probe.FileName(), ext);
        entry.ZoomMode = zoom;
        TOutputOptions out;
        InitOutputOptions(out);
        out.FileName = outName;
        CopyCrop(entry, out);
        TSourceFacts facts = ProbeSourceFacts(probe);
        probe.CloseFile();
        builder_.BuildFileOptions(entry, code, out, in, facts);
        if (!RegisterTask(row, caption, outName, in, out)) return false;
    }
    return engine_.TasksCount() > 0;
}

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

void TRunController::RemoveEmptyOutput(int task) {
    // Outputs are created when the task is registered; one that never received a
    // byte (the task never ran, or failed before its header) is ours alone and
    // would only look like a broken conversion.
    if (task < 0 || task >= static_cast<int>(outputs_.size())) return;
    const std::string& path = outputs_[static_cast<size_t>(task)];
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

void TRunController::HandleProgress(const TProgressInfo& info) {
    int k = info.TaskIndex;
    if (k < 0 || k >= static_cast<int>(queue_.TaskToRow.size())) return;
    int row = queue_.TaskToRow[static_cast<size_t>(k)];
    if (row < 0 || row >= queue_.Count()) return;
    Labels = MakeProgressLabels(info, engine_.TasksCount(), queue_.Row(row).Caption);
    BarPercent = Labels.Percent;
    queue_.SetProgressText(row, std::to_string(Labels.Percent) + "%");
    if (OnProgressShown) OnProgressShown(info, Labels);
}

void TRunController::HandleTerminate(const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
        running_ = false;
        engine_.ClearTasks();
        if (OnRunEnded) OnRunEnded();
        return;
    }
    int k = info.TaskIndex;
    int row = k < static_cast<int>(queue_.TaskToRow.size()) ? queue_.TaskToRow[static_cast<size_t>(k)] : -1;
    if (info.Finished && !info.Exception) {
        queue_.SetProgressText(row, "100%");
        BarPercent = 100;
    }
    if (!info.Finished || info.Exception) RemoveEmptyOutput(k);
    if (OnTaskEnded) OnTaskEnded(k, row, info);
    if (info.Finished && !info.Exception && k + 1 == engine_.TasksCount()) {
        if (OpenFolderAfter) ui_.OpenFolder(outputFolder_);
        if (ShutDownAfter) ui_.PowerOff();
    }
}

} // namespace zarn
