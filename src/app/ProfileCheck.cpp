#include "app/ProfileCheck.h"

#include "common/IniFile.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "engine/FFUtils.h"
#include "profiles/FormatDefinition.h"
#include "profiles/FormatProfileEditor.h"

#include <cmath>
#include <cstdlib>

namespace zarn {

namespace {

// Any number the option builder could read from the text: integers (decimal
// or hexadecimal) and decimals, with or without an exponent.
bool NumberOf(const std::string& raw, double& value) {
    std::string text = Trim(raw);
    if (text.empty()) return false;
    int32_t i;
    if (TryParseIniInteger(text, i)) {
        value = i;
        return true;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

struct TRange {
    const char* Key;
    const char* What;
    double Min, Max;
    const char* Note;
};

// 0 is where the builder leaves the value to the source or the encoder.
const TRange kRanges[] = {
    {"paraVideoBitRate", "video bit rate", 0, 2000000, "kbit/s; 0 leaves it to the encoder"},
    {"paraFrameRate", "frame rate", 0, 1000, "pictures a second; 0 keeps the source's"},
    {"paraAudioBitRate", "audio bit rate", 0, 100000, "kbit/s; 0 leaves it to the encoder"},
    {"paraSampleRate", "sample rate", 0, 384000, "Hz; 0 keeps the source's"},
    {"paraChannel", "channel count", 0, 8, "0 keeps the source's"},
};

std::string Problem(const TSettings& settings, const std::string& section, const std::string& key,
                    const std::string& value, const std::string& what, const std::string& allowed) {
    return "The stored profile [" + section + "] of " + settings.FileName() + " cannot be used: " + key +
           "=" + value + " is not a " + what + " an encoder can take (" + allowed + ").";
}

std::string Number(double v) {
    return Format("%g", v);
}

} // namespace

std::string CheckStoredProfile(const TSettings& settings, int32_t code) {
    const std::string section = TSettings::ProfileSection(code);
    if (!settings.ProfileStored(code)) return {};
    for (const TRange& r : kRanges) {
        std::string text = settings.ProfileString(code, r.Key, "");
        double v;
        if (!NumberOf(text, v)) continue; // "as source" and other words: the builder's rules
        if (v < r.Min || v > r.Max)
            return Problem(settings, section, r.Key, text, r.What,
                           Number(r.Min) + " to " + Number(r.Max) + " " + r.Note);
    }
    // "WxH": each side the builder would read as a number must be a real size.
    std::string size = settings.ProfileString(code, "paraVideoSize", "");
    size_t x = size.find('x');
    if (x != std::string::npos) {
        for (const std::string& side : {size.substr(0, x), size.substr(x + 1)}) {
            int32_t n;
            if (TryParseIniInteger(side, n) && (n < 1 || n > 16384))
                return Problem(settings, section, "paraVideoSize", size, "frame size",
                               "width and height from 1 to 16384");
        }
    }
    return {};
}

std::string MissingFormatEncoder(const std::string& settingsIniPath, const std::string& formatIniPath,
                                 int32_t code, const TEncoderLookup& hasEncoder) {
    // The original catalogue's encoders are all in the libraries the program
    // is built with; the format file is read only for the current codecs.
    if (code / 100 != FormatCatalogue::CurrentCodecsCategory ||
        !ReadQualityOffer(formatIniPath, code).Offered)
        return {};
    TSettings settings(settingsIniPath);
    std::string video, audio;
    if (settings.ProfileStored(code)) {
        video = settings.ProfileString(code, "paraVideoEncoder", "");
        audio = settings.ProfileString(code, "paraAudioEncoder", "");
    } else {
        for (const auto& [key, value] : DefaultFormatProfile(settingsIniPath, formatIniPath, code)) {
            if (SameText(key, "paraVideoEncoder")) video = value;
            if (SameText(key, "paraAudioEncoder")) audio = value;
        }
    }
    // Passthrough falls back to Opus in WebM, where no copy fits.
    if (audio == PassthroughAudio)
        audio = SameText(TFormatDefinition(formatIniPath, code).FileExt(), "webm") ? "libopus" : "";
    for (const std::string& name : {video, audio})
        if ((name == "libx265" || name == "libsvtav1" || name == "libvpx-vp9" || name == "libopus") &&
            !hasEncoder(name))
            return name;
    return {};
}

std::string MissingFormatEncoder(const std::string& settingsIniPath, const std::string& formatIniPath,
                                 int32_t code) {
    return MissingFormatEncoder(settingsIniPath, formatIniPath, code, EncoderAvailable);
}

} // namespace zarn
