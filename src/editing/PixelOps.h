// The three pixel operations of the program: colour adjustment, exposure and
// blending an overlay picture. They work on 24-bit BGR pictures row by row
// through ScanLine(), so row padding is never touched.
#pragma once

#include <cstdint>

#include "common/BgrPicture.h"

namespace zarn {

// Neutral values of the effect fields of a queue entry.
constexpr int32_t NeutralBrightness = 255;
constexpr int32_t NeutralContrast = 0;
constexpr int32_t NeutralSaturation = 255;
constexpr int32_t NeutralExposure = 0;

// Saturation, then brightness, then the contrast curve around level 170, in one
// table-driven pass. Brightness and saturation are gains in 1/256 steps.
void ApplyColorAdjust(TBgrPicture& Bitmap, int32_t Brightness, int32_t Contrast, int32_t Saturation);

// The exposure curve: positive values brighten, negative values darken;
// level 255 stays fixed.
void ApplyExposure(TBgrPicture& Bitmap, float Exposure);

// Colour adjustment (when `adjust`) followed by exposure (when `expose`), with
// exactly the results of the two operations one after the other, in one pass
// over the picture: the exposure curve is folded into the adjustment's last
// table. Large pictures are split into row ranges worked on side by side.
void ApplyEffects(TBgrPicture& Bitmap, bool adjust, int32_t Brightness, int32_t Contrast, int32_t Saturation,
                  bool expose, float Exposure);

// Puts Overlay on Frame with its top-left corner at (X, Y):
// channel = ((256 - Alpha) * frame + Alpha * overlay) >> 8. Parts outside the
// frame are skipped. Alpha is clamped to 0..256.
void BlendOverlay(TBgrPicture& Frame, const TBgrPicture& Overlay, int32_t X, int32_t Y, int32_t Alpha);

// The tables behind the two colour operations, exposed so the curves can be
// checked level by level.
struct TColorAdjustTables {
    uint8_t Tone[256];    // contrast curve T1
    uint8_t Bright[256];  // brightness followed by the contrast curve, T2
    int32_t SatGain[256]; // T3[l] = ((l + 1) * S) >> 8
    int32_t SatBase[768]; // D[sum] = sum / 3 - T3[sum / 3]
};
void BuildColorAdjustTables(TColorAdjustTables& t, int32_t Brightness, int32_t Contrast, int32_t Saturation);
void BuildExposureTable(uint8_t (&table)[256], float Exposure);

} // namespace zarn
