// Snapshot files of the preview and progress pictures.
#pragma once

#include "app/AppUI.h"

#include <string>
#include <vector>

namespace zarn {

class TBgrPicture;
class TSettings;

// 24-bit bottom-up Windows bitmap. Written to a temporary file and renamed.
bool WriteBmp24(const std::string& path, const TBgrPicture& pic);
// Baseline JPEG with quality 1..100 (clamped).
bool WriteJpeg(const std::string& path, const TBgrPicture& pic, int quality);

// Writes "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and
// "Snapshot_small.jpg" into the snapshot folder as the settings ask; returns
// the paths written. `folderOut` receives the folder used.
std::vector<std::string> SaveSnapshots(TSettings& settings, IAppUI& ui, const TBgrPicture& full,
                                       const TBgrPicture& small, std::string* folderOut = nullptr);

} // namespace zarn
