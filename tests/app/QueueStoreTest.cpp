/*
 * Tests how the conversion queue is saved and loaded. The fixture builds a queue with one DVD
 * title row and one file row, each with every user setting made. CaptureQueue turns it into a
 * TStoredQueue, SaveQueueFile writes that and LoadQueueFile reads it back, and the rows are then
 * compared field by field with the queue's records. ApplyStoredSettings puts stored settings onto
 * rows built afresh, the way opening a disc or adding a file builds them, and
 * LeaveOutMissingSources drops rows whose source is gone. Damaged files are made by cutting the
 * good text short, by changing one key with WithValue, or by random bytes; each must load only
 * whole rows or be refused with a reason.
 */
#include "app/QueueStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <tuple>

using namespace zarn;
namespace fs = std::filesystem;

namespace {

fs::path FreshDir() {
    // A folder per test: ctest runs the cases side by side.
    fs::path d = fs::path(ZARN_TEST_TMP) / "queue-store" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Emptied first, so files left by an earlier run of the same test cannot be loaded and cannot
    // change the entry count checked after the first save.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Binary mode, so the bytes checked and cut in the tests are exactly those on disk.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
    // Truncates, so a shorter text fully replaces the old one; the temporary stream is closed at
    // the end of the statement, before the next load opens the file.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Writes the counts and ids at the record's own offsets, with entry i at its list's offset plus i
// times the entry size; MakeTitle(9, {0x80, 0x81}, ...) gives two audio entries and nine chapters.
TDVDTitleRecord MakeTitle(int chapters, std::vector<int> audio, std::vector<int> subs) {
    TDVDTitleRecord t;
    t.Put<int32_t>(TDVDTitleRecord::OffAudioCount, static_cast<int32_t>(audio.size()));
    for (size_t i = 0; i < audio.size(); ++i)
        t.Put<int32_t>(TDVDTitleRecord::OffAudio + i * TDVDTitleRecord::AudioEntrySize, audio[i]);
    t.Put<int32_t>(TDVDTitleRecord::OffSubtitleCount, static_cast<int32_t>(subs.size()));
    for (size_t i = 0; i < subs.size(); ++i)
        t.Put<int32_t>(TDVDTitleRecord::OffSubtitle + i * TDVDTitleRecord::SubtitleEntrySize, subs[i]);
    t.Put<int32_t>(TDVDTitleRecord::OffChapterCount, chapters);
    return t;
}

// A title row's record as opening the disc makes it.
std::unique_ptr<TlvFilesRecord> FreshTitle(int index, const TDVDTitleRecord& title) {
    // Chapters 1 to the title's last, and the first audio and subtitle stream, or 0 when the title
    // has none: the defaults that stored settings are tested against.
    auto r = std::make_unique<TlvFilesRecord>();
    r->TitleIndex = index;
    r->Title = title;
    r->ChapterFrom = 1;
    r->ChapterTo = title.ChapterCount();
    r->AudioStreamId = title.AudioCount() > 0 ? title.AudioId(0) : 0;
    r->SubtitleStreamId = title.SubtitleCount() > 0 ? title.SubtitleId(0) : 0;
    return r;
}

std::unique_ptr<TlvFilesRecord> FreshFile(const std::string& path) {
    auto r = std::make_unique<TlvFilesRecord>();
    r->SourceFile = path;
    r->DestFile = path + "_(new).mp4";
    // This zoom mode must survive when stored settings carry an empty one.
    r->ZoomMode = "lbox";
    return r;
}

// Everything the user sets, for comparing whole records.
auto UserFields(const TlvFilesRecord& r) {
    // std::tie gives a tuple of references, so one EXPECT_EQ compares all fields and names the
    // tuples when they differ; the records must outlive the call.
    return std::tie(r.TrimStart, r.TrimLength, r.ZoomMode, r.CropTop, r.CropLeft, r.CropBottom, r.CropRight,
                    r.CropUpShown, r.CropLeftShown, r.CropDownShown, r.CropRightShown, r.AudioIndex,
                    r.SubtitleIndex, r.AudioStreamId, r.SubtitleStreamId, r.ChapterFrom, r.ChapterTo,
                    r.Brightness, r.Contrast, r.Saturation, r.Exposure, r.ProcessText, r.ProcessImage,
                    r.AllAudio, r.SubtitleTracks);
}
auto WmFields(const TWmRec& w) {
    return std::tie(w.Text, w.Font.Name, w.Font.Size, w.Font.Bold, w.Font.Italic, w.Font.Underline,
                    w.Font.StrikeOut, w.Font.Color, w.TextLeft, w.TextTop, w.TextWidth, w.TextHeight,
                    w.TextAlpha, w.BackColor, w.UseBackColor, w.ImageFile, w.ImageLeft, w.ImageTop,
                    w.ImageWidth, w.ImageHeight, w.ImageAlpha, w.Kind, w.StartSec, w.EndSec);
}

void ExpectSameSettings(const TlvFilesRecord& got, const TlvFilesRecord& want) {
    EXPECT_EQ(UserFields(got), UserFields(want));
    // ASSERT returns on a size mismatch before the loop can index past the shorter list.
    ASSERT_EQ(got.WaterMarks.size(), want.WaterMarks.size());
    for (size_t i = 0; i < want.WaterMarks.size(); ++i)
        EXPECT_EQ(WmFields(got.WaterMarks[i]), WmFields(want.WaterMarks[i])) << "watermark " << i;
}

// Non-default values in every field the user sets; `k` keeps two rows apart.
void SetEverything(TlvFilesRecord& r, int k, int audioId, int subtitleId) {
    // A trim start above the 32-bit range checks that 64-bit values survive; adding k makes row 0
    // and row 1 differ, so two rows swapped on load fail the comparison.
    r.TrimStart = 4'000'000'000LL + k;
    r.TrimLength = 90'000'000 + k;
    r.ZoomMode = k ? "pan" : "center";
    r.CropTop = 8 + k, r.CropLeft = 10 + k, r.CropBottom = 12 + k, r.CropRight = 14 + k;
    r.CropUpShown = 4 + k, r.CropLeftShown = 5 + k, r.CropDownShown = 6 + k, r.CropRightShown = 7 + k;
    r.AudioIndex = 1, r.AudioStreamId = audioId;
    r.SubtitleIndex = 1, r.SubtitleStreamId = subtitleId;
    r.ChapterFrom = 3, r.ChapterTo = 5;
    r.Brightness = 300 + k, r.Contrast = -40 - k, r.Saturation = 128 + k, r.Exposure = -3 - k;
    r.ProcessText = true, r.ProcessImage = true;
    // SubtitleTracks is on only in row 0, so each of the two later choices is saved once as on and
    // once as off.
    r.AllAudio = true, r.SubtitleTracks = k == 0;
}

TWmRec TextMark() {
    TWmRec w;
    // Blanks at both ends, line breaks, a tab, "%" and bytes that are not UTF-8.
    w.Text = " Line one\nzwei \xe4\xfc 100%\r\n\tend ";
    w.Font = {"DejaVu Sans Mono", 31, true, true, true, true, 0x00123456};
    // A negative left edge checks that signs survive.
    w.TextLeft = -12, w.TextTop = 40, w.TextWidth = 300, w.TextHeight = 60, w.TextAlpha = 128;
    // A colour with the top bit set must come back unchanged.
    w.BackColor = 0x80000005, w.UseBackColor = true;
    w.StartSec = 5, w.EndSec = 65;
    return w;
}

TWmRec ImageMark(const std::string& file) {
    TWmRec w;
    // Kind 1 is the highest kind: a stored 7 is clamped to it below.
    w.Kind = 1;
    w.ImageFile = file;
    w.ImageLeft = 600, w.ImageTop = -20, w.ImageWidth = 64, w.ImageHeight = 48, w.ImageAlpha = 77;
    w.StartSec = 0, w.EndSec = 3600;
    return w;
}

// A title row and a file row with every setting made, the file row current.
struct Fixture {
    // Members are initialised in declaration order, so dir exists before the paths built from it;
    // the disc folder and the source file are never created.
    fs::path dir = FreshDir();
    TDVDTitleRecord title = MakeTitle(9, {0x80, 0x81}, {0x20, 0x21});
    std::string disc = (dir / "VIDEO_TS").string();
    // Bytes that are not UTF-8 in the path check that file names survive escaping.
    std::string file = (dir / "holiday \xff\xfe clip.avi").string();
    std::string queuePath = QueueFilePath((dir / "zarndvdripper.ini").string());
    TConversionQueue queue;

    Fixture() {
        auto t = FreshTitle(2, title);
        SetEverything(*t, 0, 0x81, 0x21);
        t->WaterMarks = {TextMark(), ImageMark((dir / "logo ü.bmp").string())};
        // The title row is added unchecked and the file row checked, so both states of Checked are
        // stored.
        queue.AddRow(TQueueColumns::DVD, "DVD Title 3", {}, std::move(t), false);
        auto f = FreshFile(file);
        SetEverything(*f, 1, 0x82, 0x22);
        f->WaterMarks = {ImageMark("/x/a.bmp")};
        queue.AddRow(TQueueColumns::File, file, {}, std::move(f), true);
        queue.SetCurrentRow(1);
    }
};

TEST(QueueStore, ARoundTripKeepsEveryRowAndSetting) {
    Fixture f;
    // The queue file sits beside the settings file: "zarndvdripper.ini" gives
    // "zarndvdripper-queue.ini".
    EXPECT_EQ(f.queuePath, (f.dir / "zarndvdripper-queue.ini").string());
    std::string error;
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    // Only the file itself: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir), fs::directory_iterator()), 1);
    // No tab, carriage return or byte above 0x7E may reach the file.
    for (unsigned char c : ReadAll(f.queuePath))
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c);

    TStoredQueue q;
    ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(q.Disc, f.disc);
    EXPECT_EQ(q.CurrentRow, 1);
    ASSERT_EQ(q.Rows.size(), 2u);
    EXPECT_FALSE(q.Rows[0].IsFile);
    EXPECT_EQ(q.Rows[0].TitleIndex, 2);
    EXPECT_FALSE(q.Rows[0].Checked);
    EXPECT_TRUE(q.Rows[1].IsFile);
    EXPECT_EQ(q.Rows[1].Source, f.file);
    EXPECT_TRUE(q.Rows[1].Checked);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ExpectSameSettings(q.Rows[i].Settings, f.queue.Record(i));
    }

