// For the AVX-512 VBMI code paths of picture work: whether the processor has
// them, and the byte permutes between 64 BGR pixels (three 64-byte registers)
// and three 64-byte planes (vpermt2b: bits 0-5 pick the byte, bit 6 the table).
#pragma once

#include <cstdint>

namespace zarn {

#if defined(__x86_64__) && defined(__GNUC__)
#define ZARN_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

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

} // namespace zarn
