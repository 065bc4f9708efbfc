// The player's arithmetic: picture layout, read-ahead, seek requests and the
// pictures after a seek, the display delay, the audio drift average, gaps in
// the sound, position reports and the event ring.
#include "player/PlayRules.h"
#include "player/EventRing.h"
#include "player/PlayerTypes.h"
#include "player/VideoSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zarn;

namespace {

TEST(PictureLayout, RectangleKeepsTheAspectEvenAndCentred) {
    struct TCase {
        int areaW, areaH;
        double aspect;
        TDisplayRect want;
    } cases[] = {
        {800, 480, 4.0 / 3, {80, 0, 640, 480}},  // pillar-boxed
        {720, 576, 4.0 / 3, {0, 18, 720, 540}},  // wider than the area: letter-boxed
        {640, 480, 16.0 / 9, {0, 60, 640, 360}}, // 853 wide would not fit
        {301, 200, 1.0, {50, 0, 200, 200}},      // centred with an odd margin
        {300, 200, 1.005, {50, 0, 200, 200}},    // 201 rounds down to even
        {800, 480, -1, {0, 0, 800, 480}},        // below 0 fills the area
        {0, 480, 4.0 / 3, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.areaW << "x" << c.areaH << " at " << c.aspect);
        const TDisplayRect r = PictureRect(c.areaW, c.areaH, c.aspect);
        EXPECT_EQ(r.X, c.want.X);
        EXPECT_EQ(r.Y, c.want.Y);
        EXPECT_EQ(r.Width, c.want.Width);
        EXPECT_EQ(r.Height, c.want.Height);
    }
}

TEST(PictureLayout, AspectComesFromTheForcedValueOrThePixelShape) {
    EXPECT_DOUBLE_EQ(DisplayAspect(0, 720, 576, 16, 15), 4.0 / 3);
    EXPECT_DOUBLE_EQ(DisplayAspect(0, 720, 576, 64, 45), 16.0 / 9);
    EXPECT_DOUBLE_EQ(DisplayAspect(0, 720, 576, 0, 1), 1.25); // unknown shape counts as square
    EXPECT_DOUBLE_EQ(DisplayAspect(2.35, 720, 576, 16, 15), 2.35);
    EXPECT_LT(DisplayAspect(-1, 720, 576, 16, 15), 0);
    // A 720 x 576 picture of 16:15 pixels in a 4:3 area fills it.
    EXPECT_EQ(PictureRect(640, 480, DisplayAspect(0, 720, 576, 16, 15)), (TDisplayRect{0, 0, 640, 480}));
}

TEST(ReadAhead, RestsOnlyWhenEveryOpenStreamHasEnoughOrTheWholeIsFull) {
    struct TCase {
        bool audio, video;
        int64_t audioBytes, videoBytes;
        int videoPackets;
        bool full;
    } cases[] = {
        {true, true, 327680, 1000, 6, false}, // audio at the limit is not above it
        {true, true, 327681, 1000, 6, true},
        {true, true, 327681, 1000, 5, false}, // video at 5 packets is not above it
        {false, true, 0, 1000, 6, true},      // a stream that is not open does not count
        {true, false, 327681, 0, 0, true},
        {true, true, 100, 15 * 1024 * 1024 - 100, 2, false}, // exactly 15 MiB
        {true, true, 101, 15 * 1024 * 1024 - 100, 2, true},
    };
    for (const TCase& c : cases) {
        TQueueFill q;
        q.AudioOpen = c.audio;
        q.VideoOpen = c.video;
        q.AudioBytes = c.audioBytes;
        q.VideoBytes = c.videoBytes;
        q.VideoPackets = c.videoPackets;
        EXPECT_EQ(ReadAheadFull(q), c.full) << c.audioBytes << " " << c.videoBytes << " " << c.videoPackets;
    }
}

TEST(SeekRequests, ClampToAKnownDurationAddTheStartAndBoundTheLanding) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    struct TCase {
        uint8_t flags;
        int64_t position, duration, start;
        int64_t target, rel, minTs, maxTs;
        bool byBytes;
    } cases[] = {
        {0, 2000000, 10000000, 0, 2000000, 0, lowest, 2000000, false},
        {0, 20000000, 10000000, 500000, 10500000, 0, lowest, 10500000, false},
        // An unknown duration leaves the position as it is (it once made it negative).
        {0, 20000000, -1, UnknownTime, 20000000, 0, lowest, 20000000, false},
        {0, 3000000, 0, UnknownTime, 0, 0, lowest, 0, false}, // a still image
        // Position 0 or less: relative distance 1, so the range is empty and
        // the plain seeks of the ladder take over.
        {0, 0, 10000000, 0, 0, 1, 1, 0, false},
        {0, -5000000, 10000000, 0, 0, 1, 1, 0, false},
        {0x31, 2000000, 10000000, 0, 2000000, 0, lowest, 2000000, false}, // only the low 4 bits
        {2, 123456, 10000000, 0, 123456, 0, lowest, highest, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << int(c.flags) << " position " << c.position << " duration " << c.duration);
        const TSeekRequest r = MakeSeekRequest(c.flags, c.position, c.duration, c.start);
        EXPECT_EQ(r.Target, c.target);
        EXPECT_EQ(r.Rel, c.rel);
        EXPECT_EQ(r.ByBytes, c.byBytes);
        EXPECT_EQ(r.Flags, c.flags & 0x0F);
        int64_t minTs, maxTs;
        SeekRange(r, minTs, maxTs);
        EXPECT_EQ(minTs, c.minTs);
        EXPECT_EQ(maxTs, c.maxTs);
    }
    // A relative seek back may land anywhere up to where it started.
    TSeekRequest back = MakeSeekRequest(0, 5000000, -1, UnknownTime);
    back.Rel = -3000000;
    int64_t minTs, maxTs;
    SeekRange(back, minTs, maxTs);
    EXPECT_EQ(minTs, lowest);
    EXPECT_EQ(maxTs, 7999998);
    // Dragging is ours: it never reaches the library's flags.
    const TSeekRequest drag = MakeSeekRequest(SeekBackward | SeekDragging, 2000000, 10000000, 0);
    EXPECT_TRUE(drag.Dragging);
    EXPECT_EQ(drag.Flags, SeekBackward);
    EXPECT_FALSE(MakeSeekRequest(SeekBackward, 2000000, 10000000, 0).Dragging);
}

