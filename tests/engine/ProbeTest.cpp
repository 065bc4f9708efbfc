/*
 * Checks the media probe and its text helpers against small clips made once per suite. The fixture
 * builds an mp4 with audio and tags, an mp3, a wav, an NTSC-rate avi and an MPEG-TS with a
 * program. Each test loads these into a TAVProbe and compares stream counts, the filled info
 * structs and the lines of FileInfoText. Other tests cover failed loads leaving the probe
 * reusable, a probe attached to a context it does not own, and the exception naming the first
 * unloaded library.
 */
#include "engine/AVProbe.h"
#include "engine/AVPtr.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

// Splits on '\n' and keeps the piece after the last newline, so "a\nb\n" gives {"a","b",""} and
// empty text gives {""}; when lf is npos, substr takes the rest of the string.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        out.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return out;
}

// Whole-line match only; a line that merely contains the text does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The stream line of stream `index` (the line that begins "Stream #index").
std::string StreamLineOf(const std::vector<std::string>& lines, int index) {
    // The head carries no trailing separator, so the loop must reject a longer number with the
    // same prefix.
    const std::string head = "Stream #" + std::to_string(index);
    // The digit check keeps index 1 from matching "Stream #10"; a line that is exactly the head
    // also counts.
    for (const auto& l : lines)
        if (l.compare(0, head.size(), head) == 0 && (l.size() == head.size() || !isdigit(l[head.size()])))
            return l;
    // An empty result makes the callers' substr and find checks fail and print the empty line
    // instead of throwing.
    return "";
}

// Tests share one set of clips built once for the whole suite, all under dir.
class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every probe call needs the engine libraries, so a failed load stops setup with the
        // loader's message.
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        dir = std::string(ZARN_TEST_TMP) + "/engbase-probe/";
        fs::create_directories(dir);
        std::string err;
        testmedia::TestClipSpec av;
        av.path = dir + "av.mp4";
        av.width = 160;
        av.height = 128;
        av.seconds = 1;
        // creation_time is later checked as a Unix timestamp and as the date at the start of the
        // "Time Stamp" line; language goes only on the audio stream.
        av.metadata = {{"title", "Zarn test"}, {"artist", "Someone"},
                       {"genre", "Noise"},     {"date", "2019"},
                       {"track", "3"},         {"creation_time", "2020-01-02T03:04:05Z"}};
        av.audioMetadata = {{"language", "eng"}};
        ASSERT_TRUE(testmedia::MakeTestClip(av, &err)) << err;

        testmedia::TestClipSpec mp3;
        mp3.path = dir + "tone.mp3";
        // An empty vcodec gives an audio-only file.
        mp3.vcodec = "";
        mp3.acodec = "libmp3lame";
        mp3.channels = 1;
        mp3.seconds = 1;
        mp3.metadata = {{"title", "Tone"}};
        ASSERT_TRUE(testmedia::MakeTestClip(mp3, &err)) << err;

        // Copied from the mp3 spec, so it keeps the empty vcodec and one-second length, then drops
        // the title to test a file without tags.
        testmedia::TestClipSpec wav = mp3;
        wav.path = dir + "tone.wav";
        wav.acodec = "pcm_s16le";
        wav.channels = 2;
        wav.sampleRate = 22050;
        wav.metadata.clear();
        ASSERT_TRUE(testmedia::MakeTestClip(wav, &err)) << err;

        // Copied from av, so it keeps 160x128 and one second; audio and tags are dropped, and the
        // SAR 8:9 with 160x128 gives the DAR 10:9 checked later.
        testmedia::TestClipSpec ntsc = av;
        ntsc.path = dir + "ntsc.avi";
        ntsc.fpsNum = 30000;
        ntsc.fpsDen = 1001;
        ntsc.acodec = "";
        ntsc.metadata.clear();
        ntsc.sarNum = 8;
        ntsc.sarDen = 9;
        ASSERT_TRUE(testmedia::MakeTestClip(ntsc, &err)) << err;

        // Same picture as av, but MPEG-2 and MP2 in a transport stream, which gives the program
        // and the nonzero start times checked later.
        testmedia::TestClipSpec ts = av;
        ts.path = dir + "prog.ts";
        ts.vcodec = "mpeg2video";
        ts.acodec = "mp2";
        ts.metadata.clear();
        ASSERT_TRUE(testmedia::MakeTestClip(ts, &err)) << err;
    }
    // Ends with a slash so file names can simply be appended.
    static inline std::string dir;
};

} // namespace

