#include "editing/FrameRenderer.h"

#include <algorithm>
#include <vector>

#include "editing/BmpReader.h"
#include "editing/PixelOps.h"

namespace zarn {

namespace {

// The cache key of a drawn text: everything that shapes the glyphs. The
// colours are applied afterwards and are not part of it.
std::string TextKey(const TWmRec& item) {
    const TFontSpec& f = item.Font;
    std::string key = f.Name;
    key += '\0';
    key += std::to_string(f.Size);
    key += f.Bold ? 'B' : '-';
    key += f.Italic ? 'I' : '-';
    key += f.Underline ? 'U' : '-';
    key += f.StrikeOut ? 'S' : '-';
    key += '\0';
    key += item.Text;
    return key;
}

// A glyph pixel over a background pixel, weighted by the glyph's coverage.
inline uint8_t Mix(uint8_t back, uint8_t glyph, unsigned cov) {
    return static_cast<uint8_t>((back * (255u - cov) + glyph * cov + 127u) / 255u);
}

struct TVisibleItem {
    const TWmRec* Item;
    std::shared_ptr<const TTextMask> Mask;
    std::shared_ptr<const TBgrPicture> Picture;
};

} // namespace

TFrameRenderer::TFrameRenderer(std::shared_ptr<ITextRasterizer> text,
                               std::shared_ptr<const ISystemColors> colors)
    : text_(text ? std::move(text) : DefaultTextRasterizer()),
      colors_(colors ? std::move(colors) : std::make_shared<TDefaultSystemColors>()) {}

void TFrameRenderer::ClearCache() {
    std::lock_guard lock(cacheLock_);
    texts_.clear();
    images_.clear();
}

std::shared_ptr<const TTextMask> TFrameRenderer::TextMask(const TWmRec& item) {
    const std::string key = TextKey(item);
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
    }
    auto mask = std::make_shared<const TTextMask>(text_->Rasterize(item.Font, item.Text));
    std::lock_guard lock(cacheLock_);
    return texts_.emplace(key, std::move(mask)).first->second;
}

std::shared_ptr<const TBgrPicture> TFrameRenderer::Image(const std::string& path) {
    {
        std::lock_guard lock(cacheLock_);
        if (auto it = images_.find(path); it != images_.end()) return it->second;
    }
    // Failures are not remembered: the next picture tries the file again.
    auto pic = std::make_shared<const TBgrPicture>(ReadBmpFile(path));
    std::lock_guard lock(cacheLock_);
    return images_.emplace(path, std::move(pic)).first->second;
}

