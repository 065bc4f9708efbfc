// Finds the black bars around a picture (letterbox, pillarbox or both) from a
// few pictures spread over a title. A row or column counts as bar when nearly
// all its pixels are dark; a bar counts when it is dark in nearly every picture
// looked at, so a dark scene does not widen it and a picture that is black
// all over (the start of many titles) says nothing.
#pragma once

#include "common/BgrPicture.h"

#include <cstdint>
#include <vector>

namespace zarn {

// Pixels to cut at each side, in source pixels.
struct TCropMargins {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
    bool operator==(const TCropMargins&) const = default;
    bool Empty() const { return Top == 0 && Bottom == 0 && Left == 0 && Right == 0; }
};

class TBlackBarFinder {
public:
    // Luma (0..255, black 0) at or below which a pixel is dark.
    int Threshold = 32;

    // A picture's luma plane, full range (black 0); `stride` in bytes.
    void AddLuma(const uint8_t* luma, int stride, int width, int height);
    // A picture as the hooks see it.
    void AddPicture(const TBgrPicture& picture);

    // The bars found in the pictures added so far: even numbers, never more
    // than the bars; none when no picture showed anything but black, or when
    // the pictures differ in size.
    TCropMargins Result() const;
    // Pictures that showed something (not black all over).
    int Samples() const { return static_cast<int>(bars_.size()); }

private:
    std::vector<TCropMargins> bars_;
    int width_ = 0, height_ = 0;
    bool mixedSizes_ = false;
};

} // namespace zarn
