// Snapshot files of the preview and progress pictures.
#pragma once

#include "app/AppUI.h"

#include <string>
#include <vector>

namespace zarn {

class TBgrPicture;
class TSettings;

// 24-bit bottom-up Windows bitmap. Written to a temporary file and renamed;
// on failure `error` receives why (the system's text, "Permission denied").
bool WriteBmp24(const std::string& path, const TBgrPicture& pic, std::string* error = nullptr);
// Baseline JPEG with quality 1..100 (clamped); written and failing like WriteBmp24.
bool WriteJpeg(const std::string& path, const TBgrPicture& pic, int quality, std::string* error = nullptr);

// Writes "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and
// "Snapshot_small.jpg" into the snapshot folder as the settings ask and
// returns the paths written. When all were written the folder opens; else one
// message names each file that failed and why, and no folder opens.
std::vector<std::string> SaveSnapshots(TSettings& settings, IAppUI& ui, const TBgrPicture& full,
                                       const TBgrPicture& small);

} // namespace zarn
