/*
 * Exercises the DVD sources: TDVDSources opens a disc path through an IDVDTitles, here FakeDVD,
 * adds each readable title as a row of the TConversionQueue and reports problems through an
 * IAppUI, here RecordingUI. Panel methods such as LoadDVDPanel, AudioChange and the chapter arrows
 * read the queue's current row and write choices back into that row's record, so each test sets
 * the current row before loading the panel. MakeTitle builds the raw title records the fake hands
 * out. Track option text, ISO 639-2 codes and the volume label reader of an ISO image are tested
 * on their own.
 */
#include "app/dvd/Drives.h"
#include "app/dvd/DvdSources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace zarn;

namespace {

// Stands in for the window: keeps the text and caption of every message in order and ignores the
// icon.
struct RecordingUI : IAppUI {
    std::vector<std::pair<std::string, std::string>> messages;
    void ShowMessage(const std::string& text, const std::string& caption, TMsgIcon) override {
        messages.emplace_back(text, caption);
    }
};

// Fills a raw title record at the offsets the record names: each audio entry starts with its
// stream id and holds its description 16 bytes in, each subtitle entry its description 8 bytes in,
// copied up to 63 characters. Video format 2 is what the panel shows as "MPEG-2", and 720 x 576 is
// the frame size.
TDVDTitleRecord MakeTitle(double seconds, int chapters, std::vector<std::pair<int, const char*>> audio,
                          std::vector<std::pair<int, const char*>> subs) {
    TDVDTitleRecord t;
    t.Put<double>(TDVDTitleRecord::OffDuration, seconds);
    t.Put<int32_t>(TDVDTitleRecord::OffVideoFormat, 2);
    t.Put<int32_t>(TDVDTitleRecord::OffWidth, 720);
    t.Put<int32_t>(TDVDTitleRecord::OffHeight, 576);
    t.Put<int32_t>(TDVDTitleRecord::OffAudioCount, static_cast<int32_t>(audio.size()));
    for (size_t i = 0; i < audio.size(); ++i) {
        size_t off = TDVDTitleRecord::OffAudio + i * TDVDTitleRecord::AudioEntrySize;
        t.Put<int32_t>(off, audio[i].first);
        std::strncpy(reinterpret_cast<char*>(t.Raw + off + 16), audio[i].second, 63);
    }
    t.Put<int32_t>(TDVDTitleRecord::OffSubtitleCount, static_cast<int32_t>(subs.size()));
    for (size_t i = 0; i < subs.size(); ++i) {
        size_t off = TDVDTitleRecord::OffSubtitle + i * TDVDTitleRecord::SubtitleEntrySize;
        t.Put<int32_t>(off, subs[i].first);
        std::strncpy(reinterpret_cast<char*>(t.Raw + off + 8), subs[i].second, 63);
    }
    t.Put<int32_t>(TDVDTitleRecord::OffChapterCount, chapters);
    return t;
}

// A disc without a drive: loads decides whether loading succeeds, titles whose index is in broken
// cannot be read, and a mainFeature of -1 means none. The path given to EnumTitles is ignored;
// GetTitle uses at(), so an index past the titles throws.
struct FakeDVD : IDVDTitles {
    bool loads = true;
    std::vector<TDVDTitleRecord> titles;
    std::vector<int> broken;
    int mainFeature = -1;
    bool EnsureLoaded() override { return loads; }
    int MainFeature() override { return mainFeature; }
    int EnumTitles(const std::string&) override { return static_cast<int>(titles.size()); }
    bool GetTitle(int i, TDVDTitleRecord& r) override {
        if (std::find(broken.begin(), broken.end(), i) != broken.end()) return false;
        r = titles.at(static_cast<size_t>(i));
        return true;
    }
    void SetParam(const TDVDSelectRecord&) override {}
    void SetChapterRange(int, int) override {}
};

class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A real, empty folder, since a path that does not exist is refused with "Can't find a DVD
        // Disk!" even when the fake has titles.
        disc_ = std::filesystem::path(ZARN_TEST_TMP) / "fake-disc";
        std::filesystem::create_directories(disc_);
    }
    // Members are built in declaration order, so queue, dvd and ui exist before sources takes them
    // in its initializer.
    TConversionQueue queue;
    FakeDVD dvd;
    RecordingUI ui;
    TDVDSources sources{queue, dvd, ui};
    std::filesystem::path disc_;
};

