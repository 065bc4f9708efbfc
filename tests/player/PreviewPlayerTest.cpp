// The player on generated clips whose pictures carry their frame numbers.
#include "PlayerTestSupport.h"

#include "engine/CustomSource.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::playertest {
namespace {

namespace fs = std::filesystem;

// FrameTime and GopFrameTime add n times this to the clip's first video time.
constexpr int64_t FrameUS = 40000; // 25 frames per second

// A file read through a custom source that the test can stall (reads past
// `Limit` wait, as a slow drive would) or break (they fail).
struct TGate {
    // Reads past this byte offset are refused; INT64_MAX means no limit, and tests set it to Pos
    // to stall from where reading has got to.
    std::atomic<int64_t> Limit{INT64_MAX};
    // Turns a refused read from EAGAIN (a stall) into EIO (a failure).
    std::atomic<bool> Fail{false};
    std::atomic<bool> Hold{false}; // reads block, deaf to every interrupt, until it is lifted
    // Counts reads refused with EAGAIN; a test waits for it to rise to know the read thread is
    // stuck at the limit.
    std::atomic<int> Stalls{0};
    std::atomic<int64_t> Pos{0}; // of the source open last
};

// One gate shared by every gated source and every test; the fixture's SetUp resets its fields,
// since earlier tests leave them changed.
TGate& Gate() {
    static TGate gate;
    return gate;
}

// Owns the FILE, closing it when destroyed, and mirrors its own position into Gate().Pos after
// every read and seek.
class TGatedSource : public ICustomSource {
public:
    explicit TGatedSource(FILE* f) : f_(f) {}
    ~TGatedSource() override { std::fclose(f_); }
    // Hold is checked before the limit; with Limit 1000, position 900 and size 4096, at most 100
    // bytes are read, and the next read finds no room and returns EAGAIN, or EIO when Fail is set.
    int Read(uint8_t* buf, int size) override {
        TGate& g = Gate();
        // This wait ignores every interrupt, so a read here returns only once Hold is cleared.
        while (g.Hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t room = g.Limit - pos_;
        if (room <= 0) {
            if (g.Fail) return AVERROR(EIO);
            ++g.Stalls;
            return AVERROR(EAGAIN);
        }
        // room is positive here, so the count is between 1 and size; at the end of the file fread
        // gives 0 and Read returns 0.
        const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(size, room)), f_);
        pos_ += static_cast<int64_t>(n);
        g.Pos = pos_;
        return static_cast<int>(n);
    }
    // Seeks are never refused by the limit, so a seek can move past it and the next read stalls;
    // errors come back as the negated errno.
    int64_t Seek(int64_t offset, int whence) override {
        if (fseeko(f_, offset, whence) != 0) return AVERROR(errno);
        pos_ = ftello(f_);
        Gate().Pos = pos_;
        return pos_;
    }
    // The file's size from fstat, or -1 when fstat fails.
    int64_t Size() override {
        struct stat st;
        return fstat(fileno(f_), &st) == 0 ? st.st_size : -1;
    }

private:
    FILE* f_;
    int64_t pos_ = 0;
};

// Names with this prefix open through the gated source; the rest of the name is the file path.
constexpr const char* GatePrefix = "gatetest:";

void RegisterGate() {
    RegisterCustomSource(GatePrefix,
                         [](const std::string& name, int& error) -> std::unique_ptr<ICustomSource> {
                             // Strips the prefix and opens the rest as a file; any failure to open
                             // is reported as ENOENT with no source.
                             FILE* f = std::fopen(name.substr(std::strlen(GatePrefix)).c_str(), "rb");
                             if (!f) {
                                 error = AVERROR(ENOENT);
                                 return nullptr;
                             }
                             // Each newly opened source starts the shared position at 0, so Pos
                             // always follows the source opened last.
                             Gate().Pos = 0;
                             return std::make_unique<TGatedSource>(f);
                         });
}

// An MPEG-4 stream whose packets are noise: it opens, but nothing decodes.
void WriteNoiseStream(const std::string& path) {
    // Writes a Matroska file with one 160 x 120 MPEG-4 video stream and 50 packets of 2000
    // pseudo-random bytes at 25 per second.
    AVFormatContext* oc = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()), 0);
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_MPEG4;
    st->codecpar->width = 160;
    st->codecpar->height = 120;
    // The muxer may replace this time base in avformat_write_header, which is why packet times are
    // rescaled below rather than written as frame counts.
    st->time_base = AVRational{1, 25};
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    // A fixed seed makes the noise the same on every run; each byte takes bits 16 to 23 of the
    // generator.
    uint32_t seed = 12345;
    for (int i = 0; i < 50; ++i) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, 2000);
        for (int b = 0; b < pkt->size; ++b) {
            seed = seed * 1103515245 + 12345;
            pkt->data[b] = static_cast<uint8_t>(seed >> 16);
        }
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = av_rescale_q(i, AVRational{1, 25}, st->time_base);
        // Packets 0, 10, 20, 30 and 40 are marked as key frames.
        if (i % 10 == 0) pkt->flags |= AV_PKT_FLAG_KEY;
        av_interleaved_write_frame(oc, pkt);
        av_packet_free(&pkt);
    }
    av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

