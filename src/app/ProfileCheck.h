// Checks a stored output profile for values that no encoder can take, before
// a run hands them to the engine: a frame rate of a billion pictures a second
// keeps an encoder busy for hours on a two-second clip, a 0x0 frame or a
// negative bit rate only fails deep inside a task.
#pragma once

#include "profiles/FormatCatalogue.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zarn {

class TSettings;

// "" when the profile of format `code` stored in `settings` is usable (or not
// stored at all: the builder then stores the defaults); otherwise a message
// that names the key, its value and what it may hold.
std::string CheckStoredProfile(const TSettings& settings, int32_t code);

// The encoder a format of the current codecs needs (its stored profile's, or
// its defaults' when none is stored) that the media libraries here lack; ""
// when it has them all. Only those formats' encoders can be missing.
// `hasEncoder` tells whether the libraries have an encoder of that name.
using TEncoderLookup = std::function<bool(const std::string& name)>;
std::string MissingFormatEncoder(const std::string& settingsIniPath, const std::string& formatIniPath,
                                 int32_t code, const TEncoderLookup& hasEncoder);
// The same with the libraries linked here.
std::string MissingFormatEncoder(const std::string& settingsIniPath, const std::string& formatIniPath,
                                 int32_t code);

} // namespace zarn