// Up to 1024 a size stays in bytes, so 1024 is "1024 Byte" and 1025 is "1.00 KB". Each larger unit
// starts only above 1024 of the smaller one.
TEST(ProbeTexts, SizeRateTimeAndMetadataPieces) {
    const struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {
        {-1, "-1 Byte"},         {0, "0 Byte"},        {1024, "1024 Byte"},        {1025, "1.00 KB"},
        {1048576, "1024.00 KB"}, {1048577, "1.00 MB"}, {1073741824, "1024.00 MB"}, {3221225472LL, "3.00 GB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(ProbeSizeText(c.bytes), c.text) << c.bytes;

    const struct {
        double value;
        const char* unit;
        const char* text;
    } rates[] = {{25, "fps", ", 25 fps"},     {30000.0 / 1001, "fps", ", 29.97 fps"},
                 {90000, "tbn", ", 90k tbn"}, {12800, "tbn", ", 12800 tbn"},
                 {1000, "tbn", ", 1k tbn"},   {23.976, "tbr", ", 23.98 tbr"}};
    // Whole rates print without decimals and others with two, and 90000 and 1000 print as 90k and
    // 1k while 12800 prints in full.
    for (const auto& c : rates)
        EXPECT_EQ(ProbeRateText(c.value, c.unit), c.text) << c.value;

    // Microseconds become seconds with six decimals, and the sign is kept below one second.
    EXPECT_EQ(ProbeStartTimeText(1500000), "1.500000");
    EXPECT_EQ(ProbeStartTimeText(0), "0.000000");
    EXPECT_EQ(ProbeStartTimeText(-23220), "-0.023220");

    // Four-letter tag keys map to plain names, and unknown keys pass through unchanged.
    EXPECT_EQ(ProbeMetadataKeyName("TIT2"), "title");
    EXPECT_EQ(ProbeMetadataKeyName("TYER"), "year");
    EXPECT_EQ(ProbeMetadataKeyName("encoder"), "encoder");

    // The holder frees the dictionary at the end of the test; m stays the pointer that av_dict_set
    // updates.
    AVDictionaryPtr holder;
    AVDictionary* m = nullptr;
    EXPECT_EQ(ProbeMetadataText(m, ""), "");
    av_dict_set(&m, "language", "eng", 0);
    holder.reset(m);
    // A dictionary holding only language gives no text, since the language already shows in the
    // stream line.
    EXPECT_EQ(ProbeMetadataText(m, "  "), "");
    av_dict_set(&m, "TALB", "Album", 0);
    // Released before the reset, so that if m was not changed, resetting to the same pointer does
    // not free the dictionary it is about to hold.
    holder.release();
    holder.reset(m);
    // The prefix indents the header, and entries get two more spaces. Keys are padded to 16
    // columns, so "album" is followed by 11 spaces.
    EXPECT_EQ(ProbeMetadataText(m, "  "), "  Metadata:\n    album           : Album");
}

TEST_F(ProbeTest, VideoWithAudio) {
    TAVProbe probe;
    const std::string path = dir + "av.mp4";
    ASSERT_TRUE(probe.LoadFile(path)) << probe.LastErrMsg();
    EXPECT_TRUE(probe.Owned());
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.ProgramCount(), 0);
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);
    EXPECT_EQ(probe.SubtitleStreamCount(), 0);
    EXPECT_EQ(probe.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(probe.FirstAudioStreamIndex(), 1);
    EXPECT_EQ(probe.FirstSubtitleStreamIndex(), -1);
    // Index 0 is the default here because that stream is the video.
    EXPECT_EQ(probe.DefaultStreamIndex(), 0);
    EXPECT_EQ(probe.DefaultStartTime(), 0);
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(path)));
    EXPECT_EQ(probe.FileName(), path);
    EXPECT_EQ(probe.DetectedFormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(probe.ForcedFormatName(), "");

    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    EXPECT_EQ(file.StartTime, 0);
    EXPECT_NEAR(static_cast<double>(file.Duration), 1000000, 60000);
    EXPECT_GT(file.BitRate, 0);
    EXPECT_EQ(file.Title, "Zarn test");
    EXPECT_EQ(file.Author, "Someone");
    EXPECT_EQ(file.Genre, "Noise");
    EXPECT_EQ(file.Album, "");
    EXPECT_EQ(file.Year, 2019);
    EXPECT_EQ(file.Track, 3);
    EXPECT_EQ(file.TimeStamp, 1577934245);

    TVideoStreamInfo v;
    // -1 picks the first stream of that kind.
    probe.GetVideoStreamInfo(-1, v);
    EXPECT_EQ(v.Width, 160);
    EXPECT_EQ(v.Height, 128);
    EXPECT_EQ(v.FrameRateNum, 25);
    EXPECT_EQ(v.FrameRateDen, 1);
    EXPECT_EQ(v.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v.CodecName, "mpeg4(MPEG-4 part 2)");
    EXPECT_EQ(v.Language, "und"); // the mp4 muxer marks streams without a language
    EXPECT_NEAR(static_cast<double>(v.DurationUS), 1000000, 1000);
    EXPECT_EQ(v.StartTimeUS, 0);

    TAudioStreamInfo a;
    probe.GetAudioStreamInfo(-1, a);
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(a.CodecName, "aac(AAC (Advanced Audio Coding))");
    EXPECT_EQ(a.Language, "eng");
    EXPECT_GT(a.BitRate, 0);
    // Duration counts samples, derived from DurationUS at the sample rate, so 1000000 us gives
    // 44100.
    EXPECT_EQ(a.Duration, av_rescale(a.DurationUS, 44100, 1000000));

    const auto lines = Lines(probe.FileInfoText());
    // The first eight lines are the fixed header; metadata and stream lines follow in a varying
    // place, so they are found with HasLine.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "File Name: " + path);
    EXPECT_EQ(lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(lines[2], "Format Long Name: QuickTime / MOV");
    EXPECT_EQ(lines[3], "File Size: " + ProbeSizeText(static_cast<int64_t>(fs::file_size(path))));
    // Only the whole seconds are compared, because the fraction depends on the container's
    // measured length.
    EXPECT_EQ(lines[4].substr(0, 19), "Duration: 00:00:01.");
    EXPECT_EQ(lines[5], "StartTime: 0.000000");
    EXPECT_EQ(lines[6].substr(0, 10), "Bit Rate: ");
    // Local time: only the date part is certain to be the same everywhere.
    EXPECT_EQ(lines[7].substr(0, 20), "Time Stamp: 2020-01-") << lines[7];
    EXPECT_TRUE(HasLine(lines, "Metadata:"));
    EXPECT_TRUE(HasLine(lines, "  title           : Zarn test"));
    EXPECT_TRUE(HasLine(lines, "  artist          : Someone"));

    const std::string video = StreamLineOf(lines, 0);
    // A stream line starts with the index, the hex stream id, the language in brackets, the time
    // base and the kind.
    EXPECT_EQ(video.substr(0, 40), "Stream #0[0x1](und), 1/12800: Video: mpe") << video;
    EXPECT_NE(video.find("160x128"), std::string::npos) << video;
    EXPECT_NE(video.find(", 25 fps, 25 tbr, 12800 tbn, StartTime: 0.000000, Duration: 00:00:01.000"),
              std::string::npos)
        << video;
    const std::string audio = StreamLineOf(lines, 1);
    EXPECT_EQ(audio.substr(0, 39), "Stream #1[0x2](eng), 1/44100: Audio: aa") << audio;
    // Audio lines carry no frame rate.
    EXPECT_EQ(audio.find("fps"), std::string::npos);

    // After closing, every count and index reads -1 rather than 0.
    probe.CloseFile();
    EXPECT_FALSE(probe.Loaded());
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.FirstVideoStreamIndex(), -1);
    EXPECT_EQ(probe.DefaultStreamIndex(), -1);
    EXPECT_EQ(probe.FileSize(), -1);
}