// Builds every clip once for the whole suite in the test folder and resets the shared gate before
// each test.
class PreviewPlayerTest : public PlayerFixture {
protected:
    // Runs once before any test of the suite; a failing ASSERT ends it early, leaving later clips
    // unmade.
    static void SetUpTestSuite() {
        fs::create_directories(Dir());
        RegisterGate();
        std::string err;
        // 2 s, 50 frames, a 440 Hz tone.
        testmedia::TestClipSpec av;
        av.path = Clip("av.mkv");
        av.width = 160;
        av.height = 120;
        ASSERT_TRUE(testmedia::MakeTestClip(av, &err)) << err;
        // 20 s with plain PCM sound, whose size keeps the read thread resting a
        // second or two ahead.
        testmedia::TestClipSpec slow = av;
        slow.path = Clip("long.mkv");
        slow.seconds = 20;
        slow.acodec = "pcm_s16le";
        slow.sampleRate = 48000;
        ASSERT_TRUE(testmedia::MakeTestClip(slow, &err)) << err;
        // No video codec, so the clip is sound only.
        testmedia::TestClipSpec tone;
        tone.path = Clip("tone.wav");
        tone.vcodec = "";
        tone.acodec = "pcm_s16le";
        tone.seconds = 1;
        ASSERT_TRUE(testmedia::MakeTestClip(tone, &err)) << err;
        // Sound only: silence (its one beep lies after the end), and a mono tone.
        testmedia::TestClipSpec quiet = tone;
        quiet.path = Clip("silence.wav");
        quiet.marks = {10.0};
        ASSERT_TRUE(testmedia::MakeTestClip(quiet, &err)) << err;
        testmedia::TestClipSpec mono = tone;
        mono.path = Clip("mono.wav");
        mono.channels = 1;
        ASSERT_TRUE(testmedia::MakeTestClip(mono, &err)) << err;
        WriteNoiseStream(Clip("noise.mkv"));
        // H.264 with a key frame every 50 pictures and none between (no scene cuts).
        testmedia::TestClipSpec gop = av;
        gop.path = Clip("longgop.mkv");
        gop.vcodec = "libx264";
        gop.width = 320;
        gop.height = 240;
        gop.seconds = 6;
        gop.gop = 50;
        // The remaining options go to the encoder as given.
        gop.qscale = 0;
        gop.videoOptions = {{"preset", "veryfast"}, {"sc_threshold", "0"}};
        ASSERT_TRUE(testmedia::MakeTestClip(gop, &err)) << err;
        // Half a second without sound packets from 1.5 s, as at a DVD cell's seam.
        testmedia::TestClipSpec gap = av;
        gap.path = Clip("soundgap.mkv");
        gap.width = 320;
        gap.height = 240;
        gap.seconds = 4;
        gap.audioGapFrom = 1.5;
        gap.audioGapTo = 2.0;
        ASSERT_TRUE(testmedia::MakeTestClip(gap, &err)) << err;
        // The first 60 % of the clip: reading breaks off in the middle.
        const auto size = fs::file_size(Clip("av.mkv"));
        fs::copy_file(Clip("av.mkv"), Clip("cut.mkv"), fs::copy_options::overwrite_existing);
        fs::resize_file(Clip("cut.mkv"), size * 6 / 10);
        // The muxer moves the video by the sound's priming: frame 0 is not at 0.
        testmedia::ClipFacts facts;
        // FrameTime and GopFrameTime start from these first video times, not from 0.
        ASSERT_TRUE(testmedia::DecodeClip(Clip("av.mkv"), &facts, &err)) << err;
        videoStart = facts.firstVideoPts;
        ASSERT_TRUE(testmedia::DecodeClip(Clip("longgop.mkv"), &facts, &err)) << err;
        gopVideoStart = facts.firstVideoPts;
        // 4096 bytes of a fixed pattern that no demuxer recognizes, for the invalid data message.
        std::ofstream junk(Clip("junk.bin"), std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            junk.put(static_cast<char>((i * 7919) % 251));
    }
    static std::string Clip(const char* name) { return Dir() + name; }
    // Microseconds from the start of av.mkv (and long.mkv) to frame n.
    static int64_t FrameTime(int n) { return videoStart + n * FrameUS; }
    static inline int64_t videoStart = 0;
    // The same for longgop.mkv.
    static int64_t GopFrameTime(int n) { return gopVideoStart + n * FrameUS; }
    static inline int64_t gopVideoStart = 0;

    // The base SetUp loads the libraries and attaches the event log first; then the gate is set
    // back to letting every read through.
    void SetUp() override {
        PlayerFixture::SetUp();
        Gate().Limit = INT64_MAX;
        Gate().Fail = false;
        Gate().Hold = false;
        Gate().Stalls = 0;
    }
    void TearDown() override {
        // Hold is lifted after the player has closed, so a read thread left waiting inside Read
        // can return and end.
        PlayerFixture::TearDown();
        Gate().Hold = false;
    }
    // A named pipe in the test folder, made afresh.
    static std::string Pipe(const char* name) {
        // Removes any old file at the path first, since mkfifo fails on an existing name; a
        // failure is reported but the path is still returned.
        const std::string path = Clip(name);
        fs::remove(path);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }
};

// With SDL unloaded Open fails at once; after LoadAVLib each case must fail with its exact
// message, leave the player closed and paused, and report no event or picture.
TEST_F(PreviewPlayerTest, OpenFailuresSayWhyAndReportNothing) {
    FFLoader().UnloadLib(LibSDL);
    EXPECT_FALSE(player.AVLibLoaded());
    EXPECT_FALSE(player.Open(Clip("av.mkv"), &sink, false));
    EXPECT_EQ(player.LastErrMsg(), "libav or libsdl not loaded.");
    ASSERT_TRUE(player.LoadAVLib(""));

    const std::string missing = Dir() + "missing.mkv";
    struct TCase {
        std::string name, message;
        bool disableAudio;
    } cases[] = {
        {missing, missing + ": No such file or directory", false},
        {"unicode:utf8:" + missing, "unicode:utf8:" + missing + ": No such file or directory", false},
        {Clip("junk.bin"), Clip("junk.bin") + ": Invalid data found when processing input", false},
        {Clip("tone.wav"), Clip("tone.wav") + ": could not open codecs, no stream to play.", true},
    };
    for (const TCase& c : cases) {
        // With audio disabled the sound-only tone.wav leaves no stream to play.
        player.DisableAudio = c.disableAudio;
        EXPECT_FALSE(player.Open(c.name, &sink, false));
        EXPECT_EQ(player.LastErrMsg(), c.message);
        EXPECT_FALSE(player.Opened());
        EXPECT_TRUE(player.Paused());
    }
    // Gives queued main-thread events time to arrive before checking that none were reported.
    ServeFor(100);
    EXPECT_TRUE(events.Opens.empty());
    EXPECT_TRUE(events.States.empty());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(PreviewPlayerTest, PlaysToTheEndWithItsEventsInOrder) {
    std::mutex soundMutex;
    double soundEnergy = 0;
    // Sums absolute sample values over all channels, under the lock the test takes before reading
    // the total.
    player.OnAudioBlock = [&](TCustomPlayer*, const int16_t* s, int32_t frames, int32_t channels, int32_t) {
        std::lock_guard lock(soundMutex);
        for (int i = 0; i < frames * channels; ++i)
            soundEnergy += std::abs(s[i]);
    };
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
    ServeFor(300); // long enough for a second end report, if one came
    {
        // Close is guarded so a hang after the end aborts the run.
        TWatchdog guard("Close after the end");
        player.Close(true);
    }

    ASSERT_EQ(events.Opens.size(), 1u);
    EXPECT_EQ(events.Order.front(), 'o');
    // About 2 s in microseconds, within 0.1 s.
    EXPECT_NEAR(events.Opens[0].Duration, 2000000, 100000);
    EXPECT_EQ(events.Opens[0].Width, 160);
    EXPECT_EQ(events.Opens[0].Height, 120);
    ASSERT_FALSE(events.States.empty());
    EXPECT_EQ(events.States.front(), psPlay);
    EXPECT_EQ(events.Count(psEnd), 1);
    EXPECT_EQ(events.States.back(), psStop); // delivered before Close returned
    EXPECT_EQ(sink.Clears(), 1);

    // Positions move by more than 10 ms at a time (back too, when a picture
    // waits for the sound), from the start to the end.
    ASSERT_GE(events.Positions.size(), 10u);
    // Consecutive reports differ by more than 10 ms in either direction.
    for (size_t i = 1; i < events.Positions.size(); ++i)
        EXPECT_GT(std::abs(events.Positions[i] - events.Positions[i - 1]), 10000) << "report " << i;
    EXPECT_LT(events.Positions.front(), 200000);
    EXPECT_GT(events.Positions.back(), 1900000);
    // The last position reported never exceeds the duration reported at open.
    EXPECT_LE(events.Positions.back(), events.Opens[0].Duration);

    // Every picture shown was a whole test frame, in order, from the first to the last.
    const auto shown = sink.Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().Frame, 0);
    EXPECT_EQ(shown.back().Frame, 49);
    // Frame numbers rise strictly, and each picture's time is exactly its frame's time.
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].Frame, shown[i - 1].Frame);
        EXPECT_EQ(shown[i].Pts, FrameTime(shown[i].Frame));
    }
    // 160 x 120 is shown at 4:3.
    EXPECT_NEAR(shown.front().Aspect, 4.0 / 3, 1e-9);
    std::lock_guard lock(soundMutex);
    EXPECT_GT(soundEnergy, 0);
}

