// Reading the format definition file (zarndvdformat.ini): the offers and
// defaults of each output format. The program never writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// Splits a list value at every comma. Items are not trimmed; empty items
// count, so "a,,b" has three items and "a,b," ends with an empty one.
std::vector<std::string> SplitFormatList(const std::string& value);

// The lists of a format, by their key names.
enum class TFormatListKey {
    VideoSize,
    VideoBitRate,
    FrameRate,
    VideoEncoder,
    AudioBitRate,
    SampleRate,
    AudioEncoder,
    Channel,
    Volume,
};
constexpr int FormatListKeyCount = 9;
const char* FormatListKeyName(TFormatListKey key);     // "VideoSize" ...
const char* FormatPositionKeyName(TFormatListKey key); // "iVideoSize" ...

// "null" is no list for every key; the empty value is no list too, except for
// VideoSize, VideoBitRate and FrameRate where it is an empty list.
std::optional<std::vector<std::string>> ParseFormatList(TFormatListKey key, const std::string& value);

// Read access to one format's section; each call opens the file afresh.
class TFormatDefinition {
public:
    TFormatDefinition(std::string formatIniPath, int32_t code);

    std::string Section() const;
    bool SectionExists() const;
    // Container or disc target word, as written ("null" when absent).
    std::string Format() const;
    // Output extension without the dot ("mp4" when absent).
    std::string FileExt() const;
    // nullopt = no list: the dialog empties and disables the box.
    std::optional<std::vector<std::string>> List(TFormatListKey key) const;
    // Default position of a list (0 when absent).
    int32_t DefaultPosition(TFormatListKey key) const;
    std::string ReadString(const std::string& key, const std::string& defaultValue) const;

private:
    std::string path_;
    int32_t code_;
};

// Constant-quality encoding of the formats that offer it (keys VideoQuality,
// QualityRange, SpeedPreset, iSpeedPreset, SpeedOption, VideoTag). Sections
// without QualityRange offer none and encode at their bit rate as before.
struct TQualityOffer {
    bool Offered = false;
    int32_t Min = 0, Max = 0; // the encoder's scale, lower is better
    int32_t Default = 0;
    std::vector<std::string> Speeds; // the encoder's speed presets, fastest first
    int32_t DefaultSpeed = 0;        // position in Speeds
    std::string SpeedOption;         // encoder option the speed preset sets
    std::string VideoTag;            // codec tag players look for ("" = the muxer's)

    bool InRange(int32_t q) const { return q >= Min && q <= Max; }
    std::string RangeText() const { return std::to_string(Min) + "-" + std::to_string(Max); }
    std::string DefaultSpeedText() const;
    bool HasSpeed(const std::string& speed) const;
};
TQualityOffer ReadQualityOffer(const std::string& formatIniPath, int32_t code);

// The bit-rate item that asks for constant quality instead of a bit rate.
constexpr const char* QualityBitRateItem = "quality";

// Audio choices of these formats beyond the original encoders: the source's
// stream copied as it is ("passthrough") and Opus.
constexpr const char* PassthroughAudio = "passthrough";

// Disc target of a Format word: 1 VCD, 2 SVCD, 3 DVD (0 for none); norm 1 PAL, 2 NTSC.
struct TDiscTarget {
    int32_t Target = 0;
    int32_t Norm = 0;
};
TDiscTarget DiscTargetOfFormatWord(const std::string& word);
// True for the words the engine gets as a forced container.
bool IsContainerFormatWord(const std::string& word);

} // namespace zarn
