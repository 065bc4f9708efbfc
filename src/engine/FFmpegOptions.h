// The option state of one task and the option vocabulary that fills it.
//
// Options work like a command line: ApplyOption accumulates settings until an
// input or output is opened, which consumes them (see FFmpeg.cpp). Generic
// options (anything the libraries know through AVOption) are set on default
// contexts held here and copied onto the real contexts when those are created.
//
// What the opening code must call:
//   - input format context:  CopyGenericFormatOptions(state, ic, false)
//   - decoder context:       CopyGenericCodecOptions(state, dec, kind, false)
//   - output format context: ApplyOutputFormatOptions(state, oc)   (generic
//     encoding options, the mpeg muxers' private "muxrate", "preload" from
//     MuxPreload and "max_delay" from MuxMaxDelay)
//   - encoder context, after avcodec_alloc_context3(codec) and before
//     avcodec_open2: CopyGenericCodecOptions(state, enc, kind, true), then
//     ApplyEncoderPrivateOptions(state, enc, host). The second one sets the
//     encoder-private options that presets and option text asked for
//     (x264 keys, mpv_flags, motion_est, scan_offset ...), translated from the
//     old names for the encoder actually chosen; keys without an equivalent
//     are logged at llWarning and skipped.
//   - scaler flags:          GenericSwsFlags(state)
// No FFmpeg header here: the AV types are only declared.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/FieldScan.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct SwsContext;

namespace zarn {

// Limits of one task.
constexpr int MAX_FILES = 20;          // inputs, and outputs
constexpr int MAX_STREAMS = 20;        // per output file (ids, ts scales)
constexpr int MAX_STREAM_MAPS = 400;   // not enforced
constexpr int MAX_META_DATA_MAPS = 20; // not enforced

// Media kinds use the AVMediaType numbers: 0 video, 1 audio, 2 data,
// 3 subtitle, 4 attachment.
constexpr int MK_VIDEO = 0;
constexpr int MK_AUDIO = 1;
constexpr int MK_DATA = 2;
constexpr int MK_SUBTITLE = 3;
constexpr int MK_ATTACHMENT = 4;
constexpr int MK_COUNT = 5;
// Option sets of the generic options beside the codec defaults.
constexpr int GO_FORMAT = MK_COUNT;
constexpr int GO_SWS = MK_COUNT + 1;

// Same layout as AVRational; {0,0} means "not set".
struct TRational {
    int num = 0;
    int den = 0;
    bool IsSet() const { return num != 0 && den != 0; }
    bool operator==(const TRational&) const = default;
};

struct TStreamMap {
    int File = 0;
    int Stream = 0;
    int SyncFile = 0;
    int SyncStream = 0;
};

struct TMetaDataMap {
    int OutFile = 0;
    int InFile = 0;
};

// One "rc_override" group: q > 0 is a quantiser, else QualityFactor = -q / 100.
struct TRcOverride {
    int StartFrame = 0;
    int EndFrame = 0;
    int QScale = 0;
    float QualityFactor = 1.0f;
};

// One bitstream filter of a stream's chain: name checked with
// av_bsf_get_by_name; Args is what followed the first "=" (may be empty).
struct TBsfSpec {
    std::string Name;
    std::string Args;
};

// Picture handed to frame hook libraries: same layout as the old AVPicture.
struct THookPicture {
    uint8_t* data[4];
    int linesize[4];
};

using TFrameHookConfigure = int (*)(void** ctxp, int argc, char* argv[]);
using TFrameHookProcess = void (*)(void* ctx, THookPicture* pict, int pixFmt, int width, int height,
                                   int64_t pts);
using TFrameHookRelease = void (*)(void* ctx);

struct TFrameHook {
    std::string Path;
    void* Ctx = nullptr;
    TFrameHookConfigure Configure = nullptr;
    TFrameHookProcess Process = nullptr;
    TFrameHookRelease Release = nullptr;
};

// Default contexts for generic options and the names set on them. Move-only.
class TGenericOptions {
public:
    TGenericOptions();
    ~TGenericOptions();
    TGenericOptions(TGenericOptions&&) noexcept;
    TGenericOptions& operator=(TGenericOptions&&) noexcept;

