// The transcoding run of one task, split along its stages: set-up (Setup.cpp),
// the main loop and the final flush (Transcode.cpp), the video filters
// (VideoFilters.cpp), the video path with its sync rule (VideoPath.cpp), the
// audio path (AudioPath.cpp) with its sync rule (AudioSync.cpp), subtitles
// (Subtitles.cpp, SubtitleBurner.cpp), complete rips (Tracks.cpp,
// EmptyTracks.cpp), packets into the files (Muxing.cpp), hooks and previews
// (HookPreview.cpp) and the progress report (Progress.cpp).
// Private to the engine: only TCustomFFmpeg::Transcode and CloseCodecs use it.
#pragma once

#include "engine/FFUtils.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegLogger.h"
#include "engine/TaskState.h"

#include "common/TextUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// A line of the task's log.
inline void TaskLog(TLogLevel level, const std::string& msg) {
    FFLogger().Log(nullptr, level, msg);
}

inline AVMediaType KindType(int kind) {
    return kind == MK_VIDEO   ? AVMEDIA_TYPE_VIDEO
           : kind == MK_AUDIO ? AVMEDIA_TYPE_AUDIO
                              : AVMEDIA_TYPE_SUBTITLE;
}

// The monotonic clock of the run, microseconds.
inline int64_t NowUs() {
    return av_gettime_relative();
}

// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
const char* MediaKindName(AVMediaType type);

// Positional crop arguments (x:y:w:h, the old order) of a filter chain
// rewritten as named ones.
std::string RewriteCropArgs(const std::string& chain);

// The runner of one task's transcoding: its stages are the methods below, the
// task's state lives in TTaskState (TaskState.h).
class TTranscoder {
public:
    explicit TTranscoder(TCustomFFmpeg& task) : task_(task), state_(task.State()), opt_(task.State().Opt) {}

    void Run();
    void CloseAll();

private:
    TCustomFFmpeg& task_;
    TCustomFFmpeg::TTaskState& state_;
    TOptionState& opt_;

    // Buffers reused for every packet and picture.
    AVPacketPtr packet_{av_packet_alloc()};
    AVFramePtr decoded_{av_frame_alloc()};
    AVFramePtr filtered_{av_frame_alloc()};
    AVFramePtr audioFrame_{av_frame_alloc()};
    std::vector<uint8_t*> convPlanes_;
    std::vector<uint8_t> convBuf_;

    bool Verbose(int above) const { return state_.Verbosity > above; }

    // Set-up (Setup.cpp).
    void SetUp();
    void MakeStreamTables();
    void MapStreams();
    void CopyChapters();
    void LogStreamMapping();
    void SetUpCopy(TOutputStream& ost, TInputStream& ist);
    void SetUpEncoder(TOutputStream& ost, TInputStream& ist);
    void SetUpPassLog(TOutputStream& ost);
    void OpenEncoder(TOutputStream& ost);
    void OpenDecoder(TInputStream& ist);
    // The input stream entry of a stream that appeared after opening, or -1.
    int LateStream(int fileIndex, int streamIndex);

    // Complete rips (Tracks.cpp).
    TOutputStream& AddTrackLike(const TOutputStream& model);
    void AddTrackStreams();
    void LabelTracks();
    int AwaitedStream(int fileIndex, AVStream* st);
    // Tracks whose stream never came, left out of the finished files (EmptyTracks.cpp).
    void LeaveOutEmptyTracks();
    void RewriteWithout(TOutputFile& of, const std::vector<bool>& leftOut);

    // The main loop (Transcode.cpp).
    void ReadLoop();
    int ChooseInput(bool& noPacket, bool& limitHit);
    void ReadError(TInputFile& in, int err);
    void FixTimestamps(TInputFile& in, TInputStream& ist, AVPacket* pkt, int64_t threshold);
    bool PastRecordingTime(TInputStream& ist, const AVPacket* pkt);
    bool ProcessPacket(int istIndex, AVPacket* pkt);
    void FlushDecoders();
    void FlushEncoders(bool salvaging);
    void FlushEncoder(TOutputStream& ost);
    void WriteTrailers(bool salvaging);