TEST_F(SourcesTest, UnreadableTitleIsReportedAndTheOthersAdded) {
    for (int i = 0; i < 5; ++i)
        dvd.titles.push_back(MakeTitle(3725.9, 12, {{128, "English AC3 2ch"}}, {}));
    // Title index 2 fails to read; the warning numbers titles from 1, so it names title #3, and
    // the rows skip it while their captions keep the disc's numbering.
    dvd.broken = {2};
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first, "Title #3 is invalid");
    EXPECT_EQ(ui.messages[0].second, "Warning");
    ASSERT_EQ(queue.Count(), 4);
    const int titleIndex[] = {0, 1, 3, 4};
    const char* captions[] = {"DVD Title 1", "DVD Title 2", "DVD Title 4", "DVD Title 5"};
    for (int i = 0; i < 4; ++i) {
        // Rows follow title order and every added title starts checked.
        EXPECT_EQ(queue.Row(i).Caption, captions[i]);
        EXPECT_EQ(queue.Record(i).TitleIndex, titleIndex[i]);
        EXPECT_TRUE(queue.Row(i).Checked);
    }
    // 3725.9 seconds shows as 1:02:05 and is stored as 3725: the fraction is dropped; three spaces
    // lead each cell.
    EXPECT_EQ(queue.Row(0).SubItems[0], "   1:02:05");
    EXPECT_EQ(queue.Row(0).SubItems[2], "   720 x 576");
    EXPECT_EQ(queue.Row(0).SubItems[3], "   MPEG-2");
    EXPECT_EQ(queue.Record(0).Duration, 3725);
    EXPECT_EQ(queue.Record(0).AudioStreamId, 128);
    // Without subtitles the stream id is 0; the last chapter starts at the title's chapter count,
    // 12.
    EXPECT_EQ(queue.Record(0).SubtitleStreamId, 0);
    EXPECT_EQ(queue.Record(0).ChapterTo, 12);
    // After opening, the first row is the current one.
    EXPECT_EQ(queue.CurrentRow(), 0);
}

// A disc that cannot be read leaves the queue as it was; the message names the source.
TEST_F(SourcesTest, FailuresLeaveTheQueueAlone) {
    // This earlier row shows whether a failed opening touched the queue.
    queue.AddRow(TQueueColumns::DVD, "old", {}, nullptr);
    dvd.titles.push_back(MakeTitle(10, 1, {}, {}));
    std::string missing = (disc_ / "missing").string();
    // The fake has a title, but the path does not exist, so the missing-path message comes first.
    EXPECT_FALSE(sources.OpenDrive(missing));
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(ui.messages.back().first, "Can't find a DVD Disk!\n" + missing);
    dvd.titles.clear();
    EXPECT_FALSE(sources.OpenDrive(disc_.string()));
    EXPECT_EQ(ui.messages.back().first, "No DVD title(s) found. Maybe not a valid DVD.\n" + disc_.string());
    EXPECT_EQ(ui.messages.back().second, "Message");
    // When the plug-in cannot load, OpenDrive fails without any message.
    dvd.loads = false;
    size_t before = ui.messages.size();
    EXPECT_FALSE(sources.OpenDrive(disc_.string()));
    EXPECT_EQ(ui.messages.size(), before); // silent
    EXPECT_EQ(queue.Row(0).Caption, "old");
}

// The plug-in's main feature is marked on its row and in the panel (not in the
// caption, which names the output); "Check the Main Feature Only" keeps only
// it checked among the disc's titles.
TEST_F(SourcesTest, MainFeatureIsMarkedAndCanBeCheckedAlone) {
    for (int i = 0; i < 4; ++i)
        dvd.titles.push_back(MakeTitle(100 + i, 2, {}, {}));
    // Title 1 is unreadable, so rows 0, 1 and 2 hold titles 0, 2 and 3, and the main feature,
    // title 2, lands in row 1.
    dvd.broken = {1};
    dvd.mainFeature = 2;
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    ASSERT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.MainFeatureRow(), 1);
    for (int row = 0; row < queue.Count(); ++row) {
        // Only row 1's record is flagged, and only its shown caption carries the mark.
        EXPECT_EQ(queue.Record(row).MainFeature, row == 1);
        EXPECT_EQ(queue.Row(row).ShownCaption(), queue.Row(row).Caption + (row == 1 ? MainFeatureMark : ""));
    }
    EXPECT_EQ(queue.Row(1).Caption, "DVD Title 3");
    queue.SetCurrentRow(1);
    sources.LoadDVDPanel();
    EXPECT_EQ(sources.Panel.Caption, std::string("DVD Title 3") + MainFeatureMark);
    // The menu offers "main feature only" because a row is marked.
    EXPECT_TRUE(queue.EditMenuState(true).MainFeatureOnly);
    queue.Row(1).Checked = false;
    // Row 1 was unchecked first, so the call has to check it as well as uncheck the others.
    queue.CheckMainFeatureOnly();
    for (int row = 0; row < queue.Count(); ++row)
        EXPECT_EQ(queue.Row(row).Checked, row == 1);

    // A disc without one: no mark, and the command is off and does nothing.
    dvd.mainFeature = -1;
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    EXPECT_EQ(queue.MainFeatureRow(), -1);
    EXPECT_FALSE(queue.EditMenuState(true).MainFeatureOnly);
    queue.CheckMainFeatureOnly();
    // The titles of the second opening come back checked, and the command leaves all three so.
    EXPECT_EQ(queue.CheckedCount(), 3);
}

