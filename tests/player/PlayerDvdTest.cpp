// DVD titles through the plug-in: the player opens the "opendvd:" name it is
// given and plays whatever the caller selected.
#include "PlayerTestSupport.h"

#include "app/DVDPlugIn.h"
#include "app/DvdSource.h"

#include <fstream>
#include <map>
#include <sstream>

namespace zarn::playertest {
namespace {

std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

// tones.txt: "<disc><title> <AC-3 track Hz> <MPEG track Hz>" per title.
std::map<std::string, std::pair<double, double>> Tones() {
    std::map<std::string, std::pair<double, double>> tones;
    std::ifstream in(Disc("tones.txt"));
    std::string name;
    double ac3, mpeg;
    while (in >> name >> ac3 >> mpeg)
        tones[name] = {ac3, mpeg};
    return tones;
}

class PlayerDvdTest : public PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        ASSERT_TRUE(plugIn.Load(std::string(ZARN_BIN_DIR) + "/LibAV/")) << plugIn.LastErrMsg();
        RegisterDvdSource(plugIn);
    }
    void TearDown() override {
        PlayerFixture::TearDown();
        UnregisterDvdSource();
    }
    void Select(const std::string& disc, int title, int audio) {
        ASSERT_GT(plugIn.DVDEnumTitle(disc), title);
        TDVDSelectRecord sel;
        sel.TitleIndex = title;
        sel.AudioStreamId = audio;
        plugIn.DVDSetParam(sel);
    }
    TDVDPlugIn plugIn;
};

TEST_F(PlayerDvdTest, TitlePlaysTheAudioTrackTheCallerChose) {
    const auto tones = Tones();
    ASSERT_EQ(tones.count("pal1"), 1u);
    struct TCase {
        int audioId;
        double hz;
    } cases[] = {{0xC1, tones.at("pal1").second}, {0x80, tones.at("pal1").first}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "audio 0x" << std::hex << c.audioId);
        events = TEventLog();
        Select(Disc("pal"), 0, c.audioId);
        std::mutex m;
        std::vector<float> left;
        int rate = 0;
        int64_t seen = 0;
        player.OnAudioBlock = [&](TCustomPlayer*, const int16_t* s, int32_t frames, int32_t channels,
                                  int32_t r) {
            std::lock_guard lock(m);
            rate = r;
            for (int i = 0; i < frames; ++i, ++seen)
                if (seen >= r / 4 && left.size() < static_cast<size_t>(r))
                    left.push_back(s[i * channels] / 32768.0f);
        };
        ASSERT_TRUE(player.Open(DvdSourceName(Disc("pal")), &sink, false)) << player.LastErrMsg();
        ASSERT_TRUE(ServeUntil([&] {
            std::lock_guard lock(m);
            return rate > 0 && left.size() >= static_cast<size_t>(rate);
        }));
        ASSERT_TRUE(ServeUntil([&] { return sink.Count() > 0; }));
        player.Close(true);

        ASSERT_EQ(events.Opens.size(), 1u);
        EXPECT_NEAR(events.Opens[0].Duration / 1e6, 6.0, 0.05);
        EXPECT_EQ(events.Opens[0].Width, 720);
        EXPECT_EQ(events.Opens[0].Height, 576);
        EXPECT_NEAR(testmedia::DominantFrequency(left, rate, 100, 4000), c.hz, 5);
    }
}

TEST_F(PlayerDvdTest, TitleWhoseReadingBreaksOffEndsPlayOrFailsToOpen) {
    // shortvob: the VOB of title set 2 holds only 8 blocks of title 3.
    Select(Disc("shortvob"), 2, 0x80);
    TWatchdog guard("damaged title");
    if (!player.Open(DvdSourceName(Disc("shortvob")), &sink, false)) {
        EXPECT_FALSE(player.LastErrMsg().empty());
        return;
    }
    EXPECT_TRUE(ServeUntil([&] { return events.Has(psEnd); }));
    player.Close(true);
    EXPECT_EQ(events.States.back(), psStop);
}

} // namespace
} // namespace zarn::playertest