TEST_F(ProbeTest, AudioOnlyFiles) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(dir + "tone.mp3")) << probe.LastErrMsg();
    EXPECT_EQ(probe.DetectedFormatName(), "mp3");
    EXPECT_EQ(probe.DefaultStreamIndex(), 0);
    TVideoStreamInfo v;
    // The field is preset so the check proves that a failed call resets it to -1.
    v.Width = 99;
    probe.GetVideoStreamInfo(-1, v);
    EXPECT_EQ(probe.LastErrMsg(), "no video stream.");
    EXPECT_EQ(v.Width, -1);
    EXPECT_EQ(v.DisplayAspectRatio, -1.0f);
    EXPECT_EQ(v.CodecName, "");
    TAudioStreamInfo a;
    probe.GetAudioStreamInfo(-1, a);
    EXPECT_EQ(a.Channels, 1);
    EXPECT_EQ(a.CodecName, "mp3float(MP3 (MPEG audio layer 3))");
    TFileStreamInfo f;
    probe.GetFileStreamInfo(f);
    EXPECT_EQ(f.Title, "Tone");
    const auto lines = Lines(probe.FileInfoText());
    EXPECT_TRUE(HasLine(lines, "  title           : Tone"));

    // Forced format, and the wrong-kind and bad-index texts.
    ASSERT_TRUE(probe.LoadFile(dir + "tone.wav", "wav")) << probe.LastErrMsg();
    EXPECT_EQ(probe.ForcedFormatName(), "wav");
    // The wav has a single stream, so index 1 below is out of range.
    EXPECT_TRUE(probe.IsAudioStream(0));
    EXPECT_FALSE(probe.IsVideoStream(0));
    const struct {
        int index;
        bool audio;
        const char* msg;
    } cases[] = {{0, false, "stream #0 is not video stream."},
                 {1, true, "stream index #1 is invalid."},
                 {7, false, "stream index #7 is invalid."}};
    for (const auto& c : cases) {
        if (c.audio) {
            TAudioStreamInfo ai;
            probe.GetAudioStreamInfo(c.index, ai);
            EXPECT_EQ(ai.SampleRate, -1);
        } else {
            TVideoStreamInfo vi;
            probe.GetVideoStreamInfo(c.index, vi);
            EXPECT_EQ(vi.Height, -1);
        }
        EXPECT_EQ(probe.LastErrMsg(), c.msg);
    }
    // Only -1 means the first stream of a kind; any other negative index is invalid.
    EXPECT_FALSE(probe.IsAudioStream(-3));
    EXPECT_EQ(probe.LastErrMsg(), "stream index #-3 is invalid.");
    probe.GetAudioStreamInfo(0, a);
    EXPECT_EQ(a.SampleRate, 22050);
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.SampleFormat, AV_SAMPLE_FMT_S16);
    // PCM bit rate is rate times channels times bits: 22050 * 2 * 16 = 705600.
    EXPECT_EQ(a.BitRate, 22050 * 2 * 16);
    EXPECT_EQ(Lines(probe.FileInfoText())[1], "Format Name: wav");
}

