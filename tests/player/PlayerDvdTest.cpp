// DVD titles through the plug-in: the player opens the "opendvd:" name it is
// given and plays whatever the caller selected.
#include "PlayerTestSupport.h"

#include "app/dvd/DVDPlugIn.h"
#include "app/dvd/DvdSource.h"

#include <fstream>
#include <map>
#include <sstream>

namespace zarn::playertest {
namespace {

// Builds the path of a test disc item under the folder given at build time; the "pal" and
// "shortvob" discs and tones.txt are all found this way.
std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

// tones.txt: "<disc><title> <AC-3 track Hz> <MPEG track Hz>" per title.
std::map<std::string, std::pair<double, double>> Tones() {
    // Each title maps to the pair (AC-3 track Hz, MPEG track Hz); a title listed twice keeps its
    // last line.
    std::map<std::string, std::pair<double, double>> tones;
    // A missing or unreadable file leaves the map empty, which the test's count check then
    // reports.
    std::ifstream in(Disc("tones.txt"));
    std::string name;
    double ac3, mpeg;
    // Reading stops at the end of the file or at the first line that does not parse as a name and
    // two numbers.
    while (in >> name >> ac3 >> mpeg)
        tones[name] = {ac3, mpeg};
    return tones;
}

// Loads the DVD plug-in and registers the DVD source before each test, so the player can open the
// names DvdSourceName makes; tests pick a title with Select before calling Open.
class PlayerDvdTest : public PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        // If loading fails, the ASSERT ends SetUp here, RegisterDvdSource is skipped, and the
        // message is the plug-in's own error.
        ASSERT_TRUE(plugIn.Load(std::string(ZARN_BIN_DIR) + "/LibAV/")) << plugIn.LastErrMsg();
        RegisterDvdSource(plugIn);
    }
    void TearDown() override {
        // The player is closed first, while the DVD source is still registered, and only then is
        // the source unregistered.
        PlayerFixture::TearDown();
        UnregisterDvdSource();
    }
    // Hands the plug-in the title, audio stream and subtitle stream that the next Open plays;
    // subtitle 0 is passed when the caller gives none.
    void Select(const std::string& disc, int title, int audio, int subtitle = 0) {
        // The title index must be below the number of titles reported for the disc; a failure here
        // ends only Select, not the calling test.
        ASSERT_GT(plugIn.DVDEnumTitle(disc), title);
        TDVDSelectRecord sel;
        sel.TitleIndex = title;
        sel.AudioStreamId = audio;
        sel.SubtitleStreamId = subtitle;
        plugIn.DVDSetParam(sel);
    }
    TDVDPlugIn plugIn;
};

// Plays title 0 once for each audio stream and checks that the tone heard is that track's tone
// from tones.txt.
TEST_F(PlayerDvdTest, TitlePlaysTheAudioTrackTheCallerChose) {
    const auto tones = Tones();
    ASSERT_EQ(tones.count("pal1"), 1u);
    struct TCase {
        int audioId;
        double hz;
    } cases[] = {{0xC1, tones.at("pal1").second}, {0x80, tones.at("pal1").first}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "audio 0x" << std::hex << c.audioId);
        // Fresh log on each pass, so the Opens count of one is checked alone.
        events = TEventLog();
        Select(Disc("pal"), 0, c.audioId);
        std::mutex m;
        std::vector<float> left;
        int rate = 0;
        int64_t seen = 0;
        // Skips the first quarter second of frames, counted across blocks by seen, then keeps
        // left-channel samples scaled to -1..1 until one second's worth is held; at 48000 Hz,
        // frames 12000 on are kept until 48000 samples.
        player.OnAudioBlock = [&](TCustomPlayer*, const int16_t* s, int32_t frames, int32_t channels,
                                  int32_t r) {
            std::lock_guard lock(m);
            rate = r;
            for (int i = 0; i < frames; ++i, ++seen)
                if (seen >= r / 4 && left.size() < static_cast<size_t>(r))
                    left.push_back(s[i * channels] / 32768.0f);
        };
        ASSERT_TRUE(player.Open(DvdSourceName(Disc("pal")), &sink, false)) << player.LastErrMsg();
        // rate stays 0 until the first block, so the wait cannot end before any sound has come.
        ASSERT_TRUE(ServeUntil([&] {
            std::lock_guard lock(m);
            return rate > 0 && left.size() >= static_cast<size_t>(rate);
        }));
        ASSERT_TRUE(ServeUntil([&] { return sink.Count() > 0; }));
        player.Close(true);

        ASSERT_EQ(events.Opens.size(), 1u);
        // Duration is in microseconds; the title is expected to last 6 s, within 50 ms.
        EXPECT_NEAR(events.Opens[0].Duration / 1e6, 6.0, 0.05);
        EXPECT_EQ(events.Opens[0].Width, 720);
        EXPECT_EQ(events.Opens[0].Height, 576);
        // The strongest frequency between 100 and 4000 Hz must lie within 5 Hz of the chosen
        // track's tone.
        EXPECT_NEAR(testmedia::DominantFrequency(left, rate, 100, 4000), c.hz, 5);
    }
}

