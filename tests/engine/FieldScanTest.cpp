// Interlaced and telecined sources: what the field detector makes of them,
// and the pictures the engine makes of them (deinterlaced, film restored,
// progressive pictures left alone), on the authored test discs.
#include "engine/FieldScan.h"
#include "engine/AVPtr.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegHeaders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace zarn {
namespace {

using TOpts = std::vector<std::pair<std::string, std::string>>;

// The first title VOB of an authored disc under the test DVD directory.
std::string Vob(const std::string& disc) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + disc + "/VIDEO_TS/VTS_01_1.VOB";
}

// Created once per process and shared by every test in this file.
std::string TmpDir() {
    static std::string dir = [] {
        std::string d = std::string(ZARN_TEST_TMP) + "/fields";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The share of a picture's pixels whose row stands out from both rows around
// it in the same direction: the teeth two fields of different instants leave
// along moving edges. Smooth pictures and edges within one instant have none.
double CombShare(const uint8_t* luma, int stride, int width, int height) {
    // A pixel counts only when its row differs from both neighbours by more than 24 in the same
    // direction: 100 between 70 and 60 counts (a=30, b=40), but 100 between 70 and 130 is a ramp
    // and does not.
    constexpr int Step = 24;
    int64_t combed = 0;
    // The first and last rows have no neighbour on one side, so they are skipped, and the divisor
    // is height - 2.
    for (int y = 1; y + 1 < height; ++y) {
        const uint8_t* above = luma + (y - 1) * stride;
        const uint8_t* row = luma + y * stride;
        const uint8_t* below = luma + (y + 1) * stride;
        for (int x = 0; x < width; ++x) {
            const int a = row[x] - above[x], b = row[x] - below[x];
            if ((a > Step && b > Step) || (a < -Step && b < -Step)) ++combed;
        }
    }
    return double(combed) / (double(width) * (height - 2));
}

struct TPictureFacts {
    // AV_NOPTS_VALUE when the decoder gives no timestamp.
    int64_t Pts = 0; // microseconds
    double Comb = 0;
    // Equal hashes stand for equal pictures in the tests below.
    size_t Hash = 0; // of the picture's bytes, all planes
};

struct TVideoFacts {
    AVRational Rate{0, 1};
    std::vector<TPictureFacts> Pictures;
    double AudioSeconds = 0;
};

// Decodes the first video stream (and counts the first audio stream's sound).
TVideoFacts Examine(const std::string& path) {
    TVideoFacts facts;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return facts;
    }
    AVFormatInputPtr ic(raw);
    if (avformat_find_stream_info(ic.get(), nullptr) < 0) {
        ADD_FAILURE() << "no stream info in " << path;
        return facts;
    }
    const AVCodec* vcodec = nullptr;
    const AVCodec* acodec = nullptr;
    const int vs = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &vcodec, 0);
    // The audio stream is optional; without one, AudioSeconds stays 0.
    const int as = av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &acodec, 0);
    if (vs < 0) {
        ADD_FAILURE() << "no video in " << path;
        return facts;
    }
    const AVStream* vst = ic->streams[vs];
    facts.Rate = vst->avg_frame_rate;
    AVCodecContextPtr vdec(avcodec_alloc_context3(vcodec));
    AVCodecContextPtr adec(as >= 0 ? avcodec_alloc_context3(acodec) : nullptr);
    if (!vdec || avcodec_parameters_to_context(vdec.get(), vst->codecpar) < 0 ||
        avcodec_open2(vdec.get(), vcodec, nullptr) < 0) {
        ADD_FAILURE() << "no video decoder for " << path;
        return facts;
    }
    // An audio decoder that fails to open is dropped, so only pictures are examined.
    if (adec && (avcodec_parameters_to_context(adec.get(), ic->streams[as]->codecpar) < 0 ||
                 avcodec_open2(adec.get(), acodec, nullptr) < 0))
        adec.reset();
    AVPacketPtr pkt(av_packet_alloc());
    AVFramePtr f(av_frame_alloc());
    int64_t samples = 0;
    // One frame buffer serves both decoders; each call takes everything the decoder has ready at
    // that moment.
    auto drain = [&](AVCodecContext* dec, bool video) {
        while (avcodec_receive_frame(dec, f.get()) >= 0) {
            if (!video) {
                samples += f->nb_samples;
            } else {
                TPictureFacts p;
                p.Pts = f->best_effort_timestamp == AV_NOPTS_VALUE
                            ? AV_NOPTS_VALUE
                            : av_rescale_q(f->best_effort_timestamp, vst->time_base, AV_TIME_BASE_Q);
                p.Comb = CombShare(f->data[0], f->linesize[0], f->width, f->height);
                size_t h = 0;
                for (int plane = 0; plane < 3; ++plane) {
                    // Planes are hashed as 4:2:0 with sizes rounded up, e.g. a width of 720 gives
                    // chroma rows of 360 bytes.
                    const int rows = plane ? (f->height + 1) / 2 : f->height;
                    const int bytes = plane ? (f->width + 1) / 2 : f->width;
                    for (int y = 0; y < rows; ++y)
                        h = h * 1000003u ^
                            std::hash<std::string_view>()(std::string_view(
                                reinterpret_cast<const char*>(f->data[plane] + y * f->linesize[plane]),
                                static_cast<size_t>(bytes)));
                }
                p.Hash = h;
                facts.Pictures.push_back(p);
            }
            av_frame_unref(f.get());
        }
    };
    // Packets the decoder refuses are skipped without a failure being recorded.
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(vdec.get(), pkt.get()) >= 0)
            drain(vdec.get(), true);
        if (adec && pkt->stream_index == as && avcodec_send_packet(adec.get(), pkt.get()) >= 0)
            drain(adec.get(), false);
        av_packet_unref(pkt.get());
    }
    // A null packet flushes each decoder, so the pictures and sound it held back are counted too.
    if (avcodec_send_packet(vdec.get(), nullptr) >= 0) drain(vdec.get(), true);
    if (adec) {
        if (avcodec_send_packet(adec.get(), nullptr) >= 0) drain(adec.get(), false);
        facts.AudioSeconds = double(samples) / adec->sample_rate;
    }
    return facts;
}

