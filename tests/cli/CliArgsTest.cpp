/*
 * Exercises the command-line layer of the converter: argument parsing for a conversion, the codec
 * checks against the format table, the source and watermark checks, the terminal status line, the
 * JSON event and scan objects, disc detection, and how parsed options are applied to a queue
 * entry. ParseConvertArgs fills a TConvertArgs and reports a refusal through an error string, so
 * most tests compare that exact string. The parser looks at the files it is given, so the helpers
 * write a real source and a real bitmap into ZARN_TEST_TMP before each parse. CheckCodecChoices
 * and ApplyEntrySettings only run on arguments that have already been parsed.
 */
#include "app/ProgressView.h"
#include "app/Snapshot.h"
#include "cli/CliSupport.h"
#include "common/BgrPicture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace zarn;

namespace {

// The parser refuses missing sources, so this writes a one-byte file and returns its path; every
// call rewrites the same file.
std::string ExistingFile() {
    std::string p = std::string(ZARN_TEST_TMP) + "/cli-args-source.avi";
    std::ofstream(p) << "x";
    return p;
}

// Writes an 8x4 24-bit BMP for image watermarks; a failed write marks the test failed but the path
// is still returned.
std::string Logo() {
    std::string p = std::string(ZARN_TEST_TMP) + "/cli-args-logo.bmp";
    TBgrPicture pic(8, 4);
    EXPECT_TRUE(WriteBmp24(p, pic));
    return p;
}

// One parse carries every option, then the fields are checked one by one.
TEST(CliArgs, ParsesEveryOption) {
    std::string src = ExistingFile();
    std::string bmp = Logo();
    TConvertArgs a;
    std::string err;
    ASSERT_TRUE(ParseConvertArgs({src,
                                  "--format",
                                  "2602",
                                  "--title",
                                  "2",
                                  "--title",
                                  "3",
                                  "--audio",
                                  "0x80",
                                  "--subtitle",
                                  "32",
                                  "--chapters",
                                  "2-4",
                                  "--all-audio",
                                  "--subtitles",
                                  "tracks",
                                  "--trim-start",
                                  "1.5",
                                  "--trim-length",
                                  "10",
                                  "--crop",
                                  "8,8,2,0",
                                  "--brightness",
                                  "300",
                                  "--contrast",
                                  "-50",
                                  "--saturation",
                                  "0",
                                  "--exposure",
                                  "100",
                                  "--text-watermark",
                                  "Hi @ you@10,20,1-5",
                                  "--image-watermark",
                                  bmp + "@0,0",
                                  "--output-dir",
                                  "/tmp/x",
                                  "--json"},
                                 a, err))
        << err;
    EXPECT_EQ(a.FormatCode, 2602);
    EXPECT_EQ(a.Titles, (std::vector<int>{2, 3}));
    // "0x80" is read as hexadecimal, giving 128.
    EXPECT_EQ(a.AudioId, 128);
    EXPECT_EQ(a.SubtitleId, 32);
    EXPECT_EQ(a.ChapterFrom, 2);
    EXPECT_EQ(a.ChapterTo, 4);
    // Trim times are kept in microseconds: 1.5 s gives 1500000 and 10 s gives 10000000.
    EXPECT_EQ(a.TrimStart, 1500000);
    EXPECT_EQ(a.TrimLength, 10000000);
    EXPECT_EQ(a.Crop, (std::array<int, 4>{8, 8, 2, 0}));
    EXPECT_FALSE(a.AutoCrop);
    // "auto" in place of the four numbers: the bars are looked for at the run.
    TConvertArgs automatic;
    // A separate args object is used because "auto" and four numbers cannot both be given to one
    // --crop.
    ASSERT_TRUE(ParseConvertArgs({src, "--format", "2602", "--crop", "auto"}, automatic, err)) << err;
    EXPECT_TRUE(automatic.AutoCrop);
    // With "auto" no explicit crop is recorded, so HasCrop stays false.
    EXPECT_FALSE(automatic.HasCrop);
    EXPECT_EQ(a.Brightness, 300);
    EXPECT_EQ(a.Contrast, -50);
    ASSERT_EQ(a.WaterMarks.size(), 2u);
    // The text keeps its own '@', so the split comes at the last '@': "Hi @ you@10,20,1-5" gives
    // the text "Hi @ you", left 10, from 1 s to 5 s.
    EXPECT_EQ(a.WaterMarks[0].Text, "Hi @ you");
    EXPECT_EQ(a.WaterMarks[0].TextLeft, 10);
    EXPECT_EQ(a.WaterMarks[0].StartSec, 1);
    EXPECT_EQ(a.WaterMarks[0].EndSec, 5);
    // The second mark, the picture, is recorded with Kind 1 and its file path unchanged.
    EXPECT_EQ(a.WaterMarks[1].Kind, 1);
    EXPECT_EQ(a.WaterMarks[1].ImageFile, bmp);
    EXPECT_TRUE(a.Json);
    EXPECT_TRUE(a.AllAudio);
    EXPECT_TRUE(a.SubtitleTracks);
    // Each DVD-only option is recorded once, in the order first given, even though --title appears
    // twice.
    EXPECT_EQ(a.DvdOnlyOptions, (std::vector<std::string>{"--title", "--audio", "--subtitle", "--chapters",
                                                          "--all-audio", "--subtitles"}));

    // "--" ends the options: a source may start with "-".
    std::ofstream(std::string(ZARN_TEST_TMP) + "/-x.ts") << "x";
    // The source is given as a relative name, so the working directory is moved to the temp folder
    // for the two parses.
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZARN_TEST_TMP);
    TConvertArgs b, c;
    std::string bErr, cErr;
    bool dashedOk = ParseConvertArgs({"--format", "2602", "--", "-x.ts"}, b, bErr);
    // Without "--" the same name is taken as an unknown option and refused.
    bool plainOk = ParseConvertArgs({"--format", "2602", "-x.ts"}, c, cErr);
    // The directory is restored before the ASSERTs below, because a failing ASSERT returns early
    // and would leave it changed for later tests.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(dashedOk) << bErr;
    EXPECT_EQ(b.Sources, (std::vector<std::string>{"-x.ts"}));
    EXPECT_FALSE(plainOk);
    EXPECT_EQ(cErr, "unknown option -x.ts (a source whose name starts with '-' goes after '--')");
}

