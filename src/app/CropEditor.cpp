/*
 * Fits the source picture into the preview area, keeps a crop rectangle over it and converts its
 * margins between preview and source pixels. TCropGeometry holds the picture, rectangle and shown
 * margins; TrackerHit and TrackerDrag turn presses on the rectangle control into proposed bounds,
 * which TCropGeometry::Drag clips to the picture. TCropEditor owns a preview player whose
 * callbacks fill the labels and whose hooked pictures wait under a lock for TakePicture. Open must
 * succeed before Ok stores anything; AutoCrop's bars are stored exactly only while no later drag
 * or field change has touched the margins.
 */
#include "app/CropEditor.h"

#include "app/AppCore.h"
#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/FrameSampler.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <filesystem>

namespace zarn {

TCropRect FitCropPicture(int areaWidth, int areaHeight, int width, int height) {
    // Any non-positive size gives the whole area, so callers always get a rectangle.
    if (areaWidth <= 0 || areaHeight <= 0 || width <= 0 || height <= 0) return {0, 0, areaWidth, areaHeight};
    const double a = static_cast<double>(width) / areaWidth;
    const double b = static_cast<double>(height) / areaHeight;
    // The axis with the larger scale limits the fit; e.g. 1920 x 1080 in 370 x 253 gives a = 5.19
    // and b = 4.27, so h = 208.1, the inset rounds 22.4 to 22 and the result is {0, 22, 370, 208}.
    if (a >= b) {
        const double h = height / a;
        // The inset is rounded but the fitted extent is truncated, so the picture never spills
        // past the area.
        const int inset = static_cast<int>(std::lround((areaHeight - h) / 2));
        return {0, inset, areaWidth, static_cast<int>(h)};
    }
    const double w = width / b;
    const int inset = static_cast<int>(std::lround((areaWidth - w) / 2));
    return {inset, 0, static_cast<int>(w), areaHeight};
}

int EvenSourcePixels(double value) {
    // Halves go to the even neighbour, as the stored margins always did.
    const int prev = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long r = std::lrint(value);
    std::fesetround(prev);
    // Integer division truncates toward zero, so 23.4 becomes 23 and then 22, and 21.5 becomes 22.
    return static_cast<int>(2 * (r / 2));
}

TCropMargins ShownToSource(const TCropShown& s, int pw, int ph, int sw, int sh) {
    // Only the picture size is checked; a zero source size gives zero margins through the zero
    // scale.
    if (pw <= 0 || ph <= 0) return {};
    // E.g. Up 22 shown on a picture 208 high over a 1080 source: 22 * 5.19 = 114.2, which rounds
    // to 114 and stays even.
    const double y = static_cast<double>(sh) / ph, x = static_cast<double>(sw) / pw;
    return {EvenSourcePixels(s.Up * y), EvenSourcePixels(s.Down * y), EvenSourcePixels(s.Left * x),
            EvenSourcePixels(s.Right * x)};
}

TCropShown SourceToShown(const TCropMargins& m, int pw, int ph, int sw, int sh) {
    if (sw <= 0 || sh <= 0) return {};
    // The product is taken in 64 bits so large sources cannot overflow, and truncation keeps each
    // shown margin at or below the source margin; e.g. Top 140 of 1080 on 208 gives 26.
    auto down = [](int v, int p, int s) { return static_cast<int>(static_cast<int64_t>(v) * p / s); };
    return {down(m.Top, ph, sh), down(m.Left, pw, sw), down(m.Bottom, ph, sh), down(m.Right, pw, sw)};
}

// --- the rectangle ---

void TCropGeometry::Setup(const TCropRect& picture, const TCropShown& margins) {
    picture_ = picture;
    // SetMargins clamps the requested margins against the new picture.
    SetMargins(margins);
}

void TCropGeometry::PlaceFromMargins() {
    rect_ = {picture_.Left + shown_.Left, picture_.Top + shown_.Up,
             picture_.Width - shown_.Left - shown_.Right, picture_.Height - shown_.Up - shown_.Down};
}

void TCropGeometry::SetMargins(const TCropShown& margins) {
    // Clearing first makes each side clamp against the opposite side's new value, and Up and Left
    // win over Down and Right; e.g. height 208 with Up 150 and Down 100 keeps Up 150 and cuts Down
    // to 48.
    shown_ = {};
    SetMargin(TSide::Up, margins.Up);
    SetMargin(TSide::Down, margins.Down);
    SetMargin(TSide::Left, margins.Left);
    SetMargin(TSide::Right, margins.Right);
    PlaceFromMargins();
}

int TCropGeometry::SetMargin(TSide side, int value) {
    const bool vertical = side == TSide::Up || side == TSide::Down;
    const int extent = vertical ? picture_.Height : picture_.Width;
    // The opposite margin bounds this one, so the two together always leave MinSize pixels.
    const int other = side == TSide::Up     ? shown_.Down
                      : side == TSide::Down ? shown_.Up
                      : side == TSide::Left ? shown_.Right
                                            : shown_.Left;
    // However the value came (a step, a page, typing), the rectangle keeps
    // its minimum and stays on the picture.
    value = std::clamp(value, 0, std::max(0, extent - other - MinSize));
    (side == TSide::Up     ? shown_.Up
     : side == TSide::Down ? shown_.Down
     : side == TSide::Left ? shown_.Left
                           : shown_.Right) = value;
    // The rectangle follows every accepted value, and the returned value is what the field should
    // show.
    PlaceFromMargins();
    return value;
}

void TCropGeometry::Drag(const TCropRect& p, bool move) {
    const TCropRect& pic = picture_;
    TCropRect r;
    if (move) {
        // A move keeps the size, capped to the picture, and clamps the position so the whole
        // rectangle stays inside.
        r.Width = std::min(rect_.Width, pic.Width);
        r.Height = std::min(rect_.Height, pic.Height);
        r.Left = std::clamp(p.Left, pic.Left, pic.Right() - r.Width);
        r.Top = std::clamp(p.Top, pic.Top, pic.Bottom() - r.Height);
    } else {
        // A resize first clips the proposed bounds to the picture.
        int l = std::max(p.Left, pic.Left), rt = std::min(p.Right(), pic.Right());
        int t = std::max(p.Top, pic.Top), b = std::min(p.Bottom(), pic.Bottom());
        // The side that moved gives way to the minimum.
        if (rt - l < MinSize) {
            // The side that differs from the current rectangle moved, so it is pushed back from
            // the fixed side; if neither moved, the right or bottom side grows instead.
            if (l != rect_.Left)
                l = std::max(pic.Left, rt - MinSize);
            else
                rt = std::min(pic.Right(), l + MinSize);
        }
        if (b - t < MinSize) {
            if (t != rect_.Top)
                t = std::max(pic.Top, b - MinSize);
            else
                b = std::min(pic.Bottom(), t + MinSize);
        }
        r = {l, t, rt - l, b - t};
    }
    rect_ = r;
    // Margins are derived from the new rectangle, never below zero.
    shown_.Up = std::max(0, r.Top - pic.Top);
    shown_.Down = std::max(0, pic.Bottom() - r.Bottom());
    shown_.Left = std::max(0, r.Left - pic.Left);
    shown_.Right = std::max(0, pic.Right() - r.Right());
}

// --- the rectangle control ---

TDragKind TrackerHit(int w, int h, int x, int y) {
    // Handles are centred on the dotted rectangle's corners and side middles.
    const int l = TrackerInset, t = TrackerInset, r = w - 1 - TrackerInset, b = h - 1 - TrackerInset;
    // A press counts within reach = TrackerHandle / 2 + 1 = 3 pixels of a handle's centre in each
    // direction.
    const int mx = w / 2, my = h / 2, reach = TrackerHandle / 2 + 1;
    auto near = [&](int cx, int cy) { return std::abs(x - cx) <= reach && std::abs(y - cy) <= reach; };
    // Corners are tested before side middles, so a corner wins where the two overlap on a small
    // control.
    if (near(l, t)) return TDragKind::TopLeft;
    if (near(r, t)) return TDragKind::TopRight;
    if (near(l, b)) return TDragKind::BottomLeft;
    if (near(r, b)) return TDragKind::BottomRight;
    if (near(mx, t)) return TDragKind::Top;
    if (near(mx, b)) return TDragKind::Bottom;
    if (near(l, my)) return TDragKind::Left;
    if (near(r, my)) return TDragKind::Right;
    // Inside the dotted rectangle but on no handle drags the whole.
    if (x >= l && x <= r && y >= t && y <= b) return TDragKind::Move;
    return TDragKind::None;
}

TCropRect TrackerDrag(TDragKind kind, const TCropRect& s, int dx, int dy, int minSize) {
    if (kind == TDragKind::Move) return {s.Left + dx, s.Top + dy, s.Width, s.Height};
    int l = s.Left, t = s.Top, r = s.Right(), b = s.Bottom();
    const bool left = kind == TDragKind::Left || kind == TDragKind::TopLeft || kind == TDragKind::BottomLeft;
    const bool right =
        kind == TDragKind::Right || kind == TDragKind::TopRight || kind == TDragKind::BottomRight;
    const bool top = kind == TDragKind::Top || kind == TDragKind::TopLeft || kind == TDragKind::TopRight;
    const bool bottom =
        kind == TDragKind::Bottom || kind == TDragKind::BottomLeft || kind == TDragKind::BottomRight;
    // Each moved side stops minSize from the opposite one; e.g. start {10, 10, 50, 40} dragged
    // left by +45 with minSize 10 stops at l = 50.
    if (left) l = std::min(l + dx, r - minSize);
    if (right) r = std::max(r + dx, l + minSize);
    if (top) t = std::min(t + dy, b - minSize);
    if (bottom) b = std::max(b + dy, t + minSize);
    return {l, t, r - l, b - t};
}

// --- the dialog ---

TCropEditor::TCropEditor(TAppCore& core) : core_(core) {
    // The callbacks send the player's reports to the private handlers, and the hook hands each
    // decoded picture to Hooked.
    player_.DisableSubtitles = true;
    player_.OnFileOpen = [this](TCustomPlayer*, int64_t d, int32_t w, int32_t h, int32_t& sw, int32_t& sh) {
        FileOpened(d, w, h, sw, sh);
    };
    player_.OnPosition = [this](TCustomPlayer*, int64_t pts) { PositionReport(pts); };
    player_.OnState = [this](TCustomPlayer*, TPlayState s) { StateReport(s); };
    player_.OnHook = [this](TCustomPlayer*, TBgrPicture& picture, int64_t) { Hooked(picture); };
    player_.SetHook(true);
}

TCropEditor::~TCropEditor() {
    // Closing first waits for the player, so no callback can reach the members after they are
    // cleared.
    Close();
    player_.OnFileOpen = nullptr;
    player_.OnPosition = nullptr;
    player_.OnState = nullptr;
}

void TCropEditor::Changed() {
    if (OnChanged) OnChanged();
}

namespace {

std::string ShortSourceName(const std::string& name) {
    if (name.size() <= 50) return name;
    // Names over 50 characters keep their first 44, then "..", the extension and two spaces.
    return name.substr(0, 44) + ".." + std::filesystem::path(name).extension().string() + "  ";
}

} // namespace

bool TCropEditor::Open() {
    // Every field is reset before any check, so a failed open leaves nothing from an earlier row,
    // and OK with record_ null stores nothing.
    Close();
    record_ = nullptr;
    sourceWidth_ = sourceHeight_ = 0;
    duration_ = 0;
    barsValid_ = false;
    openError_.clear();
    SourceText = TimeText = LengthText = "";
    PlayEnabled = PauseEnabled = false;
    paused_ = stopped_ = true;
    geometry_.Setup({0, 0, AreaWidth, AreaHeight}, {});
    TConversionQueue& queue = core_.Queue();
    const int row = queue.CurrentRow();
    if (queue.Empty() || row < 0) {
        openError_ = "There is no entry to crop.";
        Changed();
        return false;
    }
    const TQueueRow& r = queue.Row(row);
    const std::string& zoom = r.Record->ZoomMode;
    // "lbox" selects 1, "orig" or "cent" select -1 (OK leaves the zoom as it is), anything else 0.
    zoomIndex_ = zoom == "lbox" ? 1 : (zoom == "orig" || zoom == "cent") ? -1 : 0;
    // EditorSourceFor reports its own failure through openError_ and an empty source.
    source_ = core_.EditorSourceFor(row, player_, openError_);
    if (source_.empty()) {
        Changed();
        return false;
    }
    if (!player_.Open(source_, sink_, false)) {
        openError_ = r.Caption + " cannot be opened: " + player_.LastErrMsg();
        Changed();
        return false;
    }
    opened_ = true;
    // record_ is set only once the player has opened the source.
    record_ = r.Record.get();
    paused_ = stopped_ = false;
    PlayEnabled = false;
    PauseEnabled = true;
    // The sizes come from FileOpened; without them the geometry keeps the whole area with no
    // margins.
    if (HasVideo()) {
        const TCropRect pic = FitCropPicture(AreaWidth, AreaHeight, sourceWidth_, sourceHeight_);
        geometry_.Setup(pic, {record_->CropUpShown, record_->CropLeftShown, record_->CropDownShown,
                              record_->CropRightShown});
    }
    SourceText = ShortSourceName(r.Caption);
    const int64_t ms = std::max<int64_t>(0, duration_) / 1000;
    // This replaces FileOpened's text; e.g. 83456789 µs gives 83456 ms and "83.456 Second".
    LengthText = Format("%d.%.3d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000)) + " Second";
    Changed();
    return true;
}

void TCropEditor::Close() {
    // Set first so Hooked drops pictures while the player closes.
    stopped_ = true;
    player_.Close(true);
    opened_ = false;
}

void TCropEditor::FileOpened(int64_t duration, int32_t width, int32_t height, int32_t&, int32_t&) {
    duration_ = duration;
    sourceWidth_ = std::max(0, width);
    sourceHeight_ = std::max(0, height);
    // Adding 500000 µs rounds to the nearest second.
    LengthText = duration > 0 ? FormatHMS((duration + 500000) / 1000000) : "";
    TimeText = "0.0";
    Changed();
}

void TCropEditor::PositionReport(int64_t pts) {
    if (!opened_) return;
    TimeText = FormatHMS((std::max<int64_t>(0, pts) + 500000) / 1000000);
    Changed();
}

void TCropEditor::StateReport(TPlayState state) {
    if (!opened_) return;
    // At the end the player is sent back to the start and paused, so Play starts over; other
    // states change nothing and skip Changed.
    if (state == psPause) {
        paused_ = true;
        PlayEnabled = true;
        PauseEnabled = false;
    } else if (state == psEnd) {
        PlayEnabled = true;
        PauseEnabled = false;
        stopped_ = true;
        player_.Seek(SeekAny, false, 0);
        player_.Pause();
    } else {
        return;
    }
    Changed();
}

void TCropEditor::Hooked(const TBgrPicture& picture) {
    // Runs on the player's video thread; pictures are dropped while paused or stopped.
    if (paused_ || stopped_) return;
    std::lock_guard lock(pictureLock_);
    latest_ = picture;
    fresh_ = true;
}

bool TCropEditor::TakePicture(TBgrPicture& out) {
    std::lock_guard lock(pictureLock_);
    if (!fresh_) return false;
    out = latest_;
    // Clearing the flag makes each picture taken once.
    fresh_ = false;
    return true;
}

void TCropEditor::Play() {
    if (!opened_) return;
    if (player_.Paused()) player_.Resume();
    paused_ = stopped_ = false;
    PlayEnabled = false;
    PauseEnabled = true;
    Changed();
}

void TCropEditor::Pause() {
    if (!opened_) return;
    paused_ = true;
    if (!player_.Paused()) player_.Pause();
    PlayEnabled = true;
    PauseEnabled = false;
    Changed();
}

void TCropEditor::SeekTo(int barPos, int barMax) {
    if (!opened_ || barMax <= 0 || duration_ <= 0) return;
    // A target that comes out as zero or less in integer arithmetic, such as the bar at its start,
    // is ignored.
    if (duration_ * barPos / barMax <= 0) return;
    // The target is computed in floating point; e.g. 50 of 100 over 83456789 µs seeks to 41728394.
    player_.Seek(SeekBackward, false,
                 static_cast<int64_t>(static_cast<double>(barPos) / barMax * static_cast<double>(duration_)));
}

void TCropEditor::Drag(const TCropRect& proposed, bool move) {
    geometry_.Drag(proposed, move);
    barsValid_ = false;
}

int TCropEditor::SetMargin(TCropGeometry::TSide side, int value) {
    const TCropShown before = geometry_.Margins();
    int taken = geometry_.SetMargin(side, value);
    // A value clamped back to the current margin keeps the bars found.
    if (!(geometry_.Margins() == before)) barsValid_ = false;
    return taken;
}

void TCropEditor::Reset() {
    geometry_.Reset();
    barsValid_ = false;
}

bool FindSourceBars(const std::string& source, TCropMargins& bars, std::string& error) {
    std::vector<TBgrPicture> pictures;
    // Sampling failures leave their reason in error.
    if (!SamplePictures(source, 10, pictures, error)) return false;
    TBlackBarFinder finder;
    for (const TBgrPicture& p : pictures)
        finder.AddPicture(p);
    bars = finder.Result();
    return true;
}

bool TCropEditor::AutoCrop() {
    barsError_.clear();
    if (!opened_ || !HasVideo()) {
        barsError_ = openError_.empty() ? "There is no picture to look at." : openError_;
        return false;
    }
    TCropMargins bars;
    if (!FindSourceBars(source_, bars, barsError_)) return false;
    const TCropRect& pic = geometry_.Picture();
    // The bars are turned into shown margins on the fitted picture; SetMargins may still cut them
    // to keep MinSize.
    const TCropShown shown = SourceToShown(bars, pic.Width, pic.Height, sourceWidth_, sourceHeight_);
    geometry_.SetMargins(shown);
    // OK stores the bars themselves while the margins are still the ones shown for them.
    barsValid_ = geometry_.Margins() == shown;
    bars_ = bars;
    Changed();
    return true;
}

bool TCropEditor::Ok() {
    message_.clear();
    if (!record_) {
        message_ = openError_.empty() ? "The entry could not be played: nothing is stored." : openError_;
        return false;
    }
    // Without video both forms of the margins are stored as zero.
    const TCropShown s = HasVideo() ? geometry_.Margins() : TCropShown{};
    const TCropRect& pic = geometry_.Picture();
    const TCropMargins m = !HasVideo() ? TCropMargins{}
                           : barsValid_
                               ? bars_
                               : ShownToSource(s, pic.Width, pic.Height, sourceWidth_, sourceHeight_);
    // At least 16 x 16 source pixels must remain, whether the margins came from the bars or from
    // the shown fields.
    if (HasVideo() && (sourceWidth_ - m.Left - m.Right < 16 || sourceHeight_ - m.Top - m.Bottom < 16)) {
        message_ = Format("The margins leave less than 16 x 16 pixels of the %d x %d picture.", sourceWidth_,
                          sourceHeight_);
        return false;
    }
    record_->CropUpShown = s.Up;
    record_->CropLeftShown = s.Left;
    record_->CropDownShown = s.Down;
    record_->CropRightShown = s.Right;
    record_->CropTop = m.Top;
    record_->CropBottom = m.Bottom;
    record_->CropLeft = m.Left;
    record_->CropRight = m.Right;
    // With zoomIndex_ -1 the record's zoom mode is left unchanged.
    if (zoomIndex_ == 0) record_->ZoomMode = "full";
    if (zoomIndex_ == 1) record_->ZoomMode = "lbox";
    return true;
}

} // namespace zarn