TEST_F(PreviewPlayerTest, AfterTheEndASeekToZeroAndPauseShowTheFirstPicture) {
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
    // After the end the last frame, 49, stays on display.
    EXPECT_EQ(FrameOnDisplay(player), 49);
    // What the hosts do at the end.
    player.Seek(0, true, 0);
    player.Pause();
    // Waits until the display itself shows frame 0, then checks it stays there for 300 ms.
    ASSERT_TRUE(ServeUntil([&] { return FrameOnDisplay(player) == 0; }));
    ServeFor(300);
    EXPECT_EQ(FrameOnDisplay(player), 0);
    EXPECT_TRUE(player.Paused());
    // The position is frame 0's time, not 0, since the video starts at videoStart.
    EXPECT_EQ(player.Position(), FrameTime(0));
    // The seek back does not bring a second end report.
    EXPECT_EQ(events.Count(psEnd), 1);
}

TEST_F(PreviewPlayerTest, StartPausedShowsTheFirstPictureUntilResumed) {
    // The plain path and the same path given with the "unicode:utf8:" prefix must behave alike.
    for (const std::string& name : {Clip("av.mkv"), "unicode:utf8:" + Clip("av.mkv")}) {
        SCOPED_TRACE(name);
        events = TEventLog();
        ASSERT_TRUE(player.Open(name, &sink, true)) << player.LastErrMsg();
        ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause); }));
        ASSERT_TRUE(ServeUntil([&] { return FrameOnDisplay(player) == 0; }));
        // No new picture during 300 ms means the paused player does not go on showing frames.
        const size_t shown = sink.Count();
        ServeFor(300);
        EXPECT_EQ(sink.Count(), shown);
        EXPECT_EQ(FrameOnDisplay(player), 0);
        EXPECT_TRUE(player.Paused());
        EXPECT_EQ(player.Position(), FrameTime(0));
        player.Close(true);
    }

    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, true));
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause) && sink.Count() > 0; }));
    // The aspect applies at once, to the picture on display.
    const size_t before = sink.Count();
    // A negative aspect makes the picture on display be shown again at once with that aspect; 0 is
    // set back afterwards.
    player.SetAspectRatio(-1);
    ASSERT_TRUE(ServeUntil([&] { return sink.Count() > before; }));
    EXPECT_LT(sink.Last().Aspect, 0);
    EXPECT_EQ(sink.Last().Frame, 0);
    player.SetAspectRatio(0);

    player.Resume();
    EXPECT_FALSE(player.Paused());
    // Playing on must reach frame 10 or later.
    ASSERT_TRUE(ServeUntil([&] { return sink.Last().Frame >= 10; }));
    EXPECT_TRUE(events.Has(psResume));
}