// Every case must fail, and the error must match the text exactly.
TEST(CliArgs, RefusesBadValuesWithClearErrors) {
    std::string src = ExistingFile();
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{src}, "--format CODE is required"},
        {{"--format", "2602"}, "no source given"},
        {{src, "--format", "999"}, "unknown format code '999' (see 'zarndvdripper-cli formats')"},
        {{src, "--format", "abc"}, "unknown format code 'abc' (see 'zarndvdripper-cli formats')"},
        {{"/no/such/file.avi", "--format", "2602"}, "/no/such/file.avi: No such file or directory"},
        {{src, "--format", "2602", "--title", "0"}, "--title takes a title number from 1, or main"},
        {{src, "--format", "2602", "--title", "mainly"}, "--title takes a title number from 1, or main"},
        {{src, "--format", "2602", "--audio", "0xZZ"},
         "--audio takes a stream id, decimal or 0x-hexadecimal"},
        {{src, "--format", "2602", "--chapters", "4-2"}, "--chapters takes A-B with 1 <= A <= B"},
        {{src, "--format", "2602", "--subtitles", "soft"},
         "--subtitles takes tracks (switchable tracks) or burn (the --subtitle stream drawn in)"},
        {{src, "--format", "2602", "--crop", "1,2,3"}, "--crop takes T,B,L,R"},
        {{src, "--format", "2602", "--contrast", "101"}, "--contrast must be between -100 and 100"},
        {{src, "--format", "2602", "--trim-length", "-1"}, "--trim-length takes seconds"},
        {{src, "--format", "2602", "--text-watermark", "hello"},
         "watermark 'hello' must look like TEXT@X,Y[,FROM-TO]"},
        {{src, "--format", "2602", "--image-watermark", "/none.bmp@1,1"},
         "watermark picture /none.bmp: No such file or directory"},
        {{src, "--format", "2602", "--bogus"},
         "unknown option --bogus (a source whose name starts with '-' goes after '--')"},
        {{src, "--format"}, "--format needs a value"},
        {{src, "--format", "2602", "--crop", "8,8,3,0"}, "--crop takes even pixel counts (3 is odd)"},
        {{src, "--format", "2602", "--trim-length", "0"}, "--trim-length must be more than 0 seconds"},
        {{src, "--format", "2602", "--output-dir", ""}, "--output-dir needs a folder name"},
    };
    // A fresh TConvertArgs and error string are used per case so that nothing carries over from
    // the one before.
    for (const auto& c : cases) {
        TConvertArgs a;
        std::string err;
        EXPECT_FALSE(ParseConvertArgs(c.args, a, err));
        EXPECT_EQ(err, c.error);
    }
}

