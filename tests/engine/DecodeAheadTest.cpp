/*
 * Checks TDecodeAhead, which decodes packets either on its own thread or inside Send, against a
 * plain send/receive loop opened on the same codec parameters. The fixture rebuilds two packet
 * sources for each test: the video packets of a generated MPEG-2 program stream, and 40 raw grey
 * pictures of which some are too short. Each decoded picture is reduced to its timestamp and a
 * luma hash, so comparing the vectors checks order and content, and error counts are compared
 * alongside. The second test only fills the queue and then destroys the wrapper.
 */
#include "engine/transcode/DecodeAhead.h"
#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

// Equality needs both fields, so comparing vectors of these checks the content and the order of
// pictures.
struct TPicture {
    int64_t Pts;
    uint32_t Sum; // of the luma plane
    bool operator==(const TPicture& o) const { return Pts == o.Pts && Sum == o.Sum; }
};

TPicture Describe(const AVFrame* f) {
    // The hash wraps modulo 2^32 (unsigned arithmetic) and depends on position, so swapped pixels
    // or rows change it.
    uint32_t sum = 0;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            sum = sum * 31 + f->data[0][y * f->linesize[0] + x];
    return {f->best_effort_timestamp, sum};
}

struct TSource {
    const char* Name;
    // Allocated in SetUp and freed in TearDown.
    AVCodecParameters* Par = nullptr;
    std::vector<AVPacketPtr> Packets;
};

struct TDecoded {
    std::vector<TPicture> Pictures;
    int Errors = 0;
};

AVCodecContextPtr OpenDecoder(const AVCodecParameters* par) {
    // The result is checked only through avcodec_open2, which is given no codec and so uses the
    // one set in the context.
    AVCodecContextPtr dec(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    avcodec_parameters_to_context(dec.get(), par);
    // A thread count of 0 lets the library choose how many threads to use.
    dec->thread_count = 0;
    EXPECT_EQ(avcodec_open2(dec.get(), nullptr, nullptr), 0);
    return dec;
}

// Every packet and the end, in the loop itself.
TDecoded DecodeInPlace(const TSource& src) {
    TDecoded d;
    AVCodecContextPtr dec = OpenDecoder(src.Par);
    AVFramePtr f(av_frame_alloc());
    // The loop runs one step past the last packet; that step sends null, which starts draining so
    // the decoder gives out the pictures it is holding.
    for (size_t i = 0; i <= src.Packets.size(); ++i) {
        const int err =
            avcodec_send_packet(dec.get(), i < src.Packets.size() ? src.Packets[i].get() : nullptr);
        // EAGAIN and EOF are not errors here; anything else counts, such as a raw packet of 100
        // bytes where 512 are expected.
        if (err < 0 && err != AVERROR_EOF && err != AVERROR(EAGAIN)) ++d.Errors;
        while (true) {
            const int r = avcodec_receive_frame(dec.get(), f.get());
            // A receive error ends the inner loop and the next packet is sent.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                ++d.Errors;
                break;
            }
            d.Pictures.push_back(Describe(f.get()));
            av_frame_unref(f.get());
        }
    }
    return d;
}

// The same through TDecodeAhead, taking what is ready after each packet.
TDecoded DecodeAheadOf(const TSource& src, bool threaded) {
    TDecoded d;
    AVCodecContextPtr dec = OpenDecoder(src.Par);
    AVFramePtr f(av_frame_alloc());
    TDecodeAhead decoder(dec.get(), threaded);
    // Mirrors DecodeInPlace step for step, so the two results can be compared directly.
    for (size_t i = 0; i <= src.Packets.size(); ++i) {
        const bool end = i == src.Packets.size();
        EXPECT_TRUE(decoder.Send(end ? nullptr : src.Packets[i].get()));
        while (true) {
            // The end flag is true only after the null packet has been sent.
            const TDecodeAhead::TResult r = decoder.Receive(f.get(), end);
            if (r == TDecodeAhead::rNone) break;
            if (r == TDecodeAhead::rError) {
                ++d.Errors;
                // Unlike the plain loop, an error does not stop the inner loop: Receive is asked
                // again until it reports rNone.
                continue;
            }
            d.Pictures.push_back(Describe(f.get()));
            av_frame_unref(f.get());
        }
    }
    // Once drained, one more Receive must report rNone; a leftover picture or error would fail
    // here.
    EXPECT_EQ(decoder.Receive(f.get(), true), TDecodeAhead::rNone);
    return d;
}