// Each case seeks while paused and must end on its frame: -5 s lands on frame 0, 60 s on the last
// frame 49, and a time 15 ms into frame 10 on frame 10.
TEST_F(PreviewPlayerTest, SeekShowsTheFrameAtThePosition) {
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, true)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause); }));
    struct TCase {
        int64_t position;
        int frame;
    } cases[] = {
        {FrameTime(37), 37},         // between key frames (every 12th)
        {FrameTime(24), 24},         // a key frame
        {FrameTime(10) + 15000, 10}, // inside a frame's time
        {FrameTime(0), 0},
        {0, 0},
        {-5000000, 0},
        {60000000, 49}, // past the end: the last picture
        {FrameTime(49), 49},
        {FrameTime(3), 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek to " << c.position);
        const size_t before = sink.Count();
        player.Seek(0, true, c.position);
        // Five seconds at most per case.
        ASSERT_TRUE(ServeUntil([&] { return sink.Last().Frame == c.frame; }, 5));
        // A key frame may come first, never a picture past the position.
        const auto shown = sink.Shown();
        // Only pictures shown since this seek are checked; none may be past the target frame.
        for (size_t i = before; i < shown.size(); ++i)
            EXPECT_LE(shown[i].Frame, c.frame);
        EXPECT_EQ(FrameOnDisplay(player), c.frame);
        // The position becomes the frame's own time, not the time asked for.
        EXPECT_EQ(player.Position(), FrameTime(c.frame));
        EXPECT_TRUE(player.Paused());
    }
}

// long.mkv is read through the gate so the first seek can be held inside the read thread while the
// second is made.
TEST_F(PreviewPlayerTest, ASecondSeekWhileOneIsPendingIsIgnoredUnlessTheFirstWasDragging) {
    ASSERT_TRUE(player.Open(GatePrefix + Clip("long.mkv"), &sink, true)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause); }));
    struct TCase {
        uint8_t firstFlags;
        int first, frame;
    } cases[] = {
        {0, 100, 100},
        // Scrubbing: the position the mouse moved on to wins.
        {SeekDragging, 200, 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "first flags " << int(c.firstFlags));
        ServeFor(200); // the read thread fills its queues and rests
        // From now on the source stalls, as a slow drive does: the first seek
        // stays pending inside the read thread.
        Gate().Limit = Gate().Pos.load();
        Gate().Stalls = 0;
        const size_t before = sink.Count();
        player.Seek(c.firstFlags, false, FrameTime(c.first));
        // A refused read shows the first seek has reached the source.
        ASSERT_TRUE(ServeUntil([&] { return Gate().Stalls > 0; }));
        // The second seek, to frame 300, comes while the first is still pending.
        player.Seek(0, false, FrameTime(300));
        // Lifting the limit lets the pending seek finish.
        Gate().Limit = INT64_MAX;
        ASSERT_TRUE(ServeUntil([&] { return sink.Count() > before; }));
        ServeFor(300);
        // A plain first seek wins and shows frame 100; a dragging one gives way and frame 300 is
        // shown.
        EXPECT_EQ(sink.Last().Frame, c.frame);
        EXPECT_EQ(FrameOnDisplay(player), c.frame);
    }
}

// With key frames every 50 pictures, a seek to 137 shows key frame 100 then 137, a backward seek
// to 49 shows 0 then 49, and while dragging only the key frame is shown.
TEST_F(PreviewPlayerTest, ASeekOnALongGopShowsItsKeyFrameAtOnceThenTheExactFrame) {
    ASSERT_TRUE(player.Open(Clip("longgop.mkv"), &sink, true)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause); }));
    struct TCase {
        int frame;
        uint8_t flags;
        std::vector<int> shown;
    } cases[] = {
        {137, 0, {100, 137}},
        {49, SeekBackward, {0, 49}},
        {100, 0, {100}},            // on a key frame: nothing comes before it
        {137, SeekDragging, {100}}, // still dragging: the key frame only
        {149, SeekDragging, {100}},
        {149, 0, {100, 149}}, // let go
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek to frame " << c.frame << " flags " << int(c.flags));
        const size_t before = sink.Count();
        player.Seek(c.flags, true, GopFrameTime(c.frame));
        ServeFor(300); // nothing more comes
        std::vector<int> frames;
        const auto shown = sink.Shown();
        for (size_t i = before; i < shown.size(); ++i)
            frames.push_back(shown[i].Frame);
        EXPECT_EQ(frames, c.shown);
        // The last picture of each case is the one left on display, and the position is its time.
        EXPECT_EQ(FrameOnDisplay(player), c.shown.back());
        EXPECT_EQ(player.Position(), GopFrameTime(c.shown.back()));
        EXPECT_TRUE(player.Paused());
    }
}

