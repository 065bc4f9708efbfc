// Media files in the queue: each probed through the engine and added as a row.
#pragma once

#include "app/AppUI.h"
#include "app/Queue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

class TCustomMediaConverter;

// The file mode: probes each file through the engine and adds a row for it.
class TFileSources {
public:
    TFileSources(TConversionQueue& queue, TCustomMediaConverter& engine, std::string settingsIniPath,
                 std::string formatIniPath, IAppUI& ui)
        : queue_(queue), engine_(engine), settingsIniPath_(std::move(settingsIniPath)),
          formatIniPath_(std::move(formatIniPath)), ui_(ui) {}

    // Adds the files in order; folders, files already in the queue and files the
    // engine cannot open are skipped (their reasons in Skipped). The
    // "Destination File" cell names what a run into `outputFolder` with format
    // `formatCode` would write. Returns the rows added.
    int AddFiles(const std::vector<std::string>& files, const std::string& outputFolder, int32_t formatCode);
    std::vector<std::string> Skipped;

private:
    TConversionQueue& queue_;
    TCustomMediaConverter& engine_;
    std::string settingsIniPath_, formatIniPath_;
    IAppUI& ui_;
};

} // namespace zarn
