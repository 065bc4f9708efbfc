/*
 * Tests engine helpers that sit around the libraries: error codes turned into text after a file
 * name, file names converted to and from the library's form, the process-wide codec lock, chapter
 * marks built from start times, and inputs opened through registered custom sources. The input
 * tests first load the engine libraries once and write a short mono WAV under a non-ASCII name.
 * They then open that file through UnicodePrefix, and through an in-memory source registered under
 * a name prefix, checking names, sizes, durations and error texts.
 */
#include "engine/FFUtils.h"
#include "engine/AVProbe.h"
#include "engine/AVPtr.h"
#include "engine/CustomSource.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace zarn;
namespace fs = std::filesystem;

// Known codes map to fixed texts, unknown numbers to "Error number N occurred", and some errno
// codes add the system's text in parentheses; -2 matches AVERROR(ENOENT) because AVERROR negates
// errno values and ENOENT is 2.
TEST(LibErrorText, Table) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {AVERROR(ENOENT), "No such file or directory"},
        {-2, "No such file or directory"},
        {AVERROR(EIO), "I/O error"},
        {AVERROR(ENOMEM), "Not enough memory"},
        {AVERROR(EINVAL), "Invalid data found when processing input"},
        {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
        {AVERROR_EOF, "End of file"},
        {AVERROR(EDOM), "Number syntax expected in filename"},
        {AVERROR(EILSEQ), "Unknown format"},
        {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
        {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
        {-1163346256, "Not yet implemented in FFmpeg"},
        {-1234, "Error number -1234 occurred"},
        {AVERROR(EISDIR), "Error number -21 occurred (Is a directory)"},
        {AVERROR(ENOSPC), "Error number -28 occurred (No space left on device)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibErrorText("movie.avi", c.code), std::string("movie.avi: ") + c.text);
}

// Ordinary paths, device and network names, non-ASCII UTF-8 and the empty string all pass to the
// library unchanged.
TEST(FileNames, PassUnchangedAndUnicodeFormDecodes) {
    for (const char* name : {"/home/u/a.mp4", "opendvd:/dev/sr0", "http://host/x.ts", "C:/videos/a.avi",
                             "/tmp/\xC3\xBC\xE6\x97\xA5.mp4", ""})
        EXPECT_EQ(FileNameToLib(name), name);
    const struct {
        const char* in;
        const char* out;
    } back[] = {
        {"unicode:utf8:/tmp/\xC3\xBC.mp4", "/tmp/\xC3\xBC.mp4"},
        {"unicode:utf8:a", "a"},
        {"unicode:utf8:", "unicode:utf8:"}, // 13 characters: too short to carry a name
        {"unicode:utf8:C:/x", "C:/x"},      // only up to the second ":"
        {"opendvd:/dev/sr0", "opendvd:/dev/sr0"},
        {"/plain/name", "/plain/name"},
    };
    for (const auto& c : back)
        EXPECT_EQ(LibToFileName(c.in), c.out) << c.in;
}

TEST(CodecLock, OneLockForTheProcess) {
    // Every call returns the same object, so all callers lock one mutex.
    EXPECT_EQ(&CodecLock(), &CodecLock());
}

namespace {

// Serves a file's bytes from memory; counts reads and reports a fixed length.
class MemorySource : public ICustomSource {
public:
    // The hint is returned as it is; the factory below gives 7000000 for names containing "hint"
    // and -1 otherwise.
    MemorySource(std::string data, int64_t hint) : data_(std::move(data)), hint_(hint) {}
    int Read(uint8_t* buf, int size) override {
        // The count is computed in 64 bits, so a position at or past the end gives n <= 0 and the
        // read returns 0 bytes.
        const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(data_.size()) - pos_);
        if (n <= 0) return 0;
        std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int>(n);
    }
    int64_t Seek(int64_t offset, int whence) override {
        // Any whence other than SEEK_SET or SEEK_CUR is taken as relative to the end; a negative
        // result is refused, and a position past the end is accepted, with later reads returning
        // 0.
        int64_t p = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? pos_ + offset
                                         : (int64_t)data_.size() + offset;
        if (p < 0) return AVERROR(EINVAL);
        pos_ = p;
        return p;
    }
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    int64_t DurationHint() override { return hint_; }

private:
    std::string data_;
    int64_t pos_ = 0;
    int64_t hint_;
};

// Reads the file as raw bytes, so the WAV's binary data arrives unaltered.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class OpenInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The libraries are loaded before anything is opened; ASSERT in this static hook aborts
        // the suite's setup on failure.
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs));
        dir = std::string(ZARN_TEST_TMP) + "/engbase-open";
        fs::create_directories(dir);
        // A non-ASCII name, to go through the "unicode:utf8:" road.
        clip = dir + "/t\xC3\xB6ne \xE6\x97\xA5.wav";
        testmedia::TestClipSpec clipSpec;
        clipSpec.path = clip;
        clipSpec.vcodec = "";
        clipSpec.acodec = "pcm_s16le";
        clipSpec.channels = 1;
        clipSpec.seconds = 0.5;
        std::string err;
        ASSERT_TRUE(testmedia::MakeTestClip(clipSpec, &err)) << err;
    }
    static inline std::string dir, clip;
};

} // namespace

