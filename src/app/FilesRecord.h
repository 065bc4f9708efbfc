// The per-entry record of the conversion queue, its watermarks, and the DVD
// plug-in's title and selection records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarn {

// The DVD plug-in's title record: 3960 bytes at fixed offsets.
struct TDVDTitleRecord {
    static constexpr size_t Size = 3960;
    static constexpr size_t OffDuration = 0;     // float64 seconds
    static constexpr size_t OffVideoFormat = 8;  // int32
    static constexpr size_t OffWidth = 16;       // int32
    static constexpr size_t OffHeight = 20;      // int32
    static constexpr size_t OffAudioCount = 32;  // int32
    static constexpr size_t OffAudio = 40;       // entries of 84 bytes
    static constexpr size_t AudioEntrySize = 84; // +0 int32 id, +16 char[64] description
    static constexpr size_t OffSubtitleCount = 708;
    static constexpr size_t OffSubtitle = 716;      // entries of 76 bytes
    static constexpr size_t SubtitleEntrySize = 76; // +0 int32 id, +8 char[64] description
    static constexpr size_t OffChapterCount = 3144;
    static constexpr size_t DescriptionSize = 64;
    // How many entries fit before the next field.
    static constexpr int MaxAudio = (OffSubtitleCount - OffAudio) / AudioEntrySize;          // 7
    static constexpr int MaxSubtitles = (OffChapterCount - OffSubtitle) / SubtitleEntrySize; // 31

    uint8_t Raw[Size] = {};

    double Duration() const { return Get<double>(OffDuration); }
    int32_t VideoFormat() const { return Get<int32_t>(OffVideoFormat); }
    int32_t Width() const { return Get<int32_t>(OffWidth); }
    int32_t Height() const { return Get<int32_t>(OffHeight); }
    int32_t AudioCount() const { return Get<int32_t>(OffAudioCount); }
    int32_t AudioId(int i) const { return Get<int32_t>(OffAudio + i * AudioEntrySize); }
    std::string AudioDescription(int i) const { return Text(OffAudio + i * AudioEntrySize + 16); }
    int32_t SubtitleCount() const { return Get<int32_t>(OffSubtitleCount); }
    int32_t SubtitleId(int i) const { return Get<int32_t>(OffSubtitle + i * SubtitleEntrySize); }
    std::string SubtitleDescription(int i) const { return Text(OffSubtitle + i * SubtitleEntrySize + 8); }
    int32_t ChapterCount() const { return Get<int32_t>(OffChapterCount); }

    template <class T> T Get(size_t off) const {
        T v;
        std::memcpy(&v, Raw + off, sizeof v);
        return v;
    }
    template <class T> void Put(size_t off, T v) { std::memcpy(Raw + off, &v, sizeof v); }
    std::string Text(size_t off) const {
        const char* p = reinterpret_cast<const char*>(Raw + off);
        return std::string(p, strnlen(p, DescriptionSize));
    }
};

// Name of a title's video format code: 1 "MPEG-1" ... 7 "SUB", else "Unknown".
const char* VideoFormatName(int32_t code);

// The plug-in's selection record: what the next "opendvd:" open reads.
struct TDVDSelectRecord {
    int32_t TitleIndex = 0;
    int32_t Reserved = 0;
    int32_t Mode = 1; // 1 conversion; the chapter count for a preview; 99 preview fallback
    int32_t AudioStreamId = 0;
    int32_t SubtitleStreamId = 0;
    int32_t Value6 = 2;
    int32_t Value7 = 0;
};
static_assert(sizeof(TDVDSelectRecord) == 28);

// A font as the watermark items store it. Colours are 0x00BBGGRR or a system
// colour reference (high byte 0x80, low byte the system colour index).
struct TFontSpec {
    std::string Name = "Arial";
    int32_t Size = 12; // points
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    uint32_t Color = 0x00000000;
};

// One watermark of a queue entry, text (Kind 0) or image (Kind 1).
struct TWmRec {
    std::string Text;
    TFontSpec Font;
    int32_t TextLeft = 0, TextTop = 0, TextWidth = 0, TextHeight = 0;
    int32_t TextAlpha = 255;
    uint32_t BackColor = 0x00FFFFFF;
    bool UseBackColor = false;
    std::string ImageFile;
    int32_t ImageLeft = 0, ImageTop = 0, ImageWidth = 0, ImageHeight = 0;
    int32_t ImageAlpha = 255;
    int32_t Kind = 0;
    int32_t StartSec = 0, EndSec = 0;
};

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
    int32_t ChapterFrom = 0;
    int32_t ChapterTo = 0;
    int32_t Brightness = 255;
    int32_t Contrast = 0;
    int32_t Saturation = 255;
    int32_t Exposure = 0;
    bool ProcessText = false;
    bool ProcessImage = false;

    // The entry asks for the per-frame hook: effects not neutral, or a first
    // watermark with a text or an image file.
    bool NeedsHook() const {
        if (Brightness != 255 || Contrast != 0 || Saturation != 255 || Exposure != 0) return true;
        return !WaterMarks.empty() && (!WaterMarks[0].Text.empty() || !WaterMarks[0].ImageFile.empty());
    }
};

inline const char* VideoFormatName(int32_t code) {
    switch (code) {
    case 1:
        return "MPEG-1";
    case 2:
        return "MPEG-2";
    case 3:
        return "MPA";
    case 4:
        return "AC3";
    case 5:
        return "DTS";
    case 6:
        return "LPCM";
    case 7:
        return "SUB";
    default:
        return "Unknown";
    }
}

} // namespace zarn
