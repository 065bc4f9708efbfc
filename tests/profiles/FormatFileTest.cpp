// The shipped format definition file against the catalogue and the libraries
// that are actually present.
#include "profiles/FormatFile.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"
#include "profiles/FormatProfileEditor.h"

#include "ProfileTestFiles.h"
#include "common/TextUtils.h"
#include "engine/AVPtr.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

using namespace zarn;

namespace {

// Encoder names the profiles use for encoders these libraries name differently.
std::string EncoderAlias(const std::string& name) {
    // Any name without an alias is returned unchanged.
    if (name == "libfaac") return "aac";
    if (name == "libflac") return "flac";
    if (name == "vorbis") return "libvorbis";
    return name;
}

// Accepts "as source" or WxH with both parts positive and even: "320x240" passes, while "321x240"
// and "x240" fail. A part that does not parse becomes -1 and fails the check.
bool IsSizeText(const std::string& s) {
    if (s == "as source") return true;
    auto x = s.find('x');
    if (x == std::string::npos) return false;
    int32_t w = StrToIntDef(s.substr(0, x), -1), h = StrToIntDef(s.substr(x + 1), -1);
    return w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0;
}

std::string ReadTextFile(const std::string& path) {
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// "iPod Video MPEG-4 (*.mp4)" -> "mp4"
std::string ExtensionInName(const std::string& name) {
    // Uses the last "(*." and drops the closing parenthesis. For "iPod Video MPEG-4 (*.mp4)", the
    // substring starts three characters past "(" and is four characters shorter than the rest,
    // giving "mp4". A name without "(*." gives "".
    auto open = name.rfind("(*.");
    return open == std::string::npos ? "" : name.substr(open + 3, name.size() - open - 4);
}

} // namespace

TEST(ShippedFormatFile, EveryFormatHasAUsableSection) {
    const std::string path = test::ShippedFormatFile();
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code));
        TFormatDefinition def(path, code);
        ASSERT_TRUE(def.SectionExists());
        // Category 27 holds the audio-only formats, which must have no video lists.
        const bool audioOnly = code / 100 == 27;

        // The extension promised by the name, and a muxer for it.
        EXPECT_EQ(def.FileExt(), ExtensionInName(FormatCatalogue::FormatNameOfCode(code)));
        std::string file = "out." + def.FileExt();
        // Guessing by file name proves the libraries have a muxer for the extension.
        EXPECT_NE(av_guess_format(nullptr, file.c_str(), nullptr), nullptr);
        std::string word = def.Format();
        if (IsContainerFormatWord(word)) {
            // A container word must also name a muxer directly, once lower-cased.
            EXPECT_NE(av_guess_format(LowerCase(word).c_str(), nullptr, nullptr), nullptr);
        }
        TDiscTarget disc = DiscTargetOfFormatWord(word);
        // Only categories 22 to 24 are disc formats; every other format must map to target 0.
        EXPECT_EQ(disc.Target != 0, code / 100 >= 22 && code / 100 <= 24);

        // The current codecs' formats encode at a quality inside the encoder's
        // scale, with one of its speed presets, by default.
        const TQualityOffer offer = ReadQualityOffer(path, code);
        // The quality offer belongs to the current codecs' category and to no other.
        EXPECT_EQ(offer.Offered, code / 100 == FormatCatalogue::CurrentCodecsCategory);
        if (offer.Offered) {
            EXPECT_TRUE(offer.InRange(offer.Default));
            EXPECT_FALSE(offer.DefaultSpeedText().empty());
            EXPECT_FALSE(offer.SpeedOption.empty());
        }

        // Every list that exists has its default inside it.
        for (int k = 0; k < FormatListKeyCount; ++k) {
            auto key = static_cast<TFormatListKey>(k);
            auto list = def.List(key);
            bool video = key == TFormatListKey::VideoSize || key == TFormatListKey::VideoBitRate ||
                         key == TFormatListKey::FrameRate || key == TFormatListKey::VideoEncoder;
            if (video && audioOnly) {
                EXPECT_FALSE(list) << FormatListKeyName(key);
                continue;
            }
            // Every list that is not excluded above must exist and hold at least one item, and its
            // default position must index into it.
            ASSERT_TRUE(list && !list->empty()) << FormatListKeyName(key);
            int32_t pos = def.DefaultPosition(key);
            EXPECT_GE(pos, 0) << FormatListKeyName(key);
            EXPECT_LT(pos, static_cast<int32_t>(list->size())) << FormatListKeyName(key);
            for (const std::string& item : *list) {
                switch (key) {
                case TFormatListKey::VideoSize:
                    EXPECT_TRUE(IsSizeText(item)) << item;
                    break;
                case TFormatListKey::VideoBitRate:
                case TFormatListKey::SampleRate:
                    // In the current codecs' video bit-rate list, the quality item stands for "no
                    // bit rate" and is the only non-numeric entry allowed.
                    if (offer.Offered && key == TFormatListKey::VideoBitRate && item == QualityBitRateItem)
                        break;
                    EXPECT_GT(StrToIntDef(item, 0), 0) << item;
                    break;
                case TFormatListKey::FrameRate:
                case TFormatListKey::AudioBitRate:
                    EXPECT_TRUE(item == "as source" || StrToFloatDef(item, 0) > 0) << item;
                    break;
                case TFormatListKey::VideoEncoder: {
                    std::string name = MapVideoEncoderItem(item);
                    EXPECT_NE(avcodec_find_encoder_by_name(EncoderAlias(name).c_str()), nullptr) << item;
                    break;
                }
                case TFormatListKey::AudioEncoder: {
                    std::string name = MapAudioEncoderItem(item);
                    // Passthrough copies the sound, so no encoder has to exist for it in the
                    // current codecs' formats.
                    if (offer.Offered && name == PassthroughAudio) break;
                    EXPECT_NE(avcodec_find_encoder_by_name(EncoderAlias(name).c_str()), nullptr) << item;
                    break;
                }
                case TFormatListKey::Channel:
                    EXPECT_TRUE(item == "as source" || item == "mono 1 channel" ||
                                item == "stereo 2 channels");
                    break;
                case TFormatListKey::Volume:
                    EXPECT_FALSE(MapVolumeItem(item).empty()) << item;
                    break;
                }
            }
        }
    }
}

