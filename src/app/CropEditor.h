// The crop dialog without its widgets: the picture fitted into the preview
// area, the crop rectangle over it with its drag and field rules, the margins
// as shown and in source pixels, the black bars found for the user, and the
// dialog's own player whose pictures the window draws.
#pragma once

#include "app/Queue.h"
#include "editing/BlackBars.h"
#include "player/PreviewPlayer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zarn {

class TAppCore;

struct TCropRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    bool operator==(const TCropRect&) const = default;
};

// Margins in preview pixels, as the fields show them.
struct TCropShown {
    int Up = 0, Left = 0, Down = 0, Right = 0;
    bool operator==(const TCropShown&) const = default;
};

// A picture of w x h fitted into an area of W x H keeping its proportions,
// centred; relative to the area's top left.
TCropRect FitCropPicture(int areaWidth, int areaHeight, int width, int height);
// Round to nearest, halves to the even neighbour, then down to an even number.
int EvenSourcePixels(double value);
// Shown margins on a picture of pictureWidth x pictureHeight to even source pixels.
TCropMargins ShownToSource(const TCropShown& shown, int pictureWidth, int pictureHeight, int sourceWidth,
                           int sourceHeight);
// Source margins to shown ones, never showing more than the source margin.
TCropShown SourceToShown(const TCropMargins& source, int pictureWidth, int pictureHeight, int sourceWidth,
                         int sourceHeight);

// The rectangle over the picture: every drag and every field change keeps it
// inside the picture and at least MinSize pixels wide and high.
class TCropGeometry {
public:
    static constexpr int MinSize = 10;
    enum class TSide { Up, Left, Down, Right };

    // The picture's rectangle and the margins to start from.
    void Setup(const TCropRect& picture, const TCropShown& margins);
    const TCropRect& Picture() const { return picture_; }
    const TCropRect& Rect() const { return rect_; }
    const TCropShown& Margins() const { return shown_; }

    // A drag proposes new bounds: a move keeps the size and stays inside, a
    // resized side stops at the picture's edge.
    void Drag(const TCropRect& proposed, bool move);
    // A margin field's new value; the value taken (the field shows it): a
    // value that would leave less than MinSize, or reach outside, is cut back.
    int SetMargin(TSide side, int value);
    void SetMargins(const TCropShown& margins);
    void Reset() { SetMargins({}); }

private:
    void PlaceFromMargins();
    TCropRect picture_, rect_;
    TCropShown shown_;
};

// What a press on the rectangle control drags: a side, a corner or the whole.
enum class TDragKind { None, Move, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
// The handle size and where the dotted rectangle lies inside the bounds.
constexpr int TrackerHandle = 5, TrackerInset = 2;
// The handle or the inside under (x, y) of a control of width x height.
TDragKind TrackerHit(int width, int height, int x, int y);
// The bounds a drag of `kind` by (dx, dy) proposes from `start`: moved sides
// stop where the control would get narrower or lower than the minimum.
TCropRect TrackerDrag(TDragKind kind, const TCropRect& start, int dx, int dy, int minSize);

class TCropEditor {
public:
    // The preview image's size.
    static constexpr int AreaWidth = 370, AreaHeight = 253;

    explicit TCropEditor(TAppCore& core);
    ~TCropEditor();
    TCropEditor(const TCropEditor&) = delete;
    TCropEditor& operator=(const TCropEditor&) = delete;

    // The player's hidden window.
    void SetVideoPanel(IVideoSink* sink) { sink_ = sink; }
    // Opens the focused row: the player runs, the picture is fitted and the
    // row's shown margins placed. False when there is nothing to show
    // (OpenError says why); OK then stores nothing.
    bool Open();
    // Closes the player, waiting: no hook runs after this returns.
    void Close();

    void Play();
    void Pause();
    // The bar's position changed by the user (not while the button is held).
    void SeekTo(int barPos, int barMax);

    // Finds the black bars of the row's source and shows them as the
    // margins; false with BarsError when the source cannot be looked at.
    bool AutoCrop();
    const std::string& BarsError() const { return barsError_; }

    // OK: stores both forms of the margins. False, storing nothing, when
    // there is no source or the margins leave too little (Message says why).
    bool Ok();
    const std::string& Message() const { return message_; }

    TCropGeometry& Geometry() { return geometry_; }
    // Any change of the margins by the user drops the bars found.
    void Drag(const TCropRect& proposed, bool move);
    int SetMargin(TCropGeometry::TSide side, int value);
    void Reset();

    // The latest picture of the player, copied under the lock; false when
    // none came since the last call.
    bool TakePicture(TBgrPicture& out);

    bool Opened() const { return opened_; }
    bool HasVideo() const { return sourceWidth_ > 0 && sourceHeight_ > 0; }
    // The seek bar has a position to show (a still picture or a stream has none).
    bool HasDuration() const { return opened_ && duration_ > 0; }
    int SourceWidth() const { return sourceWidth_; }
    int SourceHeight() const { return sourceHeight_; }
    const std::string& OpenError() const { return openError_; }
    TPreviewPlayer& Player() { return player_; }

    // What the labels and buttons show.
    std::string SourceText, TimeText, LengthText;
    bool PlayEnabled = false, PauseEnabled = false;
    std::function<void()> OnChanged;

private:
    void FileOpened(int64_t duration, int32_t width, int32_t height, int32_t& screenWidth,
                    int32_t& screenHeight);
    void PositionReport(int64_t pts);
    void StateReport(TPlayState state);
    void Hooked(const TBgrPicture& picture);
    void Changed();

    TAppCore& core_;
    IVideoSink* sink_ = nullptr;
    TCropGeometry geometry_;
    TlvFilesRecord* record_ = nullptr;
    std::string source_;
    int zoomIndex_ = 0; // the hidden zoom list: 0 "full", 1 "lbox", -1 none
    int sourceWidth_ = 0, sourceHeight_ = 0;
    int64_t duration_ = 0;
    bool opened_ = false;
    std::string openError_, message_, barsError_;
    // The bars found, in source pixels, while the margins are still theirs.
    bool barsValid_ = false;
    TCropMargins bars_;
    // Written by the player's video thread, read by the window's timer.
    std::mutex pictureLock_;
    TBgrPicture latest_;
    bool fresh_ = false;
    std::atomic<bool> paused_{true}, stopped_{true};
    TPreviewPlayer player_; // last: its threads end before the rest goes
};

// The black bars of a source from about ten pictures spread over it.
bool FindSourceBars(const std::string& source, TCropMargins& bars, std::string& error);

} // namespace zarn
