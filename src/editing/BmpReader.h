// Reading Windows bitmap files into 24-bit BGR pictures. Every header field is
// checked against the file's size, so a damaged or hostile file fails with a
// std::runtime_error and is never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/BgrPicture.h"

namespace zarn {

// Largest width or height, and largest picture (8192 x 8192), accepted: far
// beyond any watermark, and it bounds the memory a damaged file can claim.
constexpr int32_t MaxBmpDimension = 16384;
constexpr int64_t MaxBmpPixels = int64_t(1) << 26;

// Decodes a whole bitmap file held in memory: 1, 4 and 8 bits with a palette,
// 16 bits (5-5-5 or bit fields such as 5-6-5), 24 bits and 32 bits (BI_RGB or
// bit fields; alpha is dropped), bottom-up or top-down, uncompressed or RLE4/RLE8.
TBgrPicture DecodeBmp(const uint8_t* data, size_t size);

// Reads and decodes the file; the error message names the file.
TBgrPicture ReadBmpFile(const std::string& path);

} // namespace zarn
