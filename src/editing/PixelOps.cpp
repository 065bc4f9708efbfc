#include "editing/PixelOps.h"

#include "common/RowPool.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zarn {

namespace {

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// thread's floating-point rounding mode; saturates so that no conversion overflows.
int64_t RoundEven(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -1e15, 1e15);
    const double f = std::floor(v);
    const double frac = v - f;
    int64_t r = static_cast<int64_t>(f);
    if (frac > 0.5 || (frac == 0.5 && (r & 1))) ++r;
    return r;
}

template <class T> uint8_t ClampByte(T v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

void BuildColorAdjustTables(TColorAdjustTables& t, int32_t Brightness, int32_t Contrast, int32_t Saturation) {
    // 100 would make the slope infinite; values beyond the editor's range are
    // held at its ends instead of folding the curve over.
    const int32_t c = std::clamp(Contrast, -100, 99);
    const double k = c > 0 ? 1.0 / std::cos(c * 0.015707963267948967) : std::cos(c * 0.015708);
    for (int i = 0; i < 256; ++i)
        t.Tone[i] = ClampByte(RoundEven((i - 170) * k + 170));

    // Brightness before contrast: the gain picks the level that enters the curve.
    const int64_t b = Brightness;
    for (int j = 0; j < 256; ++j) {
        const int64_t d = (b * j + 256 - b) / 256; // truncates towards zero
        t.Bright[j] = t.Tone[ClampByte(d)];
    }

    // The gain table uses l + 1, so that 256 is an exact identity as well as 255.
    // Entries are held within +-2^24 so that the sums cannot overflow; only
    // saturations far beyond any sensible value reach that bound.
    const int64_t s = Saturation;
    for (int l = 0; l < 256; ++l) {
        const int64_t g = ((l + 1) * s) >> 8;
        t.SatGain[l] = static_cast<int32_t>(std::clamp<int64_t>(g, -(1 << 24), 1 << 24));
    }
    for (int sum = 0; sum < 768; ++sum) {
        const int l = std::min(sum / 3, 255);
        t.SatBase[sum] = l - t.SatGain[l];
    }
}

void ApplyColorAdjust(TBgrPicture& Bitmap, int32_t Brightness, int32_t Contrast, int32_t Saturation) {
    TColorAdjustTables t;
    BuildColorAdjustTables(t, Brightness, Contrast, Saturation);
    const int w = Bitmap.Width();

    // m + T3[x] spans a range known from the tables; when it is small (it is for
    // every saturation the editor offers) the clamp and the brightness table
    // fold into one lookup over that range.
    const auto [bLo, bHi] = std::minmax_element(std::begin(t.SatBase), std::end(t.SatBase));
    const auto [gLo, gHi] = std::minmax_element(std::begin(t.SatGain), std::end(t.SatGain));
    const int64_t lo = int64_t(*bLo) + *gLo, hi = int64_t(*bHi) + *gHi;
    if (hi - lo < 4096) {
        uint8_t out[4096];
        for (int64_t v = lo; v <= hi; ++v)
            out[v - lo] = t.Bright[ClampByte(v)];
        const int32_t off = static_cast<int32_t>(-lo);
        int32_t gain[256];
        for (int i = 0; i < 256; ++i)
            gain[i] = t.SatGain[i] + off;
        for (int y = 0; y < Bitmap.Height(); ++y) {
            uint8_t* p = Bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                const int32_t m = t.SatBase[p[0] + p[1] + p[2]];
                p[0] = out[m + gain[p[0]]];
                p[1] = out[m + gain[p[1]]];
                p[2] = out[m + gain[p[2]]];
            }
        }
        return;
    }
    for (int y = 0; y < Bitmap.Height(); ++y) {
        uint8_t* p = Bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int32_t m = t.SatBase[p[0] + p[1] + p[2]];
            p[0] = t.Bright[ClampByte(m + t.SatGain[p[0]])];
            p[1] = t.Bright[ClampByte(m + t.SatGain[p[1]])];
            p[2] = t.Bright[ClampByte(m + t.SatGain[p[2]])];
        }
    }
}

void BuildExposureTable(uint8_t (&table)[256], float Exposure) {
    const double x = Exposure;
    for (int i = 0; i < 256; ++i) {
        const int64_t e = RoundEven(256.0 * (1.0 - std::exp((i / -128.0) * (x / 128.0))));
        // |e| stays below 2^50 after RoundEven, so the products fit in 64 bits.
        int64_t v;
        if (x >= 0)
            v = i + ((e * (255 - i)) >> 8);
        else
            v = i - (((-e) * (255 - i)) >> 8);
        table[i] = ClampByte(v);
    }
}

