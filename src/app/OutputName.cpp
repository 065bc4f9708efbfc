#include "app/OutputName.h"

#include "common/IniFile.h"
#include "common/Paths.h"

namespace zarn {

std::string EnsureOutputFolder(TIniFile& settings, IAppUI& ui, const std::string& key) {
    std::string folder = settings.ReadString("settings", key, DefaultOutputDir());
    if (!ForceDirectories(folder)) {
        std::string fallback = DefaultOutputDir();
        ui.ShowMessage("Cannot create output directory:" + folder + ".It will create default directory " +
                           fallback + "!",
                       "Warning", TMsgIcon::Warning);
        ForceDirectories(fallback);
        settings.WriteString("settings", key, fallback);
        folder = fallback;
    }
    return IncludeTrailingSlash(folder);
}

std::string TOutputNamer::Next(const std::string& folder, const std::string& source, const std::string& ext) {
    std::string name = source;
    auto cut = name.find_last_of("/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    std::string base = IncludeTrailingSlash(folder) + name;
    auto free = [&](const std::string& candidate) {
        return !taken_.count(candidate) && !FileExists(candidate) && !DirectoryExists(candidate);
    };
    std::string candidate = base + "_(new)" + ext;
    for (int i = 1; !free(candidate); ++i)
        candidate = base + "_(new_" + std::to_string(i) + ")" + ext;
    taken_.insert(candidate);
    return candidate;
}

} // namespace zarn