// Two sources: the video of a small MPEG-2 clip (pictures come out of order
// and late), and raw pictures of which every seventh is cut short (the
// decoder refuses those).
class DecodeAhead : public testing::Test {
protected:
    // The clip is made once per suite, and is reused across runs when the file already exists.
    static void SetUpTestSuite() {
        const std::string dir = std::string(ZARN_TEST_TMP) + "/decode-ahead";
        fs::create_directories(dir);
        clip_ = dir + "/clip.vob";
        if (!fs::exists(clip_)) {
            std::string err;
            ASSERT_TRUE(testmedia::MakeTestClip(testmedia::DvdLikeClip(clip_, 2.0, 352, 288), &err)) << err;
        }
    }
    // Sources are rebuilt before every test and their parameters freed after it.
    void SetUp() override {
        TSource& mpeg2 = sources_[0];
        AVFormatContext* ic = nullptr;
        ASSERT_EQ(avformat_open_input(&ic, clip_.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
        const int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ASSERT_GE(v, 0);
        mpeg2.Par = avcodec_parameters_alloc();
        avcodec_parameters_copy(mpeg2.Par, ic->streams[v]->codecpar);
        AVPacketPtr pkt(av_packet_alloc());
        while (av_read_frame(ic, pkt.get()) >= 0) {
            // Only video packets are kept; each is cloned because pkt is reused by the next read.
            if (pkt->stream_index == v) mpeg2.Packets.emplace_back(av_packet_clone(pkt.get()));
            av_packet_unref(pkt.get());
        }
        avformat_close_input(&ic);
        // More than 40 packets are required so that the comparison covers more than 30 pictures.
        ASSERT_GT(mpeg2.Packets.size(), 40u);

        TSource& raw = sources_[1];
        raw.Par = avcodec_parameters_alloc();
        raw.Par->codec_type = AVMEDIA_TYPE_VIDEO;
        raw.Par->codec_id = AV_CODEC_ID_RAWVIDEO;
        raw.Par->format = AV_PIX_FMT_GRAY8;
        raw.Par->width = 32;
        raw.Par->height = 16;
        for (int i = 0; i < 40; ++i) {
            AVPacketPtr p(av_packet_alloc());
            // Packets 3, 10, 17, 24, 31 and 38 (i % 7 == 3) get 100 bytes instead of 32 * 16 =
            // 512, six in all, which is the count checked below.
            ASSERT_EQ(av_new_packet(p.get(), i % 7 == 3 ? 100 : 32 * 16), 0);
            for (int b = 0; b < p->size; ++b)
                p->data[b] = static_cast<uint8_t>(i * 13 + b);
            p->pts = p->dts = i;
            raw.Packets.push_back(std::move(p));
        }
    }
    // Packets free themselves through AVPacketPtr; only the parameters need freeing here.
    void TearDown() override {
        for (TSource& s : sources_)
            avcodec_parameters_free(&s.Par);
    }

    static inline std::string clip_;
    TSource sources_[2] = {{"MPEG-2"}, {"raw, some cut short"}};
};

// Decoding ahead, and decoding in Send on one core, give the pictures of
// decoding in place, in the same order, and as many errors; the end drains
// the decoder.
TEST_F(DecodeAhead, GivesThePicturesAndErrorsOfThePlainDecoder) {
    // Each source is checked in both modes against a single plain decode.
    for (const TSource& src : sources_) {
        SCOPED_TRACE(src.Name);
        const TDecoded plain = DecodeInPlace(src);
        EXPECT_GT(plain.Pictures.size(), 30u);
        for (bool threaded : {true, false}) {
            SCOPED_TRACE(threaded ? "on its own thread" : "in Send");
            const TDecoded ahead = DecodeAheadOf(src, threaded);
            EXPECT_EQ(ahead.Pictures, plain.Pictures);
            EXPECT_EQ(ahead.Errors, plain.Errors);
        }
    }
    // Exactly the six short raw packets fail.
    EXPECT_EQ(DecodeInPlace(sources_[1]).Errors, 6);
}

// Ending it with packets still queued and pictures not taken neither hangs
// nor leaks.
TEST_F(DecodeAhead, EndsWithWorkLeft) {
    // Each pass constructs the decoder after dec, so it is destroyed first while the codec context
    // still exists, with 0, 1 or MaxPackets packets queued and nothing received.
    for (size_t queued : {size_t(0), size_t(1), TDecodeAhead::MaxPackets}) {
        AVCodecContextPtr dec = OpenDecoder(sources_[0].Par);
        TDecodeAhead decoder(dec.get());
        for (size_t i = 0; i < queued; ++i)
            ASSERT_TRUE(decoder.Send(sources_[0].Packets[i].get()));
    }
}

} // namespace
