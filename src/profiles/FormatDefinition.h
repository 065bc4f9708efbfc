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

// Disc target of a Format word: 1 VCD, 2 SVCD, 3 DVD (0 for none); norm 1 PAL, 2 NTSC.
struct TDiscTarget {
    int32_t Target = 0;
    int32_t Norm = 0;
};
TDiscTarget DiscTargetOfFormatWord(const std::string& word);
// True for the words the engine gets as a forced container.
bool IsContainerFormatWord(const std::string& word);

} // namespace zarn