void ApplyExposure(TBgrPicture& Bitmap, float Exposure) {
    uint8_t table[256];
    BuildExposureTable(table, Exposure);
    const int n = Bitmap.Width() * 3;
    for (int y = 0; y < Bitmap.Height(); ++y) {
        uint8_t* p = Bitmap.ScanLine(y);
        for (int i = 0; i < n; ++i)
            p[i] = table[p[i]];
    }
}

void ApplyEffects(TBgrPicture& Bitmap, bool adjust, int32_t Brightness, int32_t Contrast, int32_t Saturation,
                  bool expose, float Exposure) {
    if (!adjust && !expose) return;
    uint8_t exposure[256];
    if (expose)
        BuildExposureTable(exposure, Exposure);
    else
        for (int i = 0; i < 256; ++i)
            exposure[i] = static_cast<uint8_t>(i);
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (!adjust) {
        ForRowParts(h, w, 1, [&](int y0, int y1) {
            const uint8_t* const table = exposure;
            const int n = w * 3;
            for (int y = y0; y < y1; ++y) {
                uint8_t* p = Bitmap.ScanLine(y);
                for (int i = 0; i < n; ++i)
                    p[i] = table[p[i]];
            }
        });
        return;
    }
    TColorAdjustTables t;
    BuildColorAdjustTables(t, Brightness, Contrast, Saturation);
    // The last lookup of the adjustment and the exposure curve become one table.
    uint8_t last[256];
    for (int i = 0; i < 256; ++i)
        last[i] = exposure[t.Bright[i]];
    const auto [bLo, bHi] = std::minmax_element(std::begin(t.SatBase), std::end(t.SatBase));
    const auto [gLo, gHi] = std::minmax_element(std::begin(t.SatGain), std::end(t.SatGain));
    const int64_t lo = int64_t(*bLo) + *gLo, hi = int64_t(*bHi) + *gHi;
    if (hi - lo < 4096) {
        uint8_t out[4096];
        for (int64_t v = lo; v <= hi; ++v)
            out[v - lo] = last[ClampByte(v)];
        const int32_t off = static_cast<int32_t>(-lo);
        int32_t gain[256];
        for (int i = 0; i < 256; ++i)
            gain[i] = t.SatGain[i] + off;
        ForRowParts(h, w, 1, [&](int y0, int y1) {
            // Local pointers: the byte stores below may alias anything, which
            // would otherwise reload the captured tables' addresses per pixel.
            const int32_t* const base = t.SatBase;
            const int32_t* const g = gain;
            const uint8_t* const o = out;
            for (int y = y0; y < y1; ++y) {
                uint8_t* p = Bitmap.ScanLine(y);
                for (int x = 0; x < w; ++x, p += 3) {
                    const int32_t m = base[p[0] + p[1] + p[2]];
                    const uint8_t b = o[m + g[p[0]]], gg = o[m + g[p[1]]], r = o[m + g[p[2]]];
                    p[0] = b;
                    p[1] = gg;
                    p[2] = r;
                }
            }
        });
        return;
    }
    ForRowParts(h, w, 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = Bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                const int32_t m = t.SatBase[p[0] + p[1] + p[2]];
                p[0] = last[ClampByte(m + t.SatGain[p[0]])];
                p[1] = last[ClampByte(m + t.SatGain[p[1]])];
                p[2] = last[ClampByte(m + t.SatGain[p[2]])];
            }
        }
    });
}

void BlendOverlay(TBgrPicture& Frame, const TBgrPicture& Overlay, int32_t X, int32_t Y, int32_t Alpha) {
    const int a = std::clamp(Alpha, 0, 256);
    if (a == 0) return;
    // The overlay's visible part, in 64 bits so that far-off positions cannot wrap.
    const int64_t x0 = std::max<int64_t>(0, X), y0 = std::max<int64_t>(0, Y);
    const int64_t x1 = std::min<int64_t>(Frame.Width(), int64_t(X) + Overlay.Width());
    const int64_t y1 = std::min<int64_t>(Frame.Height(), int64_t(Y) + Overlay.Height());
    if (x0 >= x1 || y0 >= y1) return;
    const int ia = 256 - a;
    const int n = static_cast<int>(x1 - x0) * 3;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* d = Frame.ScanLine(static_cast<int>(y)) + x0 * 3;
        const uint8_t* s = Overlay.ScanLine(static_cast<int>(y - Y)) + (x0 - X) * 3;
        for (int i = 0; i < n; ++i)
            d[i] = static_cast<uint8_t>((ia * d[i] + a * s[i]) >> 8);
    }
}

} // namespace zarn
