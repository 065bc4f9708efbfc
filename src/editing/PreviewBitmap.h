// Keeps the latest preview picture of a running conversion for the progress
// window, which paints it and saves snapshots from it.
#pragma once

#include <mutex>

#include "common/BgrPicture.h"
#include "engine/EngineTypes.h"

namespace zarn {

class TPreviewBitmapKeeper {
public:
    // The picture exists from the main window's first showing to its closing;
    // pictures arriving outside that time are dropped.
    void Create();
    void Free();
    bool Exists() const;

    // The engine's OnPreviewBitmap: copies the picture when it has a width and
    // a height greater than 0 and the keeper's picture exists.
    void CCAVCPreviewBitmap(const TPreviewInfo& APreviewInfo);

    // A copy of the kept picture; false when there is none yet.
    bool CopyPicture(TBgrPicture& out) const;

private:
    mutable std::mutex lock_;
    bool exists_ = false;
    bool filled_ = false;
    TBgrPicture picture_;
};

} // namespace zarn