TEST(ShippedFormatFile, FormatsAreWhatTheirNamesPromise) {
    const std::string path = test::ShippedFormatFile();
    // value() throws when the list is missing, and at() throws when the default position is out of
    // range; either way the test fails instead of reading past the list.
    auto defaultItem = [&](int32_t code, TFormatListKey key) {
        TFormatDefinition def(path, code);
        const auto list = def.List(key).value();
        return list.at(static_cast<size_t>(def.DefaultPosition(key)));
    };
    // Phones: h263 at 176x144 and AAC set explicitly (there is no AMR encoder here).
    for (int32_t code : {1400, 1402}) {
        EXPECT_EQ(defaultItem(code, TFormatListKey::VideoEncoder), "h263");
        EXPECT_EQ(defaultItem(code, TFormatListKey::VideoSize), "176x144");
        EXPECT_EQ(defaultItem(code, TFormatListKey::AudioEncoder), "AAC");
    }
    EXPECT_EQ(TFormatDefinition(path, 1400).Format(), "3gp");
    EXPECT_EQ(TFormatDefinition(path, 1402).Format(), "3g2");
    // iPod: an MP4 the iPod plays, MPEG-4 or H.264 at 320x240 / 640x480 with AAC.
    for (int32_t code : {0, 1, 2, 3, 4}) {
        TFormatDefinition def(path, code);
        EXPECT_EQ(def.Format(), "ipod");
        const auto sizes = def.List(TFormatListKey::VideoSize).value();
        for (const auto& item : sizes)
            EXPECT_TRUE(item == "320x240" || item == "640x480") << item;
        EXPECT_EQ(*def.List(TFormatListKey::AudioEncoder), std::vector<std::string>{"AAC"});
    }
    EXPECT_EQ(defaultItem(0, TFormatListKey::VideoEncoder), "MPEG-4");
    EXPECT_EQ(defaultItem(1, TFormatListKey::VideoEncoder), "H264");
    // Names that say H.264 / AVC default to it; names that say MPEG-4 video (not AVC) do not.
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        std::string name = FormatCatalogue::FormatNameOfCode(code);
        // The audio-only category has no encoder list, which defaultItem would otherwise fail on.
        if (code / 100 == 27) continue;
        std::string enc = defaultItem(code, TFormatListKey::VideoEncoder);
        if (name.find("H.264") != std::string::npos || name.find("AVC") != std::string::npos) {
            EXPECT_EQ(enc, "H264") << name;
        }
        if (name.find("Xvid") != std::string::npos) {
            EXPECT_EQ(enc, "XviD") << name;
        }
        if (name.find("WMV") != std::string::npos || name.find("Windows Media") != std::string::npos) {
            EXPECT_EQ(enc, "WMV2") << name;
        }
    }
    // Discs use the disc words and the disc encoders.
    const std::pair<int32_t, const char*> discs[] = {{2200, "ntsc-dvd"},  {2201, "pal-dvd"},
                                                     {2300, "ntsc-svcd"}, {2301, "pal-svcd"},
                                                     {2400, "ntsc-vcd"},  {2401, "pal-vcd"}};
    // Each disc code must use the disc word that carries its target and norm.
    for (auto [code, word] : discs)
        EXPECT_EQ(TFormatDefinition(path, code).Format(), word);
    // Audio formats: no video encoder list.
    for (int32_t code = 2700; code <= 2706; ++code)
        EXPECT_FALSE(TFormatDefinition(path, code).List(TFormatListKey::VideoEncoder));
}