TEST_F(SourcesTest, PanelListsStreamsAndDefaultSubtitle) {
    // The first title has two audio streams and two subtitles; the second has neither.
    dvd.titles.push_back(MakeTitle(10, 3, {{128, "English AC3 6ch"}, {192, "French MPEG 2ch"}},
                                   {{32, "English"}, {33, "German"}}));
    dvd.titles.push_back(MakeTitle(10, 3, {}, {}));
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    queue.SetCurrentRow(0);
    sources.LoadDVDPanel();
    // Each audio item is the stream id, two spaces and the description.
    EXPECT_EQ(sources.Panel.AudioItems,
              (std::vector<std::string>{"128  English AC3 6ch", "192  French MPEG 2ch"}));
    EXPECT_EQ(sources.Panel.SubtitleItems.back(), "Default");
    // Audio index 1 picks id 192; subtitle index 2 is the "Default" item after the two subtitles
    // and stores id 0, while index 1 picks 33.
    sources.AudioChange(1);
    sources.SubtitleChange(2);
    EXPECT_EQ(queue.Record(0).AudioStreamId, 192);
    EXPECT_EQ(queue.Record(0).SubtitleStreamId, 0);
    sources.SubtitleChange(1);
    EXPECT_EQ(queue.Record(0).SubtitleStreamId, 33);
    queue.SetCurrentRow(1);
    sources.LoadDVDPanel();
    // A title without audio disables the audio list and offers only "Default", which stores id 0
    // and index 0.
    EXPECT_FALSE(sources.Panel.AudioEnabled);
    EXPECT_EQ(sources.Panel.SubtitleItems, std::vector<std::string>{"Default"});
    sources.SubtitleChange(0);
    EXPECT_EQ(queue.Record(1).SubtitleStreamId, 0);
    EXPECT_EQ(queue.Record(1).SubtitleIndex, 0);
}

TEST_F(SourcesTest, CompleteRipChoicesAreKeptPerRow) {
    dvd.titles.push_back(MakeTitle(10, 3, {{128, "English AC3 6ch"}}, {{32, "English"}}));
    dvd.titles.push_back(MakeTitle(10, 3, {}, {}));
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    queue.SetCurrentRow(0);
    sources.LoadDVDPanel();
    // Both boxes write into the current row's record.
    sources.AllAudioChange(true);
    sources.SubtitleTracksChange(true);
    EXPECT_TRUE(queue.Record(0).AllAudio && queue.Record(0).SubtitleTracks);
    // A title without streams takes neither.
    queue.SetCurrentRow(1);
    sources.LoadDVDPanel();
    EXPECT_FALSE(sources.Panel.AllAudio || sources.Panel.SubtitleTracks);
    // On a title without streams both are refused; returning to row 0 reloads its own choices into
    // the panel.
    sources.AllAudioChange(true);
    sources.SubtitleTracksChange(true);
    EXPECT_FALSE(queue.Record(1).AllAudio || queue.Record(1).SubtitleTracks);
    queue.SetCurrentRow(0);
    sources.LoadDVDPanel();
    EXPECT_TRUE(sources.Panel.AllAudio && sources.Panel.SubtitleTracks);
}