TEST(SeekPictures, AKeyFrameBeforeTheTargetShowsAtOnceAndTheTargetEndsTheSeek) {
    struct TCase {
        bool before, key, previewShown, dragging;
        TSeekPictureRole want;
    } cases[] = {
        {true, true, false, false, sprPreview},  // the key frame the seek landed on
        {true, true, false, true, sprLanding},   // dragging: nothing more to decode
        {true, false, false, false, sprHold},    // not whole (after a seek to any frame)
        {true, false, false, true, sprHold},     // a dragging seek waits for a clean key frame too
        {true, true, true, false, sprHold},      // one preview per seek
        {false, false, true, false, sprLanding}, // the target's picture
        {false, true, false, false, sprLanding}, // a key frame at the target is no preview
        {false, false, false, true, sprLanding}, // dragging onto the target itself
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << " key " << c.key << " preview shown "
                                        << c.previewShown << " dragging " << c.dragging);
        EXPECT_EQ(SeekPictureRole(c.before, c.key, c.previewShown, c.dragging), c.want);
    }
}

TEST(PictureTiming, DelayFollowsThePicturesAndTheMasterClock) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct TStep {
        double pts, diff, target;
    } steps[] = {
        {0.00, none, 100.00},    // no previous picture, no previous delay
        {0.04, none, 100.04},    // the nominal 40 ms
        {0.08, -0.05, 100.04},   // video behind by the threshold or more: at once
        {0.12, 0.04, 100.12},    // ahead by the threshold (40 ms) or more: twice the delay
        {0.16, 0.039, 100.16},   // within it: as it is
        {0.16, none, 100.20},    // no step forward: the last good delay
        {20.0, none, 100.24},    // a jump of 10 s or more: the last good delay
        {20.04, 15.0, 100.28},   // a difference of 10 s or more is not corrected
        {20.045, -0.01, 100.28}, // short delays still have a 10 ms threshold
    };
    TFrameTiming timing;
    timing.FrameTimer = 100.0;
    for (const TStep& s : steps) {
        SCOPED_TRACE(testing::Message() << "pts " << s.pts << " diff " << s.diff);
        EXPECT_NEAR(NextFrameTarget(timing, s.pts, s.diff), s.target, 1e-9);
    }
}