namespace {

// Returns "" when the encoder opens, "no encoder <name>" when the libraries lack it, or "refused"
// when opening fails. The item goes through the same mapping and aliasing as the shipped lists.
std::string OpenVideoEncoder(const std::string& item, const std::string& size, const std::string& rate,
                             const std::string& kbits) {
    std::string name = EncoderAlias(MapVideoEncoderItem(item));
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return "no encoder " + name;
    // "as source" has no size of its own, so it is tried at 640x480.
    if (size == "as source") return OpenVideoEncoder(item, "640x480", rate, kbits);
    // The engine's owner closes it: SVT-AV1 gets the end of a stream it never saw.
    AVCodecContextPtr owner(avcodec_alloc_context3(codec));
    AVCodecContext* c = owner.get();
    // atoi stops at the 'x', so "320x240" gives a width of 320. The height is parsed from the text
    // after the 'x'.
    c->width = std::atoi(size.c_str());
    c->height = std::atoi(size.substr(size.find('x') + 1).c_str());
    AVRational fps{25, 1};
    // "as source" keeps 25 fps. A rate that does not parse becomes 0/0, leaving the decision to
    // the nearest-rate lookup or to the encoder's open.
    if (rate != "as source" && av_parse_video_rate(&fps, rate.c_str()) < 0) fps = {0, 0};
    if (codec->supported_framerates)
        fps = codec->supported_framerates[av_find_nearest_q_idx(fps, codec->supported_framerates)];
    // The time base is the inverse rate: 25/1 gives 1/25.
    c->time_base = av_inv_q(fps);
    c->framerate = fps;
    // The list is in kbit/s: "1500" gives 1500000, and "as source" or other non-numeric text gives
    // 0.
    c->bit_rate = int64_t{StrToIntDef(kbits, 0)} * 1000;
    // The picture formats the builder asks for, else what the engine picks.
    AVPixelFormat pf = AV_PIX_FMT_YUV420P;
    if (name == "mjpeg") pf = AV_PIX_FMT_YUVJ420P;
    if (name == "dvvideo" && c->height == 480) pf = AV_PIX_FMT_YUV411P;
    // When the encoder lists its pixel formats and the wanted one is absent, the closest format
    // from its list is used instead.
    if (codec->pix_fmts) {
        bool listed = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            listed |= *p == pf;
        if (!listed) pf = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, pf, 0, nullptr);
    }
    c->pix_fmt = pf;
    return avcodec_open2(c, codec, nullptr) < 0 ? "refused" : "";
}

