#include "editing/BlackBars.h"

#include <algorithm>

namespace zarn {

namespace {

// A line is dark when at most 1 pixel in 50 is brighter than the threshold:
// a bar keeps a few noisy pixels after lossy coding.
bool DarkLine(const uint8_t* luma, int step, int count, int threshold) {
    int bright = 0;
    const int allowed = count / 50;
    for (int i = 0; i < count; ++i)
        if (luma[static_cast<ptrdiff_t>(i) * step] > threshold && ++bright > allowed) return false;
    return true;
}

int EvenDown(int v) {
    return v & ~1;
}

} // namespace

void TBlackBarFinder::AddLuma(const uint8_t* luma, int stride, int width, int height) {
    if (!luma || width <= 0 || height <= 0) return;
    auto darkRow = [&](int y) {
        return DarkLine(luma + static_cast<ptrdiff_t>(y) * stride, 1, width, Threshold);
    };
    auto darkColumn = [&](int x) { return DarkLine(luma + x, stride, height, Threshold); };
    TCropMargins m;
    while (m.Top < height && darkRow(m.Top))
        ++m.Top;
    if (m.Top == height) return; // black all over: no sample
    while (darkRow(height - 1 - m.Bottom))
        ++m.Bottom;
    while (darkColumn(m.Left))
        ++m.Left;
    while (darkColumn(width - 1 - m.Right))
        ++m.Right;
    if (bars_.empty()) {
        width_ = width;
        height_ = height;
    } else if (width != width_ || height != height_) {
        mixedSizes_ = true;
    }
    bars_.push_back(m);
}

void TBlackBarFinder::AddPicture(const TBgrPicture& picture) {
    if (picture.Empty()) return;
    const int w = picture.Width(), h = picture.Height();
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = picture.ScanLine(y);
        uint8_t* out = luma.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x, p += 3)
            out[x] = static_cast<uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8);
    }
    AddLuma(luma.data(), w, w, h);
}

TCropMargins TBlackBarFinder::Result() const {
    if (bars_.empty() || mixedSizes_) return {};
    // One picture in ten may show something over a bar (a subtitle, a logo):
    // the smallest bar of the others counts.
    const size_t skip = bars_.size() / 10;
    auto side = [&](int TCropMargins::*field) {
        std::vector<int> v;
        for (const TCropMargins& m : bars_)
            v.push_back(m.*field);
        std::sort(v.begin(), v.end());
        return EvenDown(v[skip]);
    };
    TCropMargins r{side(&TCropMargins::Top), side(&TCropMargins::Bottom), side(&TCropMargins::Left),
                   side(&TCropMargins::Right)};
    // Bars that leave next to nothing are a dark title, not bars.
    if (height_ - r.Top - r.Bottom < height_ / 4) r.Top = r.Bottom = 0;
    if (width_ - r.Left - r.Right < width_ / 4) r.Left = r.Right = 0;
    return r;
}

} // namespace zarn
