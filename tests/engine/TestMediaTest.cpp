// The synthetic media the engine's tests rely on must say what they claim.
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace zarn::testmedia;

// Three container and codec pairs are each written as a one-second 160x96 clip with a 1000 Hz
// tone, then decoded back. Each must show 25 numbered frames 40 ms apart, background at the probe
// point, its channel count and the tone.
TEST(TestMedia, ClipsDecodeToTheirPatternAndTone) {
    const std::string dir = std::string(ZARN_TEST_TMP) + "/engbase-media/";
    std::filesystem::create_directories(dir);
    const struct {
        const char* file;
        const char* vcodec;
        const char* acodec;
        int channels;
    } cases[] = {
        {"a.mp4", "mpeg4", "aac", 2}, {"b.avi", "mjpeg", "pcm_s16le", 1}, {"c.mpg", "mpeg1video", "mp2", 2}};
    for (const auto& c : cases) {
        TestClipSpec clipSpec;
        clipSpec.path = dir + c.file;
        clipSpec.vcodec = c.vcodec;
        clipSpec.acodec = c.acodec;
        clipSpec.channels = c.channels;
        clipSpec.width = 160;
        clipSpec.height = 96;
        clipSpec.seconds = 1;
        clipSpec.toneHz = 1000;
        std::string err;
        ASSERT_TRUE(MakeTestClip(clipSpec, &err)) << c.file << ": " << err;
        ClipFacts facts;
        ASSERT_TRUE(DecodeClip(clipSpec.path, &facts, &err)) << c.file << ": " << err;
        EXPECT_EQ(facts.videoFrames, 25) << c.file;
        // The size is asserted before indexing so that the loop below stays inside frameNumbers.
        ASSERT_EQ(facts.frameNumbers.size(), 25u);
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(facts.frameNumbers[i], i) << c.file;
        // The last MPEG frame may come without a time stamp.
        EXPECT_GE(facts.lastVideoPts - facts.firstVideoPts, 23 * 40000) << c.file;
        // Stamps count in microseconds: 25 frames at 25 fps span 24 * 40000 = 960000 from the
        // first to the last.
        EXPECT_LE(facts.lastVideoPts - facts.firstVideoPts, 24 * 40000) << c.file;
        // The default probe area is background in every frame.
        for (double l : facts.pointLuma)
            EXPECT_NEAR(l, 100, 4) << c.file;
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_NEAR(facts.dominantHz, 1000, 2) << c.file;
        // This is the RMS of a sine with peak 0.5, 0.5 / sqrt(2) ≈ 0.354, with 0.05 of slack for
        // coding loss.
        EXPECT_NEAR(facts.audioRms, 0.5 / std::sqrt(2.0), 0.05) << c.file;
        // One second at 44100 Hz is 44100 samples; only a lower bound is checked, so extra samples
        // pass.
        EXPECT_GE(facts.audioSamples, 44100) << c.file;
    }
}

// Frame numbers painted into BGR pictures must read back unchanged, from 0 up to 65535. A uniform
// grey picture carries no number and reads as -1.
TEST(TestMedia, FrameNumbersInBgrPictures) {
    zarn::TBgrPicture picture(161, 90); // odd width: rows are padded
    for (int n : {0, 1, 1234, 65535}) {
        PaintTestFrame(picture, n);
        EXPECT_EQ(ReadFrameNumber(picture), n);
    }
    zarn::TBgrPicture grey(160, 90);
    // This fills Stride() * Height() bytes, so the row padding is grey too.
    std::fill(grey.Bits(), grey.Bits() + grey.Stride() * grey.Height(), 128);
    EXPECT_EQ(ReadFrameNumber(grey), -1);
}