// Statistics are reset at 1 s, so they cover 1 s to 2.8 s, which holds the gap from 1.5 s to 2 s.
TEST_F(PreviewPlayerTest, PlayingAcrossAGapInTheSoundDropsNoPicture) {
    ASSERT_TRUE(player.Open(Clip("soundgap.mkv"), &sink, false)) << player.LastErrMsg();
    ASSERT_TRUE(ServeUntil([&] { return player.Position() > 1000000; }));
    player.ResetStatistics();
    const size_t before = sink.Count();
    ASSERT_TRUE(ServeUntil([&] { return player.Position() > 2800000; }));
    const TPlayStatistics played = player.Statistics();
    // AAC blocks of 23 ms each side of the gap.
    EXPECT_NEAR(played.SoundGapsFilled, 0.5, 0.03);
    EXPECT_EQ(played.PicturesDropped, 0);
    EXPECT_EQ(played.PicturesSkipped, 0);
    // Within the delay rule's threshold: a picture's duration.
    EXPECT_LE(played.LargestAVDifference, 0.040);
    EXPECT_GT(played.AVDifferencesMeasured, 30);
    const auto shown = sink.Shown();
    // From the reset on, each picture must be the next frame number, so none was left out.
    for (size_t i = before + 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].Frame, shown[i - 1].Frame + 1) << "after picture " << i - before;
}

// Pausing must freeze the position, pictures and reports for 800 ms; after resuming, play must go
// on close to where it stopped.
TEST_F(PreviewPlayerTest, PauseHoldsThePictureAndPositionAndResumeGoesOnFromThere) {
    // With the sound leading and with the pictures alone (where the frame
    // timer is the only clock).
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "pictures alone");
        events = TEventLog();
        TRecordingSink shownHere;
        // Disabling audio leaves the frame timer as the only clock.
        player.DisableAudio = !sound;
        ASSERT_TRUE(player.Open(Clip("av.mkv"), &shownHere, false)) << player.LastErrMsg();
        ASSERT_TRUE(ServeUntil([&] { return player.Position() > 500000; }));
        player.Pause();
        ASSERT_TRUE(ServeUntil([&] { return events.Has(psPause); }));
        // Lets pictures already under way arrive before the held state is taken.
        ServeFor(50);
        const int64_t held = player.Position();
        const size_t shown = shownHere.Count();
        const int lastFrame = shownHere.Last().Frame;
        const size_t positions = events.Positions.size();
        const int64_t dropped = player.Statistics().PicturesDropped;
        ServeFor(800);
        EXPECT_EQ(player.Position(), held);
        EXPECT_EQ(shownHere.Count(), shown);
        EXPECT_EQ(events.Positions.size(), positions);

        player.Resume();
        ASSERT_TRUE(ServeUntil([&] { return events.Has(psResume) && shownHere.Count() > shown + 5; }));
        // The frame timer moved by the pause: no picture came late for it.
        const auto after = shownHere.Shown();
        // The first picture after resuming is at most 2 frames past the one held, and the sixth at
        // most 8.
        EXPECT_LE(after[shown].Frame - lastFrame, 2);
        EXPECT_LE(after[shown + 5].Frame - lastFrame, 8);
        EXPECT_LE(player.Statistics().PicturesDropped - dropped, 1);
        ASSERT_GT(events.Positions.size(), positions);
        // The first position reported after resuming is at or after the held one and less than 200
        // ms past it.
        EXPECT_LT(events.Positions[positions] - held, 200000);
        EXPECT_GE(events.Positions[positions], held);
        player.Close(true);
    }
}

