// For the AVX-512 VBMI code paths of picture work: whether the processor has
// them, and the byte permutes between 64 BGR pixels (three 64-byte registers)
// and three 64-byte planes (vpermt2b: bits 0-5 pick the byte, bit 6 the table).
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZARN_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif

namespace zarn {

#ifdef ZARN_VBMI_TARGET

inline bool HasVbmi() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}
#endif

struct TBgrPlaneIndices {
    // Plane c, pixel i is byte q = 3i + c of the 192: the first permute takes
    // it from the first two registers (q < 128), the second keeps that or takes
    // it from the third.
    alignas(64) uint8_t split1[3][64];
    alignas(64) uint8_t split2[3][64];
    // Output register k, byte j is q = 64k + j, from plane q % 3, pixel q / 3:
    // first B or G from planes 0 and 1, then R from plane 2.
    alignas(64) uint8_t weave1[3][64];
    alignas(64) uint8_t weave2[3][64];

    TBgrPlaneIndices() {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 64; ++i) {
                const int q = 3 * i + c;
                split1[c][i] = static_cast<uint8_t>(q < 128 ? q : 0);
                split2[c][i] = static_cast<uint8_t>(q < 128 ? i : 64 + (q - 128));
            }
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 64; ++j) {
                const int q = 64 * k + j, px = q / 3, c = q % 3;
                weave1[k][j] = static_cast<uint8_t>(c == 1 ? 64 + px : px);
                weave2[k][j] = static_cast<uint8_t>(c == 2 ? 64 + px : j);
            }
    }
};

inline const TBgrPlaneIndices& BgrPlaneIndices() {
    static const TBgrPlaneIndices indices;
    return indices;
}

#ifdef ZARN_VBMI_TARGET
// GCC 12 warns about the intrinsics headers' own deliberately undefined values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The permute indices in registers, loaded once for a row.
struct TBgrPermutes {
    __m512i split1[3], split2[3], weave1[3], weave2[3];
};

ZARN_VBMI_TARGET inline TBgrPermutes LoadBgrPermutes() {
    const TBgrPlaneIndices& ix = BgrPlaneIndices();
    TBgrPermutes x;
    for (int c = 0; c < 3; ++c) {
        x.split1[c] = _mm512_load_si512(ix.split1[c]);
        x.split2[c] = _mm512_load_si512(ix.split2[c]);
        x.weave1[c] = _mm512_load_si512(ix.weave1[c]);
        x.weave2[c] = _mm512_load_si512(ix.weave2[c]);
    }
    return x;
}

// The 64 BGR pixels at p as planes of B, G and R.
ZARN_VBMI_TARGET inline void SplitBgr64(const uint8_t* p, const TBgrPermutes& x, __m512i (&plane)[3]) {
    const __m512i z0 = _mm512_loadu_si512(p), z1 = _mm512_loadu_si512(p + 64),
                  z2 = _mm512_loadu_si512(p + 128);
    for (int c = 0; c < 3; ++c)
        plane[c] = _mm512_permutex2var_epi8(_mm512_permutex2var_epi8(z0, x.split1[c], z1), x.split2[c], z2);
}

// The planes woven back into 64 BGR pixels at p.
ZARN_VBMI_TARGET inline void WeaveBgr64(const __m512i (&plane)[3], const TBgrPermutes& x, uint8_t* p) {
    for (int k = 0; k < 3; ++k) {
        const __m512i bg = _mm512_permutex2var_epi8(plane[0], x.weave1[k], plane[1]);
        _mm512_storeu_si512(p + 64 * k, _mm512_permutex2var_epi8(bg, x.weave2[k], plane[2]));
    }
}
#pragma GCC diagnostic pop
#endif

} // namespace zarn