    // Put onto the rows that opening the disc and adding the file make afresh,
    // the settings are those the user left.
    auto title = FreshTitle(2, f.title);
    // The stored audio id 0x81 is one of the fresh title's streams, so the choice is kept as
    // stored.
    ApplyStoredSettings(q.Rows[0].Settings, *title);
    ExpectSameSettings(*title, f.queue.Record(0));
    auto file = FreshFile(f.file);
    ApplyStoredSettings(q.Rows[1].Settings, *file);
    ExpectSameSettings(*file, f.queue.Record(1));

    // A shorter queue leaves nothing of the longer one behind; an empty one
    // removes the file.
    f.queue.SetCurrentRow(0);
    // The current row is 0, the only title row, so the save that follows has no title left and
    // writes no disc.
    f.queue.Remove();
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << error;
    ASSERT_EQ(q.Rows.size(), 1u);
    EXPECT_EQ(q.Disc, "") << "no title row is left to need the disc";
    EXPECT_TRUE(q.Rows[0].IsFile);
    f.queue.Clear();
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    // An empty queue deletes the file instead of writing an empty queue.
    EXPECT_FALSE(fs::exists(f.queuePath));
    ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << "a missing file is an empty queue";
    EXPECT_TRUE(q.Rows.empty());
    EXPECT_EQ(q.CurrentRow, -1);

