// The application below its windows: it owns the queue, the engine, the DVD
// plug-in binding, the sources, the run and the preview, and carries the rules
// that the main window, the command-line program and the editing dialogs
// share: what a list of paths adds, the output folder a run writes into,
// which DVD title an entry opens for what, and waiting for a run.
#pragma once

#include "app/AppUI.h"
#include "app/FileSources.h"
#include "app/Preview.h"
#include "app/Queue.h"
#include "app/QueueStore.h"
#include "app/RunController.h"
#include "app/dvd/DvdSources.h"
#include "app/dvd/PlugInTitles.h"
#include "common/Settings.h"
#include "engine/MediaConverter.h"
#include "player/PreviewPlayer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

// Choices made elsewhere than in the settings file (the command line): they
// take the place of the stored ones for this core only and are never stored.
struct TCoreOverrides {
    int32_t FormatCode = -1; // < 0: the stored format
    std::string OutputDir;   // "": the stored output folder
    // Option lines added to every task's output.
    std::string ExtraOutputOptions;
    // Quality, speed preset and audio choice of the current codecs.
    TProfileOverrides Profile;
};

// What adding a list of paths did.
struct TAddReport {
    std::string Disc;                 // the disc that was opened, "" when none
    int TitlesAdded = 0;              // its titles now in the queue
    int FilesAdded = 0;               // media files added to the queue
    std::vector<std::string> Refused; // one "path: why" per path that added nothing

    bool AddedAnything() const { return TitlesAdded > 0 || FilesAdded > 0; }
    // The warning that names what was refused; "" when nothing was.
    std::string RefusedText() const;
};

class TAppCore {
public:
    TAppCore(IAppUI& ui, std::string settingsIniPath, std::string formatIniPath,
             IOptionBuilderHost* builderHost = nullptr);
    ~TAppCore();
    TAppCore(const TAppCore&) = delete;
    TAppCore& operator=(const TAppCore&) = delete;

    TConversionQueue& Queue() { return queue_; }
    TMediaConverter& Engine() { return engine_; }
    IDVDTitles& Dvd() { return dvd_; }
    TDVDSources& DvdSources() { return dvdSources_; }
    TRunController& Run() { return *run_; }
    TPreviewPlayer& Player() { return player_; }
    TPreviewController& Preview() { return *preview_; }
    TSettings Settings() const { return TSettings(settingsIniPath_); }
    const std::string& SettingsIniPath() const { return settingsIniPath_; }
    const std::string& FormatIniPath() const { return formatIniPath_; }
    // The disc whose titles are in the queue; "" when none is open.
    const std::string& DrivePath() const { return dvdSources_.DVDDrivePath(); }

    void SetOverrides(const TCoreOverrides& overrides) { overrides_ = overrides; }
    const TCoreOverrides& Overrides() const { return overrides_; }
    // The output format a run converts into.
    int32_t FormatCode() const;

    // Which encoders the media libraries have: the linked ones, unless a
    // test says otherwise. Runs and the format lists follow it.
    void SetEncoderLookup(TEncoderLookup hasEncoder);
    // The format lists' rule: the encoder a format lacks here, "" for none.
    TFormatAvailability FormatAvailability();

    // Adds what the paths name: a disc (a drive, a VIDEO_TS folder or the
    // folder holding one, an IFO file, an ISO image) replaces the queue with
    // its titles, media files are added to it. One disc at a time: a second
    // one is refused. Paths that are neither are refused with the reason.
    // Nothing is shown: the caller says what the report holds. `openDisc`
    // opens the disc when given (the window reads it off the main thread).
    TAddReport AddSources(const std::vector<std::string>& paths,
                          const std::function<bool(const std::string&)>& openDisc = {});
    // Opens a disc into the queue; false when nothing was added (the plug-in
    // or the disc said why, through the UI).
    bool OpenDisc(const std::string& path);

    // Opening a disc in two halves, so that a disc that does not answer never
    // holds the window: BeginDiscRead loads the plug-in (false, after saying
    // why, when it cannot) and reads the titles on a thread of its own; the
    // caller waits for Done (OnDone is called on that thread, when set) and
    // hands the result to AddDisc on the main thread. A read given up on
    // keeps the plug-in until it returns: DiscReadBusy says so meanwhile.
    struct TDiscRead {
        std::mutex Lock;
        bool Done = false;
        TDiscTitles Result;
        std::function<void()> OnDone;
    };
    std::shared_ptr<TDiscRead> BeginDiscRead(const std::string& path);
    bool AddDisc(const TDiscTitles& disc) { return dvdSources_.AddDiscTitles(disc); }
    bool DiscReadBusy() const;

    // The folder a run writes into, created when missing ("" with the reason
    // in `error` when no file can be made there). Without an override a stored
    // folder that cannot be created falls back to the default one, as the
    // user is told.
    std::string OutputFolder(std::string& error);
    // The stored output folder, chosen by the user: refused (with the reason)
    // when it cannot take files.
    bool SetOutputDir(const std::string& folder, std::string& error);

    // "&Start": stops the preview, checks the output folder and registers a
    // task per checked row. False when nothing can run (the reasons were shown).
    bool StartRun();
    // Runs the registered tasks (the progress window or the command line
    // shows them).
    void StartEngine() { run_->StartEngine(); }
    // Waits for the run's final event on the main thread, doing the work the
    // engine hands to it. `waitForWork` blocks until work may have been handed
    // over (the run wakes it through SetMainThreadWake) or a moment passed.
    // `stopAsked`, when set, is asked after each wake: true cancels the run
    // (once), and the wait goes on until the tasks have ended.
    void WaitForRun(const std::function<void()>& waitForWork, const std::function<bool()>& stopAsked = {});

    // Selects the title of a DVD row in the plug-in for `purpose` and returns
    // the source name that opens it; for a file row, its file.
    std::string SourceFor(int row, TTitlePurpose purpose);
    // What an editing dialog's own player opens for a row: the media
    // libraries loaded into `player`, a file row's file still there, the
    // source selected for a preview. "" with the reason in `error` otherwise.
    std::string EditorSourceFor(int row, TPreviewPlayer& player, std::string& error);

    // Plays the current row in the preview (the first when none is current).
    bool PlayCurrent() { return preview_->Play(DrivePath()); }
    void StopPreview();

    // The queue as the last session left it, with everything set on its rows.
    // Sources that have gone since are left out and named in the returned
    // text ("" when nothing is missing).
    std::string RestoreQueue();
    // Stores the queue for the next start (an empty queue stores nothing).
    bool SaveQueue(std::string& error);

    // The program ends: the run's handlers are detached and its tasks
    // stopped, the player is closed. Safe to call twice.
    void Close();

    // Called when the queue became empty (after Clear or the last Remove).
    std::function<void()> OnQueueEmptied;

private:
    IAppUI& ui_;
    std::string settingsIniPath_, formatIniPath_;
    TCoreOverrides overrides_;
    TEncoderLookup hasEncoder_;
    TConversionQueue queue_;
    TMediaConverter engine_;
    TPlugInTitles dvd_;
    TDVDSources dvdSources_;
    std::unique_ptr<TRunController> run_;
    TPreviewPlayer player_;
    std::unique_ptr<TPreviewController> preview_;
    bool closed_ = false;
    std::shared_ptr<TDiscRead> discRead_;
};

} // namespace zarn
