// Private state of one task: the option state, the opened files with the
// streams created on them, and the tables of a run. Shared by FFmpeg.cpp
// (opening) and the transcoder (transcode/); nothing outside the task sees it.
#pragma once

#include "common/BgrPicture.h"
#include "engine/AVPtr.h"
#include "engine/BgrConverter.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegOptions.h"
#include "engine/RunClock.h"
#include "engine/transcode/DecodeAhead.h"
#include "engine/transcode/SubtitleBurner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

class TAVProbe;

struct TInputFile {
    AVFormatInputPtr Ctx;
    int64_t TsOffset = 0; // microseconds added to every time stamp
    // Part of TsOffset: a start inside a DVD cell that restarted the clock
    // (chapters, on the content's clock, leave it out).
    int64_t SeekShift = 0;
    std::array<double, MAX_STREAMS> TsScale{};
    std::vector<const AVCodec*> Decoders; // forced decoder per stream (or null)
    std::string Name;
    int64_t OpenSize = -1; // bytes when opened; a source that shrinks under us is an error
    // "loop_input": read again from LoopStart (the file's clock, microseconds)
    // each time the input ends.
    bool Loop = false;
    int64_t LoopStart = 0;
    // The picture settings its video gave the options when it was opened (a
    // joined output takes those of the first input).
    struct {
        bool Set = false;
        int Width = 0, Height = 0, PixFmt = -1;
        double Aspect = 0;
        TRational Rate;
    } Picture;
};

// A filter graph from "buffer" to "buffersink"; rebuilt when the pictures
// coming in change size or format.
struct TVideoGraph {
    AVFilterGraphPtr Graph;
    AVFilterContext* Src = nullptr;
    AVFilterContext* Sink = nullptr;
    int InWidth = 0, InHeight = 0, InFormat = -1;
    bool Failed = false; // could not be built for pictures of the In... kind
    void Reset() {
        Graph.reset();
        Src = Sink = nullptr;
        Failed = false;
    }
};

// What the options asked of an output stream when it was made; fixed for the run.
struct TOutputStreamSettings {
    std::string VideoFilters; // the user's chain ("vf"), empty when none
    bool HasVideoFilters = false;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int TargetWidth = 0, TargetHeight = 0; // the frame size asked for ("s")
    float QScale = 0;                      // fixed quantiser, 0 = none
    bool SameQuality = false;              // "sameq": each picture at its source's quantiser
    int TopFieldFirst = -1;
    int AudioVolume = 256;
    AVRational CopySar{0, 1}; // pixel shape forced on a copied video stream
    std::vector<TBsfSpec> BsfSpecs;
    // A subtitle track waiting for its input stream, which program streams
    // announce only when its first packet comes (the stream id; 0 = none).
    int AwaitedStreamId = 0;
};

struct TOutputStream {
    int FileIndex = 0;
    int Index = 0;       // index in its output file
    int GlobalIndex = 0; // index over all outputs (two-pass log names)
    AVStream* St = nullptr;
    int Kind = MK_VIDEO;
    const AVCodec* Codec = nullptr;
    AVCodecContextPtr Enc; // configured at creation, opened at run set-up
    bool Copy = false;
    TOutputStreamSettings Settings;

    // --- run state ---
    bool Opened = false;
    std::vector<AVBSFContextPtr> Bsfs;
    int SourceIndex = -1;    // input stream entry
    int SyncIndex = -1;      // input stream entry whose clock the stream follows
    int64_t FrameNumber = 0; // frames written
    // Time stamp of the next frame, encoder time base: pictures (video) or
    // samples (audio) since the output's start.
    int64_t NextOutPts = 0;
    int64_t LastDts = AV_NOPTS_VALUE; // stream copy: last written, stream time base
    int64_t CopyEnd = AV_NOPTS_VALUE; // stream copy: end of the latest packet, input clock (microseconds)
    float LastQuality = -1;
    bool Finished = false; // no more input for it (recording time reached)
    FILE* PassLog = nullptr;
    std::string PassStats; // pass-2 statistics kept alive for the encoder
    // Video.
    TVideoGraph Filters;
    AVFramePtr LastPicture;                    // last filtered picture, to fill the stream's end
    int CropBaseWidth = 0, CropBaseHeight = 0; // decoder size the crop bands were given for
    // Audio.
    SwrContextPtr Resampler;
    AVChannelLayout ResamplerInLayout{};
    int ResamplerInRate = 0, ResamplerInFormat = -1;
    AVAudioFifoPtr SampleFifo; // converted samples waiting for a whole encoder frame
    bool FirstBlockSeen = false;
    bool InitialSyncPending = true; // the first drift is corrected at once, whatever its size

    TOutputStream() = default;
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;
    ~TOutputStream() {
        if (PassLog) std::fclose(PassLog);
        av_channel_layout_uninit(&ResamplerInLayout);
    }
};