    // A folder that cannot be made is a reason, not a crash.
    WriteAll(f.dir / "plain", "x");
    TStoredQueue one;
    one.Rows.resize(1);
    one.Rows[0].IsFile = true;
    one.Rows[0].Source = f.file;
    EXPECT_FALSE(SaveQueueFile((f.dir / "plain" / "q.ini").string(), one, error));
    EXPECT_NE(error, "");
}

// Replaces the value of `key` in `[section]`.
std::string WithValue(std::string text, const std::string& section, const std::string& key,
                      const std::string& value) {
    // Finds the section header, then the first line after it that starts with the key; the +2
    // skips the newline and the '='. For key "Count", the replace covers the old value up to, but
    // not including, the line's newline.
    size_t at = text.find("[" + section + "]\n");
    EXPECT_NE(at, std::string::npos) << section;
    at = text.find("\n" + key + "=", at);
    EXPECT_NE(at, std::string::npos) << key;
    at += key.size() + 2;
    return text.replace(at, text.find('\n', at) - at, value);
}

TEST(QueueStore, ADamagedOrForeignFileNeverCrashesAndNeverGivesAWrongRow) {
    Fixture f;
    std::string error;
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    const std::string good = ReadAll(f.queuePath);
    TStoredQueue q;

    // Cut off anywhere: what loads are the rows complete before the cut, exactly.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteAll(f.queuePath, good.substr(0, cut));
        if (!LoadQueueFile(f.queuePath, q, error)) {
            EXPECT_NE(error, "") << cut;
            continue;
        }
        ASSERT_LT(q.Rows.size(), 2u) << cut;
        EXPECT_NE(error, "") << "a lost row is named, cut at " << cut;
        if (!q.Rows.empty()) ExpectSameSettings(q.Rows[0].Settings, f.queue.Record(0));
    }

    // A fixed seed gives the same noise on every run, so a failure repeats; the cast keeps the low
    // byte of each number.
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    // Noise after a real header: rows are looked for and not found.
    std::string header = good.substr(0, good.find("[row0]"));
    // A loading case has "" as its reason; find("") always matches, so for those only the row
    // count and the "left out" check limit the error text.
    struct Case {
        const char* what;
        std::string text;
        const char* reason; // "" when it loads
        size_t rows;
    } cases[] = {
        {"noise", noise, "not a stored queue", 0},
        {"header and noise", header + noise, "", 0},
        {"the settings file", "[settings]\nFormatCode=3\nOutPutDir=/tmp\n", "not a stored queue", 0},
        {"a newer format", WithValue(good, "queue", "Version", "2"), "newer version", 0},
        {"an unreadable count", WithValue(good, "queue", "Count", "many"), "damaged", 0},
        {"a huge count", WithValue(good, "queue", "Count", "100000"), "", 2},
        {"a malformed number", WithValue(good, "row0", "CropTop", "12abc"), "", 1},
        {"a malformed later choice", WithValue(good, "row0", "AllAudio", "yes"), "", 1},
        {"a broken escape", WithValue(good, "row0.wm0", "Text", "bad%G1"), "", 1},
        {"an unknown kind", WithValue(good, "row1", "Kind", "stream"), "", 1},
        {"a missing watermark", WithValue(good, "row0", "WaterMarks", "3"), "", 1},
        {"titles without a disc", WithValue(good, "queue", "Disc", ""), "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(f.queuePath, c.text);
        bool loaded = LoadQueueFile(f.queuePath, q, error);
        EXPECT_EQ(loaded, std::string(c.reason).empty()) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(q.Rows.size(), c.rows);
        if (loaded && c.rows < 2) {
            // A queue that loads with fewer rows than it had must say that rows were left out.
            EXPECT_NE(error.find("left out"), std::string::npos) << error;
        }
        // The current row points into the loaded rows, or is -1 when none is left.
        EXPECT_LT(q.CurrentRow, static_cast<int>(q.Rows.size()));
    }
}

