// The media probe: opens a file (or attaches to one a task has opened) and
// answers questions about its container and streams, including the multi-line
// description of the file information window.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVDictionary;

namespace zarn {

struct TFileStreamInfo {
    int64_t StartTime = -1; // microseconds; -1 when unknown
    int64_t Duration = -1;  // microseconds; -1 when unknown
    // The container does not say: the length is the size over the bit rate,
    // which a variable rate can put seconds off.
    bool DurationGuessed = false;
    int32_t BitRate = -1;   // bits per second
    int64_t TimeStamp = -1; // recording time, seconds since 1970-01-01 (0 when the file has none)
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName; // the decoder's name and long name, as shown: "ac3(ATSC A/52A (AC-3))"
    std::string Codec; // the codec's own short name ("ac3", "dts", "aac"): what a copy of the stream holds
    int64_t StartTime = -1; // stream time base
    int64_t StartTimeUS = -1;
    int64_t Duration = -1; // stream time base
    int64_t DurationUS = -1;
    int32_t BitRate = -1;
    int32_t Channels = -1;
    int32_t SampleRate = -1;
    int32_t SampleFormat = -1; // AVSampleFormat
};

struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTime = -1;
    int64_t StartTimeUS = -1;
    int64_t Duration = -1;
    int64_t DurationUS = -1;
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspectRatio = -1.0f; // 0 when the sample aspect ratio is unknown
    // The pixel shape the transcoder sees: the container's, else the stream's
    // own; 0/1 when neither says.
    int32_t SampleAspectNum = 0;
    int32_t SampleAspectDen = 1;
    int32_t PixelFormat = -1;  // AVPixelFormat
    int32_t FrameRateNum = -1; // the stream's real frame rate
    int32_t FrameRateDen = -1;
};

// Pieces of the description, for reuse and tests.
// "%d Byte" up to 1024, then "%.2f KB" up to 1 MiB, "%.2f MB" up to 1 GiB, "%.2f GB".
std::string ProbeSizeText(int64_t bytes);
// ", %3.2f <unit>" for fractional values, ", %1.0fk <unit>" for multiples of
// 1000, else ", %1.0f <unit>" (the leading ", " included).
std::string ProbeRateText(double value, const char* unit);
// "%d.%.6d" seconds and microseconds (with a leading "-" for negative times).
std::string ProbeStartTimeText(int64_t us);
// The printed name of a metadata key (ID3v2 frame names become words).
std::string ProbeMetadataKeyName(const std::string& key);
// The metadata block: nothing when "language" is the only key; else
// "<indent>Metadata:" and "<indent>  %-16s: %s" per key but "language".
std::string ProbeMetadataText(const AVDictionary* metadata, const std::string& indent);

class TCustomAVProbe {
public:
    // Resets the summary.
    TCustomAVProbe();
    // Closes the file.
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Raises FFmpegException when the media libraries are not loaded; else
    // false with LastErrMsg when the file cannot be opened.
    bool LoadFile(const std::string& FileName, const std::string& FormatName = "");
    // Describes an opened AVFormatContext that stays its owner's. The probe
    // keeps a copy of the facts it reads (format, name, times, metadata,
    // programs, streams), taken now: call it where nothing else reads the
    // context at the same time; afterwards the owner may read on, add streams
    // or close it. Raises like LoadFile.
    void AttachContext(void* context);
    void CloseFile();

    void GetFileStreamInfo(TFileStreamInfo& info);
    // StreamIndex -1: the first stream of the kind.
    void GetAudioStreamInfo(int StreamIndex, TAudioStreamInfo& info);
    void GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& info);
    bool IsAudioStream(int StreamIndex);
    bool IsVideoStream(int StreamIndex);

    // The opened name with the "unicode:utf8:" form decoded.
    std::string FileName() const;
    std::string DetectedFormatName() const;
    std::string FileInfoText();
    const std::string& LastErrMsg() const { return lastErrMsg_; }

    bool Loaded() const { return ic_ != nullptr; }
    // The probe opened the file itself (LoadFile), rather than being attached.
    bool Owned() const { return owned_; }
    const std::string& ForcedFormatName() const { return forcedFormatName_; }
    // The opened file, or the attached context's copy.
    AVFormatContext* Context() const { return ic_; }

    int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioStreamCount_; }
    int VideoStreamCount() const { return videoStreamCount_; }
    int SubtitleStreamCount() const { return subtitleStreamCount_; }
    int FirstAudioStreamIndex() const { return firstAudioStreamIndex_; }
    int FirstVideoStreamIndex() const { return firstVideoStreamIndex_; }
    int FirstSubtitleStreamIndex() const { return firstSubtitleStreamIndex_; }

protected:
    // A task copies the facts of the inputs it opened without asking the loader:
    // it has just used the libraries.
    friend class TCustomFFmpeg;
    // AttachContext without the library check.
    void AttachCopy(const AVFormatContext* context);

    // Before closing: derived probes drop what they keep about the file.
    virtual void BeforeClose() {}
    // After the summary is filled or reset.
    virtual void SummaryChanged() {}

private:
    void CheckLibs() const;
    // ioSize: the size the opened input tells (-1 when unknown).
    void FillSummary(int64_t ioSize);
    void ResetSummary();
    void FreeContext();
    void Fail(int level, const std::string& msg);
    bool CheckStream(int& index, bool audio);
    // The library's media type of a stream (AVMEDIA_TYPE_*), with the error texts of a bad query.
    bool IsStreamOfType(int StreamIndex, int type);
    std::string StreamLine(int index) const;

    AVFormatContext* ic_ = nullptr;
    bool owned_ = false;  // opened here (LoadFile)
    bool copied_ = false; // the copy of an attached context
    std::string forcedFormatName_;
    std::string lastErrMsg_;
    int64_t fileSize_ = -1;
    int streamCount_ = -1, programCount_ = -1;
    int audioStreamCount_ = -1, videoStreamCount_ = -1, subtitleStreamCount_ = -1;
    int firstAudioStreamIndex_ = -1, firstVideoStreamIndex_ = -1, firstSubtitleStreamIndex_ = -1;
};

class TAVProbe : public TCustomAVProbe {
public:
    TAVProbe() = default;
    ~TAVProbe() override;

    // The first video stream, else the first audio stream, else -1.
    int DefaultStreamIndex() const { return defaultStreamIndex_; }
    // Microseconds: the default stream's start time, or the file's when there
    // is no default stream; 0 when unknown.
    int64_t DefaultStartTime() const { return defaultStartTime_; }

protected:
    void BeforeClose() override;
    void SummaryChanged() override;

private:
    int defaultStreamIndex_ = -1;
    int64_t defaultStartTime_ = 0;
};

} // namespace zarn