TEST_F(PreviewPlayerTest, HookChangesWhatIsShownAndAFailingHookDoesNot) {
    std::vector<std::string> log;
    // Log messages are collected so the failing hook's report can be found.
    FFLogger().SetOnLog([&](void*, uint32_t, TLogLevel, const std::string& msg) { log.push_back(msg); });
    struct TCase {
        const char* name;
        bool fails;
    } cases[] = {{"paints frame 1234", false}, {"throws", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordingSink shownHere;
        std::atomic<int> wrongTimes{0};
        player.SetHook(true);
        // The hook checks that the time it is given matches the frame number painted in the
        // picture, then either throws or paints 1234 over the picture.
        player.OnHook = [&, fails = c.fails](TCustomPlayer*, TBgrPicture& bitmap, int64_t pts) {
            if (FrameTime(testmedia::ReadFrameNumber(bitmap)) != pts) ++wrongTimes;
            if (fails) throw std::runtime_error("boom");
            testmedia::PaintTestFrame(bitmap, 1234);
        };
        ASSERT_TRUE(player.Open(Clip("av.mkv"), &shownHere, false)) << player.LastErrMsg();
        ASSERT_TRUE(ServeUntil([&] { return shownHere.Count() >= 10; }));
        player.Close(true);
        // Every picture reached the hook with its own frame's time.
        EXPECT_EQ(wrongTimes, 0);
        const auto shown = shownHere.Shown();
        for (size_t i = 0; i < shown.size(); ++i) {
            if (!c.fails) {
                EXPECT_EQ(shown[i].Frame, 1234) << "picture " << i;
            } else if (i > 0) {
                // When the hook throws, pictures are shown as decoded, in rising frame order.
                EXPECT_GT(shown[i].Frame, shown[i - 1].Frame) << "picture " << i; // as decoded, in order
            }
        }
        if (c.fails) {
            EXPECT_EQ(shown[0].Frame, 0);
            // The thrown message must reach the log with this exact text.
            EXPECT_TRUE(ServeUntil(
                [&] { return std::find(log.begin(), log.end(), "Error occurs OnHook: boom") != log.end(); }));
        }
    }
    // The log callback captures the local vector by reference, so it is removed before the vector
    // goes out of scope.
    FFLogger().SetOnLog(nullptr);
}

// Levels are compared with the one measured at volume 128 unmuted, so that case must run first; 64
// expects half of it, and 0 or mute silence.
TEST_F(PreviewPlayerTest, VolumeScalesTheSoundAndZeroOrMuteSilenceIt) {
    struct TCase {
        int volume;
        bool mute;
        double share; // of the full volume's level
    } cases[] = {{128, false, 1.0}, {64, false, 0.5}, {0, false, 0.0}, {128, true, 0.0}};
    double fullLevel = 0;
    // No video, so Open below can be given no sink.
    player.DisableVideo = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << (c.mute ? " muted" : ""));
        std::mutex m;
        std::vector<int16_t> left;
        int64_t seen = 0;
        player.OnAudioBlock = [&](TCustomPlayer*, const int16_t* s, int32_t frames, int32_t channels,
                                  int32_t) {
            std::lock_guard lock(m);
            // Past the encoder's start-up, while the tone holds.
            for (int i = 0; i < frames; ++i, ++seen)
                if (seen >= 8192 && left.size() < 16384) left.push_back(s[i * channels]);
        };
        player.SetAudioVolume(c.volume);
        player.SetMute(c.mute);
        ASSERT_TRUE(player.Open(Clip("av.mkv"), nullptr, false)) << player.LastErrMsg();
        ASSERT_TRUE(ServeUntil([&] {
            std::lock_guard lock(m);
            return left.size() >= 16384;
        }));
        player.Close(true);
        double sum = 0;
        for (int16_t v : left)
            sum += double(v) * v;
        // RMS level as a share of full scale; a sine at half scale gives 0.5 / sqrt(2), about
        // 0.354, so volume 64 expects about 0.177.
        const double level = std::sqrt(sum / left.size()) / 32768;
        if (c.volume == 128 && !c.mute) {
            EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.03); // the tone's half full scale
            fullLevel = level;
        } else {
            EXPECT_NEAR(level, c.share * fullLevel, 0.01);
        }
    }
}

// Keeps a copy of the last picture shown.
class TLastPictureSink : public IVideoSink {
public:
    // Copies the picture under the lock; Last returns another copy.
    void ShowPicture(const TBgrPicture& picture, double, int64_t) override {
        std::lock_guard lock(mutex_);
        last_ = picture;
        ++count_;
    }
    TBgrPicture Last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    int Count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    TBgrPicture last_;
    int count_ = 0;
};

// Sound-only clips are drawn as a waveform, one horizontal band per channel with blue rows between
// them; with display disabled no picture comes at all.
TEST_F(PreviewPlayerTest, SoundOnlyShowsItsWaveformOneBandPerChannel) {
    struct TCase {
        const char* name;
        bool disableDisplay;
        int bands;     // 0: no picture at all
        bool sounding; // the waveform spreads across its band, else a flat line
    } cases[] = {
        {"tone.wav", false, 2, true},
        {"mono.wav", false, 1, true},
        {"silence.wav", false, 2, false},
        {"tone.wav", true, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.disableDisplay ? ", display disabled" : ""));
        events = TEventLog();
        TLastPictureSink waves;
        player.DisableDisplay = c.disableDisplay;
        ASSERT_TRUE(player.Open(Clip(c.name), &waves, false)) << player.LastErrMsg();
        // Waits until play has passed half a second before taking the last picture.
        ASSERT_TRUE(
            ServeUntil([&] { return !events.Positions.empty() && events.Positions.back() > 500000; }));
        const int count = waves.Count();
        const TBgrPicture picture = waves.Last();
        player.Close(true);
        // Reset at once, so the next case starts with display enabled.
        player.DisableDisplay = false;
        if (c.bands == 0) {
            EXPECT_EQ(count, 0);
            continue;
        }
        // Redrawn as the sound plays, not once.
        EXPECT_GT(count, 5);
        ASSERT_FALSE(picture.Empty());
        const int w = picture.Width(), h = picture.Height();
        auto pixel = [&](int x, int y) { return picture.Bits() + y * picture.Stride() + 3 * x; };
        // Blue rows part the bands.
        int separators = 0;
        // Counts pure blue rows in the middle column: one fewer than the bands.
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = pixel(w / 2, y);
            separators += p[0] == 255 && p[1] == 0 && p[2] == 0;
        }
        EXPECT_EQ(separators, c.bands - 1);
        for (int b = 0; b < c.bands; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            // Band b covers rows b*h/bands up to (b+1)*h/bands; with h 200 and 2 bands, rows 0..99
            // and 100..199.
            const int top = b * h / c.bands, bottom = (b + 1) * h / c.bands;
            int first = h, last = -1;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = pixel(x, y);
                    // White pixels are the trace; the first and last rows holding any give its
                    // spread in the band.
                    if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
                        first = std::min(first, y);
                        last = std::max(last, y);
                    }
                }
            ASSERT_GE(last, 0) << "nothing drawn";
            if (c.sounding) {
                // The tone at half full scale swings over about half its band.
                EXPECT_GT(last - first, (bottom - top) / 3);
            } else {
                // Silence draws a flat line on a single row, within one row of the band's middle.
                EXPECT_EQ(last, first);
                EXPECT_NEAR(first, (top + bottom) / 2, 1);
            }
        }
    }
}

