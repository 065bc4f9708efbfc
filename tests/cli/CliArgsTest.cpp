#include "app/ProgressView.h"
#include "cli/CliSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zarn;

namespace {

std::string ExistingFile() {
    std::string p = std::string(ZARN_TEST_TMP) + "/cli-args-source.avi";
    std::ofstream(p) << "x";
    return p;
}

TEST(CliArgs, ParsesEveryOption) {
    std::string src = ExistingFile();
    std::string bmp = std::string(ZARN_TEST_TMP) + "/cli-args-logo.bmp";
    std::ofstream(bmp) << "x";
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
                                  "--trim-start",
                                  "1.5",
                                  "--trim-length",
                                  "10",
                                  "--crop",
                                  "8,8,3,0",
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
    EXPECT_EQ(a.AudioId, 128);
    EXPECT_EQ(a.SubtitleId, 32);
    EXPECT_EQ(a.ChapterFrom, 2);
    EXPECT_EQ(a.ChapterTo, 4);
    EXPECT_EQ(a.TrimStart, 1500000);
    EXPECT_EQ(a.TrimLength, 10000000);
    EXPECT_EQ(a.Crop, (std::array<int, 4>{8, 8, 2, 0})); // bands are even
    EXPECT_EQ(a.Brightness, 300);
    EXPECT_EQ(a.Contrast, -50);
    ASSERT_EQ(a.WaterMarks.size(), 2u);
    EXPECT_EQ(a.WaterMarks[0].Text, "Hi @ you");
    EXPECT_EQ(a.WaterMarks[0].TextLeft, 10);
    EXPECT_EQ(a.WaterMarks[0].StartSec, 1);
    EXPECT_EQ(a.WaterMarks[0].EndSec, 5);
    EXPECT_EQ(a.WaterMarks[1].Kind, 1);
    EXPECT_EQ(a.WaterMarks[1].ImageFile, bmp);
    EXPECT_TRUE(a.Json);
}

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
        {{src, "--format", "2602", "--title", "0"}, "--title takes a title number from 1"},
        {{src, "--format", "2602", "--audio", "0xZZ"},
         "--audio takes a stream id, decimal or 0x-hexadecimal"},
        {{src, "--format", "2602", "--chapters", "4-2"}, "--chapters takes A-B with 1 <= A <= B"},
        {{src, "--format", "2602", "--crop", "1,2,3"}, "--crop takes T,B,L,R"},
        {{src, "--format", "2602", "--contrast", "101"}, "--contrast must be between -100 and 100"},
        {{src, "--format", "2602", "--trim-length", "-1"}, "--trim-length takes seconds"},
        {{src, "--format", "2602", "--text-watermark", "hello"},
         "watermark 'hello' must look like TEXT@X,Y[,FROM-TO]"},
        {{src, "--format", "2602", "--image-watermark", "/none.bmp@1,1"},
         "watermark picture /none.bmp: No such file"},
        {{src, "--format", "2602", "--bogus"}, "unknown option --bogus"},
        {{src, "--format"}, "--format needs a value"},
    };
    for (const auto& c : cases) {
        TConvertArgs a;
        std::string err;
        EXPECT_FALSE(ParseConvertArgs(c.args, a, err));
        EXPECT_EQ(err, c.error);
    }
}

TEST(CliJson, ObjectsAreStable) {
    EXPECT_EQ(ProgressJson(1, 42, 2500000, 1000, 25), "{\"event\": \"progress\", \"task\": 1, \"percent\": "
                                                      "42, \"time\": 2.500, \"size\": 1000, \"fps\": 25}");
    EXPECT_EQ(TaskJson(0, "/o/a \"b\".mp4", false, "boom"),
              "{\"event\": \"task\", \"task\": 0, \"output\": \"/o/a \\\"b\\\".mp4\", \"finished\": false, "
              "\"error\": \"boom\"}");
    EXPECT_EQ(TaskJson(2, "x", true, ""),
              "{\"event\": \"task\", \"task\": 2, \"output\": \"x\", \"finished\": true, "
              "\"error\": null}");
    EXPECT_EQ(JsonString(std::string("a\x01") + "\n"), "\"a\\u0001\\n\"");
    TDVDTitleRecord t;
    t.Put<double>(TDVDTitleRecord::OffDuration, 6.0);
    t.Put<int32_t>(TDVDTitleRecord::OffAudioCount, 1);
    t.Put<int32_t>(TDVDTitleRecord::OffAudio, 128);
    t.Put<int32_t>(TDVDTitleRecord::OffChapterCount, 2);
    EXPECT_EQ(ScanJson("/d", "L", {{1, t}}), "{\"source\": \"/d\", \"label\": \"L\", \"titles\": "
                                             "[{\"number\": 1, \"duration\": 6.000, \"chapters\": 2, "
                                             "\"width\": 0, \"height\": 0, \"videoFormat\": \"Unknown\", "
                                             "\"audio\": [{\"id\": 128, \"description\": "
                                             "\"\"}], \"subtitles\": []}]}");
}

TEST(CliSources, DiscsAreToldFromFiles) {
    std::string dir = std::string(ZARN_TEST_TMP) + "/cli-disc";
    std::filesystem::create_directories(dir + "/VIDEO_TS");
    EXPECT_TRUE(IsDiscSource(dir));
    EXPECT_TRUE(IsDiscSource(dir + "/VIDEO_TS"));
    EXPECT_TRUE(IsDiscSource("/x/VIDEO_TS.IFO"));
    EXPECT_TRUE(IsDiscSource("/x/movie.iso"));
    EXPECT_FALSE(IsDiscSource(ExistingFile()));
    EXPECT_EQ(DiscImagePath(dir), "");
}

} // namespace
