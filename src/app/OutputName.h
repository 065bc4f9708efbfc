// The output name rule: output folder + source name without extension +
// "_(new)" or "_(new_<i>)" + extension, never naming an existing file.
#pragma once

#include "app/AppUI.h"

#include <set>
#include <string>

namespace zarn {

class TIniFile;

// The output folder from "OutPutDir" (with a trailing "/"). A folder that
// cannot be created is replaced by ~/videoconverter after a warning, and the
// setting is updated. `key` is the settings key ("OutPutDir" or "SnapOutPutDir").
std::string EnsureOutputFolder(TIniFile& settings, IAppUI& ui, const std::string& key = "OutPutDir");

class TOutputNamer {
public:
    // Name for source `source` with extension text `ext` (".mp4", or "_ipod.mp4"
    // for the file mode) in `folder` (with trailing "/"). Names handed out by this
    // namer count as taken, so two entries of one run never share an output file.
    std::string Next(const std::string& folder, const std::string& source, const std::string& ext);
    void Reset() { taken_.clear(); }

private:
    std::set<std::string> taken_;
};

} // namespace zarn