TEST(AudioDrift, AverageOfTwentyBlocksDecidesAndTheChangeIsCappedAtTenPercent) {
    TAudioDriftCorrector c;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(c.WantedSamples(1024, 0.5, 44100), 1024) << "warming up, block " << i;
    EXPECT_EQ(c.WantedSamples(1024, 0.5, 44100), 1126); // +10 % at most
    EXPECT_EQ(c.WantedSamples(1024, -0.5, 44100),
              921); // the average still says "off": this diff decides the way
    EXPECT_EQ(c.WantedSamples(1024, 10.0, 44100), 1024); // 10 s or more starts again
    EXPECT_EQ(c.WantedSamples(1024, 0.5, 44100), 1024);

    TAudioDriftCorrector near;
    // 20 ms stays under the threshold of 2 x 1024 / 44100 s (46 ms).
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(near.WantedSamples(1024, 0.02, 44100), 1024);
    // A small correction passes unclamped: 1024 - 0.001 s x 8000.
    TAudioDriftCorrector small;
    for (int i = 0; i < 21; ++i)
        small.WantedSamples(1024, -0.6, 8000);
    EXPECT_EQ(small.WantedSamples(1024, -0.001, 8000), 1016);
}

TEST(SoundGaps, AreFilledWithSilenceButNotRoundingOrAJumpOfTheClock) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct TCase {
        double pts, expected;
        int rate;
        int64_t want;
    } cases[] = {
        {5.5, 5.0, 48000, 24000},                          // half a second without packets
        {5.02, 5.0, 48000, 0},                             // 20 ms is time stamp rounding
        {5.021, 5.0, 48000, 1008},   {4.9, 5.0, 48000, 0}, // an overlap is played as it comes
        {14.99, 5.0, 44100, 440559},                       // just under 10 s
        {15.0, 5.0, 48000, 0},                             // the clock jumped (a DVD cell's time stamps)
        {5.5, none, 48000, 0},                             // nothing played yet, or just after a seek
        {none, 5.0, 48000, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pts << " after " << c.expected);
        EXPECT_EQ(SoundGapSamples(c.pts, c.expected, c.rate), c.want);
    }
}

TEST(PositionReports, OnlyMovesOfMoreThanTenMilliseconds) {
    EXPECT_TRUE(PositionWorthReporting(0, UnknownTime));
    EXPECT_FALSE(PositionWorthReporting(10000, 0));
    EXPECT_TRUE(PositionWorthReporting(10001, 0));
    EXPECT_FALSE(PositionWorthReporting(10000, 20000));
    EXPECT_TRUE(PositionWorthReporting(0, 20000)); // back, after a seek
}

TPlayEvent Position(int64_t pos) {
    TPlayEvent e;
    e.Kind = pekPosition;
    e.Position = pos;
    return e;
}

TPlayEvent State(TPlayState s) {
    TPlayEvent e;
    e.Kind = pekState;
    e.State = s;
    return e;
}

TEST(EventRing, MergesTheNewestOfAKindAndDropsTheOldestWhenFull) {
    TEventRing ring;
    ring.Post(Position(100));
    ring.Post(Position(200));
    ring.Post(State(psPause));
    ring.Post(State(psResume));
    ring.Post(Position(300));
    TPlayEvent e;
    ASSERT_EQ(ring.Pending(), 3);
    ASSERT_TRUE(ring.Take(e, std::chrono::milliseconds(0)));
    EXPECT_EQ(e.Kind, pekPosition);
    EXPECT_EQ(e.Position, 200);
    ASSERT_TRUE(ring.Take(e, std::chrono::milliseconds(0)));
    EXPECT_EQ(e.Kind, pekState);
    EXPECT_EQ(e.State, psResume);
    ASSERT_TRUE(ring.Take(e, std::chrono::milliseconds(0)));
    EXPECT_EQ(e.Position, 300);
    EXPECT_FALSE(ring.Take(e, std::chrono::milliseconds(1)));

    // Alternating kinds never merge: 12 posted, the 9 newest kept.
    for (int i = 0; i < 12; ++i)
        ring.Post(i % 2 ? State(psPlay) : Position(i));
    EXPECT_EQ(ring.Pending(), 9);
    ASSERT_TRUE(ring.Take(e, std::chrono::milliseconds(0)));
    EXPECT_EQ(e.Kind, pekState); // event 3
    ASSERT_TRUE(ring.Take(e, std::chrono::milliseconds(0)));
    EXPECT_EQ(e.Position, 4);
}

} // namespace
