// Sound and pictures stay together across faults of the source's sound: a gap
// (no sound packets for a while, as at a damaged or seamless cell join) and an
// overlap (more sound than time). The source carries marks: a white picture
// and a beep at the same moment, before the fault and after it.
#include "engine/FFmpeg.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::testmedia;

namespace {

std::string TmpDir() {
    static std::string dir = [] {
        std::string d = std::string(ZARN_TEST_TMP) + "/av-sync";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 12 s DVD-like program stream (MPEG-2 and AC-3) with marks at 2 s and 9 s
// and the sound fault at 4 s.
std::string FaultySource(const std::string& name, bool gap) {
    TestClipSpec s = DvdLikeClip(TmpDir() + "/" + name, 12.0, 352, 288);
    s.marks = {2.0, 9.0};
    if (gap) {
        s.audioGapFrom = 4.0;
        s.audioGapTo = 4.5;
    } else {
        s.audioRepeatAt = 4.0;
        s.audioRepeats = 3; // about 0.1 s more sound than time
    }
    if (!fs::exists(s.path)) {
        std::string err;
        EXPECT_TRUE(MakeTestClip(s, &err)) << err;
    }
    return s.path;
}

std::string Convert(const std::string& src, const std::string& out,
                    const std::vector<std::pair<std::string, std::string>>& opts) {
    TFFmpeg t;
    try {
        t.SetVerbosity(-1);
        if (!t.OpenInputFile(src)) return t.LastErrMsg();
        for (auto& [n, v] : opts)
            t.ApplyOption(n, v);
        if (t.OpenOutputFile(out, false) < 0) return t.LastErrMsg();
        t.Transcode();
        t.CloseCodecs();
        t.FreeFiles();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Times (seconds) where white pictures begin and where beeps begin.
struct TMarks {
    std::vector<double> flashes, beeps;
};

TMarks FindMarks(const std::string& path) {
    TMarks m;
    ClipFacts f;
    DecodeOptions o;
    o.keepAudio = true;
    o.maxAudioSeconds = 30;
    std::string err;
    EXPECT_TRUE(DecodeClip(path, &f, &err, o)) << err;
    bool white = false;
    for (size_t i = 0; i < f.meanLuma.size() && i < f.videoPts.size(); ++i) {
        bool now = f.meanLuma[i] > 180;
        if (now && !white) m.flashes.push_back(f.videoPts[i] / 1e6);
        white = now;
    }
    double start = f.firstAudioPts == INT64_MIN ? 0 : f.firstAudioPts / 1e6;
    double last = -1;
    for (size_t i = 0; i < f.audio.size(); ++i) {
        if (std::fabs(f.audio[i]) < 0.15) continue;
        double t = start + double(i) / f.sampleRate;
        if (last < 0 || t - last > 0.5) m.beeps.push_back(t);
        last = t;
    }
    return m;
}

} // namespace

TEST(AvSync, MarksStayTogetherAcrossSoundGapsAndOverlaps) {
    struct TOut {
        const char* ext;
        std::vector<std::pair<std::string, std::string>> opts;
    } outs[] = {
        {"mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}},
        {"avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}},
        {"mkv", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}},
        {"mpg", {{"vcodec", "mpeg1video"}, {"acodec", "mp2"}}},
    };
    for (bool gap : {true, false}) {
        std::string src = FaultySource(gap ? "gap.vob" : "overlap.vob", gap);
        for (const auto& o : outs) {
            SCOPED_TRACE(std::string(gap ? "gap -> " : "overlap -> ") + o.ext);
            std::string out = TmpDir() + "/" + (gap ? "gap." : "overlap.") + o.ext;
            fs::remove(out);
            ASSERT_EQ(Convert(src, out, o.opts), "");
            TMarks m = FindMarks(out);
            ASSERT_EQ(m.flashes.size(), 2u);
            ASSERT_EQ(m.beeps.size(), 2u);
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(m.beeps[k], m.flashes[k], 0.04) << "mark " << k;
            // Both marks keep their distance: nothing was lost or added between them.
            EXPECT_NEAR(m.flashes[1] - m.flashes[0], 7.0, 0.04);
        }
    }
}