// The engine's track lines of an entry: stream ids as the program stream
// demuxer numbers them, ISO 639-2 languages ("und" for none), the chosen
// audio stream as the default, forced subtitles.
TEST(TrackOptions, DescribeEveryStreamOfTheChoice) {
    TDVDTitleRecord t = MakeTitle(10, 1, {{0x80, "English AC3 2ch"}, {0xC1, "German MPA 2ch"}},
                                  {{0x20, "English"}, {0x21, "Unknown"}});
    // Writes a two-letter language code 4 bytes into an entry; an entry left without one is
    // written as "und".
    auto lang = [&t](size_t entry, const char* code) { std::memcpy(t.Raw + entry + 4, code, 2); };
    lang(TDVDTitleRecord::OffAudio, "en");
    lang(TDVDTitleRecord::OffAudio + TDVDTitleRecord::AudioEntrySize, "de");
    lang(TDVDTitleRecord::OffSubtitle, "en");
    // Byte 6 of the second subtitle entry marks it forced, which shows as the "f" in "sf".
    t.Raw[TDVDTitleRecord::OffSubtitle + TDVDTitleRecord::SubtitleEntrySize + 6] =
        TDVDTitleRecord::SubtitleForced;
    const struct {
        bool allAudio, subtitleTracks;
        int audioId;
        std::string want;
    } cases[] = {
        {false, false, 0x80, ""},
        {true, false, 0xC1,
         "alltracks=1<CRLF>track=128,eng,,English AC3 2ch<CRLF>track=449,ger,d,German MPA 2ch"},
        // A chosen stream the title lacks: the plug-in reads its first one.
        {false, true, 0x81,
         "subtitletracks=1<CRLF>trackpalette=ff0000<CRLF>track=128,eng,d,English AC3 2ch<CRLF>"
         "track=449,ger,,German MPA 2ch<CRLF>track=32,eng,s,English<CRLF>track=33,und,sf,Unknown"},
    };
    // With neither box there are no lines. Stream 0xC1 is written as 449, that is 0xC1 plus 0x100,
    // while 0x80 stays 128 and subtitles keep 32 and 33; the chosen audio stream gets the "d"
    // flag, subtitles "s", and lines are joined by the literal "<CRLF>". Audio tracks are listed
    // with either box, subtitle tracks only with subtitleTracks, which also adds the palette
    // passed in.
    for (const auto& c : cases) {
        TlvFilesRecord entry;
        entry.Title = t;
        entry.AllAudio = c.allAudio;
        entry.SubtitleTracks = c.subtitleTracks;
        entry.AudioStreamId = c.audioId;
        EXPECT_EQ(TrackOptionText(entry, "ff0000"), c.want);
    }
    // Two-letter codes map to three letters, an unknown code passes through unchanged and an empty
    // one gives "und".
    EXPECT_EQ(Iso639Part2("fr"), "fre");
    EXPECT_EQ(Iso639Part2("xx"), "xx");
    EXPECT_EQ(Iso639Part2(""), "und");
    // The extension may come with or without its dot and in either case.
    EXPECT_TRUE(TakesTracks(".mkv") && TakesTracks("MP4"));
    EXPECT_FALSE(TakesTracks(".avi") || TakesTracks("webm"));
}

TEST_F(SourcesTest, ChapterArrowsStayInRangeAndPushTheOtherField) {
    dvd.titles.push_back(MakeTitle(100, 12, {}, {}));
    ASSERT_TRUE(sources.OpenDrive(disc_.string()));
    queue.SetCurrentRow(0);
    sources.LoadDVDPanel();
    // With twelve chapters, twenty presses stop at 12, and raising the first chapter pushes the
    // last one up so it stays at or above it.
    for (int i = 0; i < 20; ++i)
        sources.ChapterFromUp();
    EXPECT_EQ(sources.Panel.ChapterFrom, "12");
    EXPECT_EQ(sources.Panel.ChapterTo, "12");
    // Lowering the last chapter pushes the first one down the same way, and the record follows the
    // panel.
    for (int i = 0; i < 20; ++i)
        sources.ChapterToDown();
    EXPECT_EQ(sources.Panel.ChapterTo, "1");
    EXPECT_EQ(sources.Panel.ChapterFrom, "1");
    EXPECT_EQ(queue.Record(0).ChapterFrom, 1);
    EXPECT_EQ(queue.Record(0).ChapterTo, 1);
    // From 1 to 1: two presses give a last chapter of 3, then one press a first chapter of 2.
    sources.ChapterToUp();
    sources.ChapterToUp();
    sources.ChapterFromUp();
    EXPECT_EQ(queue.Record(0).ChapterFrom, 2);
    EXPECT_EQ(queue.Record(0).ChapterTo, 3);
    sources.Panel.ChapterFrom = "0"; // a field below 1 does nothing
    sources.ChapterFromUp();
    EXPECT_EQ(queue.Record(0).ChapterFrom, 2);
}

TEST(Drives, LabelOfAnIsoImage) {
    // A hand-made primary volume descriptor is enough for the label reader.
    std::string path = std::string(ZARN_TEST_TMP) + "/label.iso";
    // Seventeen 2048-byte sectors put the primary volume descriptor in sector 16: type byte 1,
    // "CD001" from byte 1 and the 32-byte volume identifier from byte 40, padded with spaces.
    std::vector<char> image(17 * 2048, 0);
    char* pvd = image.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "MOVIE_DISC", 10);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    // The padding spaces are not part of the label; a file that cannot be opened gives an empty
    // label.
    EXPECT_EQ(ReadVolumeLabel(path), "MOVIE_DISC");
    EXPECT_EQ(ReadVolumeLabel("/nonexistent"), "");
    TOpticalDrive d{"/dev/sr0", "MOVIE_DISC"};
    // The caption is the device, a colon and the label.
    EXPECT_EQ(d.Caption(), "/dev/sr0:MOVIE_DISC");
    // An existing path counts as ready, here the image file.
    EXPECT_TRUE(DrivePathReady(path));
    EXPECT_FALSE(DrivePathReady(path + ".none"));
}

} // namespace
