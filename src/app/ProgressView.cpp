/*
 * Turns a progress report into the labels the progress window and queue show, estimates the time a
 * task still needs, and places and draws the preview picture in the picture area. The label
 * functions read only the TProgressInfo they are given. FitPicture computes a centred rectangle
 * that keeps the picture's aspect; StretchPicture then fills that rectangle by bilinear sampling,
 * and FillPicture can paint the whole picture, bands included, in one colour.
 */
#include "app/ProgressView.h"

#include "common/BgrPicture.h"

#include <algorithm>
#include <cmath>

namespace zarn {

// Integer division truncates: 59,999,999 of 120,000,000 gives 49. A current past the total gives
// more than 100, since nothing clamps it.
int ProgressPercent(int64_t current, int64_t total) {
    if (total <= 0) return 0;
    // 64-bit arithmetic: hours of microseconds times 100 still fit.
    return static_cast<int>(current * 100 / total);
}

// The extension is everything from the last dot. A 60-character "...mkv" caption becomes its first
// 44 characters, "..", and ".mkv", 50 in all; a long caption without a dot gives 46.
std::string ShortFileLabel(const std::string& caption) {
    if (caption.size() <= 50) return caption;
    auto dot = caption.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : caption.substr(dot);
    return caption.substr(0, 44) + ".." + ext;
}

// Times are whole seconds, truncated, and the size is in units of 1000 bytes. TaskIndex counts
// from zero, so task 0 of 3 shows "[1/3]".
TProgressLabels MakeProgressLabels(const TProgressInfo& info, int tasksCount, const std::string& caption) {
    TProgressLabels l;
    l.Percent = ProgressPercent(info.CurrentDuration, info.TotalDuration);
    l.CurrentTime = std::to_string(info.CurrentDuration / 1000000) + " Second";
    l.Length = std::to_string(info.TotalDuration / 1000000) + " Second";
    l.FileSize = std::to_string(info.CurrentSize / 1000) + " kb";
    l.Progress = "[" + std::to_string(info.TaskIndex + 1) + "/" + std::to_string(tasksCount) + "]";
    l.File = ShortFileLabel(caption);
    return l;
}

// Example: after 10 s elapsed with 25 of 100 s converted, the result is 10e6 * 75e6 / 25e6 = 30e6
// µs. A done value at or past the total gives 0, never a negative time.
int64_t ProgressTimeLeft(const TProgressInfo& info) {
    const int64_t done = info.CurrentDuration, total = info.TotalDuration;
    if (total <= 0 || done <= 0 || info.ElapsedTime < 1000000) return -1;
    if (done >= total) return 0;
    // In floating point: microseconds times microseconds overflow 64 bits.
    return std::llround(static_cast<double>(info.ElapsedTime) * static_cast<double>(total - done) /
                        static_cast<double>(done));
}

// The larger of the picture-to-area ratios decides which side fills the area; the other side gets
// equal bands. For 720x576 into 220x186: rw 3.27 ≥ rh 3.10, so the width fills, the height is 576
// / 3.27 = 176, and the band is (186 - 176) / 2 = 5, giving Top 5 and Height 176. Any size of zero
// or less returns the whole area.
TFitRect FitPicture(int pw, int ph, int aw, int ah) {
    TFitRect r{0, 0, aw, ah};
    if (pw <= 0 || ph <= 0 || aw <= 0 || ah <= 0) return r;
    double rw = static_cast<double>(pw) / aw;
    double rh = static_cast<double>(ph) / ah;
    if (rw >= rh) {
        int band = static_cast<int>(std::nearbyint((ah - ph / rw) / 2.0));
        r.Top = band;
        r.Height = ah - 2 * band;
    } else {
        int band = static_cast<int>(std::nearbyint((aw - pw / rh) / 2.0));
        r.Left = band;
        r.Width = aw - 2 * band;
    }
    return r;
}

// Each pixel takes 3 bytes in blue, green, red order, so the 0xRRGGBB value is split in reverse.
void FillPicture(TBgrPicture& pic, uint32_t rgb) {
    uint8_t b = rgb & 0xFF, g = (rgb >> 8) & 0xFF, red = (rgb >> 16) & 0xFF;
    for (int y = 0; y < pic.Height(); ++y) {
        uint8_t* p = pic.ScanLine(y);
        for (int x = 0; x < pic.Width(); ++x, p += 3) {
            p[0] = b;
            p[1] = g;
            p[2] = red;
        }
    }
}

void StretchPicture(const TBgrPicture& src, TBgrPicture& dst, const TFitRect& r) {
    if (src.Empty() || r.Width <= 0 || r.Height <= 0) return;
    for (int y = 0; y < r.Height; ++y) {
        int dy = r.Top + y;
        // Rows and columns of `r` outside `dst` are skipped, so the rectangle may overhang the
        // picture.
        if (dy < 0 || dy >= dst.Height()) continue;
        double sy = (y + 0.5) * src.Height() / r.Height - 0.5;
        int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, src.Height() - 1);
        int y1 = std::min(y0 + 1, src.Height() - 1);
        double fy = std::clamp(sy - y0, 0.0, 1.0);
        uint8_t* out = dst.ScanLine(dy);
        for (int x = 0; x < r.Width; ++x) {
            int dx = r.Left + x;
            if (dx < 0 || dx >= dst.Width()) continue;
            double sx = (x + 0.5) * src.Width() / r.Width - 0.5;
            int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, src.Width() - 1);
            int x1 = std::min(x0 + 1, src.Width() - 1);
            double fx = std::clamp(sx - x0, 0.0, 1.0);
            const uint8_t* a = src.ScanLine(y0) + x0 * 3;
            const uint8_t* b = src.ScanLine(y0) + x1 * 3;
            const uint8_t* c = src.ScanLine(y1) + x0 * 3;
            const uint8_t* d = src.ScanLine(y1) + x1 * 3;
            for (int k = 0; k < 3; ++k) {
                double top = a[k] + (b[k] - a[k]) * fx;
                double bottom = c[k] + (d[k] - c[k]) * fx;
                out[dx * 3 + k] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
            }
        }
    }
}

} // namespace zarn
