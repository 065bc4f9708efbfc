// The preferences dialog without its window: the snapshot folder, sizes,
// formats and JPEG quality, and the worker priority, with the dialog's rules.
#pragma once

#include <string>

namespace zarn {

class TSettings;

class TPreferences {
public:
    // The values the settings file holds (its defaults where it has none).
    void Load(const TSettings& settings);
    // "&Ok": stores every value. False when the file could not be written.
    bool Store(TSettings& settings) const;
    // "&Default": the dialog's defaults; nothing is stored.
    void Defaults();

    // At least one size and one format stay checked: the last checked box of
    // a pair stays checked.
    void SetFullSize(bool on);
    void SetSmallSize(bool on);
    void SetBmp(bool on);
    void SetJpg(bool on);
    // 1..100; other values are ignored.
    void SetQuality(int quality);
    // 0 Idle, 1 Normal, 2 Lower, 3 Lowest; other values are ignored.
    void SetPriority(int priority);
    void SetFolder(const std::string& folder) { Folder = folder; }

    // The quality controls are usable exactly while JPG is checked.
    bool QualityEnabled() const { return Jpg; }

    std::string Folder;
    bool FullSize = true, SmallSize = true, Bmp = true, Jpg = true;
    int Quality = 30;
    int Priority = 1;
};

} // namespace zarn