// Each bad source must either fail to open with a message or play to its end and report stop last,
// all under a watchdog.
TEST_F(PreviewPlayerTest, BadSourcesFailWithAReasonOrEndPlay) {
    struct TCase {
        const char* name;
        std::string source;
        bool breakAfterOpen; // the gated source fails from the next read on
    } cases[] = {
        {"undecodable stream", Clip("noise.mkv"), false},
        {"file cut short", Clip("cut.mkv"), false},
        {"reading fails in the middle", GatePrefix + Clip("long.mkv"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        events = TEventLog();
        TWatchdog guard(c.name);
        // Opening may fail with any non-empty reason; otherwise play must reach its end.
        if (!player.Open(c.source, &sink, false)) {
            EXPECT_FALSE(player.LastErrMsg().empty());
            continue;
        }
        if (c.breakAfterOpen) {
            // Fail is set before the limit, so the first refused read already fails with EIO
            // rather than counting a stall.
            Gate().Fail = true;
            Gate().Limit = Gate().Pos.load();
        }
        EXPECT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
        player.Close(true);
        EXPECT_EQ(events.States.back(), psStop);
        // The gate is set back for the next case.
        Gate().Limit = INT64_MAX;
        Gate().Fail = false;
    }
}

// With a 300 ms open timeout, each source that gives nothing must make Open fail in time with this
// message and report no open.
TEST_F(PreviewPlayerTest, OpeningASourceThatDoesNotAnswerGivesUpWithAReason) {
    struct TCase {
        const char* name;
        std::function<std::string()> source;
    } cases[] = {
        {"a named pipe nobody writes to", [] { return Pipe("silent.fifo"); }},
        {"a source without data",
         [] {
             // Limit 0 refuses every read with EAGAIN.
             Gate().Limit = 0;
             return GatePrefix + Clip("av.mkv");
         }},
        // The read thread is left behind and ends once the read returns.
        {"a source whose read never returns",
         [] {
             Gate().Hold = true;
             return GatePrefix + Clip("av.mkv");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        events = TEventLog();
        const std::string source = c.source();
        // 300 ms is 0.3 s in the message.
        player.OpenTimeout = 300;
        {
            TWatchdog guard(c.name);
            // The watchdog aborts the run if Open does not give up.
            EXPECT_FALSE(player.Open(source, &sink, false));
        }
        EXPECT_EQ(player.LastErrMsg(), source + ": the source gave nothing to play within 0.3 s.");
        EXPECT_FALSE(player.Opened());
        EXPECT_TRUE(events.Opens.empty());
        struct stat st;
        // Only for the pipe: opening a FIFO for writing without blocking fails with ENXIO when no
        // reader holds it open.
        if (stat(source.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            // Nobody holds the pipe open any more: the read has let go of it.
            const int fd = open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, ENXIO);
            if (fd >= 0) close(fd);
        }
        // Lifting Hold lets the read thread left behind in Read return and end.
        Gate().Limit = INT64_MAX;
        Gate().Hold = false;
        // The player is none the worse for it.
        ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false)) << player.LastErrMsg();
        player.Close(true);
    }
}

// A writer thread feeds tone.wav into a FIFO that the player is opening, and play must reach its
// end.
TEST_F(PreviewPlayerTest, ANamedPipePlaysWhatIsWrittenIntoIt) {
    const std::string pipe = Pipe("tone.fifo");
    std::atomic<bool> written{false};
    // The writer comes after the player has opened the pipe and waits for data.
    std::thread writer([&] {
        int fd = -1;
        // Non-blocking opens for writing fail until the player holds the read end; retried every
        // 10 ms, about 10 s at most.
        for (int i = 0; i < 1000 && fd < 0; ++i) {
            fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        // Clears O_NONBLOCK, so each write waits until the player takes data.
        fcntl(fd, F_SETFL, 0);
        std::ifstream in(Clip("tone.wav"), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        // Set only when every byte went into the pipe.
        written = done == data.size();
    });
    // Five seconds to wait for the writer's first data.
    player.OpenTimeout = 5000;
    const bool opened = player.Open(pipe, &sink, false);
    EXPECT_TRUE(opened) << player.LastErrMsg();
    if (opened) {
        EXPECT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
    }
    player.Close(true);
    // Joined after Close, so the writer is not left writing into a pipe nobody reads.
    writer.join();
    EXPECT_TRUE(written);
}

// The wanted streams set while a source plays hold for the next Open (which
// closes the first); closing a source sets them back to the best ones.
TEST_F(PreviewPlayerTest, WantedStreamsHoldForTheNextOpenAndCloseForgetsThem) {
    // Counts sound blocks, whatever their content.
    std::atomic<int> blocks{0};
    player.OnAudioBlock = [&](TCustomPlayer*, const int16_t*, int32_t, int32_t, int32_t) { ++blocks; };
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false));
    ASSERT_TRUE(ServeUntil([&] { return blocks > 0 && sink.Count() > 0; }));
    // Stream 0 is the video: no sound answers to it.
    player.WantedAudioStream = 0;
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false)) << player.LastErrMsg();
    // The wanted stream survives the second Open, which closed the first source.
    EXPECT_EQ(player.WantedAudioStream, 0);
    blocks = 0;
    const size_t shown = sink.Count();
    ASSERT_TRUE(ServeUntil([&] { return sink.Count() > shown + 5; }));
    // More than five pictures come while no sound block does.
    EXPECT_EQ(blocks, 0);
    player.Close(true);
    // Close sets the wanted stream back to -1.
    EXPECT_EQ(player.WantedAudioStream, -1);
    ASSERT_TRUE(player.Open(Clip("av.mkv"), &sink, false));
    EXPECT_TRUE(ServeUntil([&] { return blocks > 0; }));
}

