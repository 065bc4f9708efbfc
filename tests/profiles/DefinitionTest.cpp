/*
 * Tests the reader of format definitions: how a list value is split into items, which raw values
 * mean "no list" for each key, how a section's keys and default positions are read from an ini
 * file, and how a format word maps to a disc target and norm and whether it names a container.
 * Each test is table-driven. It feeds rows through the function under test and streams the input
 * into the failure message, so a failing row names itself.
 */
#include "profiles/FormatDefinition.h"

#include "ProfileTestFiles.h"

using namespace zarn;

// Splitting happens at every comma with no trimming, so n commas always give n+1 items, empty ones
// included: "a,b," gives three items and "," gives two empty ones.
TEST(FormatDefinition, SplitsListsAtEveryComma) {
    using V = std::vector<std::string>;
    const std::pair<const char*, V> rows[] = {
        {"320x240,640x480", {"320x240", "640x480"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b", ""}},
        {",", {"", ""}},
        {" as source , 25", {" as source ", " 25"}}, // items are not trimmed
        {"single", {"single"}},
    };
    for (const auto& [value, items] : rows)
        EXPECT_EQ(SplitFormatList(value), items) << value;
}

// The exact word "null" means no list for every key. An empty value is an empty list only for the
// three picture keys (VideoSize, VideoBitRate, FrameRate), and no list for every other key.
TEST(FormatDefinition, NullAndEmptyValuesPerKey) {
    for (int k = 0; k < FormatListKeyCount; ++k) {
        auto key = static_cast<TFormatListKey>(k);
        EXPECT_FALSE(ParseFormatList(key, "null")) << FormatListKeyName(key);
        bool picture = key == TFormatListKey::VideoSize || key == TFormatListKey::VideoBitRate ||
                       key == TFormatListKey::FrameRate;
        auto empty = ParseFormatList(key, "");
        EXPECT_EQ(empty.has_value(), picture) << FormatListKeyName(key);
        // Guarded so the emptiness check only runs for the picture keys, where an empty value
        // yields a list.
        if (empty) {
            EXPECT_TRUE(empty->empty());
        }
        // "NULL" is an ordinary one-item list: only the exact word means none.
        EXPECT_EQ(ParseFormatList(key, "NULL").value_or(std::vector<std::string>{}).size(), 1u);
    }
}

TEST(FormatDefinition, ReadsASectionAndFallsBackToDefaults) {
    std::string dir = test::ScratchDir();
    std::string path = dir + "zarndvdformat.ini";
    // The section name is upper-case and there is no FileExt key, so this row checks that section
    // lookup ignores case and that FileExt falls back to "mp4".
    test::WriteText(path, "[FORMATINFO5]\nformat=PSP\nvideosize=320x240,as source,176x144\nivideosize=1\n"
                          "Channel=as source,mono 1 channel,stereo 2 channels\nAudioEncoder=\n");
    TFormatDefinition def(path, 5);
    EXPECT_TRUE(def.SectionExists());
    EXPECT_EQ(def.Format(), "PSP");
    EXPECT_EQ(def.FileExt(), "mp4");
    EXPECT_EQ(def.List(TFormatListKey::VideoSize),
              (std::vector<std::string>{"320x240", "as source", "176x144"}));
    // ivideosize=1 selects the second item, "as source", as the default.
    EXPECT_EQ(def.DefaultPosition(TFormatListKey::VideoSize), 1);
    EXPECT_EQ(def.List(TFormatListKey::Channel)->size(), 3u);
    EXPECT_FALSE(def.List(TFormatListKey::AudioEncoder)); // empty: no list
    EXPECT_FALSE(def.List(TFormatListKey::Volume));       // absent: "null"

    // A section absent from an existing file and a file that does not exist behave the same:
    // Format "null", FileExt "mp4", no list for any key and position 0 everywhere.
    for (const TFormatDefinition& missing :
         {TFormatDefinition(path, 6), TFormatDefinition(dir + "none.ini", 5)}) {
        EXPECT_FALSE(missing.SectionExists());
        EXPECT_EQ(missing.Format(), "null");
        EXPECT_EQ(missing.FileExt(), "mp4");
        for (int k = 0; k < FormatListKeyCount; ++k) {
            EXPECT_FALSE(missing.List(static_cast<TFormatListKey>(k)));
            EXPECT_EQ(missing.DefaultPosition(static_cast<TFormatListKey>(k)), 0);
        }
    }
}

TEST(FormatDefinition, FormatWords) {
    struct Row {
        const char* word;
        int target, norm;
        bool container;
    };
    // Disc words give target 3, 2 or 1 for dvd, svcd or vcd, and norm 2 for ntsc or 1 for pal,
    // ignoring case. A bare "dvd" gives 0,0. "vcd" alone is a container word but not a disc
    // target, while "mp4" and "ps3" are neither.
    const Row rows[] = {
        {"ntsc-dvd", 3, 2, false}, {"PAL-DVD", 3, 1, false},   {"ntsc-vcd", 1, 2, false},
        {"Pal-Vcd", 1, 1, false},  {"ntsc-svcd", 2, 2, false}, {"pal-svcd", 2, 1, false},
        {"dvd", 0, 0, false},      {"PSP", 0, 0, true},        {"ipod", 0, 0, true},
        {"3gp", 0, 0, true},       {"3G2", 0, 0, true},        {"avi", 0, 0, true},
        {"mov", 0, 0, true},       {"vcd", 0, 0, true},        {"flv", 0, 0, true},
        {"mpegts", 0, 0, true},    {"vob", 0, 0, true},        {"mp4", 0, 0, false},
        {"ps3", 0, 0, false},      {"null", 0, 0, false},      {"", 0, 0, false},
    };
    for (const Row& r : rows) {
        TDiscTarget t = DiscTargetOfFormatWord(r.word);
        EXPECT_EQ(t.Target, r.target) << r.word;
        EXPECT_EQ(t.Norm, r.norm) << r.word;
        EXPECT_EQ(IsContainerFormatWord(r.word), r.container) << r.word;
    }
}
