/*
 * Implements the core that the windows and the command line drive. The constructor builds the run
 * and preview controllers over the one queue, engine and plug-in binding, and hooks the queue's
 * clearing and emptying to the engine and the preview. AddSources sorts paths into at most one
 * disc and a list of media files, opens the disc, then finds the output folder before the file
 * adder runs. BeginDiscRead reads a disc's titles on a detached thread into a shared TDiscRead,
 * whose Done flag DiscReadBusy checks. RestoreQueue reloads a stored queue through the same adding
 * paths and maps each stored row onto a new row.
 */
#include "app/AppCore.h"

#include "app/OutputName.h"
#include "app/ProfileCheck.h"
#include "app/SourcePaths.h"
#include "app/TrimEditor.h"
#include "app/dvd/DVDPlugIn.h"
#include "common/Paths.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace zarn {

// Yields a heading plus one line per refusal; two refusals give "These were not added:\na: why\nb:
// why".
std::string TAddReport::RefusedText() const {
    if (Refused.empty()) return {};
    std::string text = Refused.size() == 1 ? "This was not added:" : "These were not added:";
    for (const std::string& r : Refused)
        text += "\n" + r;
    return text;
}

TAppCore::TAppCore(IAppUI& ui, std::string settingsIniPath, std::string formatIniPath,
                   IOptionBuilderHost* builderHost)
    : ui_(ui), settingsIniPath_(std::move(settingsIniPath)), formatIniPath_(std::move(formatIniPath)),
      dvd_(DVDPlugIn()), dvdSources_(queue_, dvd_, ui) {
    // Built in the body, once the queue, engine and plug-in binding they keep references to
    // already exist.
    run_ = std::make_unique<TRunController>(queue_, engine_, dvd_, ui_, settingsIniPath_, formatIniPath_,
                                            builderHost);
    preview_ = std::make_unique<TPreviewController>(player_, queue_, dvd_, ui_);
    // The engine's tasks and the preview stop before the rows they point at are cleared.
    queue_.OnClearing = [this] {
        engine_.ClearTasks();
        StopPreview();
    };
    queue_.OnEmptied = [this] {
        // The row that played may be gone.
        StopPreview();
        // The outer listener is told last, after the preview has let go of the row.
        if (OnQueueEmptied) OnQueueEmptied();
    };
}

// The queue is declared before run_ and preview_, so it is destroyed after them; its hooks reach
// engine_ and preview_ and are therefore cleared here.
TAppCore::~TAppCore() {
    Close();
    queue_.OnClearing = nullptr;
    queue_.OnEmptied = nullptr;
}

void TAppCore::Close() {
    // The flag makes a second call, such as the one from the destructor, do nothing.
    if (closed_) return;
    closed_ = true;
    // The run first: its workers report to the queue and the preview keeper.
    run_->Close();
    preview_->Close();
}

int32_t TAppCore::FormatCode() const {
    // An override of 3 gives format 3; the default of -1 falls back to what
    // Settings().FormatCode(1) returns.
    return overrides_.FormatCode >= 0 ? overrides_.FormatCode : Settings().FormatCode(1);
}

void TAppCore::StopPreview() {
    // preview_ is a pointer set in the constructor body, so it is checked before use.
    if (preview_) preview_->Stop();
}

bool TAppCore::OpenDisc(const std::string& path) {
    // The plug-in is loaded on first need; the reason for a failure is read from DVDPlugIn().
    if (!dvd_.EnsureLoaded()) {
        ui_.ShowMessage("The DVD plug-in cannot be loaded:\n" + DVDPlugIn().LastErrMsg(), "Warning",
                        TMsgIcon::Warning);
        return false;
    }
    return dvdSources_.OpenDrive(path);
}

std::shared_ptr<TAppCore::TDiscRead> TAppCore::BeginDiscRead(const std::string& path) {
    if (!dvd_.EnsureLoaded()) {
        ui_.ShowMessage("The DVD plug-in cannot be loaded:\n" + DVDPlugIn().LastErrMsg(), "Warning",
                        TMsgIcon::Warning);
        return nullptr;
    }
    // Only one read at a time: an earlier one that has not returned still holds the plug-in.
    if (DiscReadBusy()) {
        ui_.ShowMessage("The last disc opened does not answer yet; " + path +
                            " can be opened once it does (or once its drive is emptied).",
                        "Warning", TMsgIcon::Warning);
        return nullptr;
    }
    auto read = std::make_shared<TDiscRead>();
    // Only the latest read is kept, and DiscReadBusy asks about that one.
    discRead_ = read;
    // The thread holds what it uses: it may outlive this core when given up on.
    std::thread([read, path] {
        // The thread uses its own reader over DVDPlugIn() and touches no member of this core, so
        // it stays valid after the core is gone.
        TPlugInReader reader(DVDPlugIn());
        TDiscTitles result = ReadDiscTitles(reader, path);
        std::function<void()> done;
        {
            std::lock_guard<std::mutex> g(read->Lock);
            read->Result = std::move(result);
            read->Done = true;
            // OnDone is copied under the lock and called after it is released, so a callback that
            // locks Lock or reads Result does not deadlock.
            done = read->OnDone;
        }
        if (done) done();
    }).detach();
    return read;
}