// Quality, speed preset and sound choice: only for the formats that offer
// them, within the encoder's scale and presets, and a sound the container takes.
TEST(CliArgs, CodecChoicesOnlyWhereTheFormatOffersThem) {
    // CheckCodecChoices reads the format table from the source tree's data folder.
    const std::string formats = std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini";
    std::string src = ExistingFile();
    struct Case {
        std::vector<std::string> args;
        const char* error; // part of the refusal; "" for none
    };
    // All these arguments parse; the refusal comes only from CheckCodecChoices, and a non-empty
    // error is matched as a substring.
    const Case cases[] = {
        {{"--format", "2602", "--quality", "20"}, "--quality is not offered by format 2602"},
        {{"--format", "2602", "--speed", "fast"}, "--speed is not offered by format 2602"},
        {{"--format", "2602", "--audio-codec", "opus"}, "--audio-codec is not offered by format 2602"},
        {{"--format", "2802", "--quality", "64"}, "takes 1-63 (lower is better"},
        {{"--format", "2800", "--quality", "52"}, "takes 0-51 (lower is better"},
        {{"--format", "2801", "--speed", "8"}, "takes one of: ultrafast, superfast,"},
        {{"--format", "2802", "--speed", "medium"}, "takes one of: 0, 1, 2,"},
        {{"--format", "2803", "--audio-codec", "aac"}, "WebM takes Opus"},
        {{"--format", "2801", "--quality", "51", "--speed", "veryslow", "--audio-codec", "opus"}, ""},
        {{"--format", "2802", "--quality", "1", "--speed", "13", "--audio-codec", "passthrough"}, ""},
        {{"--format", "2804", "--audio-codec", "OPUS"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {src};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TConvertArgs a;
        std::string err;
        ASSERT_TRUE(ParseConvertArgs(args, a, err)) << err;
        const std::string refusal = CheckCodecChoices(a, formats);
        // An empty error text marks a case that must be accepted.
        if (*c.error)
            EXPECT_NE(refusal.find(c.error), std::string::npos) << c.args[1] << ": " << refusal;
        else
            EXPECT_EQ(refusal, "") << c.args[1];
    }
    // These values are refused by the parser itself, before any format table is read.
    for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{src, "--format", "2801", "--audio-codec", "mp3"},
              "--audio-codec takes passthrough, opus or aac"},
             {{src, "--format", "2801", "--quality", "high"},
              "--quality takes a whole number, lower is better (see the format's range)"},
             {{src, "--format", "2801", "--quality", "-3"},
              "--quality takes a whole number, lower is better (see the format's range)"}}) {
        TConvertArgs a;
        std::string err;
        EXPECT_FALSE(ParseConvertArgs(args, a, err));
        EXPECT_EQ(err, error);
    }
}