TEST_F(OpenInputTest, UnicodeNameReadsThePlainFile) {
    TAVProbe probe;
    // The prefix is stripped from FileName, while the file is still opened through a custom
    // source, as checked below.
    ASSERT_TRUE(probe.LoadFile(UnicodePrefix + clip)) << probe.LastErrMsg();
    EXPECT_EQ(probe.FileName(), clip);
    EXPECT_EQ(probe.DetectedFormatName(), "wav");
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(clip)));
    TAudioStreamInfo info;
    probe.GetAudioStreamInfo(-1, info);
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_TRUE(HasCustomSource(probe.Context()));

    // The error text carries the prefixed name as given, followed by the library's text for
    // ENOENT.
    EXPECT_FALSE(probe.LoadFile(std::string(UnicodePrefix) + dir + "/missing.wav"));
    EXPECT_EQ(probe.LastErrMsg(),
              std::string(UnicodePrefix) + dir + "/missing.wav: No such file or directory");
    // A directory cannot be loaded, and a failed load leaves the probe unloaded.
    EXPECT_FALSE(probe.LoadFile(std::string(UnicodePrefix) + dir));
    EXPECT_FALSE(probe.Loaded());
}

TEST_F(OpenInputTest, RegisteredSourceServesTheLibrariesAndItsDurationHint) {
    const std::string bytes = ReadAll(clip);
    std::string lastName;
    // The factory records each name it is asked for, fails with EIO for names containing "broken",
    // and serves the same bytes for all other names.
    RegisterCustomSource(
        "MemTest:", [&](const std::string& name, int& error) -> std::unique_ptr<ICustomSource> {
            lastName = name;
            if (name.find("broken") != std::string::npos) {
                error = AVERROR(EIO);
                return nullptr;
            }
            return std::make_unique<MemorySource>(bytes,
                                                  name.find("hint") != std::string::npos ? 7000000 : -1);
        });
    // Prefixes are matched without regard to case: "MemTest:" is found by "memtest:x", but a
    // shorter "memtes:" is not.
    ASSERT_TRUE(FindCustomSource("memtest:x"));
    EXPECT_FALSE(FindCustomSource("memtes:x"));

    AVFormatContext* ic = nullptr;
    ASSERT_EQ(OpenInputContext("memtest:plain", nullptr, nullptr, &ic), 0);
    AVFormatInputPtr holder(ic);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    // With no hint there is nothing to apply, and the duration comes from the WAV itself, about
    // 0.5 s in microseconds.
    EXPECT_FALSE(ApplyDurationHint(ic));
    EXPECT_NEAR(static_cast<double>(ic->duration), 500000, 30000);
    EXPECT_EQ(lastName, "memtest:plain");
    // Packets come through the source.
    AVPacketPtr pkt(av_packet_alloc());
    EXPECT_GE(av_read_frame(ic, pkt.get()), 0);
    holder.reset();

    TAVProbe probe;
    // Here the source's hint of 7000000 replaces the file's own duration in the stream info.
    ASSERT_TRUE(probe.LoadFile("memtest:with hint")) << probe.LastErrMsg();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Duration, 7000000);
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(bytes.size()));

    // The error code set by the factory becomes the load's message text.
    EXPECT_FALSE(probe.LoadFile("memtest:broken"));
    EXPECT_EQ(probe.LastErrMsg(), "memtest:broken: I/O error");

    // Unregistering by a lowercase prefix removes the source registered as "MemTest:", and its
    // names then fail to load.
    UnregisterCustomSource("memtest:");
    EXPECT_FALSE(FindCustomSource("memtest:x"));
    EXPECT_FALSE(probe.LoadFile("memtest:plain"));
}

TEST(ChapterMarks, StartAtZeroEndWhereTheNextStartsAndStopAtTheEnd) {
    using M = std::vector<TChapterMark>;
    const struct {
        const char* what;
        std::vector<int64_t> starts;
        int64_t duration;
        M marks;
    } cases[] = {
        {"a title of four chapters", {0, 3, 9, 12}, 17, {{0, 3}, {3, 9}, {9, 12}, {12, 17}}},
        {"one chapter is the whole title", {0}, 10, {{0, 10}}},
        {"a first start after 0 is moved to 0", {2, 5}, 8, {{0, 5}, {5, 8}}},
        {"a table that points past the end is cut there", {0, 4, 8, 12}, 10, {{0, 4}, {4, 8}, {8, 10}}},
        {"a chapter starting at the very end is none", {0, 10}, 10, {{0, 10}}},
        {"starts that go back or repeat are left out", {0, 5, 5, 3, 7}, 9, {{0, 5}, {5, 7}, {7, 9}}},
        {"no table", {}, 10, {}},
        {"no length", {0, 3}, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChapterMarks(c.starts, c.duration), c.marks) << c.what;
}