TEST(QueueStore, AQueueOfAnEarlierVersionLoadsWithTheLaterChoicesOff) {
    Fixture f;
    std::string error;
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    std::string text = ReadAll(f.queuePath);
    // The keys of the complete-rip choices came later: an earlier version wrote none.
    for (const char* key : {"AllAudio=", "SubtitleTracks="})
        for (size_t at; (at = text.find(std::string("\n") + key)) != std::string::npos;)
            text.erase(at + 1, text.find('\n', at + 1) - at);
    WriteAll(f.queuePath, text);
    TStoredQueue q;
    ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << error;
    ASSERT_EQ(q.Rows.size(), 2u) << error;
    // Keys missing because an earlier version never wrote them are not damage, so there is no
    // error text.
    EXPECT_EQ(error, "");
    for (const auto& row : q.Rows) {
        EXPECT_FALSE(row.Settings.AllAudio);
        EXPECT_FALSE(row.Settings.SubtitleTracks);
    }
}

TEST(QueueStore, ValuesOutOfRangeAreClamped) {
    Fixture f;
    std::string error;
    ASSERT_TRUE(SaveQueueFile(f.queuePath, CaptureQueue(f.queue, f.disc), error)) << error;
    const std::string good = ReadAll(f.queuePath);
    using Get = std::function<int64_t(const TlvFilesRecord&)>;
    struct Case {
        const char *section, *key, *value;
        Get get;
        int64_t want;
    } cases[] = {
        {"row0", "CropTop", "-40", [](auto& r) { return r.CropTop; }, 0},
        {"row0", "TrimStart", "-5", [](auto& r) { return r.TrimStart; }, 0},
        {"row0", "AudioIndex", "99", [](auto& r) { return r.AudioIndex; }, TDVDTitleRecord::MaxAudio - 1},
        {"row0", "SubtitleIndex", "-1", [](auto& r) { return r.SubtitleIndex; }, 0},
        {"row0", "Brightness", "99999999999", [](auto& r) { return r.Brightness; }, INT32_MAX},
        {"row0.wm0", "TextAlpha", "900", [](auto& r) { return r.WaterMarks[0].TextAlpha; }, 255},
        {"row0.wm0", "Kind", "7", [](auto& r) { return r.WaterMarks[0].Kind; }, 1},
        {"row0.wm0", "FontSize", "0", [](auto& r) { return r.WaterMarks[0].Font.Size; }, 1},
        {"row0.wm0", "FontColor", "0x1FFFFFFFF", [](auto& r) { return r.WaterMarks[0].Font.Color; },
         0xFFFFFFFF},
    };
    TStoredQueue q;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        WriteAll(f.queuePath, WithValue(good, c.section, c.key, c.value));
        ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << error;
        ASSERT_EQ(q.Rows.size(), 2u) << error;
        EXPECT_EQ(c.get(q.Rows[0].Settings), c.want);
    }
    // An unknown zoom mode counts as not set; the current row stays in the queue.
    WriteAll(f.queuePath,
             WithValue(WithValue(good, "row0", "ZoomMode", "sideways"), "queue", "Current", "55"));
    ASSERT_TRUE(LoadQueueFile(f.queuePath, q, error)) << error;
    EXPECT_EQ(q.Rows[0].Settings.ZoomMode, "");
    // The current row 55 lies past the two rows, and what loads is the last row.
    EXPECT_EQ(q.CurrentRow, 1);
}