bool TAppCore::DiscReadBusy() const {
    // No read was ever started, so nothing is busy.
    if (!discRead_) return false;
    std::lock_guard<std::mutex> g(discRead_->Lock);
    return !discRead_->Done;
}

TAddReport TAppCore::AddSources(const std::vector<std::string>& paths,
                                const std::function<bool(const std::string&)>& openDisc) {
    TAddReport report;
    std::vector<std::string> files;
    std::string disc;
    for (const std::string& path : paths) {
        std::string error;
        if (!CheckSourcePath(path, error)) {
            report.Refused.push_back(error);
        } else if (IsDiscSource(path)) {
            // The first disc is kept; any later disc is refused with a message naming the first.
            if (disc.empty())
                disc = path;
            else
                report.Refused.push_back(path + ": only one disc can be open at a time; " + disc +
                                         " was opened");
        } else {
            files.push_back(path);
        }
    }
    if (!disc.empty()) {
        // A disc that adds nothing has said why (or the user gave up on it).
        if (openDisc ? openDisc(disc) : OpenDisc(disc)) {
            report.Disc = disc;
            // A disc replaces the queue, so at this point the queue's count is exactly the disc's
            // titles, counted before any files are added.
            report.TitlesAdded = queue_.Count();
        }
    }
    // A list holding only a disc never checks the output folder.
    if (files.empty()) return report;
    std::string error;
    std::string folder = OutputFolder(error);
    if (folder.empty()) {
        for (const std::string& f : files)
            report.Refused.push_back(f + ": " + (error.empty() ? "there is no output folder" : error));
        return report;
    }
    TFileSources adder(queue_, engine_, settingsIniPath_, formatIniPath_, ui_);
    report.FilesAdded = adder.AddFiles(files, folder, FormatCode());
    // Files the adder skipped join the refusals.
    report.Refused.insert(report.Refused.end(), adder.Skipped.begin(), adder.Skipped.end());
    return report;
}

std::string TAppCore::OutputFolder(std::string& error) {
    error.clear();
    if (!overrides_.OutputDir.empty()) {
        if (!CheckOutputFolder(overrides_.OutputDir, error)) return {};
        // Only the override gets a trailing slash added here; the stored path returns
        // EnsureOutputFolder's result as it is.
        return IncludeTrailingSlash(overrides_.OutputDir);
    }
    TSettings settings = Settings();
    // A folder that exists but takes no files is refused; one that cannot be
    // created gives way to the default folder, as the user is told.
    std::string stored = settings.OutputDir();
    if (DirectoryExists(stored) && !CheckOutputFolder(stored, error)) return {};
    std::string folder = EnsureOutputFolder(settings, ui_);
    if (folder.empty()) return {}; // the reason was shown
    if (!CheckOutputFolder(folder, error)) return {};
    return folder;
}

bool TAppCore::SetOutputDir(const std::string& folder, std::string& error) {
    if (!CheckOutputFolder(folder, error)) return false;
    if (!Settings().SetOutputDir(folder)) {
        // The folder has passed its check by now, so a failure here can only be the write, and the
        // message names the settings file.
        error = "The settings file " + settingsIniPath_ + " cannot be written.";
        return false;
    }
    return true;
}

void TAppCore::SetEncoderLookup(TEncoderLookup hasEncoder) {
    hasEncoder_ = std::move(hasEncoder);
    run_->SetEncoderLookup(hasEncoder_);
}

TFormatAvailability TAppCore::FormatAvailability() {
    // The lambda captures `this`, so it may only be called while this core lives; a test's lookup
    // is used when one was set.
    return [this](int32_t code) {
        return hasEncoder_ ? MissingFormatEncoder(settingsIniPath_, formatIniPath_, code, hasEncoder_)
                           : MissingFormatEncoder(settingsIniPath_, formatIniPath_, code);
    };
}

bool TAppCore::StartRun() {
    // Refused while a run is going, before the preview is touched.
    if (run_->Running()) return false;
    StopPreview();
    std::string error;
    std::string folder = OutputFolder(error);
    if (folder.empty()) {
        // An empty error means EnsureOutputFolder has already shown why.
        if (!error.empty()) ui_.ShowMessage(error, "Warning", TMsgIcon::Warning);
        return false;
    }
    TRunRequest request;
    request.DrivePath = DrivePath();
    request.FormatCode = FormatCode();
    request.OutputFolder = folder;
    request.Priority = Settings().Priority();
    request.ExtraOutputOptions = overrides_.ExtraOutputOptions;
    request.Profile = overrides_.Profile;
    return run_->Start(request);
}