// Sources that are no media file and no disc say what they are.
TEST(CliArgs, SourcesThatCannotBeConvertedSayWhatTheyAre) {
    namespace fs = std::filesystem;
    // The folder is removed and made again so that the FIFO and links from an earlier run do not
    // make mkfifo or create_symlink fail.
    fs::path dir = fs::path(ZARN_TEST_TMP) / "cli-odd-sources";
    fs::remove_all(dir);
    fs::create_directories(dir / "holiday");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Two links that point at each other, so resolving either one fails with too many levels of
    // symbolic links.
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    // Each message is the path followed by the text, so the expected error is built as path +
    // message.
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "fifo").string(), ": a FIFO (named pipe), not a media file or a disc"},
        {"/dev/zero", ": a character device, not a disc drive or a media file"},
        {(dir / "loop-a").string(), ": Too many levels of symbolic links"},
        {(dir / "holiday").string(), ": not a DVD: no VIDEO_TS folder or IFO file"},
        {(dir / "none.mp4").string(), ": No such file or directory"},
    };
    for (const auto& [path, message] : cases) {
        TConvertArgs a;
        std::string err;
        EXPECT_FALSE(ParseConvertArgs({path, "--format", "2602"}, a, err));
        EXPECT_EQ(err, path + message);
    }
}

// Only text needs the font system (and the GUI application object behind it).
TEST(CliArgs, OnlyTextWatermarksNeedTheFontSystem) {
    const std::string bmp = Logo();
    const struct {
        std::vector<std::string> marks;
        bool needed;
    } cases[] = {
        {{}, false},
        {{"--image-watermark", bmp + "@0,0"}, false},
        {{"--image-watermark", bmp + "@0,0", "--image-watermark", bmp + "@9,9,1-2"}, false},
        {{"--text-watermark", "Hi@0,0"}, true},
        {{"--image-watermark", bmp + "@0,0", "--text-watermark", "Hi@0,0,3-4"}, true},
    };
    // The source is rewritten for each case; only the watermark arguments change.
    for (const auto& c : cases) {
        std::vector<std::string> args = {ExistingFile(), "--format", "2602"};
        args.insert(args.end(), c.marks.begin(), c.marks.end());
        TConvertArgs a;
        std::string err;
        ASSERT_TRUE(ParseConvertArgs(args, a, err)) << err;
        // The font system is needed as soon as any text watermark is present; pictures alone never
        // need it.
        EXPECT_EQ(NeedsFontSystem(a.WaterMarks), c.needed) << c.marks.size() << " watermark arguments";
    }
}

// Image watermarks that cannot be drawn are refused before any conversion.
TEST(CliArgs, ImageWatermarksMustBeReadableBitmaps) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(ZARN_TEST_TMP) / "cli-bad-bmp";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string good = Logo();
    std::string whole;
    {
        // Reads the valid bitmap's bytes so that broken copies can be made from it.
        std::ifstream in(good, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A header that claims 60000 x 60000 pixels.
    std::string huge = whole;
    // In the BMP header, width and height are little-endian 32-bit fields at offsets 18 and 22;
    // 60000 is 0xEA60, so 0x60 and 0xEA go into the low two bytes, and the upper bytes are already
    // zero for 8 and 4.
    for (size_t at : {18u, 22u}) {
        huge[at] = static_cast<char>(60000 & 0xFF);
        huge[at + 1] = static_cast<char>(60000 >> 8);
    }
    // Not a bitmap, empty, cut in half, and an oversized header: all four must be refused at parse
    // time.
    const std::pair<const char*, std::string> cases[] = {
        {"text.bmp", "just text"},
        {"empty.bmp", ""},
        {"truncated.bmp", whole.substr(0, whole.size() / 2)},
        {"huge.bmp", huge},
    };
    for (const auto& [name, bytes] : cases) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        TConvertArgs a;
        std::string err;
        EXPECT_FALSE(ParseConvertArgs(
            {ExistingFile(), "--format", "2602", "--image-watermark", path + "@0,0"}, a, err))
            << name;
        // rfind at position 0 checks that the error starts with this text; anything after it may
        // vary.
        EXPECT_EQ(err.rfind("watermark picture: Cannot read the image file \"" + path + "\"", 0), 0u) << err;
    }
    TConvertArgs a;
    std::string err;
    // A folder given as the picture is refused for not being a file.
    EXPECT_FALSE(ParseConvertArgs(
        {ExistingFile(), "--format", "2602", "--image-watermark", dir.string() + "@0,0"}, a, err));
    EXPECT_EQ(err, "watermark picture " + dir.string() + ": not a file");
}

