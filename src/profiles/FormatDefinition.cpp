/*
 * Reads one output format's section of the format definition file, turns its list values into box
 * items, and gathers the constant-quality settings and the meaning of its Format word. Every read
 * goes through TFormatDefinition or a fresh TIniFile, so nothing is cached between calls.
 * ParseFormatList decides between "no list" and "empty list". ReadQualityOffer combines the
 * quality keys into one TQualityOffer. The two word tests classify Format values into disc targets
 * or forced containers.
 */
#include "profiles/FormatDefinition.h"

#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "profiles/FormatCatalogue.h"

namespace zarn {

std::vector<std::string> SplitFormatList(const std::string& value) {
    std::vector<std::string> items;
    std::string current;
    for (char c : value) {
        if (c == ',') {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last push keeps the text after the final comma, so "" gives one empty item and "a,"
    // gives "a" and "".
    items.push_back(current);
    return items;
}

namespace {
// Both tables are indexed by the TFormatListKey value, so their order must follow the enum; each
// position key is its list key with an "i" in front.
const char* const kListKeys[FormatListKeyCount] = {"VideoSize",    "VideoBitRate", "FrameRate",
                                                   "VideoEncoder", "AudioBitRate", "SampleRate",
                                                   "AudioEncoder", "Channel",      "Volume"};
const char* const kPositionKeys[FormatListKeyCount] = {"iVideoSize",    "iVideoBitRate", "iFrameRate",
                                                       "iVideoEncoder", "iAudioBitRate", "iSampleRate",
                                                       "iAudioEncoder", "iChannel",      "iVolume"};
} // namespace

const char* FormatListKeyName(TFormatListKey key) {
    // There is no range check: key must be one of the nine enumerators.
    return kListKeys[static_cast<int>(key)];
}
const char* FormatPositionKeyName(TFormatListKey key) {
    return kPositionKeys[static_cast<int>(key)];
}

std::optional<std::vector<std::string>> ParseFormatList(TFormatListKey key, const std::string& value) {
    // The "null" test is exact and case-sensitive and comes before the empty case.
    if (value == "null") return std::nullopt;
    if (value.empty()) {
        // The picture lists stay usable when empty: the user may type a value.
        if (key == TFormatListKey::VideoSize || key == TFormatListKey::VideoBitRate ||
            key == TFormatListKey::FrameRate)
            return std::vector<std::string>{};
        return std::nullopt;
    }
    return SplitFormatList(value);
}

TFormatDefinition::TFormatDefinition(std::string formatIniPath, int32_t code)
    : path_(std::move(formatIniPath)), code_(code) {}

std::string TFormatDefinition::Section() const {
    return FormatSectionName(code_);
}

bool TFormatDefinition::SectionExists() const {
    return TIniFile(path_).SectionExists(Section());
}

std::string TFormatDefinition::Format() const {
    return ReadString("Format", "null");
}

std::string TFormatDefinition::FileExt() const {
    return ReadString("FileExt", "mp4");
}

std::optional<std::vector<std::string>> TFormatDefinition::List(TFormatListKey key) const {
    // A missing key reads as "null", so an absent list is nullopt for every key.
    return ParseFormatList(key, ReadString(FormatListKeyName(key), "null"));
}

int32_t TFormatDefinition::DefaultPosition(TFormatListKey key) const {
    return TIniFile(path_).ReadInteger(Section(), FormatPositionKeyName(key), 0);
}

std::string TFormatDefinition::ReadString(const std::string& key, const std::string& defaultValue) const {
    return TIniFile(path_).ReadString(Section(), key, defaultValue);
}

TDiscTarget DiscTargetOfFormatWord(const std::string& word) {
    // Matching ignores case: "PAL-DVD" gives {3, 1}, and any other word gives {0, 0}.
    std::string w = LowerCase(word);
    if (w == "ntsc-dvd") return {3, 2};
    if (w == "pal-dvd") return {3, 1};
    if (w == "ntsc-vcd") return {1, 2};
    if (w == "pal-vcd") return {1, 1};
    if (w == "ntsc-svcd") return {2, 2};
    if (w == "pal-svcd") return {2, 1};
    return {};
}

bool IsContainerFormatWord(const std::string& word) {
    static const char* const kWords[] = {"ipod", "3gp", "3g2", "avi",    "psp",
                                         "mov",  "vcd", "flv", "mpegts", "vob"};
    std::string w = LowerCase(word);
    for (const char* k : kWords)
        if (w == k) return true;
    return false;
}

std::string TQualityOffer::DefaultSpeedText() const {
    // Out of range gives "": with three presets, iSpeedPreset 5 or -1 yields an empty text.
    return DefaultSpeed >= 0 && DefaultSpeed < static_cast<int32_t>(Speeds.size()) ? Speeds[DefaultSpeed]
                                                                                   : std::string();
}

bool TQualityOffer::HasSpeed(const std::string& speed) const {
    // Matching ignores case through SameText.
    for (const std::string& s : Speeds)
        if (SameText(s, speed)) return true;
    return false;
}

TQualityOffer ReadQualityOffer(const std::string& formatIniPath, int32_t code) {
    TQualityOffer offer;
    TFormatDefinition def(formatIniPath, code);
    std::string range = Trim(def.ReadString("QualityRange", ""));
    // The search starts at 1 so a leading minus is read as a sign: "-5-10" gives lo -5 and hi 10,
    // while "18-28" gives 18 and 28.
    size_t dash = range.find('-', 1);
    int32_t lo, hi, q;
    // Any failure, including a missing dash or lo above hi, returns the offer with Offered still
    // false and every other field at its default.
    if (dash == std::string::npos || !TryParseIniInteger(range.substr(0, dash), lo) ||
        !TryParseIniInteger(range.substr(dash + 1), hi) || lo > hi)
        return offer;
    offer.Offered = true;
    offer.Min = lo, offer.Max = hi;
    offer.Default =
        TryParseIniInteger(def.ReadString("VideoQuality", ""), q) && offer.InRange(q) ? q : (lo + hi) / 2;
    std::string speeds = def.ReadString("SpeedPreset", "");
    if (!speeds.empty() && speeds != "null") offer.Speeds = SplitFormatList(speeds);
    // DefaultSpeed is not checked against Speeds here; DefaultSpeedText and HasSpeed cope with a
    // bad position.
    offer.DefaultSpeed = TIniFile(formatIniPath).ReadInteger(def.Section(), "iSpeedPreset", 0);
    offer.SpeedOption = Trim(def.ReadString("SpeedOption", ""));
    offer.VideoTag = Trim(def.ReadString("VideoTag", ""));
    return offer;
}

} // namespace zarn