double MaxComb(const TVideoFacts& f) {
    double m = 0;
    for (const auto& p : f.Pictures)
        m = std::max(m, p.Comb);
    return m;
}

// One task: `input` into `output`; the error text or "".
std::string Convert(const std::string& input, const TOpts& opts, const std::string& output) {
    // A fresh task per call; ResetTask sets it to its starting state before the options are
    // applied.
    TFFmpeg t;
    std::string error;
    try {
        t.ResetTask();
        t.SetVerbosity(-1);
        if (!t.OpenInputFile(input)) return t.LastErrMsg();
        for (auto& [n, v] : opts)
            t.ApplyOption(n, v);
        if (t.OpenOutputFile(output, false) < 0) return t.LastErrMsg();
        t.Transcode();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Cleanup runs even after an exception; the first error text is the one returned.
    try {
        t.CloseCodecs();
        t.FreeFiles();
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    return error;
}

TEST(FieldScan, CountsDecide) {
    // A rate is needed because pulldown is judged only at NTSC's rate, as the 25 fps case shows.
    constexpr double Ntsc = 30000.0 / 1001, Pal = 25;
    struct Case {
        const char* name;
        TFieldCounts counts;
        double rate;
        TSourceScan expected;
    } cases[] = {
        // Single tff, bff, progressive, undetermined; multi (unused here); repeated neither, top, bottom.
        {"film or camera shot progressive",
         {0, 0, 120, 0, 0, 0, 120, 0, 120, 0, 0},
         Pal,
         TSourceScan::Progressive},
        {"interlaced video", {107, 0, 0, 3, 107, 0, 0, 3, 110, 0, 0}, Pal, TSourceScan::Interlaced},
        {"interlaced video, bottom field first",
         {2, 90, 10, 8, 0, 95, 5, 10, 110, 0, 0},
         Ntsc,
         TSourceScan::Interlaced},
        {"2:3 pulldown", {88, 0, 22, 0, 102, 0, 8, 0, 66, 22, 22}, Ntsc, TSourceScan::Telecined},
        {"2:3 pulldown, few combed frames",
         {30, 0, 80, 0, 30, 0, 80, 0, 66, 22, 22},
         Ntsc,
         TSourceScan::Telecined},
        // No pulldown at PAL's rate: the combed frames still want deinterlacing.
        {"pulldown-like counts at 25 fps",
         {88, 0, 22, 0, 102, 0, 8, 0, 66, 22, 22},
         Pal,
         TSourceScan::Interlaced},
        // Pictures drawn on twos repeat both fields but comb nowhere.
        {"progressive with repeated pictures",
         {2, 0, 108, 0, 2, 0, 108, 0, 60, 25, 25},
         Ntsc,
         TSourceScan::Progressive},
        {"a few combed frames among progressive ones",
         {15, 0, 95, 0, 15, 0, 95, 0, 110, 0, 0},
         Ntsc,
         TSourceScan::Progressive},
        {"too few frames judged", {12, 0, 0, 40, 12, 0, 0, 40, 52, 0, 0}, Pal, TSourceScan::Progressive},
        {"nothing judged", {}, 0, TSourceScan::Progressive},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceScanName(ClassifySourceScan(c.counts, c.rate)),
                  std::string(SourceScanName(c.expected)))
            << c.name;
}

// Each authored disc must be classified as what it holds, with no error text.
TEST(FieldScan, AuthoredDiscsAreFoundForWhatTheyAre) {
    struct Case {
        const char* disc;
        TSourceScan expected;
    } cases[] = {
        {"pal", TSourceScan::Progressive},
        {"ntsc", TSourceScan::Progressive},
        {"interlaced", TSourceScan::Interlaced},
        {"telecine", TSourceScan::Telecined},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(SourceScanName(DetectSourceScan(Vob(c.disc), error)),
                  std::string(SourceScanName(c.expected)))
            << c.disc;
        EXPECT_EQ(error, "") << c.disc;
    }
    std::string error;
    // A file that cannot be read yields Progressive together with an error text.
    EXPECT_EQ(DetectSourceScan(TmpDir() + "/missing.vob", error), TSourceScan::Progressive);
    EXPECT_NE(error, "");
}

// What the task finds when it looks itself ("sourcescan=auto") decides the
// pictures: interlaced frames become one clean picture each, telecined film
// its 23.976 pictures, with the sound as long as the pictures; a deinterlace
// setting or a frame rate given stands.
TEST(FieldScan, ConversionsFollowTheSource) {
    const AVRational Pal{25, 1}, Film{24000, 1001}, Ntsc{30000, 1001};
    struct Case {
        const char* name;
        const char* disc;
        TOpts opts;
        bool combed;
        AVRational rate;
        size_t pictures;
    } cases[] = {
        {"interlaced", "interlaced", {}, false, Pal, 150},
        {"interlaced, deinterlace off", "interlaced", {{"deinterlace", "0"}}, true, Pal, 150},
        {"telecined", "telecine", {}, false, Film, 144},
        // Matroska keeps each picture's own time: nothing is repeated to fill the rate.
        {"telecined at a rate given", "telecine", {{"r", "30000/1001"}}, false, Ntsc, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TVideoFacts source = Examine(Vob(c.disc));
        // If the source frames were not combed, a clean output would prove nothing.
        ASSERT_GT(MaxComb(source), 0.05) << "the disc's frames are combed";
        // FFV1 is lossless, so combing measured in the output comes from the pictures themselves
        // and not from the encoder; the case's own options are appended after these.
        TOpts opts = {{"vcodec", "ffv1"}, {"acodec", "aac"}, {"sourcescan", "auto"}};
        opts.insert(opts.end(), c.opts.begin(), c.opts.end());
        const std::string out = TmpDir() + "/" + std::string(c.name) + ".mkv";
        ASSERT_EQ(Convert(Vob(c.disc), opts, out), "");
        const TVideoFacts f = Examine(out);
        EXPECT_EQ(f.Pictures.size(), c.pictures);
        EXPECT_EQ(av_cmp_q(f.Rate, c.rate), 0) << f.Rate.num << "/" << f.Rate.den;
        // A combed output must exceed 0.05, and a clean one must stay under 0.001.
        if (c.combed)
            EXPECT_GT(MaxComb(f), 0.05);
        else
            EXPECT_LT(MaxComb(f), 0.001);
        ASSERT_FALSE(f.Pictures.empty());
        // The pictures end one picture after the last timestamp: for 144 film pictures, 143 *
        // 1001/24000 ≈ 5.964 s plus 1001/24000 ≈ 0.042 s makes about 6.006 s, and the sound must
        // match that within 0.1 s.
        const double videoEnd = f.Pictures.back().Pts / 1e6 + av_q2d(av_inv_q(c.rate));
        EXPECT_NEAR(f.AudioSeconds, videoEnd, 0.1);
    }
}

// Restored film shows each film picture once: no picture repeats the one before.
TEST(FieldScan, RestoredFilmRepeatsNoPicture) {
    // Sound is left out ("an"), and the scan is given directly instead of being detected.
    const std::string out = TmpDir() + "/film.mkv";
    ASSERT_EQ(Convert(Vob("telecine"), {{"vcodec", "ffv1"}, {"an", ""}, {"sourcescan", "telecined"}}, out),
              "");
    const TVideoFacts f = Examine(out);
    ASSERT_EQ(f.Pictures.size(), 144u);
    // Adjacent pictures must differ; a film picture shown twice would show up as two equal hashes
    // in a row.
    for (size_t i = 1; i < f.Pictures.size(); ++i)
        EXPECT_NE(f.Pictures[i].Hash, f.Pictures[i - 1].Hash) << "picture " << i;
}

// A progressive source reaches the encoder as decoded: a lossless output holds
// the very pictures of the source.
TEST(FieldScan, ProgressivePicturesPassUntouched) {
    std::string error;
    // The scan is detected first and then passed to the task by its name.
    const TSourceScan scan = DetectSourceScan(Vob("pal"), error);
    ASSERT_EQ(scan, TSourceScan::Progressive) << error;
    const std::string out = TmpDir() + "/progressive.mkv";
    ASSERT_EQ(
        Convert(Vob("pal"), {{"vcodec", "ffv1"}, {"an", ""}, {"sourcescan", SourceScanName(scan)}}, out), "");
    const TVideoFacts source = Examine(Vob("pal")), f = Examine(out);
    // The output must keep every picture, and each one must be identical to the decoded source
    // picture at the same position.
    ASSERT_EQ(f.Pictures.size(), source.Pictures.size());
    for (size_t i = 0; i < f.Pictures.size(); ++i)
        EXPECT_EQ(f.Pictures[i].Hash, source.Pictures[i].Hash) << "picture " << i;
}

TEST(FieldScan, UnknownScanIsRefused) {
    // An unknown sourcescan value makes the task fail with an error text.
    EXPECT_NE(Convert(Vob("pal"), {{"sourcescan", "woven"}}, TmpDir() + "/refused.mkv"), "");
}

} // namespace
} // namespace zarn
