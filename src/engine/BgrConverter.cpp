#include "engine/BgrConverter.h"

#include "common/BgrPlanes.h"
#include "common/RowPool.h"
#include "engine/FFmpegHeaders.h"

#include <algorithm>
#include <cstdint>

namespace zarn {

namespace {

// Planar YUV formats whose conversion to BGR the libraries do row by row:
// converting row bands separately gives exactly the bytes of one whole call.
bool ConvertsInBands(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        return true;
    default:
        return false;
    }
}

// BT.601 in 15-bit fixed point: Y, then Cb and Cr, from R, G, B.
struct TMatrix {
    int32_t yr, yg, yb, yOff, ur, ug, ub, vr, vg, vb;
};

constexpr int32_t Fix(double v) {
    return static_cast<int32_t>(v * 32768.0 + (v < 0 ? -0.5 : 0.5));
}

constexpr TMatrix MakeMatrix(double ys, double cs, int yOff) {
    return {Fix(0.299 * ys),     Fix(0.587 * ys),     Fix(0.114 * ys), yOff,
            Fix(-0.168736 * cs), Fix(-0.331264 * cs), Fix(0.5 * cs),   Fix(0.5 * cs),
            Fix(-0.418688 * cs), Fix(-0.081312 * cs)};
}

constexpr TMatrix Limited = MakeMatrix(219.0 / 255.0, 224.0 / 255.0, 16);
constexpr TMatrix Full = MakeMatrix(1.0, 1.0, 0);

// The three loops below are written for the compiler to vectorise (this file
// is built with -O3); with AVX2 they run 16 pixels a step. Each clone gives
// the same bytes: the arithmetic is integer.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) &&                            \
    !defined(__SANITIZE_THREAD__)
#define ZARN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZARN_CLONES
#endif

// One row of BGR into three rows of 16-bit samples.
ZARN_CLONES void SplitRow(const uint8_t* __restrict s, int16_t* __restrict r, int16_t* __restrict g,
                          int16_t* __restrict b, int n) {
    for (int i = 0; i < n; ++i) {
        b[i] = s[3 * i];
        g[i] = s[3 * i + 1];
        r[i] = s[3 * i + 2];
    }
}

ZARN_CLONES void LumaRow(const int16_t* __restrict r, const int16_t* __restrict g,
                         const int16_t* __restrict b, uint8_t* __restrict d, int n, int32_t yr, int32_t yg,
                         int32_t yb, int32_t bias) {
    for (int i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>((yr * r[i] + yg * g[i] + yb * b[i] + bias) >> 15);
}

inline uint8_t Clip(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Chroma of n 2x2 blocks from two rows of samples: sums of four, so 17 bits of shift.
ZARN_CLONES void ChromaRow(const int16_t* __restrict r0, const int16_t* __restrict g0,
                           const int16_t* __restrict b0, const int16_t* __restrict r1,
                           const int16_t* __restrict g1, const int16_t* __restrict b1, uint8_t* __restrict du,
                           uint8_t* __restrict dv, int n, TMatrix m, int32_t bias) {
    for (int i = 0; i < n; ++i) {
        const int32_t sr = r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
        const int32_t sg = g0[2 * i] + g0[2 * i + 1] + g1[2 * i] + g1[2 * i + 1];
        const int32_t sb = b0[2 * i] + b0[2 * i + 1] + b1[2 * i] + b1[2 * i + 1];
        du[i] = Clip((m.ur * sr + m.ug * sg + m.ub * sb + bias) >> 17);
        dv[i] = Clip((m.vr * sr + m.vg * sg + m.vb * sb + bias) >> 17);
    }
}

#ifdef ZARN_VBMI_TARGET
// The same arithmetic with AVX-512 VBMI, 64 pixels of a row pair a step: BGR
// split into planes with byte permutes, luma as pairs of 16-bit products
// (vpmaddwd), chroma from 2x2 sums. Returns how many pixels were done.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized" // the headers' deliberately undefined values
#define ZARN_VBMI 1

struct TPlanes {
    __m512i b, g, r;
};

ZARN_VBMI_TARGET inline TPlanes Split(const uint8_t* p, const TBgrPermutes& x) {
    __m512i c[3];
    SplitBgr64(p, x, c);
    return {c[0], c[1], c[2]};
}

ZARN_VBMI_TARGET inline __m512i Low16(__m512i v) {
    return _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
}
ZARN_VBMI_TARGET inline __m512i High16(__m512i v) {
    return _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
}

// Luma of 32 pixels (16-bit samples): unpacking and packing in the same lanes
// keeps the order.
ZARN_VBMI_TARGET inline __m256i Luma32(__m512i b, __m512i g, __m512i r, __m512i crg, __m512i cb,
                                       __m512i bias) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i lo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(r, g), crg),
                                  _mm512_madd_epi16(_mm512_unpacklo_epi16(b, zero), cb));
    __m512i hi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(r, g), crg),
                                  _mm512_madd_epi16(_mm512_unpackhi_epi16(b, zero), cb));
    lo = _mm512_srai_epi32(_mm512_add_epi32(lo, bias), 15);
    hi = _mm512_srai_epi32(_mm512_add_epi32(hi, bias), 15);
    return _mm512_cvtepi16_epi8(_mm512_packs_epi32(lo, hi));
}

