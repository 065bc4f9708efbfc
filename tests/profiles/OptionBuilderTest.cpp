/*
 * Table-driven tests for TOptionBuilder, which reads a numbered profile section from a settings
 * INI file and a format INI file and fills TOutputOptions and TInputOptions, either for a file
 * described by TSourceFacts or for a DVD title described by a TDVDTitleRecord. Each case writes
 * both INI files into a scratch directory, runs the builder, and compares a compact text rendering
 * from Describe against an expected field list, so only fields that differ from their reset values
 * count. FakeAsker stands in for the host and counts the yes/no questions the builder raises about
 * an unusable frame size. The last two tests use the shipped format file and check that a fresh
 * settings file gets its default profile stored, and that every catalogued format builds without
 * asking.
 */
#include "profiles/OptionBuilder.h"

#include "ProfileTestFiles.h"
#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "profiles/FormatCatalogue.h"

#include <array>
#include <map>
#include <sstream>

using namespace zarn;

namespace {

// Host double: it checks that the only question is the frame-size warning, counts how often it is
// asked, and replies with a preset answer so a row can pick the yes or no path.
struct FakeAsker : IOptionBuilderHost {
    bool answer = true;
    int asked = 0;
    // Each call adds one to asked, which the table test compares with the row's expected count; a
    // second question in one build would show up as asked=2.
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        EXPECT_EQ(caption, "Warning");
        EXPECT_EQ(text, "Error output Video Size.Use the default size 320x240?");
        ++asked;
        return answer;
    }
};

// Every field that differs from its reset value, in record order.
std::string Describe(const TOutputOptions& o, const TInputOptions& in) {
    // A default-constructed TOutputOptions supplies the reset value of every field, so each field
    // is printed only when the builder changed it.
    const TOutputOptions d;
    std::ostringstream s;
    // Helper for string fields: it writes name=value followed by a space, only when the value
    // differs from the default.
    auto str = [&](const char* name, const std::string& v, const std::string& def) {
        if (v != def) s << name << "=" << v << " ";
    };
    // Helper for numeric fields; bools widen to int64_t, so AudioDisable and similar flags print
    // as 0 or 1.
    auto num = [&](const char* name, int64_t v, int64_t def) {
        if (v != def) s << name << "=" << v << " ";
    };
    // Audio first, so that the rows can share one audio prefix.
    str("AudioCodec", o.AudioCodec, d.AudioCodec);
    num("AudioDisable", o.AudioDisable, d.AudioDisable);
    num("AudioVolume", o.AudioVolume, d.AudioVolume);
    num("AudioChannels", o.AudioChannels, d.AudioChannels);
    num("AudioSampleRate", o.AudioSampleRate, d.AudioSampleRate);
    num("AudioBitrate", o.AudioBitrate, d.AudioBitrate);
    str("FileFormat", o.FileFormat, d.FileFormat);
    str("VideoCodec", o.VideoCodec, d.VideoCodec);
    str("VideoPreset", o.VideoPreset, d.VideoPreset);
    num("VideoDisable", o.VideoDisable, d.VideoDisable);
    str("FrameRate", o.FrameRate, d.FrameRate);
    str("FrameSize", o.FrameSize, d.FrameSize);
    str("AspectRatio", o.AspectRatio, d.AspectRatio);
    // The four crop sides are printed together as one Crop item whenever any side is not -1, so a
    // builder that resets the crop to zeros still shows up as Crop=0,0,0,0.
    if (o.CropTop != -1 || o.CropBottom != -1 || o.CropLeft != -1 || o.CropRight != -1)
        s << "Crop=" << o.CropTop << "," << o.CropBottom << "," << o.CropLeft << "," << o.CropRight << " ";
    num("VideoBitrate", o.VideoBitrate, d.VideoBitrate);
    str("VideoFilters", o.VideoFilters, d.VideoFilters);
    num("SubtitleDisable", o.SubtitleDisable, d.SubtitleDisable);
    num("Target", o.Target, d.Target);
    num("Norm", o.Norm, d.Norm);
    str("ExtOptions", o.ExtOptions, d.ExtOptions);
    // Input options have no default object here; their ExtOptions is compared with the empty
    // string, and the In. prefix keeps it apart from the output's ExtOptions.
    str("In.ExtOptions", in.ExtOptions, "");
    std::string r = s.str();
    // Each item ends with a space, so the last one is dropped; when nothing differs, the result
    // stays an empty string.
    if (!r.empty()) r.pop_back();
    return r;
}

