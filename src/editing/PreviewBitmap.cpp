/*
 * Every method takes the one mutex before touching the picture or its two flags, so the engine
 * thread storing a picture and the window copying it do not overlap. Free also drops the picture's
 * pixels.
 */
#include "editing/PreviewBitmap.h"

namespace zarn {

void TPreviewBitmapKeeper::Create() {
    std::lock_guard lock(lock_);
    exists_ = true;
}

void TPreviewBitmapKeeper::Free() {
    std::lock_guard lock(lock_);
    exists_ = false;
    filled_ = false;
    picture_ = TBgrPicture();
}

bool TPreviewBitmapKeeper::Exists() const {
    std::lock_guard lock(lock_);
    return exists_;
}

void TPreviewBitmapKeeper::CCAVCPreviewBitmap(const TPreviewInfo& APreviewInfo) {
    const TBgrPicture* src = APreviewInfo.Bitmap;
    // The size check runs before locking, so an empty picture costs no wait on the window's copy.
    if (!src || src->Width() <= 0 || src->Height() <= 0) return;
    std::lock_guard lock(lock_);
    if (!exists_) return;
    picture_ = *src;
    filled_ = true;
}

bool TPreviewBitmapKeeper::CopyPicture(TBgrPicture& out) const {
    std::lock_guard lock(lock_);
    if (!exists_ || !filled_) return false;
    out = picture_;
    return true;
}

} // namespace zarn