    // Default codec context of a media kind (codec_type set); never null.
    AVCodecContext* Codec(int kind) const;
    AVFormatContext* Format() const;
    SwsContext* Sws() const;
    // Names set so far, in order, without repeats: all of them, or those set
    // on one option set (MK_* for the codec defaults, GO_FORMAT, GO_SWS).
    const std::vector<std::string>& Names() const;
    const std::vector<std::string>& Names(int set) const;
    void Remember(int set, const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct TOptionState {
    // format: consumed and cleared by the next open
    std::string FileFormat;
    bool PgmYuv = false; // "f" pgmyuv: image2 with the pgmyuv codec

    // video
    int FrameWidth = 0; // the current frame size; opening an input sets it
    int FrameHeight = 0;
    TRational FrameRate;         // {0,0} = none
    bool FrameRateGiven = false; // "r" set it (not the input)
    double FrameAspectRatio = 0; // display aspect; 0 = none
    int FramePixFmt = -1;        // AVPixelFormat; -1 = none
    int FrameTopBand = 0, FrameBottomBand = 0, FrameLeftBand = 0, FrameRightBand = 0;
    // Maximum frames per kind: index MK_VIDEO, MK_AUDIO, MK_DATA.
    std::array<int64_t, 3> MaxFrames{INT64_MAX, INT64_MAX, INT64_MAX};
    float VideoQScale = 0; // 0 = none
    bool IntraOnly = false;
    bool VideoDisable = false;
    int VideoDiscard = 0;       // AVDiscard for video input
    std::string VideoCodecName; // "copy" sets VideoStreamCopy instead
    uint32_t VideoCodecTag = 0;
    std::string VideoLanguage;
    bool SameQuality = false;
    bool DoDeinterlace = false;
    bool DeinterlaceGiven = false; // "deinterlace" was set, either way: it wins over SourceScan
    // "sourcescan": what the source was found to be; outputs deinterlace or
    // restore film pictures after it.
    TSourceScan SourceScan = TSourceScan::Progressive;
    // "sourcescan=auto": the task looks at its source before it reads it
    // (ResolveSourceScan) and sets SourceScan.
    bool SourceScanAuto = false;
    int TopFieldFirst = -1;
    int IntraDcPrecision = 8;
    std::string VideoFilters; // "vf", "vfilters"
    std::vector<TRcOverride> RcOverride;
    std::vector<uint16_t> IntraMatrix; // empty = none, else 64 entries
    std::vector<uint16_t> InterMatrix;
    bool ForceFps = false;
    bool QpHist = false;
    int VideoGlobalHeader = 0; // "vglobal": bit 1 global header, bit 2 local header
    bool VideoStreamCopy = false;
    int VideoChannel = 0;      // "vc"
    std::string VideoStandard; // "tvstd"

    // audio
    int AudioSampleRate = 44100;
    int AudioChannels = 2;
    int AudioSampleFmt = -1;    // AVSampleFormat; -1 = none
    uint64_t ChannelLayout = 0; // channel mask; 0 = from the input
    float AudioQScale = -99999; // -99999 = none
    int AudioVolume = 256;
    bool AudioDisable = false;
    std::string AudioCodecName;
    uint32_t AudioCodecTag = 0;
    std::string AudioLanguage;
    bool AudioStreamCopy = false;

    // subtitle
    bool SubtitleDisable = false;
    std::string SubtitleCodecName;
    uint32_t SubtitleCodecTag = 0;
    std::string SubtitleLanguage;
    bool SubtitleStreamCopy = false;

    // muxing
    float MuxPreload = 0.5f;  // seconds
    float MuxMaxDelay = 0.7f; // seconds
    int LoopOutput = -1;      // -1 = not looping
    int64_t LimitFileSize = 0;
    // Private options of the output format ("muxrate"), applied by
    // ApplyOutputFormatOptions.
    std::vector<std::pair<std::string, std::string>> FormatPrivate;

    // timing (microseconds)
    int64_t RecordingTime = INT64_MAX;
    int64_t StartTime = 0;
    int64_t InputTsOffset = 0;
    std::array<double, MAX_STREAMS> InputTsScale;
    int64_t RecordingTimestamp = 0; // seconds since 1970
    bool CopyTs = false;
    bool Shortest = false;
    bool InputSync = false;

    // sync
    int VideoSyncMethod = -1;
    int AudioSyncMethod = 0;
    float AudioDriftThreshold = 0.1f;
    float DtsDeltaThreshold = 10.0f;

    // passes
    int DoPass = 0;
    std::string PassLogFileName;

    // other
    int Verbose = 1;
    bool ExitOnError = false;
    bool LoopInput = false;
    int ProgramId = 0;
    int CopyInitialNonKeyframes = 0;
    bool DoPktDump = false;
    bool DoHexDump = false;
    bool RateEmu = false;
    std::string VStatsFileName;
    bool DoPsnr = false;
    int SwsFlags = 4; // SWS_BICUBIC; GenericSwsFlags gives the effective value
    int OutputBufferSize = 262144;
    int ThreadCount = 0; // "threads": codec thread count; 0 = automatic
    std::vector<TStreamMap> StreamMaps;
    std::vector<TMetaDataMap> MetaDataMaps;
    std::vector<std::pair<std::string, std::string>> Metadata; // in order given
    std::array<int, MAX_STREAMS> StreamIdMap{};
    // Per media kind (index MK_*; data and attachment stay empty).
    std::array<std::vector<TBsfSpec>, MK_COUNT> BitstreamFilters;
    std::vector<TFrameHook> FrameHooks; // released by ReleaseFrameHooks
    bool UsingVhook = false;

    // generic options
    TGenericOptions Generic;
    // Encoder-private options per media kind, in their old (0.6) names as
    // given; translated for the encoder by ApplyEncoderPrivateOptions.
    std::array<std::vector<std::pair<std::string, std::string>>, MK_COUNT> EncoderPrivate;

    TOptionState();
};

// What the video path does about fields: the user's "deinterlace" when it was
// set (yadif, or nothing), else what the source was found to be.
enum class TFieldFilter { None, UserDeinterlace, Deinterlace, RestoreFilm };
inline TFieldFilter FieldFilter(const TOptionState& o) {
    if (o.DeinterlaceGiven) return o.DoDeinterlace ? TFieldFilter::UserDeinterlace : TFieldFilter::None;
    switch (o.SourceScan) {
    case TSourceScan::Interlaced:
        return TFieldFilter::Deinterlace;
    case TSourceScan::Telecined:
        return TFieldFilter::RestoreFilm;
    case TSourceScan::Progressive:
        break;
    }
    return TFieldFilter::None;
}

// The video encoder's time base and rate: the options' frame rate (25 when
// none), 24000/1001 for film restored from pulldown (four pictures where the
// source had five frames) unless the options gave a rate, the nearest the
// codec supports unless "force_fps".
void SetEncoderRate(AVCodecContext* enc, const AVCodec* codec, const TOptionState& o);

// What options need from the task that owns the state.
class IOptionHost {
public:
    virtual ~IOptionHost() = default;
    virtual int OutputFileCount() const = 0;
    // "newvideo" / "newaudio" / "newsubtitle": add a stream of `kind` (MK_*)
    // to the last output opened, from the current per-stream options.
    virtual void NewStream(int kind) = 0;
    // Frame rates of the video streams of the opened inputs, in input and
    // stream order (frames per second as num/den), for the target norm.
    virtual std::vector<TRational> InputVideoFrameRates() const = 0;
    // "t" also sets the task's TotalDuration.
    virtual void SetTotalDuration(int64_t us) = 0;
    // Log line with the task as sender.
    virtual void Log(TLogLevel level, const std::string& msg) = 0;
};

// Target preset ("target"): value [pal-|ntsc-|film-]type; `fallbackNorm`
// decides when the frame rates do not ("film", "ntsc", anything else PAL).
void ApplyTarget(TOptionState& st, IOptionHost& host, const std::string& value,
                 const std::string& fallbackNorm = "ntsc");

// Restores every default: releases frame hooks and renews the default contexts.
void ResetOptions(TOptionState& st);

// One option by name (lower case, no leading "-"). Raises FFmpegException
// with the option's error text; the state keeps what was set before.
void ApplyOption(TOptionState& st, IOptionHost& host, const std::string& name, const std::string& value);

// Option text: lines split at any line break or "<CRLF>"; name lower-cased
// (not trimmed), value as given; a line without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> ParseOptionText(const std::string& text);

// av_parse_time in duration mode (microseconds) or date mode (microseconds
// since 1970). Raises "Invalid %s specification for %s: %s".
int64_t ParseTimeOrThrow(const std::string& optionName, const std::string& value, bool isDuration);

// Sets a generic option (codec defaults of every kind, format, scaler, then
// the "a"/"v"/"s" prefix rule). Returns false when no option set knows the
// name or the value was refused (the refusal is logged by the library log).
bool SetGenericOption(TOptionState& st, const std::string& name, const std::string& value);

// Copies the remembered generic options that fit the context's kind and
// direction (encoding or decoding) from the defaults onto it.
void CopyGenericCodecOptions(const TOptionState& st, AVCodecContext* ctx, int kind, bool encoding);
void CopyGenericFormatOptions(const TOptionState& st, AVFormatContext* ctx, bool encoding);
// Generic encoding format options, "muxrate" (mpeg muxers' private option),
// "preload" and "max_delay" onto a newly allocated output context.
void ApplyOutputFormatOptions(const TOptionState& st, AVFormatContext* oc);
// The scaler flags after generic "sws_flags" settings.
int GenericSwsFlags(const TOptionState& st);
// Sets the remembered encoder-private options on an allocated, not yet
// opened encoder context (enc->codec must be set). Keys that do not apply to
// this encoder are logged at llWarning and skipped; never fails.
void ApplyEncoderPrivateOptions(const TOptionState& st, AVCodecContext* enc, IOptionHost& host);
// Sets a bitstream filter's argument (the text after "=" of "vbsf" and its
// kin) on an allocated, not yet initialised filter: "key=value:..." pairs or
// values in the order of the filter's options ("noise=100"). Raises
// "Invalid argument \"%s\" for bitstream filter %s: %s" when the filter does
// not take it.
void ApplyBsfArguments(AVBSFContext* ctx, const TBsfSpec& filter);
// Releases every frame hook ("Release" in list order) and empties the list.
void ReleaseFrameHooks(TOptionState& st);

// Codec lookup by name (encoder or decoder) for `kind`, with the aliases
// libfaac -> aac, libflac -> flac, vorbis -> libvorbis, msmpeg4v3 -> msmpeg4
// for encoders. Raises "Unknown %s '%s'", "Invalid %s type '%s'" or the
// experimental text. `strict` is the generic "strict" value of the kind's
// defaults (StrictLevel).
const AVCodec* FindCodecOrThrow(const std::string& name, int kind, bool encoder, int strict);
int StrictLevel(const TOptionState& st, int kind);

} // namespace zarn
