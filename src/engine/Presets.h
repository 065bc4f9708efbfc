// Encoder presets: the built-in table, preset files, and the translation of
// the old (0.6 generation) option names the presets are written in.
#pragma once

#include "engine/FFmpegOptions.h"

#include <string>
#include <utility>
#include <vector>

namespace zarn {

struct TPresetRow {
    const char* Name;
    const char* Text; // lines key=value separated by "\n"
};

// The 40 built-in rows, in table order.
const std::vector<TPresetRow>& BuiltinPresets();
// Case-insensitive lookup; null when absent.
const TPresetRow* FindBuiltinPreset(const std::string& name);

// "vpre"/"apre"/"spre" (fileOnly false) and "fpre" (fileOnly true): `kind` is
// the media kind whose codec name prefixes a second lookup and whose encoder
// receives private keys. Raises the preset errors.
void ApplyPreset(TOptionState& st, IOptionHost& host, int kind, const std::string& value, bool fileOnly);

// Sets one generic option, taking old names apart first: keys that are now
// encoder-private (x264's partitions, directpred, cqp, me_method ..., the
// MPEG encoders' flag bits) are remembered for `kind`'s encoder, the rest goes
// to SetGenericOption. A key that is neither generic nor known as private is
// also remembered when the encoder named for `kind` has a private option of
// that name. False when nothing took it.
bool SetGenericOrLegacyOption(TOptionState& st, int kind, const std::string& name, const std::string& value);

// What one remembered old key means for a given encoder: the (private
// option, value) pairs to set. `known` false: the table has nothing for this
// key on this encoder, try the key as it stands; `known` true with an empty
// list: it has no equivalent there (warn and skip). `isMpegVideo` tells
// whether the encoder is of the MPEG family (has "mpv_flags").
std::vector<std::pair<std::string, std::string>> TranslateLegacyOption(const std::string& encoder,
                                                                       bool isMpegVideo,
                                                                       const std::string& key,
                                                                       const std::string& value, bool& known);

} // namespace zarn
