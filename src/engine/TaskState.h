// Private state of one task: the option state, the opened files with the
// streams created on them, and the tables of a run. Shared by FFmpeg.cpp
// (opening) and Transcode.cpp (the loop); nothing outside the task sees it.
#pragma once

#include "common/BgrPicture.h"
#include "engine/AVPtr.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegOptions.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

class TAVProbe;

struct TInputFile {
    AVFormatInputPtr Ctx;
    int64_t TsOffset = 0; // microseconds added to every time stamp
    std::array<double, MAX_STREAMS> TsScale{};
    std::vector<const AVCodec*> Decoders; // forced decoder per stream (or null)
    std::unique_ptr<TAVProbe> Probe;
    std::string Name;
    int64_t OpenSize = -1; // bytes when opened; a source that shrinks under us is an error
};

// BGR conversion for hooks and previews: contexts are cached, buffers only grow.
struct TBgrConverter {
    SwsContext* ToBgr = nullptr;
    SwsContext* FromBgr = nullptr;
    TBgrConverter() = default;
    TBgrConverter(const TBgrConverter&) = delete;
    TBgrConverter& operator=(const TBgrConverter&) = delete;
    ~TBgrConverter() {
        sws_freeContext(ToBgr);
        sws_freeContext(FromBgr);
    }
};

// A filter graph from "buffer" to "buffersink"; rebuilt when the pictures
// coming in change size or format.
struct TVideoGraph {
    AVFilterGraphPtr Graph;
    AVFilterContext* Src = nullptr;
    AVFilterContext* Sink = nullptr;
    int InWidth = 0, InHeight = 0, InFormat = -1;
    AVRational InSar{0, 1};
    void Reset() {
        Graph.reset();
        Src = Sink = nullptr;
    }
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
    bool Opened = false;
    std::vector<AVBSFContextPtr> Bsfs;
    std::vector<TBsfSpec> BsfSpecs;
    bool HasVideoFilters = false;

    // Per-stream settings captured from the options when the stream was made.
    std::string VideoFilters;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int TargetWidth = 0, TargetHeight = 0; // the frame size asked for ("s")
    float QScale = 0;
    bool SameQuality = false;
    int TopFieldFirst = -1;
    int AudioVolume = 256;
    int Pass = 0;
    AVRational CopySar{0, 1};
    std::string Language;

    // Run state.
    int SourceIndex = -1; // input stream entry
    int SyncIndex = -1;
    int64_t FrameNumber = 0; // frames written
    int64_t SyncOpts = 0;    // frames (video) or samples (audio) in encoder time base
    bool SyncStarted = false;
    int64_t LastDts = AV_NOPTS_VALUE; // stream copy: last written, stream time base
    float LastQuality = -1;
    bool Finished = false; // no more input for it (recording time reached)
    TVideoGraph Graph;
    AVFramePtr LastPicture;            // last filtered picture, to fill the stream's end
    int InitWidth = 0, InitHeight = 0; // decoder size the crop bands were given for
    SwrContextPtr Swr;
    AVChannelLayout SwrInLayout{};
    int SwrInRate = 0, SwrInFormat = -1;
    bool SwrCompensating = false;
    AVAudioFifoPtr Fifo;
    bool IsStart = true;
    FILE* PassLog = nullptr;
    std::string PassStats; // pass-2 statistics kept alive for the encoder
    bool CopySeenKey = false;

    TOutputStream() = default;
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;
    ~TOutputStream() {
        if (PassLog) std::fclose(PassLog);
        av_channel_layout_uninit(&SwrInLayout);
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
};

struct TInputStream {
    int FileIndex = 0;
    AVStream* St = nullptr;
    bool Available = true; // no output took it yet
    bool Decode = false;
    AVCodecContextPtr Dec;
    const AVCodec* Decoder = nullptr;
    int64_t Pts = 0; // microseconds: time of the last decoded data
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t NextDts = AV_NOPTS_VALUE; // for discontinuity checks, microseconds
    bool PastRecording = false;
    bool MultiFrameLogged = false;
    int64_t RealStart = 0; // wall clock for "re"
    TVideoGraph Deint;     // yadif ahead of the hook
    // Burned-in subtitles: pictures of this subtitle stream waiting or showing.
    bool Burn = false;
    struct TShownSub {
        int64_t Start = 0, End = INT64_MAX; // microseconds, same clock as the video
        int Width = 0, Height = 0;          // picture size the subtitle was made for
        std::vector<AVSubtitleRect> Rects;  // bitmaps owned by Pixels
        std::vector<std::vector<uint8_t>> Pixels;
        std::vector<std::vector<uint32_t>> Palettes;
    };
    std::vector<TShownSub> Subs;
    std::vector<int> Outputs; // output streams fed by this one (global order)
};

struct TCustomFFmpeg::TTaskState {
    TOptionState Opt;
    std::vector<TInputFile> Inputs;
    std::vector<TOutputFile> Outputs;
    int32_t Verbosity = 1;
    int64_t TotalDuration = -1;
    bool Joined = false;
    // Whether a video filter chain is set for the next video stream.
    bool NextHasFilters = false;
    // "burnsubs": draw the input's subtitle stream into the pictures;
    // "burnpalette": the disc's 16 colours for it ("rrggbb,..." as the dvdsub decoder takes them).
    bool BurnSubs = false;
    std::string BurnPalette;

    // --- run tables ---
    std::vector<TInputStream> Ists;
    std::vector<TOutputStream*> Osts; // every output stream, in output order
    struct TInputRun {
        bool Eof = false;
        bool NoPacket = false;
        int FirstIst = 0;
        int NbStreams = 0;
        // Streams that appeared after opening (program streams announce
        // subpictures only when they come): stream index -> entry, -1 = ignored.
        std::map<int, int> Late;
    };
    std::vector<TInputRun> InRun;
    int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
    int64_t DupFrames = 0, DropFrames = 0;
    bool DupOrDrop = false;
    int64_t RunStart = 0; // av_gettime_relative at set-up
    int64_t LastReport = 0;
    int64_t LastPreview = INT64_MIN / 2;
    int32_t HookFrameNumber = 0; // pictures that passed the hook stage
    bool HookActive = false;
    TBgrConverter HookConv, PreviewConv;
    FILE* VStats = nullptr; // "vstats": one line per encoded picture
    TBgrPicture HookPicture, PreviewPicture;
};

} // namespace zarn