// Records, for every picture shown, how much of the area under the test
// disc's subtitle block (yellow, lower middle, 200 x 40 at 720 x 576) is
// yellow.
class TSubtitleSink : public IVideoSink {
public:
    // One entry per picture, in the order they were shown.
    struct TSeen {
        int64_t Pts;
        double Yellow; // share of the area, 0..1
    };
    // Measures a 180 x 30 area centred across and from 5 to 35 rows below three quarters of the
    // height, inside the block with a margin; at 720 x 576 that is x 270..449 and y 437..466.
    void ShowPicture(const TBgrPicture& picture, double, int64_t pts) override {
        const int x0 = picture.Width() / 2 - 90, x1 = picture.Width() / 2 + 90;
        const int y0 = picture.Height() * 3 / 4 + 5, y1 = picture.Height() * 3 / 4 + 35;
        int yellow = 0, all = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++all) {
                // Rows are Stride bytes apart, 3 bytes per pixel, in blue, green, red order.
                const uint8_t* p = picture.Bits() + y * picture.Stride() + 3 * x;
                // A pixel counts as yellow with little blue and much green and red.
                yellow += p[0] < 80 && p[1] > 180 && p[2] > 180;
            }
        std::lock_guard lock(mutex_);
        // A picture too small for the area has no pixels counted and records 0 rather than
        // dividing by zero.
        seen_.push_back({pts, all ? double(yellow) / all : 0});
    }
    // Returns a copy, so the test reads it while pictures keep arriving.
    std::vector<TSeen> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TSeen> seen_;
};

TEST_F(PlayerDvdTest, ChosenSubtitleShowsInThePicturesOfItsTimeOnly) {
    // pal title 1: subtitle 0x20 is a yellow block from 1 s to 2 s. Shown, it
    // is seen again after a seek back to the start.
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "subtitles disabled" : "subtitles shown");
        // Title 0 with audio 0x80 and subtitle 0x20; the same selection for both passes.
        Select(Disc("pal"), 0, 0x80, 0x20);
        TSubtitleSink subs;
        // Both settings must be in place before Open; the palette comes from the disc itself and
        // must not be empty.
        player.DisableSubtitles = disabled;
        player.SubtitlePalette = DvdSubtitlePaletteText(plugIn, Disc("pal"));
        ASSERT_FALSE(player.SubtitlePalette.empty());
        ASSERT_TRUE(player.Open(DvdSourceName(Disc("pal")), &subs, false)) << player.LastErrMsg();
        // Waits until more than `from` pictures are recorded and the latest is past 2.5 s, half a
        // second after the subtitle ends.
        auto pastTheSubtitle = [&](size_t from) {
            return ServeUntil([&] {
                const auto seen = subs.Seen();
                return seen.size() > from && seen.back().Pts > 2500000;
            });
        };
        ASSERT_TRUE(pastTheSubtitle(0));
        // Pictures before this index belong to the first pass, the rest to the pass after the
        // seek.
        const size_t firstPass = subs.Seen().size();
        if (!disabled) {
            player.Seek(SeekBackward, true, 0);
            ASSERT_TRUE(pastTheSubtitle(firstPass));
        }
        player.Close(true);

        // Pictures within 40 ms of either edge fall into neither class and are not checked; when
        // disabled, every picture must be almost free of yellow.
        int inside = 0, insideAfterSeek = 0;
        const auto seen = subs.Seen();
        for (size_t i = 0; i < seen.size(); ++i) {
            const auto& s = seen[i];
            SCOPED_TRACE(testing::Message() << "picture at " << s.Pts << " us");
            // A picture's own 40 ms either side of the edges may go either way.
            const bool during = s.Pts >= 1040000 && s.Pts < 1960000;
            const bool outside = s.Pts < 960000 || s.Pts >= 2040000;
            if (during && !disabled) {
                EXPECT_GT(s.Yellow, 0.9);
                // Counts into the first pass or the pass after the seek, depending on the
                // picture's index.
                ++(i < firstPass ? inside : insideAfterSeek);
            } else if (outside || disabled) {
                EXPECT_LT(s.Yellow, 0.01);
            }
        }
        if (!disabled) {
            // Each pass must show the subtitle in more than 10 pictures, so it came back after the
            // seek.
            EXPECT_GT(inside, 10);
            EXPECT_GT(insideAfterSeek, 10);
        }
    }
}

// A damaged title must either fail to open with a message or play to its end and report stop as
// its last state.
TEST_F(PlayerDvdTest, TitleWhoseReadingBreaksOffEndsPlayOrFailsToOpen) {
    // shortvob: the VOB of title set 2 holds only 8 blocks of title 3.
    Select(Disc("shortvob"), 2, 0x80);
    // Aborts the program if Open or the wait hangs past 60 s; it lives until the end of the test.
    TWatchdog guard("damaged title");
    if (!player.Open(DvdSourceName(Disc("shortvob")), &sink, false)) {
        EXPECT_FALSE(player.LastErrMsg().empty());
        return;
    }
    EXPECT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
    player.Close(true);
    // Close delivers psStop before it returns, as the last state.
    EXPECT_EQ(events.States.back(), psStop);
}

} // namespace
} // namespace zarn::playertest