TEST_F(ProbeTest, FrameRatesAspectAndPrograms) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(dir + "ntsc.avi")) << probe.LastErrMsg();
    TVideoStreamInfo v;
    probe.GetVideoStreamInfo(0, v);
    EXPECT_EQ(v.FrameRateNum, 30000);
    EXPECT_EQ(v.FrameRateDen, 1001);
    // DAR is SAR times width over height: 8/9 * 160/128 = 10/9, about 1.1111.
    EXPECT_NEAR(v.DisplayAspectRatio, 8.0 / 9 * 160 / 128, 1e-4);
    const std::string line = StreamLineOf(Lines(probe.FileInfoText()), 0);
    // In this avi the time base is the frame period, so tbn prints 29.97 as well.
    EXPECT_NE(line.find(", 29.97 fps, 29.97 tbr, 29.97 tbn"), std::string::npos) << line;
    EXPECT_NE(line.find("[SAR 8:9 DAR 10:9]"), std::string::npos) << line;

    ASSERT_TRUE(probe.LoadFile(dir + "prog.ts")) << probe.LastErrMsg();
    EXPECT_EQ(probe.ProgramCount(), 1);
    EXPECT_EQ(probe.DefaultStartTime(), 40000); // the video stream's, not the file's 29089
    const auto lines = Lines(probe.FileInfoText());
    EXPECT_TRUE(HasLine(lines, "Program 1 FFmpeg@Service01")) << probe.FileInfoText();
    const std::string ts = StreamLineOf(lines, 0);
    // The stream id prints in hex, and the 90 kHz time base prints as "90k".
    EXPECT_EQ(ts.substr(0, 36), "Stream #0[0x100], 1/90000: Video: mp") << ts;
    EXPECT_NE(ts.find(", 25 fps, 25 tbr, 90k tbn, StartTime: 0.040000, Duration: 00:00:01.000"),
              std::string::npos)
        << ts;
    EXPECT_EQ(StreamLineOf(lines, 1).substr(0, 16), "Stream #1[0x101]");
}

