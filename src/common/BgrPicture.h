// 24-bit pictures handed to per-frame hooks: three bytes per pixel in the order
// blue, green, red; rows start `Stride` bytes apart (padded to 4 bytes, like a
// Windows bitmap), so code must address each row through ScanLine().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

class TBgrPicture {
public:
    TBgrPicture() = default;
    TBgrPicture(int width, int height) { SetSize(width, height); }

    // Resizes; the content is undefined afterwards (zero for new memory).
    void SetSize(int width, int height) {
        if (width < 0) width = 0;
        if (height < 0) height = 0;
        width_ = width;
        height_ = height;
        stride_ = (width * 3 + 3) & ~3;
        data_.resize(static_cast<size_t>(stride_) * height);
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    uint8_t* ScanLine(int y) { return data_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* ScanLine(int y) const { return data_.data() + static_cast<size_t>(y) * stride_; }
    uint8_t* Bits() { return data_.data(); }
    const uint8_t* Bits() const { return data_.data(); }

private:
    int width_ = 0, height_ = 0, stride_ = 0;
    std::vector<uint8_t> data_;
};

} // namespace zarn
