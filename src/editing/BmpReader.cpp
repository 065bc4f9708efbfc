/*
 * Decodes the bytes of a Windows or OS/2 bitmap into a 24-bit BGR picture. Header fields, sizes
 * and offsets are checked against the buffer before the picture's memory is taken. DecodeBmp reads
 * the headers and settles the colour masks and the palette. It then passes run-length data to
 * DecodeRle, or converts each uncompressed row and turns bottom-up files the right way up.
 * ReadBmpFile loads the whole file, bounds its length, and adds the path to any decoder error;
 * every failure is raised as std::runtime_error.
 */
#include "editing/BmpReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zarn {

namespace {

[[noreturn]] void Fail(const char* why) {
    throw std::runtime_error(std::string("not a readable Windows bitmap (") + why + ")");
}

// Little-endian reads; the callers check beforehand that enough bytes remain.
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(U32(p));
}

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One colour channel held in a bit mask of a 16- or 32-bit pixel.
struct TChannel {
    uint32_t Mask = 0;
    int Shift = 0, Bits = 0;
    explicit TChannel(uint32_t mask) : Mask(mask) {
        if (!mask) return;
        // Mask 0x03E0 gives Shift 5 and Bits 5; Bits spans from the lowest to the highest set bit.
        Shift = std::countr_zero(mask);
        Bits = 32 - std::countl_zero(mask >> Shift);
    }
    uint8_t Get(uint32_t v) const {
        if (!Bits) return 0;
        const uint32_t x = (v & Mask) >> Shift;
        // A field of 8 or more bits keeps its top 8 bits.
        if (Bits >= 8) return static_cast<uint8_t>(x >> (Bits - 8));
        // Widen short fields so that their full value becomes 255.
        return static_cast<uint8_t>(x * 255u / ((1u << Bits) - 1u));
    }
};

struct TPalette {
    uint8_t Bgr[256][3] = {}; // entries beyond the file's palette stay black
};

// Run-length coded pixels (8 or 4 bits per index), bottom-up. Pixels that the
// codes skip stay black. Reading stops at the end of the data.
void DecodeRle(const uint8_t* p, const uint8_t* end, bool four, const TPalette& pal, TBgrPicture& pic) {
    const int w = pic.Width(), h = pic.Height();
    int64_t x = 0, row = 0; // row counts from the bottom; 64 bits so long runs cannot wrap
    auto put = [&](uint8_t index) {
        // Pixels beyond the width or height are counted but not written, so long runs and deltas
        // stay inside the picture.
        if (x < w && row < h)
            std::memcpy(pic.ScanLine(static_cast<int>(h - 1 - row)) + x * 3, pal.Bgr[index], 3);
        ++x;
    };
    while (end - p >= 2 && row < h) {
        const uint8_t count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++row;
        } else if (value == 1) { // end of bitmap
            return;
        } else if (value == 2) { // delta
            if (end - p < 2) Fail("truncated run-length data");
            x += p[0];
            row += p[1];
            p += 2;
        } else { // absolute run of `value` indices, padded to 16 bits
            const size_t bytes = four ? (value + 1u) / 2u : value;
            // An absolute run of 5 four-bit indices takes 3 bytes, padded to 4.
            const size_t padded = (bytes + 1u) & ~size_t(1);
            if (static_cast<size_t>(end - p) < bytes) Fail("truncated run-length data");
            for (int i = 0; i < value; ++i)
                put(four ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            // A padding byte missing at the very end of the data is tolerated: p moves at most to
            // end.
            p += std::min(padded, static_cast<size_t>(end - p));
        }
    }
}

} // namespace