struct TOutputFile {
    AVFormatOutputPtr Ctx;
    std::string Name;
    int64_t RecordingTime = INT64_MAX; // microseconds
    int64_t StartTime = 0;
    std::vector<std::unique_ptr<TOutputStream>> Streams;
    bool HeaderWritten = false;
    bool TrailerWritten = false;
    // The muxer's options as they were set for its header ("key=value:..."),
    // generic and its own; kept for files that may be written again (a
    // subtitle track whose stream never comes is left out at the end).
    std::string MuxerOptions, MuxerPrivateOptions;
};

struct TInputStream {
    int FileIndex = 0;
    AVStream* St = nullptr;
    bool Available = true; // no output took it yet
    bool Decode = false;
    bool ExportQuality = false; // the decoder reports each picture's quantiser ("sameq")
    AVCodecContextPtr Dec;
    // A video decoder's thread; ends before Dec closes (declared after it).
    std::unique_ptr<TDecodeAhead> Ahead;
    const AVCodec* ForcedDecoder = nullptr; // chosen by the options, else found by codec id
    int64_t Pts = 0;                        // microseconds: time of the last decoded data
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t NextDts = AV_NOPTS_VALUE; // for discontinuity checks, microseconds
    bool PastRecording = false;
    int64_t RealStart = 0;    // wall clock for "re"
    TVideoGraph Deinterlacer; // deinterlacer or film restorer ahead of the hook
    // Burned-in subtitles: this stream's pictures are drawn into the video.
    bool Burn = false;
    TSubtitleBurner Burner;
    // Pictures of a video stream waiting for the subtitles read after them.
    std::deque<AVFramePtr> HeldPictures;
    std::vector<int> Outputs; // output streams fed by this one (global order)
};

struct TCustomFFmpeg::TTaskState {
    TOptionState Opt;
    std::vector<TInputFile> Inputs;
    // One per opened input, with a copy of its facts. The run does not free
    // them when it frees its files: the main thread may be reading one.
    std::vector<std::unique_ptr<TAVProbe>> InputProbes;
    std::vector<TOutputFile> Outputs;
    int32_t Verbosity = 1;
    int64_t TotalDuration = -1; // expected length of the output, -1 = unknown
    // A recording time ("t") shortens the expected length; it never makes it longer
    // than the input that remains.
    void LimitTotalDuration(int64_t us) {
        TotalDuration = TotalDuration > 0 ? std::min(TotalDuration, us) : us;
    }
    bool Joined = false;
    // "burnsubs": draw the input's subtitle stream into the pictures;
    // "burnpalette": the disc's 16 colours for it ("rrggbb,..." as the dvdsub decoder takes them).
    bool BurnSubs = false;
    std::string BurnPalette;
    // "chaptermarks": the chapters a custom source knows (a DVD title's) become
    // the input's, and so the outputs' chapter marks.
    bool ChapterMarks = false;
    // Complete rips: "alltracks" keeps every audio stream of the input that
    // feeds the audio output, each in a track of its own encoded like that
    // output (or copied); "subtitletracks" copies its picture subtitle streams
    // into tracks, "trackpalette" gives their colours ("rrggbb,...") for the
    // tracks' header, and "track" lines describe streams by their id.
    bool AllAudio = false;
    bool SubtitleTracks = false;
    std::string TrackPalette;
    struct TTrackInfo {
        int Id = 0; // the stream's id in its container (AVStream::id)
        bool Subtitle = false;
        std::string Language, Title;
        bool Default = false, Forced = false;
    };
    std::vector<TTrackInfo> Tracks;

    // --- run tables ---
    std::vector<TInputStream> InStreams;
    std::vector<TOutputStream*> OutStreams; // every output stream, in output order
    struct TInputRun {
        bool Eof = false;
        bool NoPacket = false;
        int FirstInStream = 0;
        int NbStreams = 0;
        // Streams that appeared after opening (program streams announce
        // subpictures only when they come): stream index -> entry, -1 = ignored.
        std::map<int, int> Late;
        // Where the current reading of the file began on the run's clock
        // (microseconds): joined inputs follow one another, a looping input
        // follows itself.
        int64_t PassStart = 0;
    };
    std::vector<TInputRun> InputRuns;
    int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
    int64_t DupFrames = 0, DropFrames = 0;
    bool DupOrDrop = false;
    std::array<int64_t, 52> QpHistogram{}; // "qphist": encoded pictures per quantiser
    TRunClock Clock;                       // started at set-up, stopped in the pause gate
    int64_t LastReport = 0;
    int64_t LastPreview = INT64_MIN / 2;
    int32_t HookFrameNumber = 0; // pictures that passed the hook stage
    bool HookActive = false;
    TBgrConverter HookConv, PreviewConv;
    TPicturePool HookOut;   // the hook's pictures on their way back
    FILE* VStats = nullptr; // "vstats": one line per encoded picture
    TBgrPicture HookPicture, PreviewPicture;
};

} // namespace zarn
