// The per-entry record of the conversion queue: source, output name, trim,
// crop, effects, watermarks and, for a DVD title, its title record and choices.
#pragma once

#include "model/DVDRecords.h"
#include "model/WaterMark.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

struct TlvFilesRecord {
    int32_t TitleIndex = 0;
    std::string SourceFile;
    std::string DestFile;
    int32_t Duration = 0;   // whole seconds
    int64_t TrimStart = 0;  // microseconds
    int64_t TrimLength = 0; // microseconds; 0 = to the end
    std::string ZoomMode;   // "full", "lbox", "pan", "center"
    int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
    int32_t CropUpShown = 0, CropLeftShown = 0, CropDownShown = 0, CropRightShown = 0;
    std::vector<TWmRec> WaterMarks;
    TDVDTitleRecord Title;
    int32_t AudioIndex = 0;
    int32_t SubtitleIndex = 0;
    int32_t AudioStreamId = 0;
    int32_t SubtitleStreamId = 0;
    // Complete rips (MKV and MP4 formats): every audio track of the title, the
    // chosen one first; the title's subtitle streams as tracks of their own
    // instead of the chosen one burnt in.
    bool AllAudio = false;
    bool SubtitleTracks = false;
    int32_t ChapterFrom = 0;
    int32_t ChapterTo = 0;
    int32_t Brightness = 255;
    int32_t Contrast = 0;
    int32_t Saturation = 255;
    int32_t Exposure = 0;
    bool ProcessText = false;
    bool ProcessImage = false;
    // The disc's title most likely to be the film (its longest that is no
    // play-all of other titles), marked when the disc was opened.
    bool MainFeature = false;

    // The entry asks for the per-frame hook: effects not neutral, or a first
    // watermark with a text or an image file.
    bool NeedsHook() const {
        if (Brightness != 255 || Contrast != 0 || Saturation != 255 || Exposure != 0) return true;
        return !WaterMarks.empty() && (!WaterMarks[0].Text.empty() || !WaterMarks[0].ImageFile.empty());
    }
};

} // namespace zarn