TBgrPicture DecodeBmp(const uint8_t* data, size_t size) {
    // 26 bytes are the 14-byte file header plus the smallest (12-byte) info header, enough to read
    // the header size and the OS/2 fields.
    if (size < 14 + 12 || data[0] != 'B' || data[1] != 'M') Fail("no bitmap file header");
    const uint32_t offBits = U32(data + 10);
    const uint8_t* info = data + 14;
    const uint32_t infoSize = U32(info);
    // 12 is the OS/2 core header; 40 to 124 covers the Windows info headers.
    if (infoSize != 12 && (infoSize < 40 || infoSize > 124)) Fail("unknown header size");
    if (14ull + infoSize > size) Fail("truncated header");

    int64_t width, height;
    uint32_t planes, bpp, compression = BI_RGB, colorsUsed = 0;
    size_t palEntry = 4;
    if (infoSize == 12) { // OS/2 core header: 16-bit sizes, 3-byte palette entries
        width = U16(info + 4);
        height = U16(info + 6);
        planes = U16(info + 8);
        bpp = U16(info + 10);
        palEntry = 3;
    } else {
        width = I32(info + 4);
        height = I32(info + 8);
        planes = U16(info + 12);
        bpp = U16(info + 14);
        compression = U32(info + 16);
        colorsUsed = U32(info + 32);
    }
    if (planes != 1) Fail("plane count is not 1");
    // A negative height marks rows stored top-down.
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    // The width and height are 64-bit, so their product cannot overflow; these checks come before
    // any memory is taken.
    if (width <= 0 || height <= 0 || width > MaxBmpDimension || height > MaxBmpDimension ||
        width * height > MaxBmpPixels)
        Fail("bad picture size");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        Fail("unsupported colour depth");

    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    const bool fields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    if (compression != BI_RGB && !rle && !fields) Fail("unsupported compression");
    if ((compression == BI_RLE8 && bpp != 8) || (compression == BI_RLE4 && bpp != 4))
        Fail("compression does not match the depth");
    if (fields && bpp != 16 && bpp != 32) Fail("bit fields need 16 or 32 bits");
    // Run-length data is decoded only bottom-up.
    if (rle && topDown) Fail("top-down run-length data");

    // Colour masks: inside the longer headers, or right after the 40-byte one.
    size_t pos = 14 + infoSize;
    uint32_t masks[3] = {0, 0, 0};
    if (fields) {
        const uint8_t* m = info + 40;
        // Headers shorter than 52 bytes do not hold the masks, so the masks follow the header: 12
        // bytes, or 16 when an alpha mask is present, which is skipped.
        if (infoSize < 52) {
            const size_t n = compression == BI_ALPHABITFIELDS ? 16 : 12;
            if (pos + n > size) Fail("truncated colour masks");
            m = data + pos;
            pos += n;
        }
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(m + 4 * i);
    } else if (bpp == 16) {
        // Without bit fields, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8 in the low three
        // bytes.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    TPalette pal;
    if (bpp <= 8) {
        const uint32_t maxColors = 1u << bpp;
        // A count of 0 means the full palette for the depth.
        uint32_t n = colorsUsed == 0 ? maxColors : colorsUsed;
        if (n > maxColors) n = maxColors; // extra entries could never be indexed
        // Writers often leave the count at 0 with a shorter palette: the pixel
        // data then tells where the palette ends.
        if (offBits > pos && offBits <= size) n = std::min<uint64_t>(n, (offBits - pos) / palEntry);
        if (pos + size_t(n) * palEntry > size) Fail("truncated palette");
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(pal.Bgr[i], data + pos + i * palEntry, 3);
    }

    // The offset may not point into the headers or past the end of the buffer.
    if (offBits < 14 + infoSize || offBits > size) Fail("pixel data offset out of range");
    const uint8_t* pixels = data + offBits;
    const size_t avail = size - offBits;

    // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits takes 9 bytes and has a stride
    // of 12.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    // Run-length data has no fixed size; DecodeRle stops at the end of the buffer.
    if (!rle && stride * static_cast<uint64_t>(height) > avail) Fail("truncated pixel data");

    // Only now, with the sizes checked, is the picture's memory taken.
    TBgrPicture pic(static_cast<int>(width), static_cast<int>(height));
    // Cleared so that pixels skipped by run-length codes stay black.
    std::fill(pic.Bits(), pic.Bits() + static_cast<size_t>(pic.Stride()) * pic.Height(), 0);
    if (rle) {
        DecodeRle(pixels, pixels + avail, compression == BI_RLE4, pal, pic);
        return pic;
    }

    const TChannel r(masks[0]), g(masks[1]), b(masks[2]);
    const int w = static_cast<int>(width);
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the lowest row first, so output row y comes from file row
        // height-1-y.
        const uint8_t* s = pixels + stride * (topDown ? y : height - 1 - y);
        uint8_t* d = pic.ScanLine(y);
        switch (bpp) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / bpp;
            const unsigned mask = (1u << bpp) - 1;
            for (int x = 0; x < w; ++x, d += 3) {
                // The leftmost pixel is in the highest bits: at 1 bit, x=0 shifts by 7 and x=7 by
                // 0; at 4 bits, x=1 shifts by 0.
                const int shift = 8 - bpp * (x % perByte + 1);
                std::memcpy(d, pal.Bgr[(s[x / perByte] >> shift) & mask], 3);
            }
            break;
        }
        case 16:
            for (int x = 0; x < w; ++x, d += 3, s += 2) {
                const uint32_t v = U16(s);
                d[0] = b.Get(v), d[1] = g.Get(v), d[2] = r.Get(v);
            }
            break;
        case 24:
            // 24-bit rows are already in BGR order and are copied as they are.
            std::memcpy(d, s, static_cast<size_t>(w) * 3);
            break;
        case 32:
            for (int x = 0; x < w; ++x, d += 3, s += 4) {
                const uint32_t v = U32(s);
                d[0] = b.Get(v), d[1] = g.Get(v), d[2] = r.Get(v);
            }
            break;
        }
    }
    return pic;
}

TBgrPicture ReadBmpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open the image file \"" + path + "\": " + std::strerror(errno));
    // The file was opened at its end, so tellg gives its length.
    const std::streamoff len = in.tellg();
    // A bitmap of the largest accepted size at 32 bits stays under this.
    if (len < 0 || len > MaxBmpPixels * 4 + int64_t(MaxBmpDimension) * 4 + (1 << 20))
        throw std::runtime_error("Cannot read the image file \"" + path + "\": file too large");
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    in.seekg(0);
    // An empty file reads nothing, and DecodeBmp then rejects it as having no header.
    if (len > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), len))
        throw std::runtime_error("Cannot read the image file \"" + path + "\"");
    try {
        return DecodeBmp(bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Cannot read the image file \"" + path + "\": " + e.what());
    }
}

} // namespace zarn
