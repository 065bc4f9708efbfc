// Records shared between the engine, its callers and the option builders.
// Times are microseconds unless a field says otherwise. No FFmpeg header here.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

class TBgrPicture;

// The libraries' marker for a missing time stamp.
constexpr int64_t NoValue = INT64_MIN;

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

struct TInputOptions {
    std::string FileName;        // if empty, AddTask stores its file name argument here
    std::string FileFormat;      // forced input format ("f"); empty = detect
    int64_t StartTime = NoValue; // "ss" (seek before reading) unless NoValue
    int32_t ProgramID = -1;      // "programid" when 0 or more
    std::string ExtOptions;      // further options as text
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
};

struct TStreamInfo {
    double TimeStamp = -1.0; // days since 1899-12-30; 0 = now; negative = none
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TOutputOptions {
    std::string FileName;
    std::string Reserved;
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;
    float MuxPreload = -1.0f;
    std::string AudioCodec;
    std::string AudioPreset;
    bool AudioDisable = false;
    int32_t AudioVolume = -1;
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitrate = -1;
    int32_t AudioBitrateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSync = 0;
    std::string AudioTag;
    std::string VideoCodec;
    std::string VideoPreset;
    bool VideoDisable = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string AspectRatio;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t GOPSize = -1;
    int32_t VideoBitrate = -1;
    int32_t MaxRate = -1;
    int32_t MinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t BufSize = -1;
    int32_t VideoSync = -1;
    std::string VideoTag;
    std::string VideoFilters;
    std::string VideoLanguage;
    std::string SubtitleCodec;
    std::string SubtitlePreset;
    bool SubtitleDisable = false;
    std::string SubtitleLanguage;
    bool InputSync = false;
    bool CopyTS = false;
    int64_t StartTime = NoValue;
    int64_t RecordingTime = NoValue;
    TStreamInfo Info;
    int32_t Target = 0;       // 1 vcd, 2 svcd, 3 dvd
    int32_t Norm = 0;         // 0 auto, 1 pal, 2 ntsc
    int32_t FallbackNorm = 1; // 1 pal, other ntsc
    bool CustomHook = false;
    bool Join = false;
    std::string ExtOptions;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
};

inline void InitInputOptions(TInputOptions& o) {
    o = TInputOptions{};
}
inline void InitOutputOptions(TOutputOptions& o) {
    o = TOutputOptions{};
}

struct THookInfo {
    int32_t TaskIndex = 0;
    TBgrPicture* Bitmap = nullptr; // decoded input picture, 24-bit BGR
    int32_t FrameNumber = 0;       // 1 for the first picture of the task
    int64_t PTS = 0;               // presentation time in the input
    bool Update = true;            // in/out: write the picture back
    bool StopHook = false;         // in/out: no more calls for this task
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
    int32_t TaskIndex = 0;
    const TBgrPicture* Bitmap = nullptr; // encoded picture at output size; valid during the call
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
};

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;    // -1 in the final report
    int32_t FrameNumber = -1; // -1 without video output
    int32_t FPS = -1;         // -1 without video
    float Quality = -1.0f;
    float BitRate = 0.0f;    // kbit/s
    int64_t CurrentSize = 0; // bytes of the first output
    int64_t CurrentDuration = 0;
    int64_t TotalDuration = -1; // -1 when unknown
    // Microseconds the task has been converting: since its start, paused time left out.
    int64_t ElapsedTime = 0;
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
    int32_t TaskIndex = 0; // -1 for the final event
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
};

} // namespace zarn
