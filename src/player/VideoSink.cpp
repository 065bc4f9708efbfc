/*
 * Decides how a picture is laid out on screen. DisplayAspect picks the width-to-height ratio to
 * show it at, and PictureRect fits an even-sized rectangle of that ratio, centred, into the
 * display area.
 */
#include "player/VideoSink.h"

#include <cmath>

namespace zarn {

TDisplayRect PictureRect(int areaWidth, int areaHeight, double displayAspect) {
    TDisplayRect r;
    if (areaWidth <= 0 || areaHeight <= 0) return r;
    if (displayAspect <= 0) {
        r.Width = areaWidth;
        r.Height = areaHeight;
        return r;
    }
    int height = areaHeight;
    // & ~1 makes the size even. Height 600 at 16/9 gives 1067, then 1066. In a 1000-wide area that
    // is too wide, so the width is 1000 and the height 562, centred at Y 19.
    int width = static_cast<int>(std::lrint(height * displayAspect)) & ~1;
    if (width > areaWidth) {
        width = areaWidth;
        height = static_cast<int>(std::lrint(width / displayAspect)) & ~1;
    }
    r.Width = width;
    r.Height = height;
    r.X = (areaWidth - width) / 2;
    r.Y = (areaHeight - height) / 2;
    return r;
}

double DisplayAspect(double aspectRatio, int width, int height, int sarNum, int sarDen) {
    if (aspectRatio > 0) return aspectRatio;
    if (aspectRatio < 0 || width <= 0 || height <= 0) return -1;
    double sar = (sarNum > 0 && sarDen > 0) ? static_cast<double>(sarNum) / sarDen : 1.0;
    return sar * width / height;
}

} // namespace zarn