// Each case brings a fresh player into a state, then Close(true) must return under a watchdog and
// leave it closed, paused and with position -1.
TEST_F(PreviewPlayerTest, CloseReturnsInEveryState) {
    struct TCase {
        const char* name;
        // Brings the player into the state; true when a source was opened.
        std::function<bool(TCustomPlayer&, TEventLog&, TRecordingSink&)> setup;
        // Whether a psStop must be the last state; only the stuck hook case sets false.
        bool stopReported = true;
    };
    const std::string av = Clip("av.mkv");
    std::vector<TCase> cases = {
        {"never opened", [](TCustomPlayer&, TEventLog&, TRecordingSink&) { return false; }},
        {"after a failed open",
         [&](TCustomPlayer& p, TEventLog&, TRecordingSink& s) {
             EXPECT_FALSE(p.Open(Dir() + "missing.mkv", &s, false));
             return false;
         }},
        {"playing",
         [&](TCustomPlayer& p, TEventLog&, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(av, &s, false));
             EXPECT_TRUE(ServeUntil([&] { return s.Count() > 2; }));
             return true;
         }},
        {"paused",
         [&](TCustomPlayer& p, TEventLog& e, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(av, &s, false));
             EXPECT_TRUE(ServeUntil([&] { return s.Count() > 2; }));
             p.Pause();
             EXPECT_TRUE(ServeUntil([&] { return e.Has(psPause); }));
             return true;
         }},
        {"opened paused",
         [&](TCustomPlayer& p, TEventLog& e, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(av, &s, true));
             EXPECT_TRUE(ServeUntil([&] { return e.Has(psPause); }));
             return true;
         }},
        {"at the end",
         [&](TCustomPlayer& p, TEventLog& e, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(av, &s, false));
             EXPECT_TRUE(ServeUntil([&] { return e.Has(psEnd); }));
             return true;
         }},
        {"after Close without waiting",
         [&](TCustomPlayer& p, TEventLog&, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(av, &s, false));
             // Close(false) returns without waiting, and the player is paused at once.
             p.Close(false);
             EXPECT_TRUE(p.Paused());
             return true;
         }},
        {"from inside its own end event",
         [&](TCustomPlayer& p, TEventLog& e, TRecordingSink& s) {
             // Wraps the recording callback so the player closes itself from inside its own end
             // event; the case then waits for the stop report.
             auto record = p.OnState;
             p.OnState = [record](TCustomPlayer* sender, TPlayState st) {
                 record(sender, st);
                 if (st == psEnd) sender->Close(true);
             };
             EXPECT_TRUE(p.Open(av, &s, false));
             EXPECT_TRUE(ServeUntil([&] { return e.Has(psStop); }));
             return true;
         }},
        {"after an open that gave up",
         [&](TCustomPlayer& p, TEventLog&, TRecordingSink& s) {
             // A fresh pipe that nobody writes to, given up on after 200 ms.
             p.OpenTimeout = 200;
             EXPECT_FALSE(p.Open(Pipe("close.fifo"), &s, false));
             return false;
         }},
        {"while a read waits for its source",
         [&](TCustomPlayer& p, TEventLog&, TRecordingSink& s) {
             EXPECT_TRUE(p.Open(GatePrefix + Clip("long.mkv"), &s, false));
             // Stalls from the current byte, so the read thread waits at its source.
             Gate().Limit = Gate().Pos.load();
             EXPECT_TRUE(ServeUntil([&] { return Gate().Stalls > 0; }));
             return true;
         }},
    };
    // A hook that does not return in time: Close gives up waiting for it and
    // the threads end on their own (so no sink, which dies with the case).
    auto stuck = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared, so the hook still has it after the case ends.
    cases.push_back({"while the hook does not return",
                     [&, stuck](TCustomPlayer& p, TEventLog&, TRecordingSink&) {
                         p.SetHook(true);
                         p.OnHook = [stuck](TCustomPlayer*, TBgrPicture&, int64_t) {
                             // Only the first call sleeps 4 s; exchange returns true on every
                             // later call, which then return at once.
                             if (!stuck->exchange(true)) std::this_thread::sleep_for(std::chrono::seconds(4));
                         };
                         // No sink, since the case's sink dies with the case while the threads may
                         // still run.
                         EXPECT_TRUE(p.Open(av, nullptr, false));
                         EXPECT_TRUE(ServeUntil([&] { return stuck->load(); }));
                         return true;
                     },
                     false});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TEventLog log;
        TRecordingSink caseSink;
        // Each case has its own player, log and sink, not the fixture's.
        TPreviewPlayer p;
        Attach(p, log);
        const bool opened = c.setup(p, log, caseSink);
        {
            TWatchdog guard(c.name);
            p.Close(true);
        }
        EXPECT_FALSE(p.Opened());
        EXPECT_TRUE(p.Paused());
        EXPECT_EQ(p.Position(), -1);
        if (opened && c.stopReported) {
            ASSERT_FALSE(log.States.empty());
            EXPECT_EQ(log.States.back(), psStop);
            // Exactly one stop report, even after a Close from inside the end event.
            EXPECT_EQ(log.Count(psStop), 1);
        }
        if (!opened) {
            // A player that never opened reports no state at all.
            EXPECT_TRUE(log.States.empty());
        }
        // Lifts the stall left by the read-waiting case.
        Gate().Limit = INT64_MAX;
    }
}

} // namespace
} // namespace zarn::playertest