void TAppCore::WaitForRun(const std::function<void()>& waitForWork, const std::function<bool()>& stopAsked) {
    bool cancelled = false;
    for (;;) {
        // Work is served before Running is checked, so anything handed over just before the run
        // ends is still done.
        run_->ServeMainThread();
        if (!run_->Running()) return;
        // The flag stops stopAsked from being asked again once it has said yes, so the cancel is
        // sent only once.
        if (stopAsked && !cancelled && stopAsked()) {
            cancelled = true;
            run_->Cancel();
            // Skips the wait, so the work the cancel causes is served at once.
            continue;
        }
        waitForWork();
    }
}

bool TAppCore::SaveQueue(std::string& error) {
    return SaveQueueFile(QueueFilePath(settingsIniPath_), CaptureQueue(queue_, DrivePath()), error);
}

std::string TAppCore::RestoreQueue() {
    TStoredQueue stored;
    std::string error;
    const std::string path = QueueFilePath(settingsIniPath_);
    // A notice can come back in `error` even when the load succeeds; it opens the returned text.
    if (!LoadQueueFile(path, stored, error)) return "The stored queue " + path + " cannot be read: " + error;
    std::string text;
    if (!error.empty()) text = error;
    std::vector<std::string> gone = LeaveOutMissingSources(stored);
    // Nothing stored and nothing missing: only any notice is returned.
    if (stored.Rows.empty() && gone.empty()) return text;
    std::vector<std::string> files;
    for (const TStoredRow& r : stored.Rows)
        if (r.IsFile) files.push_back(r.Source);
    // The disc is reopened first because it replaces the queue; files are added after it.
    if (!stored.Disc.empty() && !OpenDisc(stored.Disc)) gone.push_back(stored.Disc);
    if (!files.empty()) {
        TAddReport added = AddSources(files);
        for (const std::string& r : added.Refused)
            gone.push_back(r);
    }
    // Each stored row finds its new row: a title by its number, a file by its path.
    std::vector<int> order;
    int current = -1;
    for (size_t i = 0; i < stored.Rows.size(); ++i) {
        const TStoredRow& s = stored.Rows[i];
        // Each stored row takes the first matching new row that no earlier stored row has claimed,
        // so two rows of the same file land on two rows.
        for (int row = 0; row < queue_.Count(); ++row) {
            TQueueRow& q = queue_.Row(row);
            bool match = s.IsFile ? q.IsFile() && q.Record->SourceFile == s.Source
                                  : !q.IsFile() && q.Record->TitleIndex == s.TitleIndex;
            if (!match || std::find(order.begin(), order.end(), row) != order.end()) continue;
            ApplyStoredSettings(s.Settings, *q.Record);
            // The trimmed-length cell shows the trim kept with the row.
            if (std::string cell = TrimCellOf(*q.Record); !cell.empty() && q.SubItems.size() > 1)
                q.SubItems[1] = cell;
            q.Checked = s.Checked;
            // Turns the stored index into a position in `order`: with rows 0 to 3 stored, row 2
            // unmatched and CurrentRow 3, the current row becomes position 2.
            if (static_cast<int>(i) == stored.CurrentRow) current = static_cast<int>(order.size());
            order.push_back(row);
            break;
        }
    }
    // When the stored current row found no match, the first kept row becomes current; with no rows
    // kept, -1 is passed.
    queue_.KeepRows(order, current < 0 && !order.empty() ? 0 : current);
    if (!gone.empty()) {
        // A newline separates this list from any earlier notice.
        text += std::string(text.empty() ? "" : "\n") +
                (gone.size() == 1 ? "This source of the last queue is gone; its rows were left out:"
                                  : "These sources of the last queue are gone; their rows were left out:");
        for (const std::string& g : gone)
            text += "\n" + g;
    }
    return text;
}

std::string TAppCore::EditorSourceFor(int row, TPreviewPlayer& player, std::string& error) {
    // The media libraries are loaded from the plug-in folder on first need.
    if (!player.AVLibLoaded() && !player.LoadAVLib(PlugInDir())) {
        error = "The media libraries cannot be loaded: " + player.LastErrMsg();
        return {};
    }
    const TQueueRow& r = queue_.Row(row);
    std::error_code ec;
    // The error_code overload does not throw; an unreadable path counts as missing.
    if (r.IsFile() && !std::filesystem::exists(r.Record->SourceFile, ec)) {
        error = r.Record->SourceFile + " is not there any more.";
        return {};
    }
    return SourceFor(row, TTitlePurpose::Preview);
}

std::string TAppCore::SourceFor(int row, TTitlePurpose purpose) {
    // An out-of-range row gives "".
    if (row < 0 || row >= queue_.Count()) return {};
    const TQueueRow& r = queue_.Row(row);
    if (r.IsFile()) return r.Record->SourceFile;
    // For a DVD row this also sets the plug-in's selection, which the next reader opened captures.
    return SelectTitle(dvd_, *r.Record, purpose, DrivePath());
}

} // namespace zarn
