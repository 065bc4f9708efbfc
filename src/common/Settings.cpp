/*
 * Maps every setting to a section and key of the ini file and reads it with a default. Ranged
 * integers are passed through InRange, so a stored value outside its range becomes a fixed
 * fallback. Writes go straight to the ini object, and writes of several keys are batched through
 * one WriteStrings call. Format profiles live in one section per format code, named "formatInfo"
 * plus the code, and can be reached by the numeric code or by the code as text. UnreadableValues
 * rereads the same keys as raw text to list, for a log, the values the readers replace without a
 * word.
 */
#include "common/Settings.h"

#include "common/Paths.h"

namespace zarn {

namespace {

// Section and key names are matched without regard to case; these are the
// spellings the file is written with.
const char* const kSettings = "settings";
const char* const kCategories = "lstformat";
const char* const kSkinIndex = "skinIndex";
const char* const kOutputDir = "OutPutDir";
const char* const kFormatCode = "FormatCode";
const char* const kFormatName = "FormatName";
const char* const kVolume = "volume";
const char* const kMute = "mute";
const char* const kPriority = "priority";
const char* const kSnapOutputDir = "snapOutPutDir";
const char* const kSnapFullSize = "snapFullSize";
const char* const kSnapSmallSize = "snapSmallSize";
const char* const kSnapBmp = "snapBmp";
const char* const kSnapJpg = "snapJpg";
const char* const kJpegQuality = "jpgCmp";
const char* const kMainWindow = "mainWindow";
const char* const kZoom = "paraZoom";

// Returns value when low <= value <= high, otherwise the fallback: InRange(7, 0, 6, 0) is 0 and
// InRange(6, 0, 6, 0) is 6. The fallback need not match the reader's default for a missing key:
// Volume uses 128 for a missing key and 64 for one out of range.
int InRange(int value, int low, int high, int otherwise) {
    return value >= low && value <= high ? value : otherwise;
}

} // namespace

int TSettings::SkinIndex() const {
    // A stored -1 or 7 reads as 0, like a missing key.
    return InRange(ini_.ReadInteger(kSettings, kSkinIndex, 0), 0, 6, 0);
}

bool TSettings::SetSkinIndex(int scheme) {
    return ini_.WriteInteger(kSettings, kSkinIndex, scheme);
}

std::string TSettings::OutputDir() const {
    return ini_.ReadString(kSettings, kOutputDir, DefaultOutputDir());
}

bool TSettings::SetOutputDir(const std::string& folder) {
    return ini_.WriteString(kSettings, kOutputDir, folder);
}

int32_t TSettings::FormatCode(int32_t defaultCode) const {
    return ini_.ReadInteger(kSettings, kFormatCode, defaultCode);
}

std::string TSettings::FormatCodeText(const std::string& defaultText) const {
    return ini_.ReadString(kSettings, kFormatCode, defaultText);
}

std::string TSettings::FormatName(const std::string& defaultName) const {
    return ini_.ReadString(kSettings, kFormatName, defaultName);
}

bool TSettings::SetFormat(const std::string& codeText, const std::string& name) {
    return ini_.WriteStrings(kSettings, {{kFormatName, name}, {kFormatCode, codeText}});
}

int TSettings::Volume() const {
    // The existence check comes first so that a missing key gives DefaultVolume (128), while a
    // stored value out of range, such as 200, gives 64.
    if (!ini_.ValueExists(kSettings, kVolume)) return DefaultVolume;
    return InRange(ini_.ReadInteger(kSettings, kVolume, DefaultVolume), 0, 128, 64);
}

bool TSettings::SetVolume(int volume) {
    return ini_.WriteInteger(kSettings, kVolume, volume);
}

bool TSettings::Mute() const {
    return ini_.ReadBool(kSettings, kMute, false);
}

bool TSettings::SetMute(bool mute) {
    // Stored as 1 or 0, the same form StorePreferences and SetCategoriesCollapsed use for flags.
    return ini_.WriteInteger(kSettings, kMute, mute ? 1 : 0);
}

int TSettings::Priority() const {
    // A stored 5 or -1 reads as 1.
    return InRange(ini_.ReadInteger(kSettings, kPriority, 1), 0, 3, 1);
}

bool TSettings::SetPriority(int priority) {
    return ini_.WriteInteger(kSettings, kPriority, priority);
}

std::string TSettings::SnapOutputDir() const {
    return ini_.ReadString(kSettings, kSnapOutputDir, DefaultOutputDir());
}

bool TSettings::SetSnapOutputDir(const std::string& folder) {
    return ini_.WriteString(kSettings, kSnapOutputDir, folder);
}

bool TSettings::SnapFullSize() const {
    return ini_.ReadBool(kSettings, kSnapFullSize, true);
}

bool TSettings::SnapSmallSize() const {
    return ini_.ReadBool(kSettings, kSnapSmallSize, true);
}

bool TSettings::SnapBmp() const {
    return ini_.ReadBool(kSettings, kSnapBmp, true);
}

bool TSettings::SnapJpg() const {
    return ini_.ReadBool(kSettings, kSnapJpg, true);
}

int TSettings::JpegQuality() const {
    // A stored 0 or 101 reads as 30.
    return InRange(ini_.ReadInteger(kSettings, kJpegQuality, 30), 1, 100, 30);
}

// Puts all the snapshot keys and the priority into the settings section in one WriteStrings call.
// An empty folder is stored as the default output folder instead of an empty value.
bool TSettings::StorePreferences(const TSnapshotValues& v) {
    std::vector<std::pair<std::string, std::string>> values = {
        {kSnapOutputDir, v.Folder.empty() ? DefaultOutputDir() : v.Folder},
        {kSnapBmp, v.Bmp ? "1" : "0"},
        {kSnapJpg, v.Jpg ? "1" : "0"},
        {kSnapFullSize, v.FullSize ? "1" : "0"},
        {kSnapSmallSize, v.SmallSize ? "1" : "0"},
    };
    // Quality is written only when above 0, so a zero or negative quality leaves the stored value
    // as it was. Priority is written as given, without the 0..3 check that Priority applies on
    // reading.
    if (v.Quality > 0) values.emplace_back(kJpegQuality, std::to_string(v.Quality));
    values.emplace_back(kPriority, std::to_string(v.Priority));
    return ini_.WriteStrings(kSettings, values);
}

std::string TSettings::MainWindowGeometry() const {
    return ini_.ReadString(kSettings, kMainWindow, "");
}

bool TSettings::SetMainWindowGeometry(const std::string& geometry) {
    return ini_.WriteString(kSettings, kMainWindow, geometry);
}

bool TSettings::CategoryCollapsed(int category) const {
    // The key is the category number as text: category 3 is key "3" in the lstformat section. A
    // missing key means collapsed.
    return ini_.ReadBool(kCategories, std::to_string(category), true);
}

bool TSettings::SetCategoriesCollapsed(const std::vector<std::pair<int, bool>>& categories) {
    std::vector<std::pair<std::string, std::string>> values;
    values.reserve(categories.size());
    for (const auto& [category, collapsed] : categories)
        values.emplace_back(std::to_string(category), collapsed ? "1" : "0");
    return ini_.WriteStrings(kCategories, values);
}

std::string TSettings::ProfileSection(int32_t code) {
    // Code 12 gives "formatInfo12". The text overloads build the name from the text itself, so
    // "12" reaches the same section but "012" names a different one.
    return "formatInfo" + std::to_string(code);
}

bool TSettings::ProfileStored(int32_t code) const {
    return ini_.SectionExists(ProfileSection(code));
}

std::string TSettings::ProfileString(int32_t code, const std::string& key,
                                     const std::string& defaultValue) const {
    return ini_.ReadString(ProfileSection(code), key, defaultValue);
}

int32_t TSettings::ProfileInteger(int32_t code, const std::string& key, int32_t defaultValue) const {
    return ini_.ReadInteger(ProfileSection(code), key, defaultValue);
}

bool TSettings::StoreProfile(int32_t code, const std::vector<std::pair<std::string, std::string>>& values) {
    return ini_.WriteStrings(ProfileSection(code), values);
}

std::string TSettings::ZoomMode(int32_t code) const {
    // "lbox" when either the profile section or its zoom key is absent.
    return ProfileString(code, kZoom, "lbox");
}

bool TSettings::ProfileStored(const std::string& codeText) const {
    return ini_.SectionExists("formatInfo" + codeText);
}

std::string TSettings::ProfileString(const std::string& codeText, const std::string& key,
                                     const std::string& defaultValue) const {
    return ini_.ReadString("formatInfo" + codeText, key, defaultValue);
}

int32_t TSettings::ProfileInteger(const std::string& codeText, const std::string& key,
                                  int32_t defaultValue) const {
    return ini_.ReadInteger("formatInfo" + codeText, key, defaultValue);
}

bool TSettings::StoreProfile(const std::string& codeText,
                             const std::vector<std::pair<std::string, std::string>>& values) {
    return ini_.WriteStrings("formatInfo" + codeText, values);
}

std::string TSettings::ZoomMode(const std::string& codeText) const {
    return ProfileString(codeText, kZoom, "lbox");
}

std::vector<std::string> TSettings::UnreadableValues() const {
    std::vector<std::string> lines;
    const std::string& path = ini_.FileName();
    // One line replaces the whole check, since no value in the file can be inspected.
    if (!ini_.Readable())
        return {"The settings file " + path + " cannot be read: every setting has its default."};
    // Integer keys of [settings]: the range the readers accept, the value they
    // use for a number outside it, and what they use for text that is no number.
    struct TIntegerKey {
        const char* Key;
        int Low, High, Otherwise;
        const char* NotANumber;
    };
    // Each row repeats its reader's accepted range and out-of-range fallback. The flags and the
    // format code take the full int32 range, so for them only text that is not a number is
    // reported.
    const TIntegerKey keys[] = {
        {kSkinIndex, 0, 6, 0, "0, the default"},
        {kVolume, 0, 128, 64, "128, the default"},
        {kMute, INT32_MIN, INT32_MAX, 0, "0, the default"},
        {kPriority, 0, 3, 1, "1, the default"},
        {kJpegQuality, 1, 100, 30, "30, the default"},
        {kSnapFullSize, INT32_MIN, INT32_MAX, 1, "1, the default"},
        {kSnapSmallSize, INT32_MIN, INT32_MAX, 1, "1, the default"},
        {kSnapBmp, INT32_MIN, INT32_MAX, 1, "1, the default"},
        {kSnapJpg, INT32_MIN, INT32_MAX, 1, "1, the default"},
        {kFormatCode, INT32_MIN, INT32_MAX, 1, "the default format"},
    };
    auto report = [&](const std::string& section, const std::string& key, const std::string& text,
                      const std::string& used) {
        lines.push_back("Settings: [" + section + "] " + key + "=" + text + " in " + path +
                        " cannot be read; " + used + " is used.");
    };
    for (const TIntegerKey& k : keys) {
        // Missing keys are skipped: the readers give their defaults for these, and that is not
        // reported.
        if (!ini_.ValueExists(kSettings, k.Key)) continue;
        const std::string text = ini_.ReadString(kSettings, k.Key, "");
        int32_t value = 0;
        // Volume=abc reports "128, the default is used", while volume=300 parses but is out of
        // range and reports "64 is used".
        if (!TryParseIniInteger(text, value))
            report(kSettings, k.Key, text, k.NotANumber);
        else if (value < k.Low || value > k.High)
            report(kSettings, k.Key, text, std::to_string(k.Otherwise));
    }
    // Checks every key in the category section. Only text that is not a number is reported,
    // because no range applies to these flags.
    for (const std::string& key : ini_.ReadSection(kCategories)) {
        const std::string text = ini_.ReadString(kCategories, key, "");
        int32_t value = 0;
        if (!TryParseIniInteger(text, value)) report(kCategories, key, text, "1 (collapsed), the default");
    }
    return lines;
}

} // namespace zarn
