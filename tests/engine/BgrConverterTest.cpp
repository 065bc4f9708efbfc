/*
 * Tests conversion between library frames and packed BGR pictures, and a pool of frames. Helpers
 * make frames with library-allocated buffers, fill them with seeded noise or a smooth ramp, and
 * find the largest byte difference over three planes. The tests compare TBgrConverter::ToBgr with
 * one whole-picture swscale call, FromBgr with BT.601 values in both ranges, BgrToYuv420 on rows
 * short and long enough for either code path, and a trip to BGR and back. The last test checks
 * that TPicturePool hands a released frame's memory to the next request of the same size and
 * format.
 */
#include "engine/BgrConverter.h"
#include "engine/FFmpegHeaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace zarn;

namespace {

// Passing 0 as alignment lets the library choose it; a failed allocation is recorded as a test
// failure, but the frame is still returned.
AVFramePtr MakeFrame(int w, int h, AVPixelFormat fmt) {
    AVFramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = fmt;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// Noise in every plane, or a smooth picture whose colours lie inside the RGB
// cube (it survives the trip to BGR and chroma subsampling).
void Fill(AVFrame* f, bool smooth) {
    // The descriptor supplies the chroma height shift, so that chroma planes get the right number
    // of rows.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    // A fixed seed makes each noise fill repeat the same bytes on every run, which keeps a failing
    // case reproducible.
    std::srand(7);
    // The loop stops at the first plane without data, so it fills the two planes of NV12 and the
    // three of the planar formats.
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        // Chroma rows are rounded up: 577 rows with a shift of 1 give 289, so the last odd luma
        // row still has chroma.
        const int rows = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
        // Bytes per row come from the format, not the width, so NV12's interleaved chroma plane is
        // filled across both of its bytes per pixel; the padding up to linesize is left alone.
        const int bytes = av_image_get_linesize(AVPixelFormat(f->format), f->width, p);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bytes; ++x)
                f->data[p][y * f->linesize[p] + x] =
                    smooth ? static_cast<uint8_t>(chroma ? 110 + (x + y) * 30 / (bytes + rows)
                                                         : 60 + (x + y) * 90 / (bytes + rows))
                           : std::rand();
    }
}

// Meant for three-plane formats; chroma sizes round up as in Fill, so 601x333 in 4:2:0 compares
// chroma planes of 301x167.
int LargestDifference(const AVFrame* a, const AVFrame* b) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(a->format));
    int worst = 0;
    // Plane 0 is luma at full size, and any other plane is chroma at the subsampled size.
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
        const int cols = p ? AV_CEIL_RSHIFT(a->width, d->log2_chroma_w) : a->width;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                worst = std::max(
                    worst, std::abs(a->data[p][y * a->linesize[p] + x] - b->data[p][y * b->linesize[p] + x]));
    }
    // Returns 0 when the planes are byte-identical, and at most 255.
    return worst;
}

} // namespace

// Converting in row bands side by side must give the bytes of one call for the
// whole picture, whatever the format and size.
TEST(BgrConverter, ToBgrGivesTheBytesOfOneWholeConversion) {
    // Odd sizes such as 721x577 and 640x481 check rounded-up chroma and the last odd row, NV12
    // checks interleaved chroma, and 16x8 checks a picture of very few rows.
    const struct {
        AVPixelFormat fmt;
        int w, h;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 720, 576}, {AV_PIX_FMT_YUVJ420P, 720, 576}, {AV_PIX_FMT_YUV420P, 721, 577},
        {AV_PIX_FMT_YUV422P, 640, 480}, {AV_PIX_FMT_YUV444P, 640, 481},  {AV_PIX_FMT_NV12, 720, 576},
        {AV_PIX_FMT_YUV420P, 16, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        AVFramePtr f = MakeFrame(c.w, c.h, c.fmt);
        // Noise is enough here, because the comparison is exact and no colours have to survive a
        // return trip.
        Fill(f.get(), false);
        TBgrConverter conv;
        TBgrPicture ours;
        ASSERT_TRUE(conv.ToBgr(f.get(), ours));
        ASSERT_EQ(ours.Width(), c.w);
        ASSERT_EQ(ours.Height(), c.h);

        // The reference is one scaler context over the whole picture with bicubic filtering; since
        // the comparison is byte for byte, any change to the converter's scaler settings shows up
        // here.
        SwsContextPtr whole(sws_getContext(c.w, c.h, c.fmt, c.w, c.h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                           nullptr, nullptr));
        TBgrPicture ref(c.w, c.h);
        // BGR24 is packed, so only the first plane pointer and stride are set.
        uint8_t* dst[4] = {ref.Bits()};
        int stride[4] = {ref.Stride()};
        sws_scale(whole.get(), f->data, f->linesize, 0, c.h, dst, stride);
        // Only w*3 bytes per row are compared, which ignores any padding past the pixels in either
        // picture.
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(std::memcmp(ours.ScanLine(y), ref.ScanLine(y), c.w * 3), 0) << "row " << y;
    }
}

