// The current codecs' formats on the command line: formats whose encoder the
// media libraries lack, the encoders' own terminal output, and a media file's
// sound passed through.
#include "CliRun.h"
#include "TestMedia.h"
#include "engine/FFmpegHeaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn::testmedia;

namespace {

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A 1 s clip of the test pattern in `name` (its extension picks the muxer).
std::string Clip(const std::string& name, const std::string& acodec = "aac", int sampleRate = 44100) {
    std::string path = std::string(ZARN_TEST_TMP) + "/" + name;
    if (fs::exists(path)) return path;
    TestClipSpec clip;
    clip.path = path;
    clip.seconds = 1.0;
    clip.acodec = acodec;
    clip.sampleRate = sampleRate;
    std::string err;
    EXPECT_TRUE(MakeTestClip(clip, &err)) << err;
    return path;
}

// The environment of a run on libraries that lack `encoders` (comma-separated).
std::vector<std::pair<std::string, std::string>> WithoutEncoders(const std::string& encoders) {
    // A sanitizer runtime wants to come first among the loaded libraries;
    // the preloaded one is only a lookup in front of the media libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", ZARN_HIDE_ENCODERS_LIB},
            {"ZARN_HIDE_ENCODERS", encoders},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
}

CliResult RunWith(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return RunCli(args, nullptr, {}, nullptr, env);
}

// The codec and every packet's bytes, in order, of a file's first audio stream.
struct TAudioPackets {
    std::string codec;
    std::string bytes;
};
TAudioPackets AudioPackets(const std::string& path) {
    TAudioPackets a;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return a;
    int index = -1;
    if (avformat_find_stream_info(ic, nullptr) >= 0)
        index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        a.codec = avcodec_get_name(ic->streams[index]->codecpar->codec_id);
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == index) a.bytes.append(reinterpret_cast<char*>(pkt->data), pkt->size);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ic);
    return a;
}

// The line of `formats` for one code.
std::string FormatLine(const CliResult& r, int code) {
    const std::string prefix = std::to_string(code) + "\t";
    for (const auto& line : r.lines)
        if (line.rfind(prefix, 0) == 0) return line;
    return {};
}

class CliCodecs : public ::testing::Test {
protected:
    void SetUp() override { setenv("HOME", FreshDir("cli-codecs-home").c_str(), 1); }
};

} // namespace

// A format whose encoder the libraries lack is listed as unavailable with the
// encoder's name and refused before anything is written; the others of the
// category, and every format on complete libraries, are offered as usual.
TEST_F(CliCodecs, FormatsLackingAnEncoderAreListedUnavailableAndRefused) {
    CliResult all = RunWith({"formats"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const auto& line : all.lines)
        EXPECT_EQ(line.find("unavailable"), std::string::npos) << line;

    struct TCase {
        const char* hidden;
        std::vector<int> unavailable, available;
    };
    // Passthrough in MKV and MP4 needs no encoder; in WebM it falls back to Opus.
    const TCase cases[] = {
        {"libsvtav1", {2802, 2803}, {2800, 2801, 2804, 2603}},
        {"libx265", {2800, 2801}, {2802, 2803, 2804}},
        {"libopus", {2803, 2804}, {2800, 2801, 2802}},
    };
    const std::string clip = Clip("cli-codecs.mp4");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.hidden);
        CliResult listed = RunWith({"formats"}, WithoutEncoders(c.hidden));
        ASSERT_EQ(listed.status, 0) << listed.err;
        for (int code : c.unavailable)
            EXPECT_NE(
                FormatLine(listed, code).find(std::string("\t(unavailable: no encoder ") + c.hidden + ")"),
                std::string::npos)
                << FormatLine(listed, code);
        for (int code : c.available) {
            EXPECT_NE(FormatLine(listed, code), "") << code;
            EXPECT_EQ(FormatLine(listed, code).find("unavailable"), std::string::npos)
                << FormatLine(listed, code);
        }

        const fs::path out = FreshDir("cli-codecs-refused");
        const std::string code = std::to_string(c.unavailable.front());
        CliResult refused = RunWith({"convert", clip, "--format", code, "--output-dir", out.string()},
                                    WithoutEncoders(c.hidden));
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(std::string("needs the encoder ") + c.hidden), std::string::npos)
            << refused.err;
        EXPECT_TRUE(fs::is_empty(out)) << "a refused format started a file";
    }
}

// The encoders' own notices (x265's statistics, SVT-AV1's set-up lines) stay
// off the terminal: what stderr holds is the program's.
TEST_F(CliCodecs, EncodersWriteNothingOnTheTerminal) {
    const std::string clip = Clip("cli-codecs.mp4");
    // The clip's AAC is encoded again in MKV and MP4 (a passthrough of it
    // would say that it cannot be copied); WebM takes Opus.
    for (const char* code : {"2800", "2802", "2803", "2804"}) {
        SCOPED_TRACE(code);
        const fs::path out = FreshDir("cli-codecs-quiet");
        std::vector<std::string> args = {"convert", clip, "--format", code, "--output-dir", out.string()};
        if (std::string(code) < "2803") args.insert(args.end(), {"--audio-codec", "aac"});
        CliResult r = RunWith(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A media file's AC-3 sound goes into MKV and MP4 byte for byte; WebM takes
// Opus instead, and the run says so.
TEST_F(CliCodecs, FileSoundPassesThroughWhereTheContainerTakesIt) {
    struct TCase {
        const char* source;
        const char* format;
        const char* ext;
        bool copied;
    };
    const TCase cases[] = {
        {"cli-ac3.mkv", "2801", ".mkv", true},
        {"cli-ac3.mp4", "2801", ".mkv", true},
        {"cli-ac3.mkv", "2800", ".mp4", true},
        {"cli-ac3.mkv", "2803", ".webm", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.format);
        const std::string clip = Clip(c.source, "ac3", 48000);
        const TAudioPackets source = AudioPackets(clip);
        ASSERT_EQ(source.codec, "ac3");
        ASSERT_GT(source.bytes.size(), 1000u);
        const fs::path out = FreshDir("cli-codecs-pass");
        CliResult r =
            RunWith({"convert", clip, "--format", c.format, "--audio-codec", "passthrough", "--speed",
                     std::string(c.format) == "2803" ? "12" : "ultrafast", "--output-dir", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string stem = fs::path(c.source).stem().string();
        const TAudioPackets output = AudioPackets((out / (stem + "_(new)" + c.ext)).string());
        if (c.copied) {
            EXPECT_EQ(output.codec, "ac3");
            EXPECT_TRUE(output.bytes == source.bytes)
                << output.bytes.size() << " bytes written, " << source.bytes.size() << " in the source";
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(output.codec, "opus");
            EXPECT_NE(r.err.find("Audio passthrough: ac3 cannot be stored as it is in .webm, encoded with "
                                 "libopus instead"),
                      std::string::npos)
                << r.err;
        }
    }
}
