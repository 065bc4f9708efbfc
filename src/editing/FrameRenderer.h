// Draws a queue entry's effects and watermarks into the pictures of a
// conversion, and the watermark dialog's preview work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/BgrPicture.h"
#include "editing/SystemColors.h"
#include "editing/TextRasterizer.h"
#include "engine/EngineTypes.h"
#include "model/FilesRecord.h"

namespace zarn {

// True when the entry's colour adjustment changes pixels (Brightness 255,
// Contrast 0 and Saturation 255 are neutral).
inline bool ColorAdjustActive(const TlvFilesRecord& e) {
    return e.Brightness != 255 || e.Contrast != 0 || e.Saturation != 255;
}

// True when RenderEntry would change the picture shown at `ptsMicroseconds`:
// an effect differs from neutral or a watermark is shown then.
bool EntryChangesPicture(const TlvFilesRecord& entry, int64_t ptsMicroseconds);

class TFrameRenderer {
public:
    // Finds the queue entry that an engine task converts; nullptr when none.
    using TEntryLookup = std::function<const TlvFilesRecord*(int32_t TaskIndex)>;

    // Without a text rasterizer the Qt one is used; without a colour lookup the
    // default system colours are. The lookup is called on the worker thread.
    explicit TFrameRenderer(std::shared_ptr<ITextRasterizer> text = nullptr,
                            std::shared_ptr<const ISystemColors> colors = nullptr);

    // Applies the entry's effects (saturation, brightness and contrast, then
    // exposure, each only when not neutral) and draws, in list order, the
    // watermarks whose StartSec <= t <= EndSec, t being the picture time in
    // whole seconds. An image file that cannot be read throws
    // std::runtime_error before any pixel is changed, so the picture stays as
    // decoded. Called on the engine's worker thread.
    void RenderEntry(TBgrPicture& picture, const TlvFilesRecord& entry, int64_t ptsMicroseconds);

    // The engine's OnCustomHook: finds the entry of the task and renders the
    // picture in place. Update and StopHook are left as they came.
    void CCAVCCustomHook(PHookInfo AHookInfo, const TEntryLookup& lookup);
    // The engine's OnHookWants: whether the task's entry changes that picture.
    static bool CCAVCHookWants(int32_t TaskIndex, int64_t PTS, const TEntryLookup& lookup);

    // Forgets the drawn texts and read image files; call at the start of a run
    // so that files changed between runs are read again.
    void ClearCache();

private:
    std::shared_ptr<const TTextMask> TextMask(const TWmRec& item);
    std::shared_ptr<const TBgrPicture> Image(const std::string& path);
    void DrawText(TBgrPicture& frame, const TWmRec& item, const TTextMask& mask) const;

    std::shared_ptr<ITextRasterizer> text_;
    std::shared_ptr<const ISystemColors> colors_;
    std::mutex cacheLock_;
    std::map<std::string, std::shared_ptr<const TTextMask>> texts_;
    std::map<std::string, std::shared_ptr<const TBgrPicture>> images_;
};

// The crop rectangle of the entry as a 2-pixel green (0x008000) outline just
// inside left CropLeft, top CropTop, right width - CropRight, bottom
// height - CropBottom; the inside is not filled.
void DrawCropOutline(TBgrPicture& Bitmap, const TlvFilesRecord& Entry);

// The watermark dialog's per-picture work: the crop outline, then, when any of
// the four values differs from neutral, the colour adjustment with the three
// values and the exposure (so the outline is adjusted too).
void RenderPreviewFrame(TBgrPicture& Bitmap, const TlvFilesRecord& Entry, int32_t Brightness,
                        int32_t Contrast, int32_t Saturation, int32_t Exposure);

} // namespace zarn