// Known colours in both ranges (BT.601), as uniform 2x2 blocks.
TEST(BgrConverter, FromBgrGivesTheStandardValues) {
    // Expected values are the BT.601 figures: limited range puts black at 16 and white at 235, and
    // full range puts them at 0 and 255, with chroma centred on 128.
    const struct {
        uint8_t b, g, r;
        bool full;
        int y, u, v;
    } cases[] = {
        {0, 0, 0, false, 16, 128, 128},       {255, 255, 255, false, 235, 128, 128},
        {0, 0, 255, false, 81, 90, 240},      {0, 255, 0, false, 145, 54, 34},
        {255, 0, 0, false, 41, 240, 110},     {0, 0, 0, true, 0, 128, 128},
        {255, 255, 255, true, 255, 128, 128}, {0, 0, 255, true, 76, 85, 255},
        {255, 0, 0, true, 29, 255, 107},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
                     (c.full ? " full" : " limited"));
        // The whole picture is one colour, so every 2x2 block is uniform and subsampling cannot
        // mix colours; the probed luma pixel (row 1, column 5) and chroma sample (row 1, column 2)
        // are the last columns.
        TBgrPicture bmp(6, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                bmp.ScanLine(y)[3 * x] = c.b;
                bmp.ScanLine(y)[3 * x + 1] = c.g;
                bmp.ScanLine(y)[3 * x + 2] = c.r;
            }
        // The YUVJ format is what selects full range here.
        AVFramePtr f = MakeFrame(6, 4, c.full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
        TBgrConverter conv;
        ASSERT_TRUE(conv.FromBgr(bmp, f.get()));
        EXPECT_EQ(f->data[0][f->linesize[0] + 5], c.y);
        EXPECT_EQ(f->data[1][f->linesize[1] + 2], c.u);
        EXPECT_EQ(f->data[2][f->linesize[2] + 2], c.v);
    }
}

