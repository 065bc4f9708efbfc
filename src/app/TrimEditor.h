// The trim dialog without its widgets: its own player on the focused row, the
// start and end points, the seek bar with its selection, the texts, and what
// OK writes into the row. The window shows Controls and forwards its events.
#pragma once

#include "app/Queue.h"
#include "player/PreviewPlayer.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zarn {

class TAppCore;

// What OK stores for a start and an end point (microseconds) of a source of
// `duration`: TrimStart and TrimLength, and the length the row's cell shows.
struct TTrimResult {
    int64_t TrimStart = 0, TrimLength = 0;
    int64_t ShownLength = 0; // the part converted; 0 when nothing is trimmed
    bool Stored = false;     // false: the row keeps what it had
};
TTrimResult TrimResultOf(int64_t start, int64_t end, int64_t duration);
// The trimmed-length cell for a length in microseconds: "   h:mm:ss".
std::string TrimCellText(int64_t length);
// The cell of a row that carries a trim (a queue brought back from the last
// session); "" when the row converts whole.
std::string TrimCellOf(const TlvFilesRecord& record);
// The bar position of a time: max x time / duration, 0 without a duration.
int TrimBarPos(int barMax, int64_t time, int64_t duration);
// The time of a bar position: trunc(pos / max x duration), 0 without either.
int64_t TrimBarTime(int barPos, int barMax, int64_t duration);
// "Trim   " + the source name, long names shortened to 50 characters + ".." + extension.
std::string TrimCaption(const std::string& sourceName);

struct TTrimControls {
    bool Play = false, Pause = false;
    bool Bar = false, BarSlider = false;
    int BarMax = 0, BarPos = 0;
    int SelStart = -1, SelEnd = -1; // the selection on the bar; -1, -1 when none
    bool SetButtons = false;        // Set Start, Set End and Reset are usable
    std::string StartText = "0", EndText = "0";
    std::string PlayTimeText, LengthText;
    std::string Caption = "Trim";
};

class TTrimEditor {
public:
    explicit TTrimEditor(TAppCore& core);
    ~TTrimEditor();
    TTrimEditor(const TTrimEditor&) = delete;
    TTrimEditor& operator=(const TTrimEditor&) = delete;

    // The video panel and its size (the display size) and the bar's width (its range).
    void SetVideoPanel(IVideoSink* sink, int width, int height);
    void SetBarWidth(int width) { barWidth_ = width; }

    // Opens the focused row into the player and loads the row's points.
    // False when nothing plays (empty queue, a source that has gone or does
    // not open): OpenError says why, and OK stores nothing.
    bool Open();
    // Closes the player, waiting for its threads: nothing of it outlives this call.
    void Close();

    void Play();
    void Pause();
    // The user presses the bar / releases it at `barPos` (which seeks there).
    void SeekStart();
    void SeekEnd(int barPos);
    void SeekSettled();
    // "<- &Set Start" / "Set &End ->" at the player's position (nothing at 0 or before).
    void SetStart() { SetStartAt(player_.Position()); }
    void SetEnd() { SetEndAt(player_.Position()); }
    void SetStartAt(int64_t position);
    void SetEndAt(int64_t position);
    void Reset();
    // OK: writes the row's TrimStart, TrimLength and trimmed-length cell.
    // False, writing nothing, when the dialog has no source (OpenError says why).
    bool Ok();

    int64_t StartPoint() const { return start_; }
    int64_t EndPoint() const { return end_; }
    int64_t Duration() const { return duration_; }
    const std::string& OpenError() const { return openError_; }
    TPreviewPlayer& Player() { return player_; }

    TTrimControls Controls;
    std::function<void()> OnChanged;

private:
    void FileOpened(int64_t duration, int32_t& screenWidth, int32_t& screenHeight);
    void PositionReport(int64_t pts);
    void StateReport(TPlayState state);
    void ShowPoints();
    void Changed();

    TAppCore& core_;
    IVideoSink* sink_ = nullptr;
    int panelWidth_ = 564, panelHeight_ = 275, barWidth_ = 564;
    int row_ = -1;
    TlvFilesRecord* record_ = nullptr; // the row the source belongs to
    int64_t start_ = 0, end_ = 0, duration_ = 0;
    bool opened_ = false, seeking_ = false;
    std::string openError_;
    TPreviewPlayer player_; // last: its threads end before the rest goes
};

} // namespace zarn
