/*
 * Drives the preview player for the queue's current row and turns its reports into the window's
 * control states. The constructor routes the player's open, position and state callbacks into
 * FileOpened, PositionReport and StateReport, and each change of Controls ends in Changed. Play
 * opens a file row's source or a DVD row's selected title; paused_, stopped_ and playing_ decide
 * whether a later Play resumes or reopens. The Seek methods map bar positions onto the duration
 * reported at open.
 */
#include "app/Preview.h"

#include "app/ProgressView.h"
#include "app/Snapshot.h"
#include "app/dvd/DvdSource.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "engine/AVProbe.h"

#include <algorithm>

namespace zarn {

std::string PreviewTimeText(int64_t us) {
    // Rounds to the nearest second and treats negatives as 0: 1,499,999 µs gives 1, and 1,500,000
    // gives 2.
    return FormatHMS((std::max<int64_t>(0, us) + 500000) / 1000000);
}

TPreviewController::TPreviewController(TPreviewPlayer& player, TConversionQueue& queue, IDVDTitles& dvd,
                                       IAppUI& ui)
    : player_(player), queue_(queue), dvd_(dvd), ui_(ui) {
    player_.OnFileOpen = [this](TCustomPlayer*, int64_t d, int32_t w, int32_t h, int32_t& sw, int32_t& sh) {
        FileOpened(d, w, h, sw, sh);
    };
    player_.OnPosition = [this](TCustomPlayer*, int64_t pts) { PositionReport(pts); };
    player_.OnState = [this](TCustomPlayer*, TPlayState s) { StateReport(s); };
}

TPreviewController::~TPreviewController() {
    // Close comes before the callbacks are cleared, since it waits for the player's threads.
    Close();
    player_.OnFileOpen = nullptr;
    player_.OnPosition = nullptr;
    player_.OnState = nullptr;
}

void TPreviewController::SetVideoPanel(IVideoSink* sink, int width, int height) {
    sink_ = sink;
    panelWidth_ = width;
    panelHeight_ = height;
}

void TPreviewController::Changed() {
    if (OnChanged) OnChanged();
}

void TPreviewController::Log(const std::string& line) {
    if (OnLog) OnLog(line);
}

bool TPreviewController::Play(const std::string& drivePath) {
    // Resumes only when paused on the same record that was opened; playing_ is the record pointer
    // set at a successful open.
    if (paused_ && queue_.CurrentRecord() == playing_) {
        paused_ = stopped_ = false;
        Controls.Pause = Controls.Snapshot = true;
        Controls.Play = false;
        if (player_.Paused()) player_.Resume();
        Changed();
        return true;
    }
    if (!player_.AVLibLoaded() && !player_.LoadAVLib(PlugInDir())) {
        Log(player_.LastErrMsg());
        return false;
    }
    if (queue_.Empty()) {
        if (NeedSource) NeedSource();
        return false;
    }
    if (queue_.CurrentRow() < 0) queue_.SetCurrentRow(0);
    int row = queue_.CurrentRow();
    if (row < 0) return false;
    if (!stopped_) Stop(); // another row was playing, or is paused
    const TQueueRow& r = queue_.Row(row);
    std::string source;
    // DVD subtitles are drawn in the disc's own colours, as a conversion burns them.
    player_.SubtitlePalette.clear();
    if (r.IsFile()) {
        source = r.Record->SourceFile;
    } else {
        if (!dvd_.EnsureLoaded()) {
            Log("The DVD plug-in cannot be loaded.");
            return false;
        }
        // The title as the row will be converted: its audio and subtitle choice.
        source = SelectTitle(dvd_, *r.Record, TTitlePurpose::Preview, drivePath);
        player_.SubtitlePalette = dvd_.SubtitlePalette(drivePath);
    }
    // All controls stay off while the open is in progress; on failure, ShowStopped turns Play back
    // on.
    Controls.Play = Controls.Pause = Controls.Stop = Controls.Snapshot = false;
    Changed();
    // A source held at its end is still open.
    if (player_.Opened()) player_.Close(true);
    if (!player_.Open(source, sink_, false)) {
        const std::string reason = player_.LastErrMsg();
        Log(reason);
        ShowStopped();
        ui_.ShowMessage("The preview cannot play " + r.Caption + ":\n" + reason, "Warning",
                        TMsgIcon::Warning);
        return false;
    }
    stopped_ = paused_ = false;
    playing_ = r.Record.get();
    Controls.Bar = Controls.Stop = Controls.Pause = Controls.Snapshot = true;
    Controls.Play = false;
    Changed();
    return true;
}

void TPreviewController::Pause() {
    if (paused_ || stopped_) return;
    // Pausing while stopped or already paused does nothing. The player itself is paused only if it
    // is not already, since SeekStart may have paused it.
    if (!player_.Paused()) player_.Pause();
    paused_ = true;
    stopped_ = false;
    Controls.Play = Controls.Stop = Controls.Snapshot = true;
    Controls.Pause = false;
    Changed();
}

void TPreviewController::ShowStopped() {
    playing_ = nullptr;
    stopped_ = true;
    paused_ = false;
    seeking_ = false;
    Controls.BarPos = 0;
    Controls.Bar = false;
    Controls.Play = true;
    Controls.Stop = Controls.Pause = Controls.Snapshot = false;
    Controls.PositionText = Controls.DurationText = "00:00:00";
    Changed();
}

void TPreviewController::Stop() {
    if (stopped_) return;
    if (player_.Paused()) player_.Resume();
    player_.Close(true);
    ShowStopped();
}

void TPreviewController::Close() {
    // Waiting: the player's threads must be gone before the window is.
    player_.Close(true);
    stopped_ = true;
    paused_ = false;
}

void TPreviewController::FileOpened(int64_t duration, int32_t width, int32_t height, int32_t& screenWidth,
                                    int32_t& screenHeight) {
    if (TAVProbe* probe = player_.AVProbe()) Log(probe->FileInfoText());
    Log(Format("duration: %f, frame size: %dx%d", duration / 1e6, width, height));
    // The player is told to draw at the panel size given by SetVideoPanel.
    screenWidth = panelWidth_;
    screenHeight = panelHeight_;
    duration_ = duration;
    Controls.DurationText = duration > 0 ? PreviewTimeText(duration) : "00:00:00";
    // BarMax comes from barWidth_, and the slider is usable only for a known positive duration.
    Controls.BarMax = barWidth_;
    Controls.BarSlider = duration > 0;
    Controls.BarPos = 0;
    Changed();
}

void TPreviewController::PositionReport(int64_t pts) {
    if (stopped_) return;
    Controls.PositionText = PreviewTimeText(pts);
    if (!seeking_ && duration_ > 0)
        Controls.BarPos = static_cast<int>(static_cast<int64_t>(Controls.BarMax) * pts / duration_);
    Changed();
}

void TPreviewController::StateReport(TPlayState state) {
    if (state != psEnd) return;
    // At the end the source is rewound and held; the window shows the stopped state.
    Controls.BarPos = 0;
    // Rewinding and pausing keeps the source open at its start. Because stopped_ is true and
    // paused_ is false, the next Play reopens instead of resuming, closing this held source first.
    player_.Seek(SeekBackward, false, 0);
    player_.Pause();
    paused_ = false;
    stopped_ = true;
    Controls.Play = true;
    Controls.Pause = Controls.Stop = Controls.Snapshot = false;
    Controls.Bar = false;
    Controls.PositionText = Controls.DurationText = "00:00:00";
    Changed();
}

void TPreviewController::SeekStart() {
    if (stopped_ || !Controls.Bar) return;
    // Only the player is paused, not paused_, so SeekEnd knows to resume a preview the user had
    // left playing.
    if (!player_.Paused()) player_.Pause();
    seeking_ = true;
}

void TPreviewController::SeekEnd(int barPos) {
    if (!seeking_) return;
    if (player_.Paused() && !paused_) player_.Resume();
    if (Controls.BarMax > 0 && duration_ > 0) {
        // Example: barPos 200 of BarMax 400 on a 120 s duration seeks to 60 s.
        int64_t target = static_cast<int64_t>(static_cast<double>(barPos) / Controls.BarMax * duration_);
        player_.Seek(SeekBackward, false, target);
    }
    // seeking_ stays set until SeekSettled, so position reports leave the bar at barPos until
    // then.
    Controls.BarPos = barPos;
    Changed();
}

void TPreviewController::SeekDrag(int barPos) {
    if (!seeking_ || Controls.BarMax <= 0 || duration_ <= 0) return;
    int64_t target = static_cast<int64_t>(static_cast<double>(barPos) / Controls.BarMax * duration_);
    // Drag seeks carry SeekDragging; the final seek in SeekEnd does not.
    player_.Seek(SeekBackward | SeekDragging, false, target);
}

void TPreviewController::SeekSettled() {
    seeking_ = false;
}

void TPreviewController::SetVolume(int volume) {
    // Volumes outside 0..128 are clamped; for example, 200 becomes 128.
    player_.SetAudioVolume(std::clamp(volume, 0, 128));
}

void TPreviewController::SetMute(bool mute) {
    player_.SetMute(mute);
}

std::vector<std::string> TPreviewController::Snapshot(TSettings& settings) {
    int64_t pts = -1;
    TBgrPicture full = player_.CurrentPicture(pts);
    // An empty picture saves nothing and returns an empty list.
    if (full.Width() <= 0 || full.Height() <= 0) return {};
    // The small image is the panel size, filled white, with the full frame stretched over all of
    // it; both images go to SaveSnapshots, whose result is returned.
    TBgrPicture small(panelWidth_, panelHeight_);
    FillPicture(small, 0xFFFFFF);
    StretchPicture(full, small, TFitRect{0, 0, panelWidth_, panelHeight_});
    return SaveSnapshots(settings, ui_, full, small);
}

} // namespace zarn
