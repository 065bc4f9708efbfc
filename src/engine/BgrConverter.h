// Pictures to and from 24-bit BGR for the per-frame hook, the preview and the
// player. Both directions spread their rows over the machine's cores:
//  - to BGR, the libraries' converter runs on row bands of planar YUV pictures
//    (their converters work row by row there, so the bands give the same bytes
//    as one call for the whole picture);
//  - from BGR to 8-bit 4:2:0 (the format of DVDs and nearly every encoder),
//    our own BT.601 conversion averages each 2x2 block for the chroma; other
//    formats go through the libraries in one call.
#pragma once

#include "common/BgrPicture.h"
#include "engine/AVPtr.h"

#include <vector>

struct AVFrame;

namespace zarn {

class TBgrConverter {
public:
    // Converts `f` into `bmp`, resized to the picture. False when the
    // libraries cannot convert the picture's format.
    bool ToBgr(const AVFrame* f, TBgrPicture& bmp);
    // Converts `bmp` into `dst`, whose width, height and format are set and
    // whose buffers are allocated and writable. False when the libraries
    // cannot convert to that format.
    bool FromBgr(const TBgrPicture& bmp, AVFrame* dst);

private:
    std::vector<SwsContextPtr> to_; // one per band
    SwsContextPtr from_;
};

// Pictures of one size and format whose memory is reused: a picture's buffer
// goes back to the pool when its last reference is released.
class TPicturePool {
public:
    // A writable picture; null when memory runs out.
    AVFramePtr Get(int width, int height, int format);

private:
    AVBufferPoolPtr pool_;
    int width_ = 0, height_ = 0, format_ = -1;
};

// Our own BGR to 4:2:0 conversion, rows [y0, y1) of the picture (y0 even);
// `fullRange` for JPEG-range pictures. Exposed for the tests.
void BgrToYuv420(const TBgrPicture& bmp, AVFrame* dst, bool fullRange, int y0, int y1);

} // namespace zarn