// Same result strings as OpenVideoEncoder. "as source" becomes 44100 Hz and a zero bit rate.
std::string OpenAudioEncoder(const std::string& item, const std::string& rate, const std::string& kbits,
                             int channels) {
    std::string name = EncoderAlias(MapAudioEncoderItem(item));
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return "no encoder " + name;
    AVCodecContextPtr owner(avcodec_alloc_context3(codec));
    AVCodecContext* c = owner.get();
    c->sample_rate = rate == "as source" ? 44100 : StrToIntDef(rate, 0);
    // Bit rates may be fractional kbit/s: "64" gives 64000.
    c->bit_rate = kbits == "as source" ? 0 : static_cast<int64_t>(StrToFloatDef(kbits, 0) * 1000);
    av_channel_layout_default(&c->ch_layout, channels);
    // Takes the encoder's first supported sample format, or S16 when it lists none.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = {1, c->sample_rate};
    return avcodec_open2(c, codec, nullptr) < 0 ? "refused" : "";
}

} // namespace

// The encoders open with what the lists offer: every encoder with every frame
// size and frame rate, every audio encoder with every sample rate and bit rate.
TEST(ShippedFormatFile, OfferedSettingsOpenTheirEncoders) {
    const std::string path = test::ShippedFormatFile();
    // Silences the libraries, since many encoders are opened and refusals are reported through the
    // return string.
    av_log_set_level(AV_LOG_QUIET);
    using List = std::vector<std::string>;
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(code));
        TFormatDefinition def(path, code);
        // A missing list becomes empty, so the loops over it simply do nothing.
        auto list = [&](TFormatListKey key) { return def.List(key).value_or(List{}); };
        auto pick = [&](TFormatListKey key) {
            return list(key).at(static_cast<size_t>(def.DefaultPosition(key)));
        };
        const List videoEncoders = list(TFormatListKey::VideoEncoder);
        if (!videoEncoders.empty()) {
            const List sizes = list(TFormatListKey::VideoSize), rates = list(TFormatListKey::FrameRate);
            const List bitRates = list(TFormatListKey::VideoBitRate);
            const std::string size = pick(TFormatListKey::VideoSize), rate = pick(TFormatListKey::FrameRate);
            const std::string kbits = pick(TFormatListKey::VideoBitRate);
            // The current codecs' encoders take any even size, rate and bit rate, and
            // opening one takes seconds: each opens once, at the format's defaults.
            if (ReadQualityOffer(path, code).Offered) {
                for (const auto& enc : videoEncoders)
                    EXPECT_EQ(OpenVideoEncoder(enc, size, rate, kbits), "") << enc;
            } else
                for (const auto& enc : videoEncoders) {
                    for (const auto& s : sizes) {
                        if (s != "as source") {
                            EXPECT_EQ(OpenVideoEncoder(enc, s, rate, kbits), "") << enc << " " << s;
                        }
                    }
                    for (const auto& r : rates)
                        EXPECT_EQ(OpenVideoEncoder(enc, size, r, kbits), "") << enc << " " << r;
                    for (const auto& b : bitRates)
                        EXPECT_EQ(OpenVideoEncoder(enc, size, rate, b), "") << enc << " " << b;
                }
        }
        const List sampleRates = list(TFormatListKey::SampleRate),
                   audioRates = list(TFormatListKey::AudioBitRate);
        // Each audio encoder is opened with every sample rate, every bit rate, and both mono and
        // stereo.
        for (const auto& enc : list(TFormatListKey::AudioEncoder))
            for (const auto& r : sampleRates) {
                // Passthrough copies the stream: there is no encoder to open.
                if (MapAudioEncoderItem(enc) == PassthroughAudio) continue;
                for (const auto& b : audioRates)
                    for (int ch : {1, 2})
                        EXPECT_EQ(OpenAudioEncoder(enc, r, b, ch), "")
                            << enc << " " << r << " Hz " << b << " kbit/s " << ch << " ch";
            }
    }
}

