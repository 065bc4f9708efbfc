// Where the player's pictures go. The player has no window of its own: the
// host hands Open an IVideoSink (the GUI's video widget, a test's recorder)
// or none at all, and lays the picture out with PictureRect.
#pragma once

#include "common/BgrPicture.h"

#include <cstdint>

namespace zarn {

class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    // A picture is due on screen now. Runs on the player's playback thread,
    // never on the main thread; `picture` is valid only during the call, so a
    // sink copies what it keeps. `displayAspect` is the width / height to show
    // it at, or 0 or less to fill the whole display area (see PictureRect).
    // `pts` is the picture's time in microseconds from the start of the
    // source. Called again with the same picture when only the aspect changed.
    // The next picture waits for the call, so a sink hands the work on
    // (a queued repaint) rather than waiting for the main thread.
    virtual void ShowPicture(const TBgrPicture& picture, double displayAspect, int64_t pts) = 0;
    // The source has closed: nothing is shown any more. Same thread as above.
    virtual void Clear() {}
};

struct TDisplayRect {
    int X = 0, Y = 0, Width = 0, Height = 0;
    bool operator==(const TDisplayRect&) const = default;
};

// The rectangle of a picture shown at `displayAspect` in an area of
// areaWidth x areaHeight: the area's height and the width from the aspect,
// rounded to an even number, or, when that is wider than the area, the area's
// width and the matching even height; centred. An aspect of 0 or less fills
// the area.
TDisplayRect PictureRect(int areaWidth, int areaHeight, double displayAspect);

// The aspect a picture is shown at: a forced `aspectRatio` above 0 wins;
// 0 takes sample aspect x width / height (a sample aspect of 0 counts as 1);
// below 0 fills the area (the result is then -1).
double DisplayAspect(double aspectRatio, int width, int height, int sarNum, int sarDen);

} // namespace zarn
