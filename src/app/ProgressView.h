// Values the progress window and the queue show for a progress report, and
// the fitting of the preview picture into the progress window's picture area.
#pragma once

#include "engine/EngineTypes.h"

#include <string>

namespace zarn {

class TBgrPicture;

struct TProgressLabels {
    int Percent = 0;
    std::string CurrentTime, Length, FileSize, Progress, File;
};

// percent = CurrentDuration * 100 / TotalDuration (0 for unknown totals).
int ProgressPercent(int64_t currentDuration, int64_t totalDuration);
TProgressLabels MakeProgressLabels(const TProgressInfo& info, int tasksCount, const std::string& caption);
// Microseconds the task still needs at its pace so far: the time it has been
// converting (ElapsedTime, paused time left out) for the part done, scaled to
// the part left. -1 when unknown: no total length, nothing done yet, or less
// than a second of work to judge by.
int64_t ProgressTimeLeft(const TProgressInfo& info);
// The file label: captions over 50 characters become their first 44, ".." and the extension.
std::string ShortFileLabel(const std::string& caption);

struct TFitRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
// The picture scaled into the area with its aspect kept and centred; band
// sizes round to the nearest integer, halves to even.
TFitRect FitPicture(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight);

// Scales `src` into `dst`'s rectangle `r` (area averaging / bilinear).
void StretchPicture(const TBgrPicture& src, TBgrPicture& dst, const TFitRect& r);
// Fills a picture with a 0xRRGGBB colour.
void FillPicture(TBgrPicture& pic, uint32_t rgb);

} // namespace zarn
