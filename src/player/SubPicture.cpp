/*
 * Decides when a bitmap subtitle stops showing and blends its pixels into a BGR picture with
 * straight alpha, rounded to nearest.
 */
#include "player/SubPicture.h"

namespace zarn {

bool SubtitleOver(const TSubPicture& sub, const TSubPicture* next, int64_t pts) {
    // For example, End 5000000 and a next subtitle starting at 4000000 make the subtitle over at
    // pts 4500000.
    return sub.End <= pts || (next && next->Start <= pts);
}

void BlendSubPicture(TBgrPicture& picture, const TSubPicture& sub) {
    ForEachSubtitlePixel(sub, picture.Width(), picture.Height(), [&](int x, int y, uint32_t argb) {
        const int a = static_cast<int>(argb >> 24);
        uint8_t* p = picture.Bits() + static_cast<size_t>(y) * picture.Stride() + 3 * static_cast<size_t>(x);
        // The lowest byte of argb goes to the pixel's first byte, which in BGR order is blue.
        const int c[3] = {static_cast<int>(argb & 255), static_cast<int>((argb >> 8) & 255),
                          static_cast<int>((argb >> 16) & 255)};
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<uint8_t>((c[k] * a + p[k] * (255 - a) + 127) / 255);
    });
}

} // namespace zarn
