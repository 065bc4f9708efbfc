#include "app/Preferences.h"

#include "common/IniFile.h"
#include "common/Paths.h"

namespace zarn {

void TPreferences::Load(const TIniFile& settings) {
    Folder = settings.ReadString("settings", "SnapOutPutDir", DefaultOutputDir());
    FullSize = settings.ReadInteger("settings", "snapFullSize", 1) == 1;
    SmallSize = settings.ReadInteger("settings", "snapSmallSize", 1) == 1;
    Bmp = settings.ReadInteger("settings", "snapBmp", 1) == 1;
    Jpg = settings.ReadInteger("settings", "snapJpg", 1) == 1;
    int q = settings.ReadInteger("settings", "jpgCmp", 30);
    Quality = q >= 1 && q <= 100 ? q : 30;
    int p = settings.ReadInteger("settings", "Priority", 1);
    Priority = p >= 0 && p <= 3 ? p : 1;
    // A file with both of a pair off would leave the dialog in a state its
    // rules forbid; the first of the pair comes back on.
    if (!FullSize && !SmallSize) FullSize = true;
    if (!Bmp && !Jpg) Bmp = true;
}

bool TPreferences::Store(TIniFile& settings) const {
    bool ok = settings.WriteString("settings", "snapOutPutDir", Folder.empty() ? DefaultOutputDir() : Folder);
    ok = ok && settings.WriteInteger("settings", "snapBmp", Bmp ? 1 : 0);
    ok = ok && settings.WriteInteger("settings", "snapJpg", Jpg ? 1 : 0);
    ok = ok && settings.WriteInteger("settings", "snapFullSize", FullSize ? 1 : 0);
    ok = ok && settings.WriteInteger("settings", "snapSmallSize", SmallSize ? 1 : 0);
    if (Quality > 0) ok = ok && settings.WriteInteger("settings", "jpgCmp", Quality);
    ok = ok && settings.WriteInteger("settings", "priority", Priority);
    return ok;
}

void TPreferences::Defaults() {
    Folder = DefaultOutputDir();
    Bmp = true;
    FullSize = true;
    Jpg = false;
    SmallSize = false;
    Priority = 1;
    Quality = 20;
}

// The last checked box of a pair cannot be unchecked.
void TPreferences::SetFullSize(bool on) {
    FullSize = on || !SmallSize;
}

void TPreferences::SetSmallSize(bool on) {
    SmallSize = on || !FullSize;
}

void TPreferences::SetBmp(bool on) {
    Bmp = on || !Jpg;
}

void TPreferences::SetJpg(bool on) {
    Jpg = on || !Bmp;
}

void TPreferences::SetQuality(int quality) {
    if (quality >= 1 && quality <= 100) Quality = quality;
}

void TPreferences::SetPriority(int priority) {
    if (priority >= 0 && priority <= 3) Priority = priority;
}

} // namespace zarn