ZARN_VBMI_TARGET inline __m512i Luma64(const TPlanes& p, __m512i crg, __m512i cb, __m512i bias) {
    const __m256i lo = Luma32(Low16(p.b), Low16(p.g), Low16(p.r), crg, cb, bias);
    const __m256i hi = Luma32(High16(p.b), High16(p.g), High16(p.r), crg, cb, bias);
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The sums of the 16 2x2 blocks of half `half` of two rows of a plane:
// vertical pairs added, then horizontal pairs with vpmaddwd.
ZARN_VBMI_TARGET inline __m512i BlockSums(__m512i top, __m512i bottom, int half, __m512i ones) {
    const __m512i sum =
        half ? _mm512_add_epi16(High16(top), High16(bottom)) : _mm512_add_epi16(Low16(top), Low16(bottom));
    return _mm512_madd_epi16(sum, ones);
}

// One chroma value for each of 16 2x2 blocks from their sums.
ZARN_VBMI_TARGET inline __m128i Chroma16(__m512i sr, __m512i sg, __m512i sb, int32_t kr, int32_t kg,
                                         int32_t kb, __m512i bias) {
    __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(sr, _mm512_set1_epi32(kr)),
                                 _mm512_mullo_epi32(sg, _mm512_set1_epi32(kg)));
    v = _mm512_add_epi32(v, _mm512_mullo_epi32(sb, _mm512_set1_epi32(kb)));
    v = _mm512_srai_epi32(_mm512_add_epi32(v, bias), 17);
    v = _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
    return _mm512_cvtepi32_epi8(v);
}

ZARN_VBMI_TARGET int PairVbmi(const uint8_t* s0, const uint8_t* s1, uint8_t* d0, uint8_t* d1, uint8_t* du,
                              uint8_t* dv, int w, const TMatrix& m, int32_t yBias, int32_t cBias) {
    const TBgrPermutes ix = LoadBgrPermutes();
    // (R, G) and (B, 0) coefficient pairs for vpmaddwd.
    const __m512i crg =
        _mm512_set1_epi32(static_cast<int32_t>((uint32_t(uint16_t(m.yg)) << 16) | uint16_t(m.yr)));
    const __m512i cb = _mm512_set1_epi32(static_cast<int32_t>(uint16_t(m.yb)));
    const __m512i yb = _mm512_set1_epi32(yBias), cbias = _mm512_set1_epi32(cBias);
    const __m512i ones = _mm512_set1_epi16(1);
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        const TPlanes a = Split(s0 + 3 * x, ix), b = Split(s1 + 3 * x, ix);
        _mm512_storeu_si512(d0 + x, Luma64(a, crg, cb, yb));
        if (d1 != d0) _mm512_storeu_si512(d1 + x, Luma64(b, crg, cb, yb));
        __m128i u[2], v[2];
        for (int half = 0; half < 2; ++half) {
            const __m512i sr = BlockSums(a.r, b.r, half, ones), sg = BlockSums(a.g, b.g, half, ones),
                          sb = BlockSums(a.b, b.b, half, ones);
            u[half] = Chroma16(sr, sg, sb, m.ur, m.ug, m.ub, cbias);
            v[half] = Chroma16(sr, sg, sb, m.vr, m.vg, m.vb, cbias);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(du + x / 2), _mm256_set_m128i(u[1], u[0]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dv + x / 2), _mm256_set_m128i(v[1], v[0]));
    }
    return x;
}
#pragma GCC diagnostic pop
#endif

} // namespace

