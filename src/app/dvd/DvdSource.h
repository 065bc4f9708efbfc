// "opendvd:" sources: the title selected last in the DVD plug-in, read through
// the plug-in's title reader. The name is "opendvd:" followed by the drive path
// (a device, an image or a folder), the same path the titles were enumerated from.
#pragma once

#include "engine/CustomSource.h"

#include <memory>
#include <string>

namespace zarn {

class TDVDPlugIn;

constexpr const char* DvdSourcePrefix = "opendvd:";

// "opendvd:" + drive path.
std::string DvdSourceName(const std::string& drivePath);

// A source for `name` over the plug-in's reader for the selection made last;
// null with `error` set (a negative AVERROR code) when the plug-in is not
// loaded or the title cannot be opened. Its DurationHint is the length of what
// it reads (the whole title or the chosen chapters).
std::unique_ptr<ICustomSource> OpenDvdSource(TDVDPlugIn& plugIn, const std::string& name, int& error);

// Registers "opendvd:" with the engine's source registry, served by `plugIn`
// (which must outlive the registration).
void RegisterDvdSource(TDVDPlugIn& plugIn);
void UnregisterDvdSource();

// The subtitle colours of the current selection's title as the subtitle
// decoder's "palette" option wants them: 16 "rrggbb" separated by ",". Empty
// when the title cannot be opened.
std::string DvdSubtitlePaletteText(TDVDPlugIn& plugIn, const std::string& drivePath);

} // namespace zarn
