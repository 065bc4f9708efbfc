/*
 * Lets the user play the current queue entry, mark a start and an end, and store the trim in that
 * entry's record; all times are in microseconds. Open resets state and opens the player, whose
 * callbacks then drive FileOpened (duration), PositionReport (bar and clock) and StateReport (end
 * of playback). The seek calls and SetStartAt/SetEndAt move the bar and points, and Ok turns
 * start_, end_ and duration_ into a TTrimResult written to the record and to the row's second
 * column. Controls holds what a view draws, and every change ends with Changed so the view
 * redraws.
 */
#include "app/TrimEditor.h"

#include "app/AppCore.h"
#include "common/Paths.h"
#include "common/TextUtils.h"

#include <algorithm>
#include <filesystem>

namespace zarn {

TTrimResult TrimResultOf(int64_t start, int64_t end, int64_t duration) {
    TTrimResult r;
    // Without a length there is nothing to measure a trim against.
    if (duration <= 0) return r;
    r.Stored = true;
    // A valid range gives end - start; anything else gives the whole duration. Example: duration
    // 60,000,000, start 10,000,000 and end 40,000,000 give length 30,000,000, stored from
    // 10,000,000.
    const int64_t length = (start >= 0 && end > 0 && start < end && end <= duration) ? end - start : duration;
    if (length <= 0) return r;
    r.TrimStart = start > 0 ? start : 0;
    // A length under 1000 µs, or within 1000 µs of the whole, is stored as 0, which means
    // untrimmed to the end. A reversed range gives length = duration, so TrimLength is 0.
    r.TrimLength = (length < 1000 || duration - length < 1000) ? 0 : length;
    r.ShownLength = length;
    return r;
}

std::string TrimCellText(int64_t length) {
    return "   " + FormatHMS(length / 1000000);
}

std::string TrimCellOf(const TlvFilesRecord& r) {
    if (r.TrimStart <= 0 && r.TrimLength <= 0) return "";
    // With no stored length, the cell shows the rest after the start: Duration 120 s and TrimStart
    // 20,000,000 give 100,000,000.
    const int64_t length =
        r.TrimLength > 0 ? r.TrimLength : std::max<int64_t>(0, int64_t{r.Duration} * 1000000 - r.TrimStart);
    return TrimCellText(length);
}

int TrimBarPos(int barMax, int64_t time, int64_t duration) {
    if (duration <= 0 || barMax <= 0) return 0;
    // The multiplication is done in 64 bits before dividing, and times outside 0..duration clamp
    // to the bar ends: barMax 400 and 15 s of 60 s give 100.
    return static_cast<int>(static_cast<int64_t>(barMax) * std::clamp<int64_t>(time, 0, duration) / duration);
}

int64_t TrimBarTime(int barPos, int barMax, int64_t duration) {
    if (duration <= 0 || barMax <= 0) return 0;
    // The inverse of TrimBarPos: position 100 of 400 over 60,000,000 gives 15,000,000.
    return static_cast<int64_t>(static_cast<double>(barPos) / barMax * static_cast<double>(duration));
}

std::string TrimCaption(const std::string& name) {
    if (name.size() <= 50) return "Trim   " + name;
    // The first 50 characters are kept and the extension is appended after "..", so a long
    // "…x.mkv" ends in "...mkv".
    const std::string ext = std::filesystem::path(name).extension().string();
    return "Trim   " + name.substr(0, 50) + ".." + ext + "  ";
}

TTrimEditor::TTrimEditor(TAppCore& core) : core_(core) {
    player_.DisableSubtitles = true;
    // The player's reported screen size is overwritten with the panel size set by SetVideoPanel.
    player_.OnFileOpen = [this](TCustomPlayer*, int64_t d, int32_t, int32_t, int32_t& sw, int32_t& sh) {
        FileOpened(d, sw, sh);
    };
    player_.OnPosition = [this](TCustomPlayer*, int64_t pts) { PositionReport(pts); };
    player_.OnState = [this](TCustomPlayer*, TPlayState s) { StateReport(s); };
}

TTrimEditor::~TTrimEditor() {
    // The callbacks are cleared before Close so that no report reaches an editor being destroyed.
    player_.OnFileOpen = nullptr;
    player_.OnPosition = nullptr;
    player_.OnState = nullptr;
    player_.Close(true);
}

void TTrimEditor::SetVideoPanel(IVideoSink* sink, int width, int height) {
    sink_ = sink;
    panelWidth_ = width;
    panelHeight_ = height;
}

void TTrimEditor::Changed() {
    if (OnChanged) OnChanged();
}

bool TTrimEditor::Open() {
    Close();
    Controls = TTrimControls();
    row_ = -1;
    record_ = nullptr;
    start_ = end_ = duration_ = 0;
    openError_.clear();
    TConversionQueue& queue = core_.Queue();
    const int row = queue.CurrentRow();
    if (queue.Empty() || row < 0) {
        openError_ = "There is no entry to trim.";
        Changed();
        return false;
    }
    const TQueueRow& r = queue.Row(row);
    Controls.Caption = TrimCaption(r.Caption);
    // openError_ is passed along to receive the reason when no source is found.
    const std::string source = core_.EditorSourceFor(row, player_, openError_);
    if (source.empty()) {
        Changed();
        return false;
    }
    if (!player_.Open(source, sink_, false)) {
        openError_ = r.Caption + " cannot be opened: " + player_.LastErrMsg();
        Controls.Caption = "Trim";
        Changed();
        return false;
    }
    opened_ = true;
    row_ = row;
    // Points into the queue row's record; Close sets it back to null.
    record_ = r.Record.get();
    // A negative TrimStart leaves start_ at 0. duration_ is the value FileOpened stored while the
    // player was opening.
    if (record_->TrimStart >= 0) start_ = record_->TrimStart;
    // An untrimmed record (TrimLength 0) ends at the full duration.
    end_ = record_->TrimLength > 0 ? record_->TrimStart + record_->TrimLength : duration_;
    Controls.Play = false;
    Controls.Pause = true;
    Controls.Bar = true;
    Controls.SetButtons = duration_ > 0;
    ShowPoints();
    Changed();
    return true;
}

void TTrimEditor::Close() {
    player_.Close(true);
    opened_ = false;
    seeking_ = false;
    // The dialog is kept: the next showing must not write into a row the queue may have dropped.
    record_ = nullptr;
}

void TTrimEditor::ShowPoints() {
    Controls.StartText = FormatHMSms(start_);
    Controls.EndText = FormatHMSms(end_);
    if (duration_ > 0) {
        Controls.SelStart = TrimBarPos(Controls.BarMax, start_, duration_);
        Controls.SelEnd = TrimBarPos(Controls.BarMax, end_, duration_);
    } else {
        // -1 hides the selection when there is no duration to place it on.
        Controls.SelStart = Controls.SelEnd = -1;
    }
}

void TTrimEditor::FileOpened(int64_t duration, int32_t& screenWidth, int32_t& screenHeight) {
    screenWidth = panelWidth_;
    screenHeight = panelHeight_;
    duration_ = duration;
    // Points are reset here; Open then sets them from the record.
    start_ = end_ = 0;
    Controls.StartText = Controls.EndText = "0";
    Controls.LengthText = "Duration:    " + FormatHMSms(duration);
    Controls.PlayTimeText = "0.0";
    Controls.BarMax = barWidth_;
    Controls.SelStart = Controls.SelEnd = -1;
    Controls.BarSlider = duration > 0;
    Controls.BarPos = 0;
    Changed();
}

void TTrimEditor::PositionReport(int64_t pts) {
    if (!opened_) return;
    Controls.PlayTimeText = "Time:    " + FormatHMSms(pts);
    // While the user drags, playback does not move the bar, so the drag position is not
    // overwritten.
    if (!seeking_) Controls.BarPos = TrimBarPos(Controls.BarMax, pts, duration_);
    Changed();
}

void TTrimEditor::StateReport(TPlayState state) {
    if (!opened_ || state != psEnd) return;
    Controls.BarPos = 0;
    // At the end of playback the player rewinds to 0 and pauses, ready to play again.
    player_.Seek(SeekAny, false, 0);
    player_.Pause();
    Controls.Play = true;
    Controls.Pause = false;
    Controls.SelStart = Controls.SelEnd = -1;
    Controls.Bar = false;
    Controls.PlayTimeText = Controls.LengthText = "00:00:00";
    Changed();
}

void TTrimEditor::Play() {
    if (!opened_) return;
    if (player_.Paused()) player_.Resume();
    Controls.Play = false;
    Controls.Pause = Controls.Bar = true;
    Changed();
}

void TTrimEditor::Pause() {
    if (!opened_) return;
    if (!player_.Paused()) player_.Pause();
    Controls.Pause = false;
    Controls.Play = true;
    Changed();
}

void TTrimEditor::SeekStart() {
    // SeekStart, SeekEnd and SeekSettled must come in that order; SeekEnd is ignored unless
    // SeekStart ran first.
    if (opened_) seeking_ = true;
}

void TTrimEditor::SeekEnd(int barPos) {
    if (!seeking_) return;
    if (duration_ > 0) player_.Seek(SeekBackward, false, TrimBarTime(barPos, Controls.BarMax, duration_));
    Controls.BarPos = barPos;
    Changed();
}

void TTrimEditor::SeekSettled() {
    seeking_ = false;
}

void TTrimEditor::SetStartAt(int64_t position) {
    // Positions of 0 or less are ignored; the order of start and end is only checked in
    // TrimResultOf.
    if (!opened_ || position <= 0 || duration_ <= 0) return;
    start_ = position;
    ShowPoints();
    Changed();
}

void TTrimEditor::SetEndAt(int64_t position) {
    if (!opened_ || position <= 0 || duration_ <= 0) return;
    end_ = position;
    ShowPoints();
    Changed();
}

void TTrimEditor::Reset() {
    if (!opened_ || duration_ <= 0) return;
    start_ = 0;
    end_ = duration_;
    ShowPoints();
    // ShowPoints formats 0 through FormatHMSms; the start text is then set to "00:00:00".
    Controls.StartText = "00:00:00";
    Changed();
}

bool TTrimEditor::Ok() {
    // record_ is null when Open failed or Close ran since.
    if (!record_) {
        if (openError_.empty()) openError_ = "The entry could not be played.";
        return false;
    }
    const TTrimResult r = TrimResultOf(start_, end_, duration_);
    if (!r.Stored) {
        openError_ = "The source has no length to trim.";
        return false;
    }
    record_->TrimStart = r.TrimStart;
    record_->TrimLength = r.TrimLength;
    TConversionQueue& queue = core_.Queue();
    // The row may have moved since the dialog opened; it is found by its record.
    for (int i = 0; i < queue.Count(); ++i)
        if (queue.Row(i).Record.get() == record_ && r.ShownLength > 0) {
            auto& cells = queue.Row(i).SubItems;
            if (cells.size() > 1) cells[1] = TrimCellText(r.ShownLength);
        }
    return true;
}

} // namespace zarn