// A shorter progress line wipes what a longer one left on the terminal.
TEST(CliProgress, EveryLineReplacesTheWholeOfTheLastOne) {
    // Redraw pads with spaces up to the length of the line before, not the longest line: 12
    // characters after 13 get one space, then 5 after 12 get seven.
    TStatusLine line;
    EXPECT_EQ(line.Redraw("ETA 00:00:023"), "\rETA 00:00:023");
    EXPECT_EQ(line.Redraw("ETA 00:00:02"), "\rETA 00:00:02 ");
    EXPECT_EQ(line.Redraw("ETA 0"), "\rETA 0       ");
    // With a width of 10 the text is cut to 9 characters; no padding is needed after the
    // 5-character line.
    EXPECT_EQ(line.Redraw("a longer line than the terminal", 10), "\ra longer ");
    // Clear blanks the 9 characters last drawn; a second Clear has nothing drawn and returns an
    // empty string.
    EXPECT_EQ(line.Clear(), "\r         \r");
    EXPECT_EQ(line.Clear(), "");
}

TEST(CliJson, ObjectsAreStable) {
    // The time argument is in microseconds: 2500000 is written as 2.500 seconds.
    EXPECT_EQ(ProgressJson(1, 42, 2500000, 1000, 25), "{\"event\": \"progress\", \"task\": 1, \"percent\": "
                                                      "42, \"time\": 2.500, \"size\": 1000, \"fps\": 25}");
    EXPECT_EQ(TaskJson(0, "/o/a \"b\".mp4", false, "boom"),
              "{\"event\": \"task\", \"task\": 0, \"output\": \"/o/a \\\"b\\\".mp4\", \"finished\": false, "
              "\"error\": \"boom\"}");
    // An empty error string becomes JSON null rather than "".
    EXPECT_EQ(TaskJson(2, "x", true, ""),
              "{\"event\": \"task\", \"task\": 2, \"output\": \"x\", \"finished\": true, "
              "\"error\": null}");
    EXPECT_EQ(JsonString(std::string("a\x01") + "\n"), "\"a\\u0001\\n\"");
    // Only the duration, one audio stream and the chapter count are set; the other fields come out
    // as 0, "Unknown" or empty arrays.
    TDVDTitleRecord t;
    t.Put<double>(TDVDTitleRecord::OffDuration, 6.0);
    t.Put<int32_t>(TDVDTitleRecord::OffAudioCount, 1);
    t.Put<int32_t>(TDVDTitleRecord::OffAudio, 128);
    t.Put<int32_t>(TDVDTitleRecord::OffChapterCount, 2);
    const std::string title = "\"duration\": 6.000, \"chapters\": 2, \"width\": 0, \"height\": 0, "
                              "\"videoFormat\": \"Unknown\", \"audio\": [{\"id\": 128, \"description\": "
                              "\"\"}], \"subtitles\": [], \"main_feature\": ";
    // The last argument names the main title, so only title 3 gets main_feature true.
    EXPECT_EQ(ScanJson("/d", "L", {{1, t}, {3, t}}, 3),
              "{\"source\": \"/d\", \"label\": \"L\", \"titles\": [{\"number\": 1, " + title +
                  "false}, {\"number\": 3, " + title + "true}]}");
}

// The terminal's time left comes from the engine's elapsed time, which leaves
// out the time the task was paused, not from the clock on the wall.
TEST(CliProgress, TimeLeftUsesTheTaskWorkingTime) {
    // 1 s of 4 s gives 25 %, and six of the bar's 24 characters are filled; 2 s of working time
    // for 25 % leaves 2 × 3 = 6 s, shown as ETA 00:00:06, and 2048 bytes show as 2 kB.
    TProgressInfo info;
    info.TaskIndex = 0;
    info.CurrentDuration = 1000000;
    info.TotalDuration = 4000000;
    info.CurrentSize = 2048;
    info.FPS = 25;
    info.ElapsedTime = 2000000;
    const TProgressLabels labels = MakeProgressLabels(info, 2, "a.avi");
    EXPECT_EQ(ProgressBarLine(info, labels, 2),
              "[1/2] [######------------------]  25%  time 00:00:01  size 2 kB  fps 25  ETA 00:00:06");
    // With only half a second elapsed, no estimate is given and the ETA shows dashes.
    info.ElapsedTime = 500000;
    EXPECT_NE(ProgressBarLine(info, labels, 2).find("ETA --:--:--"), std::string::npos);
}

