#include "editing/PixelOps.h"

#include "common/BgrPlanes.h"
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

namespace {

// Vector forms of the two passes below, for processors with AVX-512 VBMI, 64
// pixels a step: a byte lookup in a 256-entry table is two permutes, BGR is
// split into planes and woven back with permutes, and the colour adjustment's
// table lookups are done as the integer arithmetic the tables were built from.
// They give the bytes of the table passes; rows ending in fewer than 64 pixels
// finish with the table code.
#ifdef ZARN_VBMI_TARGET
// GCC 12 warns about the intrinsics headers' own deliberately undefined values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define ZARN_VBMI 1

struct TLookup256 {
    __m512i t0, t1, t2, t3;
};

ZARN_VBMI_TARGET TLookup256 LoadLookup(const uint8_t* table) {
    return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
            _mm512_loadu_si512(table + 192)};
}

ZARN_VBMI_TARGET inline __m512i Lookup(const TLookup256& t, __m512i idx) {
    const __m512i lo = _mm512_permutex2var_epi8(t.t0, idx, t.t1);
    const __m512i hi = _mm512_permutex2var_epi8(t.t2, idx, t.t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// Replaces the first of the n bytes by their table entries, 64 at a time;
// returns how many were done.
ZARN_VBMI_TARGET int TableRowVbmi(uint8_t* p, int n, const uint8_t* table) {
    const TLookup256 t = LoadLookup(table);
    int i = 0;
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(p + i, Lookup(t, _mm512_loadu_si512(p + i)));
    return i;
}

// ((x + 1) * s) >> 8 in 16-bit lanes for 0 <= x < 256 and 0 <= s < 32768.
ZARN_VBMI_TARGET inline __m512i Gain(__m512i x, __m512i s) {
    const __m512i x1 = _mm512_add_epi16(x, _mm512_set1_epi16(1));
    const __m512i lo = _mm512_mullo_epi16(x1, s), hi = _mm512_mulhi_epu16(x1, s);
    return _mm512_or_si512(_mm512_slli_epi16(hi, 8), _mm512_srli_epi16(lo, 8));
}

// 32 pixels' channel values (16-bit lanes) to their adjusted, clamped levels.
ZARN_VBMI_TARGET inline void AdjustHalf(__m512i b, __m512i g, __m512i r, __m512i s, __m512i& ob, __m512i& og,
                                        __m512i& orr) {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(b, g), r);
    // sum / 3, exact for sums below 98 306
    const __m512i l = _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(-21845)), 1);
    const __m512i m = _mm512_sub_epi16(l, Gain(l, s));
    const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi16(255);
    // Saturating sums: a level past either end is clamped anyway.
    ob = _mm512_min_epi16(_mm512_max_epi16(_mm512_adds_epi16(m, Gain(b, s)), zero), top);
    og = _mm512_min_epi16(_mm512_max_epi16(_mm512_adds_epi16(m, Gain(g, s)), zero), top);
    orr = _mm512_min_epi16(_mm512_max_epi16(_mm512_adds_epi16(m, Gain(r, s)), zero), top);
}

ZARN_VBMI_TARGET inline __m512i Narrow(__m512i lo, __m512i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(lo)), _mm512_cvtepi16_epi8(hi), 1);
}

// The colour adjustment with the fused last table over the first pixels of a
// row of w; returns how many pixels were done.
ZARN_VBMI_TARGET int AdjustRowVbmi(uint8_t* p, int w, int32_t saturation, const uint8_t* last) {
    const TBgrPermutes ix = LoadBgrPermutes();
    const TLookup256 t = LoadLookup(last);
    const __m512i s = _mm512_set1_epi16(static_cast<int16_t>(saturation));
    int x = 0;
    for (; x + 64 <= w; x += 64, p += 192) {
        __m512i plane[3];
        SplitBgr64(p, ix, plane);
        __m512i lo[3], hi[3];
        for (int c = 0; c < 3; ++c) {
            lo[c] = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(plane[c]));
            hi[c] = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(plane[c], 1));
        }
        __m512i olo[3], ohi[3];
        AdjustHalf(lo[0], lo[1], lo[2], s, olo[0], olo[1], olo[2]);
        AdjustHalf(hi[0], hi[1], hi[2], s, ohi[0], ohi[1], ohi[2]);
        for (int c = 0; c < 3; ++c)
            plane[c] = Lookup(t, Narrow(olo[c], ohi[c]));
        WeaveBgr64(plane, ix, p);
    }
    return x;
}
#pragma GCC diagnostic pop
#endif

} // namespace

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
                int i = 0;
#ifdef ZARN_VBMI
                if (HasVbmi()) i = TableRowVbmi(p, n, table);
#endif
                for (; i < n; ++i)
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
#ifdef ZARN_VBMI
            const bool vector = HasVbmi() && Saturation >= 0 && Saturation < 32768;
#endif
            for (int y = y0; y < y1; ++y) {
                uint8_t* p = Bitmap.ScanLine(y);
                int x = 0;
#ifdef ZARN_VBMI
                if (vector) {
                    x = AdjustRowVbmi(p, w, Saturation, last);
                    p += 3 * x;
                }
#endif
                for (; x < w; ++x, p += 3) {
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
