// The main window's preview without its widgets: Play, Pause, Stop, the
// position bar and its seeking, the labels, volume and mute, and snapshots,
// over the preview player. The window shows Controls and forwards its events.
#pragma once

#include "app/AppUI.h"
#include "app/Queue.h"
#include "app/dvd/DvdSources.h"
#include "player/PreviewPlayer.h"

#include <functional>
#include <string>

namespace zarn {

class TSettings;

struct TPreviewControls {
    bool Play = true, Pause = false, Stop = false, Snapshot = false;
    bool Bar = false;       // the position bar is usable
    bool BarSlider = false; // its slider shows (the source has a duration)
    int BarMax = 0, BarPos = 0;
    std::string PositionText = "00:00:00", DurationText = "00:00:00";
};

class TPreviewController {
public:
    TPreviewController(TPreviewPlayer& player, TConversionQueue& queue, IDVDTitles& dvd, IAppUI& ui);
    ~TPreviewController();

    // The window's video panel: where pictures go and the size answered to the player.
    void SetVideoPanel(IVideoSink* sink, int width, int height);
    // The position bar's width in pixels: its range when a source opens.
    void SetBarWidth(int width) { barWidth_ = width; }

    // Play button and double click: resumes a paused preview of the current
    // row, else opens the current row (the first one when none is current). A DVD title plays with
    // the row's audio and subtitle choice, a file row its own file. False when
    // nothing opened (the reason went to the log and the user, or NeedSource was called).
    bool Play(const std::string& drivePath);
    void Pause();
    // Stops and closes the source (waiting for the player); nothing when stopped.
    void Stop();
    // The program ends: the player is closed, waiting.
    void Close();

    // Mouse press on the position bar.
    void SeekStart();
    // Release at `barPos`: seeks there. The bar follows the position again
    // after SeekSettled (the window calls it from a timer, never blocking).
    void SeekEnd(int barPos);
    // The bar dragged to `barPos` while held: the nearest key frame shows at
    // once (the exact frame comes with SeekEnd).
    void SeekDrag(int barPos);
    void SeekSettled();

    void SetVolume(int volume); // 0..128, applied as it is (0 is silence)
    void SetMute(bool mute);

    // Writes the snapshot pictures of the picture on display (full size, and
    // stretched onto the video panel's size) as the settings ask; the paths
    // written, none when there is no picture. The folder opens when every
    // file was written; a file that was not is named to the user.
    std::vector<std::string> Snapshot(TSettings& settings);

    bool Stopped() const { return stopped_; }

    TPreviewControls Controls;
    // The controls changed.
    std::function<void()> OnChanged;
    // Play with an empty queue: the window offers the sources (and plays what comes).
    std::function<void()> NeedSource;
    // Source descriptions and failures for the window's log.
    std::function<void(const std::string&)> OnLog;

private:
    void FileOpened(int64_t duration, int32_t width, int32_t height, int32_t& screenWidth,
                    int32_t& screenHeight);
    void PositionReport(int64_t pts);
    void StateReport(TPlayState state);
    void ShowStopped();
    void Changed();
    void Log(const std::string& line);

    TPreviewPlayer& player_;
    TConversionQueue& queue_;
    IDVDTitles& dvd_;
    IAppUI& ui_;
    IVideoSink* sink_ = nullptr;
    int panelWidth_ = 220, panelHeight_ = 186, barWidth_ = 220;
    bool stopped_ = true, paused_ = false, seeking_ = false;
    int64_t duration_ = 0;
    const TlvFilesRecord* playing_ = nullptr; // the entry the open source belongs to
};

// h:mm:ss of a time in microseconds, rounded to whole seconds.
std::string PreviewTimeText(int64_t microseconds);

} // namespace zarn