// The audio part every video row below shares: AAC stereo 44100 at 128k, volume unchanged.
const char* const kAudio = "AudioCodec=aac AudioChannels=2 AudioSampleRate=44100 AudioBitrate=128000";

} // namespace

// Each row overrides a few keys of a base profile, builds once, and compares the rendered options
// and the number of questions asked. Size rows cover malformed input: "x240", "320x", "320",
// "320X240" and a missing key each ask once, giving 320x240 on yes and keeping the 640x480 source
// on no, while "abcx240" asks nothing and yields 640x240.
TEST(OptionBuilder, BuildsTheProfileIntoEngineOptions) {
    struct Row {
        const char* what;
        bool title;
        int Ws, Hs;
        // Keys merged over the defaults written in the loop; the value "<absent>" removes the key
        // from the settings file.
        std::map<std::string, std::string> para; // on top of a plain MPEG-4 video profile
        std::string zoom;
        // Written as the Format value of the format file; "null" names no container, so FileFormat
        // stays unset unless a row picks one.
        std::string format = "null";
        // Written into the entry and, when any side is above zero, also into the output crop
        // before building, as the caller does.
        std::array<int, 4> crop{}; // entry's top, bottom, left, right
        // Worked example: 720x480 letterboxed into 320x240 scales to 320:212 and pads by 14 on
        // top, half of 240−212; 1920x1080 gives 320:180 and a pad of 30.
        std::string expected;      // video part; kAudio is appended unless audio is in `para`
        // Expected number of FakeAsker calls, together with the answer it returns below.
        int asked = 0;
        bool answer = true;
        // Filter text already in the output before building; the lbox row expects the fitting
        // chain appended after it, joined by a comma.
        std::string filtersIn;
        // When false the source has no picture, and the row expects only VideoDisable=1 with no
        // audio prefix.
        bool hasVideo = true;
        // Audio-only rows carry their own audio fields in expected, so kAudio is not prepended.
        bool audioOnly = false;
    };
    // One row per case; kept one case per line or two for reading.
    // clang-format off
    const Row rows[] = {
        // The worked examples.
        {"640x480 full", false, 640, 480, {{"paraVideoSize", "320x240"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"640x480 lbox", false, 640, 480, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:0:640:480,scale=320:240,pad=320:240:0:0,setsar=1/1"},
        {"720x480 lbox", false, 720, 480, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:0:720:480,scale=320:212,pad=320:240:0:14,setsar=1/1"},
        {"1920x1080 lbox", false, 1920, 1080, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:0:1920:1080,scale=320:180,pad=320:240:0:30,setsar=1/1"},
        {"640x480 to 480x320 lbox", false, 640, 480, {{"paraVideoSize", "480x320"}}, "lbox", "null", {},
         "AspectRatio=480:320 Crop=0,0,0,0 VideoFilters=crop=0:0:640:480,scale=428:320,pad=480:320:26:0,setsar=1/1"},
        // The cropped picture's own shape decides the bands.
        {"720x576 cropped lbox", false, 720, 576, {{"paraVideoSize", "320x240"}}, "lbox", "null", {72, 72, 0, 0},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:72:720:432,scale=320:192,pad=320:240:0:24,setsar=1/1"},
        {"as source lbox", false, 720, 480, {{"paraVideoSize", "as source"}}, "lbox", "null", {},
         "FrameSize=720x480 AspectRatio=720:480 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:720:480,scale=720:480,pad=720:480:0:0,setsar=1/1"},
        // A title without an aspect in its record shows at 4:3, like the frame.
        {"title 720x480 lbox", true, 720, 480, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=scale=320:240,pad=320:240:0:0,setsar=1/1"},
        {"title 720x576 lbox", true, 720, 576, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=scale=320:240,pad=320:240:0:0,setsar=1/1"},
        // A file to a disc format fits the target's frame; the chain gets the source as it is.
        {"ntsc-dvd file", false, 720, 480, {{"paraVideoSize", "720x480"}}, "lbox", "ntsc-dvd", {},
         "FrameSize=720x480 AspectRatio=16:9 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:720:480,scale=608:480,pad=720:480:56:0,setsar=32/27 Target=3 Norm=2"},
        {"audio-only example", false, 720, 480,
         {{"paraVideoEncoder", ""}, {"paraAudioEncoder", "libmp3lame"}, {"paraVolume", "256"}}, "lbox", "null", {},
         "AudioCodec=libmp3lame AudioChannels=2 AudioSampleRate=44100 AudioBitrate=128000 VideoDisable=1 "
         "SubtitleDisable=1 In.ExtOptions=vn=1",
         0, true, "", true, true},
        {"h263 320x240", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "320x240"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=352x288 AspectRatio=4:3 Crop=0,0,0,0"},
        {"h263 176x144", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "176x144"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=176x144 AspectRatio=4:3 Crop=0,0,0,0"},
        // h263 encodes its standard sizes only: small sizes go to the next one up.
        {"h263 160x120", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "160x120"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=176x144 AspectRatio=4:3 Crop=0,0,0,0"},
        {"h263 96x64", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "96x64"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=128x96 AspectRatio=16:11 Crop=0,0,0,0"},
        {"h263 1280x720", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "1280x720"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=704x576 AspectRatio=4:3 Crop=0,0,0,0"},
        {"h263 as source", false, 640, 480, {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "as source"}}, "full",
         "null", {}, "VideoCodec=h263 FrameSize=704x576 AspectRatio=4:3 Crop=0,0,0,0"},
        // Edge cases.
        {"PAL-DVD 16:9", false, 720, 576, {{"paraVideoSize", "720x576"}}, "lbox", "PAL-DVD", {},
         "FrameSize=720x576 AspectRatio=16:9 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:720:576,scale=508:576,pad=720:576:106:0,setsar=64/45 Target=3 Norm=1"},
        {"PAL-DVD 4:3", false, 720, 576, {{"paraVideoSize", "352x576"}}, "lbox", "pal-dvd", {},
         "FrameSize=720x576 AspectRatio=4:3 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:720:576,scale=676:576,pad=720:576:22:0,setsar=16/15 Target=3 Norm=1"},
        {"svcd title keeps its target", true, 720, 576,
         {{"paraVideoEncoder", "mpeg2video"}, {"paraVideoSize", "480x576"}}, "full", "pal-svcd", {},
         "VideoCodec=mpeg2video FrameSize=480x576 AspectRatio=4:3 Crop=0,0,0,0 Target=2 Norm=1"},
        {"mpeg2video file takes the dvd target", false, 720, 576,
         {{"paraVideoEncoder", "mpeg2video"}, {"paraVideoSize", "720x576"}}, "full", "null", {},
         "VideoCodec=mpeg2video FrameSize=720x576 AspectRatio=720:576 Crop=0,0,0,0 Target=3"},
        // A disc frame shows at the disc's aspect in every mode.
        {"dvd title full keeps the disc's aspect", true, 720, 480,
         {{"paraVideoEncoder", "mpeg2video"}, {"paraVideoSize", "720x480"}}, "full", "ntsc-dvd", {},
         "VideoCodec=mpeg2video FrameSize=720x480 AspectRatio=16:9 Crop=0,0,0,0 Target=3 Norm=2"},
        {"dvd title lbox keeps 16:9", true, 720, 480,
         {{"paraVideoEncoder", "mpeg2video"}, {"paraVideoSize", "720x480"}}, "lbox", "ntsc-dvd", {},
         "VideoCodec=mpeg2video FrameSize=720x480 AspectRatio=16:9 Crop=0,0,0,0 "
         "VideoFilters=scale=540:480,pad=720:480:90:0,setsar=32/27 Target=3 Norm=2"},
        // Encoder names match exactly: "MPEG4" is a video profile for the engine's default encoder.
        {"encoder name in other letter case", false, 640, 480,
         {{"paraVideoEncoder", "MPEG4"}, {"paraVideoSize", "320x240"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"x240 asks, yes", false, 640, 480, {{"paraVideoSize", "x240"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0", 1, true},
        {"320x asks, no", false, 640, 480, {{"paraVideoSize", "320x"}}, "full", "null", {},
         "FrameSize=640x480 AspectRatio=640:480 Crop=0,0,0,0", 1, false},
        {"320 asks", false, 640, 480, {{"paraVideoSize", "320"}}, "full", "null", {},
         "FrameSize=640x480 AspectRatio=640:480 Crop=0,0,0,0", 1, false},
        {"capital X asks", false, 640, 480, {{"paraVideoSize", "320X240"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0", 1, true},
        {"missing size asks", false, 640, 480, {{"paraVideoSize", "<absent>"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0", 1, true},
        {"abcx240", false, 640, 480, {{"paraVideoSize", "abcx240"}}, "full", "null", {},
         "FrameSize=640x240 AspectRatio=640:240 Crop=0,0,0,0"},
        {"bit rate 512 title", true, 640, 480, {{"paraVideoSize", "320x240"}, {"paraVideoBitRate", "512"}}, "full",
         "null", {}, "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0 VideoBitrate=512000"},
        {"bit rate as source file", false, 640, 480,
         {{"paraVideoSize", "320x240"}, {"paraVideoBitRate", "as source"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0 VideoBitrate=1234567"},
        {"bit rate as source title", true, 640, 480,
         {{"paraVideoSize", "320x240"}, {"paraVideoBitRate", "as source"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"frame rate 0", false, 640, 480, {{"paraVideoSize", "320x240"}, {"paraFrameRate", "0"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"frame rate as source", false, 640, 480, {{"paraVideoSize", "320x240"}, {"paraFrameRate", "as source"}},
         "full", "null", {}, "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"audio 64.5, channel 0, volume 512", false, 640, 480,
         {{"paraVideoSize", "320x240"}, {"paraAudioBitRate", "64.5"}, {"paraChannel", "0"}, {"paraVolume", "512"},
          {"paraAudioEncoder", "libfaac"}},
         "full", "null", {},
         "AudioCodec=libfaac AudioVolume=512 AudioChannels=0 AudioSampleRate=44100 AudioBitrate=64500 "
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"audio-only channel 0 skipped", false, 640, 480,
         {{"paraVideoEncoder", ""}, {"paraAudioEncoder", "libvorbis"}, {"paraChannel", "0"},
          {"paraSampleRate", "as source"}, {"paraAudioBitRate", "as source"}, {"paraVolume", "<absent>"}},
         "full", "null", {},
         "AudioCodec=libvorbis AudioVolume=3 VideoDisable=1 SubtitleDisable=1 In.ExtOptions=vn=1", 0, true, "",
         true, true},
        {"no audio encoder", false, 640, 480, {{"paraVideoSize", "320x240"}, {"paraAudioEncoder", ""}}, "full",
         "null", {},
         "AudioDisable=1 AudioChannels=2 AudioSampleRate=44100 AudioBitrate=128000 FrameSize=320x240 "
         "AspectRatio=320:240 Crop=0,0,0,0"},
        {"file without picture", false, 0, 0, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "VideoDisable=1", 0, true, "", false},
        {"filters appended", false, 640, 480, {{"paraVideoSize", "320x240"}}, "lbox", "null", {},
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=hflip,crop=0:0:640:480,scale=320:240,pad=320:240:0:0,setsar=1/1",
         0, true, "hflip"},
        {"filters kept without fitting", false, 640, 480, {{"paraVideoSize", "320x240"}}, "full", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=hflip", 0, true, "hflip"},
        {"full copies the crop", false, 720, 576, {{"paraVideoSize", "320x240"}}, "full", "null", {72, 70, 8, 6},
         "FrameSize=320x240 AspectRatio=320:240 Crop=72,70,8,6"},
        {"pan wide source", false, 720, 400, {{"paraVideoSize", "320x240"}}, "pan", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,92,92"},
        {"pan tall source", false, 480, 576, {{"paraVideoSize", "320x240"}}, "pan", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=108,108,0,0"},
        {"pan 4:3 source", false, 640, 480, {{"paraVideoSize", "320x240"}}, "pan", "null", {},
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"center smaller source", false, 320, 240, {{"paraVideoSize", "640x480"}}, "center", "null", {},
         "FrameSize=320x240 AspectRatio=640:480 Crop=0,0,0,0 VideoFilters=pad=640:480:160:120:black"},
        {"center larger source", false, 1280, 720, {{"paraVideoSize", "640x480"}}, "center", "null", {},
         "FrameSize=640x360 AspectRatio=640:480 Crop=0,0,0,0 VideoFilters=pad=640:480:0:60:black"},
        {"center is files only", true, 320, 240, {{"paraVideoSize", "640x480"}}, "center", "null", {},
         "Crop=0,0,0,0"},
        {"unknown zoom", false, 640, 480, {{"paraVideoSize", "320x240"}}, "zoom", "null", {}, "Crop=0,0,0,0"},
        {"psp preset and container", false, 640, 480, {{"paraVideoEncoder", "libx264"}, {"paraVideoSize", "320x240"}},
         "full", "PSP", {},
         "FileFormat=PSP VideoCodec=libx264 VideoPreset=libx264-psp FrameSize=320x240 AspectRatio=320:240 "
         "Crop=0,0,0,0"},
        {"mp4 word: no container", false, 640, 480,
         {{"paraVideoEncoder", "libx264"}, {"paraVideoSize", "320x240"}}, "full", "mp4", {},
         "VideoCodec=libx264 VideoPreset=libx264-mp4 FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        {"ntsc dv is 4:1:1", false, 720, 480, {{"paraVideoEncoder", "dvvideo"}, {"paraVideoSize", "720x480"}}, "lbox",
         "null", {},
         "VideoCodec=dvvideo FrameSize=720x480 AspectRatio=720:480 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:720:480,scale=720:480,pad=720:480:0:0,setsar=1/1 ExtOptions=pix_fmt=yuv411p"},
        {"pal dv keeps 4:2:0", false, 720, 576, {{"paraVideoEncoder", "dvvideo"}, {"paraVideoSize", "720x576"}},
         "full", "null", {}, "VideoCodec=dvvideo FrameSize=720x576 AspectRatio=720:576 Crop=0,0,0,0"},
        {"mjpeg full range", false, 640, 480, {{"paraVideoEncoder", "mjpeg"}, {"paraVideoSize", "640x480"}}, "full",
         "avi", {},
         "FileFormat=avi VideoCodec=mjpeg FrameSize=640x480 AspectRatio=640:480 Crop=0,0,0,0 "
         "ExtOptions=pix_fmt=yuvj420p"},
        {"encoder the engine picks", false, 640, 480, {{"paraVideoEncoder", "3gp"}, {"paraVideoSize", "320x240"}},
         "full", "3gp", {}, "FileFormat=3gp FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
    };
    // clang-format on

    for (const Row& r : rows) {
        // Names the failing row in gtest output, since all rows share one test body.
        SCOPED_TRACE(r.what);
        std::string dir = test::ScratchDir();
        std::string settings = dir + "s.ini", format = dir + "f.ini";
        // The section name must match the code 7 passed to the builder below, or the builder would
        // not see the row's format.
        test::WriteText(format, "[formatInfo7]\nFormat=" + r.format + "\n");
        // Bit rate 0 leaves VideoBitrate unset for files and titles alike.
        // "mov" is an encoder word the engine resolves from the container, so
        // VideoCodec only shows in the rows that are about it.
        std::map<std::string, std::string> para = {
            {"paraVideoEncoder", "mov"}, {"paraVideoBitRate", "0"}, {"paraFrameRate", "as source"},
            {"paraAudioEncoder", "aac"}, {"paraChannel", "2"},      {"paraSampleRate", "44100"},
            {"paraAudioBitRate", "128"}, {"paraVolume", "256"}};
        // Row values replace the defaults key by key; keys the row does not mention keep their
        // base value.
        for (const auto& [k, v] : r.para)
            para[k] = v;
        // std::map iterates keys in sorted order, so the settings text is deterministic;
        // "<absent>" entries are skipped so the key is missing, not empty.
        std::string text = "[formatInfo7]\n";
        for (const auto& [k, v] : para)
            if (v != "<absent>") text += k + "=" + v + "\n";
        test::WriteText(settings, text);

        // A fresh asker per row keeps the question count from one row out of the next.
        FakeAsker asker;
        asker.answer = r.answer;
        // Reads both INI files by path; the asker pointer is the host the builder consults about
        // bad sizes.
        TOptionBuilder builder(settings, format, &asker);
        TlvFilesRecord entry;
        entry.ZoomMode = r.zoom;
        // Worked example: the 720x576 row with 72 cut top and bottom expects crop=0:72:720:432 in
        // the chain, scaled to 320:192 and padded by 24, since the cropped shape 720:432 decides
        // the bands.
        entry.CropTop = r.crop[0], entry.CropBottom = r.crop[1], entry.CropLeft = r.crop[2],
        entry.CropRight = r.crop[3];
        TOutputOptions out;
        TInputOptions in;
        // Seeds any filters the caller set before the builder runs.
        out.VideoFilters = r.filtersIn;
        // The caller copies the entry's crop when any of it is set.
        if (r.crop[0] > 0 || r.crop[1] > 0 || r.crop[2] > 0 || r.crop[3] > 0)
            out.CropTop = r.crop[0], out.CropBottom = r.crop[1], out.CropLeft = r.crop[2],
            out.CropRight = r.crop[3];
        // A title gets only width and height; with no aspect in the record the rows expect a 4:3
        // display, so 720x480 and 720x576 both scale to a plain 320:240.
        if (r.title) {
            TDVDTitleRecord title;
            title.Put<int32_t>(TDVDTitleRecord::OffWidth, r.Ws);
            title.Put<int32_t>(TDVDTitleRecord::OffHeight, r.Hs);
            builder.BuildTitleOptions(entry, 7, out, title, in);
        } else {
            // File facts: VideoBitRate 1234567 is what a paraVideoBitRate of "as source" copies
            // into VideoBitrate for files; the title row with the same setting expects no bit
            // rate.
            TSourceFacts src;
            src.HasVideo = r.hasVideo;
            src.Width = r.Ws, src.Height = r.Hs, src.VideoBitRate = 1234567;
            builder.BuildFileOptions(entry, 7, out, in, src);
        }
        // Worked example: "PAL-DVD" for a file matches pal-dvd through SameText, so discFile is
        // true and kAudio is not prepended, leaving the target preset to supply the audio.
        std::string expected = r.expected;
        // The shared audio prefix applies only while the row keeps the base encoder aac at 128 and
        // is not audio-only.
        bool ownAudio = r.audioOnly || para["paraAudioEncoder"] != "aac" || para["paraAudioBitRate"] != "128";
        bool discFile = !r.title && (r.format == "ntsc-dvd" || SameText(r.format, "pal-dvd"));
        if (!ownAudio && !discFile) expected = std::string(kAudio) + " " + expected;
        // Describe puts the audio fields first, which is why kAudio can be prepended as one block.
        EXPECT_EQ(Describe(out, in), expected);
        // Every row that is not about a malformed size expects zero questions.
        EXPECT_EQ(asker.asked, r.asked);
    }
}

// Letterbox and Pan and Scan fit the picture by its displayed shape: the
// source's pixels (a file's sample aspect ratio, a DVD title's 4:3 or 16:9)
// and the frame's (square, a disc's aspect, h263's 12:11).
TEST(OptionBuilder, FitsTheDisplayedShape) {
    // Rows for the display-shape test; each builds one profile, and the settings differ only in
    // encoder and size.
    struct Row {
        const char* what;
        bool title;
        int Ws, Hs;
        // Worked example: a 720x576 file with 64:45 pixels displays at 16:9, so letterboxing into
        // 320x240 scales to 320:180 and pads 30; with 16:15 pixels it is 4:3, and Pan and Scan
        // crops nothing.
        std::array<int, 2> shape; // file: sample aspect ratio; title: display aspect; {0, 0}: none
        std::string encoder, size, zoom;
        std::string expected;
    };
    // clang-format off
    const Row rows[] = {
        {"anamorphic 16:9 file", false, 720, 576, {64, 45}, "mov", "320x240", "lbox",
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:0:720:576,scale=320:180,pad=320:240:0:30,setsar=1/1"},
        {"16:9 title", true, 720, 576, {16, 9}, "mov", "320x240", "lbox",
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=scale=320:180,pad=320:240:0:30,setsar=1/1"},
        {"4:3 title", true, 720, 576, {4, 3}, "mov", "320x240", "lbox",
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=scale=320:240,pad=320:240:0:0,setsar=1/1"},
        {"16:9 title, pan", true, 720, 576, {16, 9}, "mov", "320x240", "pan",
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,90,90"},
        {"anamorphic 4:3 file, pan", false, 720, 576, {16, 15}, "mov", "320x240", "pan",
         "FrameSize=320x240 AspectRatio=320:240 Crop=0,0,0,0"},
        // Pan and Scan crops to the frame's shape, which need not be 4:3.
        {"wide frame, pan", false, 1280, 720, {0, 0}, "mov", "640x360", "pan",
         "FrameSize=640x360 AspectRatio=640:360 Crop=0,0,0,0"},
        {"portrait into wide frame, pan", false, 360, 640, {0, 0}, "mov", "640x360", "pan",
         "FrameSize=640x360 AspectRatio=640:360 Crop=218,218,0,0"},
        {"portrait, lbox", false, 360, 640, {0, 0}, "mov", "320x240", "lbox",
         "AspectRatio=320:240 Crop=0,0,0,0 VideoFilters=crop=0:0:360:640,scale=136:240,pad=320:240:92:0,setsar=1/1"},
        {"h263 frames have 12:11 pixels", false, 1280, 720, {0, 0}, "h263", "176x144", "lbox",
         "VideoCodec=h263 AspectRatio=4:3 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:1280:720,scale=176:108,pad=176:144:0:18,setsar=12/11"},
        // The DVD target of MPEG-2 has a frame size of its own: the chain must
        // get the source unscaled, or its crop would not fit the picture.
        {"mpeg2video file", false, 1280, 720, {0, 0}, "mpeg2video", "720x576", "lbox",
         "VideoCodec=mpeg2video FrameSize=1280x720 AspectRatio=720:576 Crop=0,0,0,0 "
         "VideoFilters=crop=0:0:1280:720,scale=720:404,pad=720:576:0:86,setsar=1/1 Target=3"},
        {"mpeg2video title", true, 720, 576, {16, 9}, "mpeg2video", "1280x720", "lbox",
         "VideoCodec=mpeg2video FrameSize=720x576 AspectRatio=1280:720 Crop=0,0,0,0 "
         "VideoFilters=scale=1280:720,pad=1280:720:0:0,setsar=1/1 Target=3"},
    };
    // clang-format on
    for (const Row& r : rows) {
        // Names the failing row, as in the first test.
        SCOPED_TRACE(r.what);
        std::string dir = test::ScratchDir();
        std::string settings = dir + "s.ini", format = dir + "f.ini";
        // Format "null" gives no container and no target preset from the format file.
        test::WriteText(format, "[formatInfo7]\nFormat=null\n");
        // The fixed audio keys match kAudio, so every row's rendering starts with that prefix.
        test::WriteText(settings,
                        "[formatInfo7]\nparaVideoEncoder=" + r.encoder + "\nparaVideoSize=" + r.size +
                            "\nparaVideoBitRate=0\nparaFrameRate=as source\nparaAudioEncoder=aac\n"
                            "paraChannel=2\nparaSampleRate=44100\nparaAudioBitRate=128\nparaVolume=256\n");
        // No host is passed, and every size in this table is well formed.
        TOptionBuilder builder(settings, format, nullptr);
        TlvFilesRecord entry;
        entry.ZoomMode = r.zoom;
        TOutputOptions out;
        TInputOptions in;
        if (r.title) {
            TDVDTitleRecord title;
            title.Put<int32_t>(TDVDTitleRecord::OffWidth, r.Ws);
            title.Put<int32_t>(TDVDTitleRecord::OffHeight, r.Hs);
            // The title's display aspect goes into the record here; a 16:9 title in 320x240
            // expects the same 320:180 letterbox as the anamorphic file.
            title.Put<int32_t>(TDVDTitleRecord::OffAspectNum, r.shape[0]);
            title.Put<int32_t>(TDVDTitleRecord::OffAspectDen, r.shape[1]);
            builder.BuildTitleOptions(entry, 7, out, title, in);
        } else {
            TSourceFacts src;
            src.HasVideo = true;
            src.Width = r.Ws, src.Height = r.Hs;
            // The sample aspect ratio of the file's pixels; {0, 0} rows stand for square pixels in
            // the expected output, so a portrait 360x640 letterboxes to 136:240 with a pad of 92.
            src.SarNum = r.shape[0], src.SarDen = r.shape[1];
            builder.BuildFileOptions(entry, 7, out, in, src);
        }
        // The audio part is the same for every row here, so kAudio is always prepended.
        EXPECT_EQ(Describe(out, in), std::string(kAudio) + " " + r.expected);
    }
}

namespace {

// Results of one build from the shipped format file: both option sets, the entry whose zoom was
// read from settings, and the question count.
struct BuiltProfile {
    TOutputOptions out;
    TInputOptions in;
    TlvFilesRecord entry;
    int asked = 0;
};

// Builds profile code from settings against the shipped format file with a counting host, for a
// 640x480 file with video, audio and a 1000000 bit rate, or for a 720x480 title without an aspect.
BuiltProfile BuildShipped(const std::string& settings, int32_t code, bool title) {
    BuiltProfile b;
    FakeAsker asker;
    TOptionBuilder builder(settings, test::ShippedFormatFile(), &asker);
    // The zoom is read before the builder runs, with "lbox" as the fallback value passed to
    // ReadString.
    b.entry.ZoomMode = TIniFile(settings).ReadString(FormatSectionName(code), "parazoom", "lbox");
    if (title) {
        TDVDTitleRecord t;
        t.Put<int32_t>(TDVDTitleRecord::OffWidth, 720);
        t.Put<int32_t>(TDVDTitleRecord::OffHeight, 480);
        builder.BuildTitleOptions(b.entry, code, b.out, t, b.in);
    } else {
        TSourceFacts src;
        src.HasVideo = src.HasAudio = true;
        src.Width = 640, src.Height = 480, src.VideoBitRate = 1000000;
        builder.BuildFileOptions(b.entry, code, b.out, b.in, src);
    }
    // The count is copied out because the asker lives only inside this function.
    b.asked = asker.asked;
    return b;
}

} // namespace

// Builds profile 0 from a settings file that does not exist yet, then checks both the built
// options and the profile text the builder wrote into the file.
TEST(OptionBuilder, FreshSettingsStoreTheDefaultProfileBeforeBuilding) {
    std::string settings = test::ScratchDir() + "zarndvdripper.ini";
    // "iPod Video MPEG-4" + Start on a first run: a picture, not audio only.
    BuiltProfile b = BuildShipped(settings, 0, false);
    EXPECT_FALSE(b.out.VideoDisable);
    EXPECT_EQ(b.out.VideoCodec, "mpeg4");
    EXPECT_EQ(b.out.FileFormat, "ipod");
    // Letterboxing pads to the stored 320x240 frame; only the pad prefix is checked, since the
    // offsets depend on the source.
    EXPECT_NE(b.out.VideoFilters.find("pad=320:240:"), std::string::npos) << b.out.VideoFilters;
    EXPECT_EQ(b.out.VideoBitrate, 768000);
    EXPECT_EQ(b.out.AudioCodec, "libfaac");
    EXPECT_EQ(b.out.AudioBitrate, 128000);
    EXPECT_EQ(b.in.ExtOptions, "");
    EXPECT_EQ(b.entry.ZoomMode, "lbox"); // the stored profile's zoom
    // A new TIniFile reads the file again, showing that the profile was written to disk and is not
    // just held in memory.
    EXPECT_EQ(TIniFile(settings).ReadString("formatInfo0", "paraZoom", ""), "lbox");
    TIniFile ini(settings);
    EXPECT_EQ(ini.ReadString("formatInfo0", "Description", ""), "iPod Video MPEG-4 (*.mp4)");
    EXPECT_EQ(ini.ReadString("formatInfo0", "paraVideoEncoder", ""), "mpeg4");

    // A stored profile is read as it stands, even an audio-only one.
    ini.EraseSection("formatInfo1");
    // A section holding only an audio encoder is treated as a stored profile: the build disables
    // video and does not add the missing keys, so the section still has one entry.
    ini.WriteString("formatInfo1", "paraAudioEncoder", "libmp3lame");
    BuiltProfile audio = BuildShipped(settings, 1, false);
    EXPECT_TRUE(audio.out.VideoDisable);
    EXPECT_EQ(audio.out.AudioCodec, "libmp3lame");
    EXPECT_EQ(ini.ReadSection("formatInfo1").size(), 1u);
}

TEST(OptionBuilder, EveryShippedFormatBuildsFromItsDefaults) {
    // One settings file is shared by every code and both source kinds, so each build stores its
    // default profile next to the earlier ones.
    std::string settings = test::ScratchDir() + "zarndvdripper.ini";
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code));
        for (bool title : {false, true}) {
            BuiltProfile b = BuildShipped(settings, code, title);
            EXPECT_EQ(b.asked, 0);
            // Category is code / 100; categories 22 to 24 count as disc formats here, whose file
            // builds are checked through Target, not through the audio fields.
            bool disc = code / 100 >= 22 && code / 100 <= 24;
            if (!disc || title) {
                EXPECT_FALSE(b.out.AudioDisable);
                EXPECT_FALSE(b.out.AudioCodec.empty());
            }
            // For category 27 the expected result is video disabled, with vn=1 passed on the input
            // side.
            if (code / 100 == 27) {
                EXPECT_TRUE(b.out.VideoDisable);
                EXPECT_EQ(b.in.ExtOptions, "vn=1");
            } else if (disc && !title) {
                // A disc file build must choose a target preset; no other field is checked in this
                // case.
                EXPECT_NE(b.out.Target, 0); // the engine's target preset does the rest
            } else {
                EXPECT_FALSE(b.out.VideoDisable);
                // "flv" is left to the container's own encoder (flv1).
                std::string stored =
                    TIniFile(settings).ReadString(FormatSectionName(code), "paraVideoEncoder", "");
                // An empty VideoCodec passes only when the stored encoder word is "flv".
                EXPECT_TRUE(!b.out.VideoCodec.empty() || stored == "flv") << stored;
                // Letterbox: the chain pads to the frame.
                EXPECT_TRUE(!b.out.FrameSize.empty() || b.out.VideoFilters.find("pad=") != std::string::npos);
                // The current codecs encode at a constant quality, the others at a bit rate.
                if (code / 100 == FormatCatalogue::CurrentCodecsCategory)
                    EXPECT_NE(b.out.ExtOptions.find("vpriv=crf="), std::string::npos) << b.out.ExtOptions;
                else
                    EXPECT_GT(b.out.VideoBitrate, 0);
            }
        }
    }
}