void BgrToYuv420(const TBgrPicture& bmp, AVFrame* dst, bool fullRange, int y0, int y1) {
    const TMatrix m = fullRange ? Full : Limited;
    const int w = bmp.Width(), h = bmp.Height();
    const int32_t yBias = (m.yOff << 15) + (1 << 14);
    const int32_t cBias = (128 << 17) + (1 << 16);
    // Rows are done in chunks of an even number of pixels; an odd last column
    // takes its chunk's last place and its chroma from itself, doubled.
    constexpr int Chunk = 256;
    alignas(64) int16_t buf[6][Chunk + 2];
#ifdef ZARN_VBMI
    const bool vbmi = HasVbmi();
#endif
    for (int y = y0; y < y1; y += 2) {
        // On an odd last row the second row is the first again.
        const int yb = std::min(y + 1, h - 1);
        const uint8_t* s0 = bmp.ScanLine(y);
        const uint8_t* s1 = bmp.ScanLine(yb);
        uint8_t* d0 = dst->data[0] + static_cast<ptrdiff_t>(y) * dst->linesize[0];
        uint8_t* d1 = dst->data[0] + static_cast<ptrdiff_t>(yb) * dst->linesize[0];
        uint8_t* du = dst->data[1] + static_cast<ptrdiff_t>(y / 2) * dst->linesize[1];
        uint8_t* dv = dst->data[2] + static_cast<ptrdiff_t>(y / 2) * dst->linesize[2];
        int x0 = 0;
#ifdef ZARN_VBMI
        if (vbmi) x0 = PairVbmi(s0, s1, d0, d1, du, dv, w, m, yBias, cBias);
#endif
        for (int x = x0; x < w; x += Chunk) {
            const int n = std::min(Chunk, w - x);
            SplitRow(s0 + 3 * x, buf[0], buf[1], buf[2], n);
            SplitRow(s1 + 3 * x, buf[3], buf[4], buf[5], n);
            LumaRow(buf[0], buf[1], buf[2], d0 + x, n, m.yr, m.yg, m.yb, yBias);
            if (d1 != d0) LumaRow(buf[3], buf[4], buf[5], d1 + x, n, m.yr, m.yg, m.yb, yBias);
            if (n & 1)
                for (auto& row : buf)
                    row[n] = row[n - 1];
            ChromaRow(buf[0], buf[1], buf[2], buf[3], buf[4], buf[5], du + x / 2, dv + x / 2, (n + 1) / 2, m,
                      cBias);
        }
    }
}

AVFramePtr TPicturePool::Get(int width, int height, int format) {
    constexpr int Align = 64;
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(format), width, height, Align);
    if (size < 0) return nullptr;
    if (!pool_ || width != width_ || height != height_ || format != format_) {
        pool_.reset(av_buffer_pool_init(static_cast<size_t>(size) + Align, av_buffer_alloc));
        if (!pool_) return nullptr;
        width_ = width;
        height_ = height;
        format_ = format;
    }
    AVFramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->buf[0] = av_buffer_pool_get(pool_.get());
    if (!f->buf[0]) return nullptr;
    f->width = width;
    f->height = height;
    f->format = format;
    // av_malloc aligns the buffer itself; the planes and rows follow at multiples of Align.
    if (av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, static_cast<AVPixelFormat>(format), width,
                             height, Align) < 0)
        return nullptr;
    f->extended_data = f->data;
    return f;
}

bool TBgrConverter::ToBgr(const AVFrame* f, TBgrPicture& bmp) {
    const int w = f->width, h = f->height;
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    if (!desc) return false;
    if (bmp.Width() != w || bmp.Height() != h) bmp.SetSize(w, h);
    const int align = 1 << desc->log2_chroma_h;
    // Odd sizes can make the libraries pick another converter for a band than
    // for the whole picture: those pictures go in one piece.
    const bool even = w % 2 == 0 && h % align == 0;
    std::vector<TRowRange> bands =
        ConvertsInBands(fmt) && even ? SplitRows(h, w, align) : std::vector<TRowRange>{{0, h}};
    if (to_.size() < bands.size()) to_.resize(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        const int bh = bands[i].second - bands[i].first;
        to_[i].reset(sws_getCachedContext(to_[i].release(), w, bh, fmt, w, bh, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                          nullptr, nullptr, nullptr));
        if (!to_[i]) return false;
    }
    RunParts(static_cast<int>(bands.size()), [&](int i) {
        const int y0 = bands[i].first;
        const uint8_t* src[4] = {};
        for (int p = 0; p < 4 && f->data[p]; ++p) {
            const int rows = (p == 1 || p == 2) ? (y0 >> desc->log2_chroma_h) : y0;
            src[p] = f->data[p] + static_cast<ptrdiff_t>(rows) * f->linesize[p];
        }
        uint8_t* dst[4] = {bmp.ScanLine(y0), nullptr, nullptr, nullptr};
        int dstStride[4] = {bmp.Stride(), 0, 0, 0};
        sws_scale(to_[i].get(), src, f->linesize, 0, bands[i].second - y0, dst, dstStride);
    });
    return true;
}

bool TBgrConverter::FromBgr(const TBgrPicture& bmp, AVFrame* dst) {
    const int w = dst->width, h = dst->height;
    if (dst->format == AV_PIX_FMT_YUV420P || dst->format == AV_PIX_FMT_YUVJ420P) {
        // The same range the libraries assume on the way in: full for the J format only.
        const bool full = dst->format == AV_PIX_FMT_YUVJ420P;
        ForRowParts(h, w, 2, [&](int y0, int y1) { BgrToYuv420(bmp, dst, full, y0, y1); });
        return true;
    }
    from_.reset(sws_getCachedContext(from_.release(), w, h, AV_PIX_FMT_BGR24, w, h,
                                     static_cast<AVPixelFormat>(dst->format), SWS_BICUBIC, nullptr, nullptr,
                                     nullptr));
    if (!from_) return false;
    const uint8_t* src[4] = {bmp.Bits(), nullptr, nullptr, nullptr};
    int srcStride[4] = {bmp.Stride(), 0, 0, 0};
    sws_scale(from_.get(), src, srcStride, 0, h, dst->data, dst->linesize);
    return true;
}

} // namespace zarn