TEST_F(ProbeTest, FailuresLeaveTheProbeUsable) {
    const std::string empty = dir + "empty.mp4", random = dir + "random.bin",
                      truncated = dir + "truncated.mp4", folder = dir + "folder.mp4";
    // Zero bytes.
    std::ofstream(empty, std::ios::binary).close();
    {
        // The fixed seed gives the same 20000 bytes every run.
        std::mt19937 gen(7);
        std::ofstream f(random, std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            f.put(static_cast<char>(gen()));
    }
    {
        // The mp4 muxer writes its index last: half a file has none.
        std::ifstream in(dir + "av.mp4", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(truncated, std::ios::binary) << all.substr(0, all.size() / 2);
    }
    // A directory with a media file's name, so opening it fails with the system's directory error.
    fs::create_directories(folder);

    TAVProbe probe;
    const struct {
        std::string name, format, msg;
    } cases[] = {
        {dir + "missing.mp4", "", dir + "missing.mp4: No such file or directory"},
        {empty, "", empty + ": Invalid data found when processing input"},
        {truncated, "", truncated + ": Invalid data found when processing input"},
        {random, "", random + ": Invalid data found when processing input"},
        {folder, "", folder + ": Error number -21 occurred (Is a directory)"},
        {dir + "av.mp4", "foo", "Unknown input format: foo"},
    };
    for (const auto& c : cases) {
        // A good file is loaded first, so each failure must also clear the earlier state.
        ASSERT_TRUE(probe.LoadFile(dir + "tone.wav"));
        EXPECT_FALSE(probe.LoadFile(c.name, c.format)) << c.name;
        EXPECT_EQ(probe.LastErrMsg(), c.msg);
        EXPECT_FALSE(probe.Loaded());
        EXPECT_EQ(probe.StreamCount(), -1);
        // A failed load forgets the forced format as well.
        EXPECT_EQ(probe.ForcedFormatName(), "");
    }
    // Without a file.
    TFileStreamInfo f;
    // Preset so the check proves that the call clears it when no file is loaded.
    f.Title = "x";
    probe.GetFileStreamInfo(f);
    EXPECT_EQ(f.Duration, -1);
    EXPECT_EQ(f.Title, "");
    EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(probe.FileInfoText(), "");
    EXPECT_FALSE(probe.IsVideoStream(0));
    EXPECT_EQ(probe.FileName(), "");
    // The probe loads again after all those failures.
    ASSERT_TRUE(probe.LoadFile(dir + "av.mp4"));
}

// An attached probe describes the context as it was when attached, from a copy
// of its own: the owner may read on in another thread (a program stream adds
// streams as they come), and close it, while the probe answers.
TEST_F(ProbeTest, AttachedProbeKeepsItsOwnCopyOfTheFacts) {
    // The context is opened and filled outside any probe, as an owner would do.
    AVFormatContext* ic = nullptr;
    ASSERT_EQ(OpenInputContext(dir + "av.mp4", nullptr, nullptr, &ic), 0);
    AVFormatInputPtr holder(ic);
    // Stream info is filled in, as LoadFile does, so that both probes describe the same facts.
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    TAVProbe reference;
    ASSERT_TRUE(reference.LoadFile(dir + "av.mp4"));
    {
        TAVProbe probe;
        // Attaching, closing and attaching again inside a scope shows that neither closing nor
        // destroying the probe closes ic; the read below would fail otherwise.
        probe.AttachContext(ic);
        probe.CloseFile();
        EXPECT_FALSE(probe.Loaded());
        probe.AttachContext(ic);
    } // destroying an attached probe leaves the context to its owner
    AVPacketPtr pkt(av_packet_alloc());
    // Reading a packet moves the owner's context on after the earlier probes are gone.
    ASSERT_GE(av_read_frame(ic, pkt.get()), 0);

    TAVProbe probe;
    probe.AttachContext(ic);
    EXPECT_FALSE(probe.Owned());
    // A new stream, then freeing the context, must not change what the attached probe reports: it
    // still gives two streams and the reference's text.
    ASSERT_NE(avformat_new_stream(ic, nullptr), nullptr);
    holder.reset();
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.FileSize(), reference.FileSize());
    EXPECT_EQ(probe.DefaultStartTime(), reference.DefaultStartTime());
    EXPECT_EQ(probe.FileInfoText(), reference.FileInfoText());
    TVideoStreamInfo v, vRef;
    probe.GetVideoStreamInfo(-1, v);
    reference.GetVideoStreamInfo(-1, vRef);
    EXPECT_EQ(v.CodecName, vRef.CodecName);
    EXPECT_EQ(v.Width, vRef.Width);
    EXPECT_EQ(v.DurationUS, vRef.DurationUS);
    EXPECT_EQ(v.FrameRateNum, vRef.FrameRateNum);
    TAudioStreamInfo a, aRef;
    probe.GetAudioStreamInfo(-1, a);
    reference.GetAudioStreamInfo(-1, aRef);
    EXPECT_EQ(a.SampleRate, aRef.SampleRate);
    EXPECT_EQ(a.Language, aRef.Language);
}

TEST_F(ProbeTest, LibraryCheckNamesTheFirstMissingLibrary) {
    const struct {
        TLibrary lib;
        const char* msg;
    } cases[] = {{LibAVCodec, "LibAVCodec not loaded."},
                 {LibAVFormat, "LibAVFormat not loaded."},
                 {LibAVUtil, "LibAVUtil not loaded."},
                 {LibSwScale, "LibSwScale not loaded."}};
    TAVProbe probe;
    for (const auto& c : cases) {
        // One library is missing per round, and both LoadFile and AttachContext must throw with
        // its name, even for a null context.
        FFLoader().UnloadLib(c.lib);
        try {
            probe.LoadFile(dir + "tone.wav");
            ADD_FAILURE() << "no exception for " << c.msg;
        } catch (const FFmpegException& e) {
            EXPECT_STREQ(e.what(), c.msg);
        }
        EXPECT_THROW(probe.AttachContext(nullptr), FFmpegException);
        // Reloaded before the next round, so only one library is missing at a time.
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs));
    }
    // With two libraries missing, the message names LibAVUtil, which comes before LibSwScale in
    // the check order.
    FFLoader().UnloadLibs(LibBit(LibSwScale) | LibBit(LibAVUtil));
    EXPECT_THROW(
        {
            try {
                probe.LoadFile(dir + "tone.wav");
            } catch (const FFmpegException& e) {
                EXPECT_STREQ(e.what(), "LibAVUtil not loaded.");
                // Rethrown so EXPECT_THROW sees the exception after its text is checked.
                throw;
            }
        },
        FFmpegException);
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs));
    // Reloading the libraries is enough for the same probe to work again.
    EXPECT_TRUE(probe.LoadFile(dir + "tone.wav"));
}