    // Joined and looping inputs (Segments.cpp): what follows the end of an input.
    // True when reading goes on (the next joined input, or the same input again).
    bool ContinueAfterEnd(int fileIndex);
    bool FedBy(const TOutputStream& ost, int fileIndex) const;
    int64_t EndPass(int fileIndex);
    int64_t OutputEnd(const TOutputStream& ost);
    void BringOutputsTo(int fileIndex, int64_t end);
    bool StartSegment(int fileIndex, int64_t start);
    bool RestartPass(int fileIndex, int64_t end);
    int SegmentSource(int fileIndex, const TOutputStream& ost) const;
    void CheckJoinedCopy(const TOutputStream& ost, const TInputStream& ist) const;
    void CheckLoopEnds() const;

    // Video filters (VideoFilters.cpp).
    // "sourcescan=auto": looks at the source's fields before reading it.
    void ResolveSourceScan();
    void BuildVideoGraph(TOutputStream& ost, int width, int height, int format, AVRational sar);
    bool BuildDeinterlacer(TInputStream& ist, const AVFrame* f);

    // Video path (VideoPath.cpp).
    bool DecodeVideo(int istIndex, AVPacket* pkt);
    // Times the picture in decoded_ and passes it on.
    void DecodedPicture(TInputStream& ist);
    void PreprocessVideo(TInputStream& ist, AVFrame* f);
    void HoldForSubtitles(TInputStream& ist, AVFramePtr picture);
    void ReleaseHeldPictures(TInputStream& ist);
    void OutputPicture(TInputStream& ist, AVFramePtr picture);
    // The pictures the deinterlacer still holds, at the end of the stream.
    void FlushDeinterlacer(TInputStream& ist);
    void TakeDeinterlaced(TVideoGraph& deint, std::vector<AVFramePtr>& pics);
    void VideoToOutputs(TInputStream& ist, std::vector<AVFramePtr>& pics);
    void VideoToOutput(TOutputStream& ost, TInputStream& ist, AVFrame* f);
    void DrainVideoGraph(TOutputStream& ost, bool flushing);
    void DoVideoOut(TOutputStream& ost, AVFrame* pic, int64_t pts);
    void FillVideoEnd(TOutputStream& ost);
    void FillVideoTo(TOutputStream& ost, int64_t end);
    void EncodeVideo(TOutputStream& ost, AVFrame* pic);

    // Audio path (AudioPath.cpp, AudioSync.cpp).
    bool DecodeAudio(int istIndex, AVPacket* pkt);
    void DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* f);
    void MakeResampler(TOutputStream& ost, const AVFrame* f);
    // Input samples to drop from the front of `f` (silence added or drift
    // compensated as the sync method asks).
    int SyncAudio(TOutputStream& ost, const AVFrame* f);
    void PushSilence(TOutputStream& ost, int samples);
    void PushAudio(TOutputStream& ost, const uint8_t* const* data, int samples, bool flushResampler);
    void ApplyVolume(TOutputStream& ost, int samples);
    void EncodeAudioFrames(TOutputStream& ost, bool flush);

    // Subtitles (Subtitles.cpp).
    bool DecodeSubtitle(int istIndex, AVPacket* pkt);
    void DoSubtitleOut(TOutputStream& ost, AVSubtitle* sub);
    int VideoInputFile() const;
    bool BurnCandidate(const TInputStream& ist) const;
    void BurnSubtitles(AVFrame*& f, AVFramePtr& holder);

    // Packets into the files (Muxing.cpp).
    void InitBsfs(TOutputStream& ost);
    void WriteHeaders();
    void ReceivePackets(TOutputStream& ost);
    void WriteVStats(TOutputStream& ost, const AVPacket* pkt);
    std::string QpHistogramText() const;
    void StreamCopy(TOutputStream& ost, TInputStream& ist, AVPacket* pkt);
    void WritePacket(TOutputStream& ost, AVPacket* pkt, AVRational tb);
    void MuxPacket(TOutputStream& ost, AVPacket* pkt);

    // Hooks and previews (HookPreview.cpp).
    void RunFrameHooks(AVFrame*& f, AVFramePtr& holder);
    void Hook(AVFrame*& f, AVFramePtr& holder, int64_t pts);
    void Preview(TOutputStream& ost, const AVFrame* pic);

    // Progress (Progress.cpp).
    void PrintReport(bool isLast, int fileIndex);
};

} // namespace zarn