TEST(QueueStore, AChoiceTheFreshTitleDoesNotHaveKeepsItsDefault) {
    // The disc now has one audio and one subtitle stream and four chapters.
    TDVDTitleRecord title = MakeTitle(4, {0x80}, {0x20});
    struct Case {
        const char* what;
        int32_t audioId, subtitleId, from, to;
        int32_t wantAudioIndex, wantAudioId, wantSubtitleIndex, wantSubtitleId, wantFrom, wantTo;
    } cases[] = {
        {"all there", 0x80, 0x20, 2, 3, 0, 0x80, 0, 0x20, 2, 3},
        {"an unknown audio stream", 0x81, 0x20, 1, 4, 0, 0x80, 0, 0x20, 1, 4},
        {"an unknown subtitle", 0x80, 0x25, 1, 4, 0, 0x80, 0, 0x20, 1, 4},
        {"the default subtitle", 0x80, 0, 1, 4, 0, 0x80, 1, 0, 1, 4},
        {"chapters past the end", 0x80, 0x20, 3, 9, 0, 0x80, 0, 0x20, 1, 4},
        {"chapter 0", 0x80, 0x20, 0, 2, 0, 0x80, 0, 0x20, 1, 4},
        {"a reversed range", 0x80, 0x20, 3, 2, 0, 0x80, 0, 0x20, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlvFilesRecord stored;
        SetEverything(stored, 0, c.audioId, c.subtitleId);
        // Indexes past the fresh title's single streams: the streams are matched by id, not by
        // these indexes.
        stored.AudioIndex = 5, stored.SubtitleIndex = 6; // from the old disc
        stored.ChapterFrom = c.from, stored.ChapterTo = c.to;
        auto fresh = FreshTitle(0, title);
        // A missing stream id falls back to the fresh title's first stream. A subtitle id of 0 is
        // kept, with index 1. Any chapter range that does not fit 1 to 4 becomes the whole title,
        // not a trimmed range.
        ApplyStoredSettings(stored, *fresh);
        EXPECT_EQ(std::tie(fresh->AudioIndex, fresh->AudioStreamId, fresh->SubtitleIndex,
                           fresh->SubtitleStreamId, fresh->ChapterFrom, fresh->ChapterTo),
                  std::tie(c.wantAudioIndex, c.wantAudioId, c.wantSubtitleIndex, c.wantSubtitleId, c.wantFrom,
                           c.wantTo));
        EXPECT_EQ(fresh->TrimStart, stored.TrimStart) << "the other settings still come across";
    }
    // A file has no title to check against: its choices come across as they are,
    // and a zoom mode never set leaves the file's own.
    TlvFilesRecord stored;
    SetEverything(stored, 1, 0x99, 0x3F);
    stored.ZoomMode.clear();
    auto file = FreshFile("/x/clip.avi");
    // The ids 0x99 and 0x3F and chapter 5 are kept, since a file row has nothing to check them
    // against.
    ApplyStoredSettings(stored, *file);
    EXPECT_EQ(file->AudioStreamId, 0x99);
    EXPECT_EQ(file->ChapterTo, 5);
    EXPECT_EQ(file->ZoomMode, "lbox");
}

TEST(QueueStore, RowsOfAGoneSourceAreLeftOutAndNamedOnce) {
    // The rows become: 0 title, 1 file that does not exist, 2 kept, 3 title, with row 3 current.
    Fixture f; // the disc folder was never made
    std::string kept = (f.dir / "kept.avi").string();
    WriteAll(kept, "x");
    f.queue.AddRow(TQueueColumns::File, kept, {}, FreshFile(kept), true);
    f.queue.AddRow(TQueueColumns::DVD, "DVD Title 1", {}, FreshTitle(0, f.title), true);
    f.queue.SetCurrentRow(3);
    TStoredQueue q = CaptureQueue(f.queue, f.disc);
    // The missing disc is named once, though two title rows need it, then the missing file. Only
    // the kept row is left, and with the current row removed, row 0 becomes current.
    EXPECT_EQ(LeaveOutMissingSources(q), (std::vector<std::string>{f.disc, f.file}));
    ASSERT_EQ(q.Rows.size(), 1u);
    EXPECT_EQ(q.Rows[0].Source, kept);
    EXPECT_EQ(q.CurrentRow, 0);
    EXPECT_EQ(q.Disc, "");

    fs::create_directories(f.disc);
    q = CaptureQueue(f.queue, f.disc);
    EXPECT_EQ(LeaveOutMissingSources(q), (std::vector<std::string>{f.file}));
    EXPECT_EQ(q.Rows.size(), 3u);
    // Only row 1 goes now, so the current row 3 moves down to 2.
    EXPECT_EQ(q.CurrentRow, 2);
}

} // namespace