// The built-in definitions are the shipped file, and a damaged installed file
// is caught section by section: the formats it can still serve keep coming
// from it, the others from the built-in text.
TEST(DamagedFormatFile, DamagedSectionsAreFoundAndServedFromTheBuiltInDefinitions) {
    const std::string shipped = ReadTextFile(std::string(ZARN_SOURCE_DIR) + "/data/zarndvdformat.ini");
    // The built-in text must equal the shipped data file, byte for byte.
    ASSERT_EQ(shipped, BuiltinFormatDefinitions());
    std::string random;
    for (int i = 0; i < 5000; ++i)
        random += static_cast<char>((i * 7919 + 13) % 251);
    const std::string half = shipped.substr(0, shipped.size() / 2);
    std::string wrongContainer = shipped;
    // Replaces the first "FileExt=mkv" with an unknown extension; both strings are 11 characters
    // long. Only format 2500 is expected to be damaged by this.
    wrongContainer.replace(wrongContainer.find("FileExt=mkv"), 11, "FileExt=xyz");
    std::string noVideoList = shipped;
    const size_t key = noVideoList.find("VideoEncoder=", noVideoList.find("[formatInfo2602]"));
    // Erases the first VideoEncoder line after the [formatInfo2602] header, up to and including
    // its newline.
    noVideoList.erase(key, noVideoList.find('\n', key) + 1 - key);
    struct Case {
        const char* name;
        std::string text;
        int damaged;               // how many formats the built-in text serves; -1: some, not all
        std::vector<int32_t> some; // of them, these
    };
    const int all = static_cast<int>(FormatCatalogue::AllFormatCodes().size());
    const Case cases[] = {
        {"whole", shipped, 0, {}},
        {"missing", "", all, {0, 803, 2500, 2602}},
        {"random", random, all, {0, 803, 2500, 2602}},
        {"cut in half", half, -1, {2500, 2602}},
        {"unknown extension", wrongContainer, 1, {2500}},
        {"a key left out", noVideoList, 1, {2602}},
    };
    const std::string dir = std::string(ZARN_TEST_TMP) + "/damaged-format-file";
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged codes are computed from the text alone; the guard must report the same list
        // for the file.
        const std::vector<int32_t> damaged = DamagedFormatSections(c.text);
        for (int32_t code : c.some)
            EXPECT_NE(std::find(damaged.begin(), damaged.end(), code), damaged.end()) << code;
        if (c.damaged >= 0) {
            EXPECT_EQ(static_cast<int>(damaged.size()), c.damaged);
        } else {
            // A file cut in half keeps serving the sections it still holds whole
            // (format 0 comes first).
            EXPECT_GT(damaged.size(), 10u);
            EXPECT_LT(static_cast<int>(damaged.size()), all);
            EXPECT_EQ(std::find(damaged.begin(), damaged.end(), 0), damaged.end());
        }

        const std::string path = dir + "/" + c.name + ".ini";
        std::filesystem::remove(path);
        // The "missing" case writes no file at all, so the guard sees the path absent.
        if (std::string(c.name) != "missing") std::ofstream(path, std::ios::binary) << c.text;
        std::string copy;
        {
            TFormatFileGuard guard;
            // Check succeeds even for a damaged or missing file, because the built-in text fills
            // in the damaged sections.
            EXPECT_TRUE(guard.Check(path));
            EXPECT_EQ(guard.Replaced(), damaged);
            // With nothing damaged, the run reads the installed file itself with no warning. The
            // continue skips the copy checks, and since copy stays empty, the exists check
            // afterwards is skipped too.
            if (damaged.empty()) {
                EXPECT_EQ(guard.Path(), path);
                EXPECT_EQ(guard.Warning(), "");
                continue;
            }
            // The warning names the damaged installed file, while the run reads a separate copy.
            EXPECT_NE(guard.Warning().find(path), std::string::npos) << guard.Warning();
            copy = guard.Path();
            EXPECT_NE(copy, path);
            // What the run reads is whole again, with the built-in container words.
            EXPECT_TRUE(DamagedFormatSections(ReadTextFile(copy)).empty());
            EXPECT_EQ(TFormatDefinition(copy, 2500).FileExt(), "mkv");
            EXPECT_TRUE(TFormatDefinition(copy, 2602).List(TFormatListKey::VideoEncoder).has_value());
        }
        EXPECT_FALSE(std::filesystem::exists(copy)); // the private copy goes with its guard
    }
}
