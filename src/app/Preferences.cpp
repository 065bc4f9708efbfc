#include "app/Preferences.h"

#include "common/Paths.h"
#include "common/Settings.h"

namespace zarn {

void TPreferences::Load(const TSettings& settings) {
    Folder = settings.SnapOutputDir();
    FullSize = settings.SnapFullSize();
    SmallSize = settings.SnapSmallSize();
    Bmp = settings.SnapBmp();
    Jpg = settings.SnapJpg();
    Quality = settings.JpegQuality();
    Priority = settings.Priority();
    // A file with both of a pair off would leave the dialog in a state its
    // rules forbid; the first of the pair comes back on.
    if (!FullSize && !SmallSize) FullSize = true;
    if (!Bmp && !Jpg) Bmp = true;
}

bool TPreferences::Store(TSettings& settings) const {
    TSettings::TSnapshotValues v;
    v.Folder = Folder;
    v.FullSize = FullSize;
    v.SmallSize = SmallSize;
    v.Bmp = Bmp;
    v.Jpg = Jpg;
    v.Quality = Quality;
    v.Priority = Priority;
    return settings.StorePreferences(v);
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