// A folder holding VIDEO_TS, the VIDEO_TS folder itself, an IFO path and an .iso path all count as
// discs; the last two are judged by name alone, since /x does not exist.
TEST(CliSources, DiscsAreToldFromFiles) {
    std::string dir = std::string(ZARN_TEST_TMP) + "/cli-disc";
    std::filesystem::create_directories(dir + "/VIDEO_TS");
    EXPECT_TRUE(IsDiscSource(dir));
    EXPECT_TRUE(IsDiscSource(dir + "/VIDEO_TS"));
    EXPECT_TRUE(IsDiscSource("/x/VIDEO_TS.IFO"));
    EXPECT_TRUE(IsDiscSource("/x/movie.iso"));
    EXPECT_FALSE(IsDiscSource(ExistingFile()));
    // A disc folder has no image file, so the image path is empty.
    EXPECT_EQ(DiscImagePath(dir), "");
}

} // namespace

// A script gets the picture as it is: a DVD title's subtitle is burnt in only
// when --subtitle names it (the desktop program keeps its own default).
TEST(CliArgs, ATitlesSubtitleIsBurntInOnlyWhenNamed) {
    // Builds a queue with one DVD row whose title has one subtitle stream, 0x20, already chosen as
    // the entry's subtitle.
    auto queueWithTitle = [] {
        TConversionQueue q;
        auto r = std::make_unique<TlvFilesRecord>();
        r->Title.Put<int32_t>(TDVDTitleRecord::OffSubtitleCount, 1);
        r->Title.Put<int32_t>(TDVDTitleRecord::OffSubtitle, 0x20);
        r->SubtitleStreamId = 0x20; // what opening the disc chose
        q.AddRow(TQueueColumns::DVD, "DVD Title 1", {"", "", "", "", ""}, std::move(r), true);
        return q;
    };
    // Without --subtitle, or with 0, the chosen stream is cleared to 0 with index 1; naming 0x20
    // keeps the stream, with index 0.
    struct Case {
        std::vector<std::string> args;
        int stream, index;
    } cases[] = {
        {{"x.iso", "--format", "2602"}, 0, 1},
        {{"x.iso", "--format", "2602", "--subtitle", "0"}, 0, 1},
        {{"x.iso", "--format", "2602", "--subtitle", "0x20"}, 0x20, 0},
    };
    // The parser needs the source to exist, so x.iso is written here and args[0] is replaced with
    // its full path.
    std::ofstream(std::string(ZARN_TEST_TMP) + "/x.iso") << "x";
    for (const Case& c : cases) {
        TConvertArgs a;
        std::string error;
        std::vector<std::string> args = c.args;
        args[0] = std::string(ZARN_TEST_TMP) + "/x.iso";
        ASSERT_TRUE(ParseConvertArgs(args, a, error)) << error;
        TConversionQueue q = queueWithTitle();
        ASSERT_TRUE(ApplyEntrySettings(q, a, true, error)) << error;
        EXPECT_EQ(q.Record(0).SubtitleStreamId, c.stream) << c.args.size();
        EXPECT_EQ(q.Record(0).SubtitleIndex, c.index) << c.args.size();
    }
}

TEST(CliArgs, JsonStringsEscapeWhatIsNotUtf8ByteForByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // UTF-8 stays
        {"\xf0\x9f\x8e\xac", "\"\xf0\x9f\x8e\xac\""},  // four bytes
        {"caf\xe9.mp4", "\"caf\\udce9.mp4\""},         // Latin-1
        {"\xc3", "\"\\udcc3\""},                       // cut short
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},            // overlong
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""}, // a surrogate
        {"a\"b\\\n\x01", "\"a\\\"b\\\\\\n\\u0001\""},  // the usual escapes
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JsonString(in), out);
}
