// The plug-in's inner pieces that no test disc reaches: packs with streams of
// every kind, and titles with more streams than the title record holds.
#include "DvdDisc.h"

#include "model/DVDRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace zarn::dvddec {
namespace {

// A 2048-byte MPEG-2 pack holding the given PES packets (stream id and, for
// private stream 1, sub-stream id), each with 20 payload bytes, the rest padding.
std::vector<uint8_t> MakePack(const std::vector<std::pair<uint8_t, int>>& packets) {
    // The pack is zero-filled 2048 bytes, so every byte after the padding packet's data is known.
    std::vector<uint8_t> p(2048, 0);
    // The 14-byte pack header begins with the pack start code 00 00 01 BA. Packets then follow
    // from offset 14.
    const uint8_t header[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    std::memcpy(p.data(), header, 14);
    size_t at = 14;
    for (auto [id, sub] : packets) {
        // The PES length counts the bytes after the 6-byte start, id and length prefix: 3 + 5 + 20
        // = 28.
        const int len = 3 + 5 + 20; // flags, header length, PTS, payload
        const uint8_t pes[9] = {0, 0, 1, id, 0, static_cast<uint8_t>(len), 0x81, 0x80, 5};
        std::memcpy(p.data() + at, pes, 9);
        std::memset(p.data() + at + 9, 0x21, 5); // PTS
        std::memset(p.data() + at + 14, 0x77, 20);
        // For private stream 1, the first payload byte carries the sub-stream id. It sits at
        // offset 14 of the packet: the 6-byte prefix, 3 flag and length bytes, then 5 PTS bytes.
        if (sub >= 0) p[at + 14] = static_cast<uint8_t>(sub);
        // Each packet takes 6 + 28 = 34 bytes.
        at += 6 + len;
    }
    // The padding packet fills what is left. With ten packets, at = 14 + 340 = 354, so rest = 2048
    // − 354 − 6 = 1688.
    const size_t rest = 2048 - at - 6;
    const uint8_t pad[6] = {0, 0, 1, 0xBE, static_cast<uint8_t>(rest >> 8), static_cast<uint8_t>(rest)};
    std::memcpy(p.data() + at, pad, 6);
    std::memset(p.data() + at + 6, 0xFF, rest);
    return p;
}

// Stream ids left in the pack after filtering, padding left out.
std::vector<int> KeptStreams(std::vector<uint8_t> pack, int audio, int subtitle, int keepAll = 0) {
    // The pack is filtered in place. The walk below then reads the result by its length fields
    // alone.
    FilterPack(pack.data(), audio, subtitle, nullptr, false, keepAll);
    std::vector<int> kept;
    size_t at = 14;
    while (at + 6 <= pack.size()) {
        EXPECT_EQ(pack[at + 2], 1) << "packet chain broken at " << at;
        const int id = pack[at + 3], len = (pack[at + 4] << 8) | pack[at + 5];
        // Private stream 1 is reported by its sub-stream byte, other streams by their stream id.
        // Padding (0xBE) is skipped, so a dropped packet must no longer show its own id.
        if (id == 0xBD)
            kept.push_back(pack[at + 14]);
        else if (id != 0xBE)
            kept.push_back(id);
        at += 6 + static_cast<size_t>(len);
    }
    // Landing exactly on 2048 proves that filtering left every packet length unchanged.
    EXPECT_EQ(at, pack.size()); // lengths unchanged
    return kept;
}

TEST(DvdPack, OnlyVideoAndTheChosenStreamsRemain) {
    // The pack mixes navigation (0xBF), video (0xE0), MPEG audio (0xC0, 0xC1) and private-stream
    // audio and subtitles. This lets each case keep only some of them.
    const auto pack = MakePack({{0xBF, -1},
                                {0xE0, -1},
                                {0xBD, 0x80},
                                {0xBD, 0x81},
                                {0xC1, -1},
                                {0xBD, 0x20},
                                {0xBD, 0x21},
                                {0xBD, 0xA0},
                                {0xBD, 0x88},
                                {0xC0, -1}});
    struct {
        int audio, subtitle;
        std::vector<int> kept;
    } cases[] = {
        {0x80, 0x20, {0xE0, 0x80, 0x20}}, {0x81, -1, {0xE0, 0x81}},         {0xC1, 0x21, {0xE0, 0xC1, 0x21}},
        {0xA0, -1, {0xE0, 0xA0}},         {0x88, 0x20, {0xE0, 0x20, 0x88}}, {-1, -1, {0xE0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeptStreams(pack, c.audio, c.subtitle), c.kept) << c.audio;
    // Complete rips keep every stream of a kind; navigation stays out.
    const int allAudio = TDVDSelectRecord::KeepAllAudio, allSubs = TDVDSelectRecord::KeepAllSubtitles;
    struct {
        int keep;
        std::vector<int> kept;
    } all[] = {
        {allAudio, {0xE0, 0x80, 0x81, 0xC1, 0xA0, 0x88, 0xC0}},
        {allSubs, {0xE0, 0x80, 0x20, 0x21}},
        {allAudio | allSubs, {0xE0, 0x80, 0x81, 0xC1, 0x20, 0x21, 0xA0, 0x88, 0xC0}},
    };
    for (const auto& c : all)
        EXPECT_EQ(KeptStreams(pack, 0x80, -1, c.keep), c.kept) << c.keep;
}

TEST(DvdPack, PacksThatAreNoPacksStayAsTheyAre) {
    std::vector<uint8_t> junk(2048, 0x5A), copy = junk;
    // Bytes without a pack start code are left untouched.
    FilterPack(junk.data(), 0x80, 0x20);
    EXPECT_EQ(junk, copy);
    // A packet length running past the pack stops the walk there.
    auto pack = MakePack({{0xC0, -1}, {0xC1, -1}});
    // The first packet's length becomes 0x0FFF = 4095, running past the pack's end from offset 14.
    // The filter then stops before touching anything, even though 0xC0 and 0xC1 are not chosen.
    pack[14 + 5] = 0xFF;
    pack[14 + 4] = 0x0F;
    copy = pack;
    FilterPack(pack.data(), 0x80, -1);
    EXPECT_EQ(pack, copy);
}

TEST(DvdTitleRecord, StreamsBeyondTheRecordsRoomAreLeftOutAndNamed) {
    TTitlePlan plan;
    plan.Duration = 1234.5;
    plan.VideoFormat = 2;
    plan.Width = 720;
    plan.Height = 480;
    plan.Chapters = 12;
    // Each description is 96 characters, longer than its 64-byte field. Eight audio and 32
    // subtitle streams are each one more than the record holds.
    for (int i = 0; i < 8; ++i)
        plan.Audio.push_back({0x80 + i, "English AC3 6ch " + std::string(80, 'x')});
    for (int i = 0; i < 32; ++i)
        plan.Subtitles.push_back({0x20 + i, "Subtitle " + std::to_string(i)});
    TDVDTitleRecord rec;
    std::string notice;
    FillTitleRecord(plan, rec.Raw, notice);
    // The record keeps the first 7 audio and the first 31 subtitle streams.
    EXPECT_EQ(rec.AudioCount(), 7);
    EXPECT_EQ(rec.SubtitleCount(), 31);
    EXPECT_EQ(rec.AudioId(6), 0x86);
    EXPECT_EQ(rec.SubtitleId(30), 0x20 + 30);
    EXPECT_EQ(rec.SubtitleDescription(30), "Subtitle 30");
    // Long descriptions end inside their 64 bytes with a NUL.
    EXPECT_EQ(rec.AudioDescription(0).size(), 63u);
    EXPECT_EQ(rec.Raw[TDVDTitleRecord::OffAudio + 16 + 63], 0);
    // The fields after each array are the title's own, not an extra entry.
    EXPECT_EQ(rec.SubtitleCount(), 31);
    EXPECT_EQ(rec.ChapterCount(), 12);
    EXPECT_EQ(rec.Duration(), 1234.5);
    // The streams left out are named by decimal id: 0x80 + 7 = 135 and 0x20 + 31 = 63.
    EXPECT_NE(notice.find("Audio stream 135"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Subtitle stream 63"), std::string::npos) << notice;
}

} // namespace
} // namespace zarn::dvddec

namespace zarn::dvddec {
namespace {

TEST(DvdPack, DamagedPacksNeverLeaveTheirBytes) {
    const auto good = MakePack({{0xBF, -1}, {0xE0, -1}, {0xBD, 0x80}, {0xC1, -1}, {0xBD, 0x20}});
    std::mt19937 rng(7);
    // Each round changes 1 to 8 random bytes among the first 400, which covers the headers of all
    // five packets.
    for (int round = 0; round < 3000; ++round) {
        auto pack = good;
        for (int flips = 1 + round % 8; flips > 0; --flips)
            pack[rng() % 400] = static_cast<uint8_t>(rng());
        // Exactly one pack's room: a sanitizer build sees any step outside it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[2048]);
        std::memcpy(exact.get(), pack.data(), 2048);
        // The copy sits in a buffer of exactly 2048 bytes, so any read or write beyond the pack
        // leaves the allocation.
        FilterPack(exact.get(), 0x80, 0x20);
        // The headers of whatever it padded are still where they were.
        EXPECT_EQ(std::memcmp(exact.get(), pack.data(), 14), 0);
    }
}

TEST(DvdMainFeature, LongestTitleThatIsNoPlayAllOfOthers) {
    // Cells by sector: titles built of the same sectors play the same cells.
    auto cells = [](std::initializer_list<uint32_t> firsts, int set = 1) {
        std::vector<TCellKey> k;
        for (uint32_t f : firsts)
            k.push_back({set, f, 10});
        return k;
    };
    auto title = [](double seconds, int chapters, std::vector<TCellKey> c) {
        return TTitleSummary{true, seconds, chapters, std::move(c)};
    };
    // Value-initialised, the first field is false, unlike the true that title() sets. That marks
    // the title as unreadable.
    const TTitleSummary unreadable{};
    const struct {
        const char* what;
        std::vector<TTitleSummary> titles;
        int main;
    } cases[] = {
        {"the longest",
         {title(60, 1, cells({0})), title(5400, 20, cells({10})), title(90, 1, cells({20}))},
         1},
        {"a play-all title repeats the film and an extra",
         {title(5500, 21, cells({0, 10, 20})), title(5400, 20, cells({0, 10})), title(100, 1, cells({20}))},
         1},
        {"a play-all of the extras alone, the film elsewhere",
         {title(3000, 2, cells({30})), title(2000, 1, cells({10})), title(1500, 1, cells({20})),
          title(3500, 2, cells({10, 20}))},
         0},
        {"the same sectors in another title set are other cells",
         {title(300, 2, cells({0, 10}, 2)), title(200, 1, cells({0})), title(150, 1, cells({10}))},
         0},
        {"a title that is a part of the film does not make the film a repeat",
         {title(5400, 20, cells({0, 10, 20})), title(1800, 1, cells({10}))},
         0},
        {"a studio logo shared with a trailer does not hide the film",
         {title(30, 1, cells({0, 40})), title(5400, 20, cells({0, 10, 20}))},
         1},
        {"two titles of the same cells: the first",
         {title(5400, 20, cells({0, 10})), title(5400, 20, cells({0, 10}))},
         0},
        {"less than a second apart is a tie that more chapters win",
         {title(5400.4, 1, cells({0})), title(5400, 28, cells({10})), title(5399.7, 12, cells({20}))},
         1},
        {"a second longer is no tie", {title(5401.5, 1, cells({0})), title(5400, 28, cells({10}))}, 0},
        {"unreadable titles are never chosen", {unreadable, title(60, 1, cells({0})), unreadable}, 1},
        {"titles that repeat each other in a ring: the longest still",
         {title(100, 1, cells({0, 10})), title(120, 1, cells({10, 20})), title(110, 1, cells({20, 0}))},
         1},
        {"no readable title", {unreadable, unreadable}, -1},
        {"no title", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseMainFeature(c.titles), c.main) << c.what;
}

} // namespace
} // namespace zarn::dvddec