// Rows of 64 pixels and more go through vector code where the processor has
// it, shorter rows and the rest of a row through plain code: the same pixels
// must give the same bytes either way.
TEST(BgrConverter, FromBgrGivesTheSameBytesOnEveryPath) {
    // A row of 192 is three runs of 64 for the vector path, while 62 columns stay below 64, so the
    // narrow picture takes only plain code.
    const int w = 192, h = 6, cw = 62; // 62 columns: plain code only
    TBgrPicture wide(w, h);
    std::srand(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            wide.ScanLine(y)[x] = static_cast<uint8_t>(std::rand());
    for (bool full : {false, true}) {
        AVFramePtr whole = MakeFrame(w, h, full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
        // The whole-row result is the reference: each narrow picture must match the same columns
        // of it.
        BgrToYuv420(wide, whole.get(), full, 0, h);
        // The offsets are even, so 2x2 chroma blocks line up in both pictures; 64 starts the
        // second vector run, and 130 lies inside the third run and ends at the row's end (130 + 62
        // = 192).
        for (int x0 : {0, 64, 130}) {
            SCOPED_TRACE(std::string(full ? "full" : "limited") + " from column " + std::to_string(x0));
            TBgrPicture part(cw, h);
            for (int y = 0; y < h; ++y)
                std::memcpy(part.ScanLine(y), wide.ScanLine(y) + 3 * x0, 3 * cw);
            // The narrow frame takes the same format as the wide one, so both share a range.
            AVFramePtr small = MakeFrame(
                cw, h, whole->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P);
            BgrToYuv420(part, small.get(), full, 0, h);
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(std::memcmp(small->data[0] + y * small->linesize[0],
                                      whole->data[0] + y * whole->linesize[0] + x0, cw),
                          0)
                    << "luma row " << y;
            // Chroma is compared over h/2 rows and cw/2 = 31 columns, starting at column x0/2 of
            // the wide frame.
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < h / 2; ++y)
                    EXPECT_EQ(std::memcmp(small->data[p] + y * small->linesize[p],
                                          whole->data[p] + y * whole->linesize[p] + x0 / 2, cw / 2),
                              0)
                        << "plane " << p << " row " << y;
        }
    }
}

// A picture that goes to BGR and back (the hook changing nothing) stays the
// picture it was, at even and odd sizes, in both ranges and through the
// libraries for other formats.
TEST(BgrConverter, RoundTripKeepsThePicture) {
    // 601x333 checks odd sizes, and 4:2:2 checks a format that the comment above says goes through
    // the libraries rather than the converter's own code.
    const struct {
        AVPixelFormat fmt;
        int w, h;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 720, 576},
        {AV_PIX_FMT_YUVJ420P, 720, 576},
        {AV_PIX_FMT_YUV420P, 601, 333},
        {AV_PIX_FMT_YUV422P, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        AVFramePtr in = MakeFrame(c.w, c.h, c.fmt);
        // The smooth fill keeps colours inside the RGB cube and away from sharp chroma changes, so
        // neither clipping nor subsampling alters them.
        Fill(in.get(), true);
        TBgrConverter conv;
        TBgrPicture bmp;
        ASSERT_TRUE(conv.ToBgr(in.get(), bmp));
        AVFramePtr out = MakeFrame(c.w, c.h, c.fmt);
        ASSERT_TRUE(conv.FromBgr(bmp, out.get()));
        // A difference of 2 per byte allows for rounding in each direction of the trip.
        EXPECT_LE(LargestDifference(in.get(), out.get()), 2);
    }
}

// The pool must never hand out a picture that is still held, and should reuse one that has been
// released.
TEST(PicturePool, ReusesMemoryOnceAPictureIsReleased) {
    TPicturePool pool;
    AVFramePtr a = pool.Get(720, 576, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(a);
    EXPECT_TRUE(av_frame_is_writable(a.get()));
    EXPECT_GE(a->linesize[0], 720);
    // The check requires the second plane to begin at least one full luma plane after the first.
    EXPECT_GE(a->data[1] - a->data[0], static_cast<ptrdiff_t>(a->linesize[0]) * 576);
    const uint8_t* first = a->data[0];
    AVFramePtr b = pool.Get(720, 576, AV_PIX_FMT_YUV420P);
    EXPECT_NE(b->data[0], first); // still held
    // Releasing a returns its buffer to the pool, so the next request of the same size and format
    // gets that same memory.
    a.reset();
    AVFramePtr c = pool.Get(720, 576, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(c->data[0], first);
    // Another size: fresh memory of that size, the old pictures stay valid.
    AVFramePtr d = pool.Get(1920, 1080, AV_PIX_FMT_YUV420P);
    ASSERT_TRUE(d);
    EXPECT_GE(d->linesize[0], 1920);
    // Writing into c after a request of another size checks that the earlier size's memory is
    // still live.
    std::memset(c->data[0], 1, 720);
    // A negative width gives an empty pointer rather than a frame.
    EXPECT_FALSE(pool.Get(-1, 5, AV_PIX_FMT_YUV420P));
}