void TFrameRenderer::DrawText(TBgrPicture& frame, const TWmRec& item, const TTextMask& mask) const {
    if (item.TextAlpha <= 0) return;
    // Only the part of the box inside the frame can show, so only that part is
    // built; the result is the same as building the whole box and blending it.
    const int64_t left = item.TextLeft, top = item.TextTop;
    const int64_t x0 = std::max<int64_t>(0, left), y0 = std::max<int64_t>(0, top);
    const int64_t x1 = std::min<int64_t>(frame.Width(), left + std::max(item.TextWidth, 0));
    const int64_t y1 = std::min<int64_t>(frame.Height(), top + std::max(item.TextHeight, 0));
    if (x0 >= x1 || y0 >= y1) return;

    const uint32_t fore = ResolveColor(item.Font.Color, colors_.get());
    const uint8_t fg[3] = {ColorB(fore), ColorG(fore), ColorR(fore)};
    const uint32_t backColor = ResolveColor(item.BackColor, colors_.get());
    const uint8_t bg[3] = {ColorB(backColor), ColorG(backColor), ColorR(backColor)};
    static const uint8_t white[3] = {255, 255, 255};

    TBgrPicture box(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
    for (int by = 0; by < box.Height(); ++by) {
        const int64_t cy = y0 + by - top; // row inside the text box
        uint8_t* d = box.ScanLine(by);
        const uint8_t* under = frame.ScanLine(static_cast<int>(y0 + by)) + x0 * 3;
        for (int bx = 0; bx < box.Width(); ++bx, d += 3, under += 3) {
            const int64_t cx = x0 + bx - left;
            const bool inCell = cx < mask.Width && cy < mask.Height;
            // Opaque: the cell is the background colour and the rest of the box
            // stays white. Transparent: the frame's own pixels show through.
            const uint8_t* back = item.UseBackColor ? (inCell ? bg : white) : under;
            const unsigned cov = inCell ? mask.At(static_cast<int>(cx), static_cast<int>(cy)) : 0;
            for (int c = 0; c < 3; ++c)
                d[c] = cov == 0 ? back[c] : (cov == 255 ? fg[c] : Mix(back[c], fg[c], cov));
        }
    }
    BlendOverlay(frame, box, static_cast<int32_t>(x0), static_cast<int32_t>(y0), item.TextAlpha);
}

namespace {

// A watermark is drawn on the pictures of the seconds StartSec to EndSec
// (picture time truncated to whole seconds) when it has something to draw.
bool WatermarkShown(const TWmRec& wm, int64_t ptsMicroseconds) {
    const int64_t t = ptsMicroseconds / 1000000; // truncates towards zero
    if (!(int64_t(wm.StartSec) <= t && t <= int64_t(wm.EndSec))) return false;
    return (wm.Kind == 0 && !wm.Text.empty()) || (wm.Kind == 1 && !wm.ImageFile.empty());
}

} // namespace

bool EntryChangesPicture(const TlvFilesRecord& entry, int64_t ptsMicroseconds) {
    if (ColorAdjustActive(entry) || entry.Exposure != 0) return true;
    return std::any_of(entry.WaterMarks.begin(), entry.WaterMarks.end(),
                       [&](const TWmRec& wm) { return WatermarkShown(wm, ptsMicroseconds); });
}

void TFrameRenderer::RenderEntry(TBgrPicture& picture, const TlvFilesRecord& entry, int64_t ptsMicroseconds) {
    // Everything that can fail is fetched before the first pixel changes.
    std::vector<TVisibleItem> items;
    for (const TWmRec& wm : entry.WaterMarks) {
        if (!WatermarkShown(wm, ptsMicroseconds)) continue;
        if (wm.Kind == 0)
            items.push_back({&wm, TextMask(wm), nullptr});
        else
            items.push_back({&wm, nullptr, Image(wm.ImageFile)});
    }

    if (picture.Empty()) return;
    ApplyEffects(picture, ColorAdjustActive(entry), entry.Brightness, entry.Contrast, entry.Saturation,
                 entry.Exposure != 0, static_cast<float>(entry.Exposure));

    for (const TVisibleItem& v : items) {
        if (v.Mask)
            DrawText(picture, *v.Item, *v.Mask);
        else
            BlendOverlay(picture, *v.Picture, v.Item->ImageLeft, v.Item->ImageTop, v.Item->ImageAlpha);
    }
}

void TFrameRenderer::CCAVCCustomHook(PHookInfo AHookInfo, const TEntryLookup& lookup) {
    if (!AHookInfo || !AHookInfo->Bitmap || !lookup) return;
    const TlvFilesRecord* entry = lookup(AHookInfo->TaskIndex);
    if (!entry) return;
    RenderEntry(*AHookInfo->Bitmap, *entry, AHookInfo->PTS);
}

bool TFrameRenderer::CCAVCHookWants(int32_t TaskIndex, int64_t PTS, const TEntryLookup& lookup) {
    const TlvFilesRecord* entry = lookup ? lookup(TaskIndex) : nullptr;
    return entry && EntryChangesPicture(*entry, PTS);
}

void DrawCropOutline(TBgrPicture& Bitmap, const TlvFilesRecord& Entry) {
    const int64_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w == 0 || h == 0) return;
    int64_t left = Entry.CropLeft, top = Entry.CropTop;
    int64_t right = w - Entry.CropRight, bottom = h - Entry.CropBottom;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    static const uint8_t green[3] = {0x00, 0x80, 0x00};
    // Fills [x0, x1) x [y0, y1) clipped to the picture.
    auto fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
        x1 = std::min(x1, w), y1 = std::min(y1, h);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* p = Bitmap.ScanLine(static_cast<int>(y)) + x0 * 3;
            for (int64_t x = x0; x < x1; ++x, p += 3)
                std::copy(green, green + 3, p);
        }
    };
    fill(left, top, right, std::min(top + 2, bottom));    // top edge
    fill(left, std::max(bottom - 2, top), right, bottom); // bottom edge
    fill(left, top, std::min(left + 2, right), bottom);   // left edge
    fill(std::max(right - 2, left), top, right, bottom);  // right edge
}

void RenderPreviewFrame(TBgrPicture& Bitmap, const TlvFilesRecord& Entry, int32_t Brightness,
                        int32_t Contrast, int32_t Saturation, int32_t Exposure) {
    DrawCropOutline(Bitmap, Entry);
    if (Brightness == 255 && Contrast == 0 && Saturation == 255 && Exposure == 0) return;
    // Both run even when only one value moved: the three neutral values are not
    // quite an identity (white becomes 254), and the preview shows that as the
    // conversion would.
    ApplyEffects(Bitmap, true, Brightness, Contrast, Saturation, true, static_cast<float>(Exposure));
}

} // namespace zarn
