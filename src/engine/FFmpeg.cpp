// One task's life outside the loop: option handling, opening inputs and
// outputs, and creating the output streams from the accumulated options.
#include "engine/FFmpeg.h"

#include "common/TextUtils.h"
#include "engine/AVProbe.h"
#include "engine/ConvertThread.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegLogger.h"
#include "engine/TaskState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace zarn {

namespace {

// One mutex for every task in the process guards previewFlags_. SetPreviewFlags and PreviewFlags
// take it, so the flags can be written from one thread while a run reads them on another.
std::mutex& PreviewFlagsLock() {
    static std::mutex m;
    return m;
}

// Logs through the shared logger with no library context attached. Option-parsing and stream-setup
// messages all go this way.
void TaskLog(TLogLevel level, const std::string& msg) {
    FFLogger().Log(nullptr, level, msg);
}

// The options call back into the task through this.
class TTaskHost : public IOptionHost {
public:
    // Holds only a reference to the task. ApplyOption and NewStream each build one on the stack
    // for the length of one call, so it never outlives the task.
    explicit TTaskHost(TCustomFFmpeg& task) : task_(task) {}
    int OutputFileCount() const override { return task_.OutputFileCount(); }
    void NewStream(int kind) override { task_.NewStream(kind); }
    // Every stream of every input already opened is visited, and only video streams add an entry.
    // r_frame_rate is used when its numerator is set, otherwise avg_frame_rate. A stream with
    // neither still adds an entry whose numerator is 0.
    std::vector<TRational> InputVideoFrameRates() const override {
        std::vector<TRational> rates;
        auto& s = task_.State();
        for (auto& in : s.Inputs)
            for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
                AVStream* st = in.Ctx->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                AVRational r = st->r_frame_rate.num ? st->r_frame_rate : st->avg_frame_rate;
                rates.push_back({r.num, r.den});
            }
        return rates;
    }
    // Handing a duration to the host only ever goes through the task state's LimitTotalDuration;
    // the value is not written directly.
    void SetTotalDuration(int64_t us) override { task_.State().LimitTotalDuration(us); }
    void Log(TLogLevel level, const std::string& msg) override { TaskLog(level, msg); }

private:
    TCustomFFmpeg& task_;
};

// Names a kind for error texts only. Any kind other than video or audio reads as "subtitle", which
// matches how NewStream treats kinds.
const char* KindName(int kind) {
    switch (kind) {
    case MK_VIDEO:
        return "video";
    case MK_AUDIO:
        return "audio";
    default:
        return "subtitle";
    }
}

// "sameq": the encoder codes at the quality of the source instead of a bit
// rate. Encoders of the MPEG family take each picture's quantiser (the
// source's, where its decoder tells it); x264 codes at a constant rate factor
// that keeps the picture; encoders without a quality mode keep their own rate
// control (lossless and fixed-rate ones lose nothing anyway).
void SetUpSameQuality(TOutputStream& ost) {
    // The MPEG family is recognised by its private "mpv_flags" option, or by the libxvid name. It
    // then gets a fixed quantiser of 2, that is a global_quality of 2 * FF_QP2LAMBDA. A name
    // starting with "libx26" gets crf 18 and a zero bit rate, but only when setting crf succeeds;
    // otherwise it falls through to the warning. Settings.SameQuality is set only in the first
    // case.
    AVCodecContext* enc = ost.Enc.get();
    const std::string name = ost.Codec->name;
    if ((enc->priv_data && av_opt_find(enc->priv_data, "mpv_flags", nullptr, 0, 0)) || name == "libxvid") {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = 2 * FF_QP2LAMBDA;
        ost.Settings.SameQuality = true;
    } else if (name.rfind("libx26", 0) == 0 && enc->priv_data &&
               av_opt_set(enc->priv_data, "crf", "18", 0) >= 0) {
        enc->bit_rate = 0;
    } else {
        TaskLog(llWarning,
                Format("Option sameq: encoder %s has no quality-based mode; its own rate control is used",
                       name.c_str()));
    }
}

// "ID,LANGUAGE,FLAGS,TITLE" of a "track" line; the title may hold commas.
TCustomFFmpeg::TTaskState::TTrackInfo ParseTrackInfo(const std::string& value) {
    // The first three fields are cut at commas and trimmed. Everything after the third comma is
    // the title, untrimmed. Example: "2, en ,sd,Director, commentary" gives Id 2, Language "en",
    // Subtitle and Default set, and Title "Director, commentary". Fewer than three commas throws.
    TCustomFFmpeg::TTaskState::TTrackInfo t;
    std::string parts[4];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            throw FFmpegException("Option track: ID,LANGUAGE,FLAGS,TITLE expected, not \"" + value + "\"");
        parts[i] = Trim(value.substr(at, comma - at));
        at = comma + 1;
    }
    parts[3] = value.substr(at);
    char* end = nullptr;
    // Base 0 accepts "0x10" as 16 and "010" as 8. An empty id, trailing characters, zero,
    // negatives or anything above INT32_MAX throw.
    const long id = std::strtol(parts[0].c_str(), &end, 0);
    if (parts[0].empty() || *end || id <= 0 || id > INT32_MAX)
        throw FFmpegException("Option track: no stream id in \"" + value + "\"");
    t.Id = static_cast<int>(id);
    t.Language = parts[1];
    // Flags are single letters found anywhere in the field, in any order and case-sensitive, so
    // "fds" and "sdf" mean the same.
    t.Subtitle = parts[2].find('s') != std::string::npos;
    t.Default = parts[2].find('d') != std::string::npos;
    t.Forced = parts[2].find('f') != std::string::npos;
    t.Title = parts[3];
    return t;
}

// The nearest of a zero-terminated list of rates.
int NearestSampleRate(const int* rates, int wanted) {
    // The list must hold at least one rate before its 0 terminator; an empty list returns that 0.
    // Ties keep the earlier rate because the test is strict. Example: rates {44100, 48000, 0} and
    // a wanted rate of 46050 give 1950 against 1950, so 44100 stays.
    int best = rates[0];
    for (const int* r = rates; *r; ++r)
        if (std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
    return best;
}

} // namespace

// ---------------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg()
    : state_(std::make_unique<TTaskState>()), run_(std::make_unique<TRunState>(*this)) {}

// Shutdown comes first because CloseCodecs and FreeFiles free what the loop uses. Exceptions are
// swallowed so none leaves a destructor.
TCustomFFmpeg::~TCustomFFmpeg() {
    // Nothing may be freed while a worker still runs the loop.
    run_->Shutdown();
    try {
        CloseCodecs();
        FreeFiles();
    } catch (...) {
    }
}

// Codecs close before the files whose streams they belong to are freed. Every per-task field goes
// back to its start value, so the next task begins from a clean option set.
void TCustomFFmpeg::ResetTask() {
    CloseCodecs();
    FreeFiles();
    state_->InputProbes.clear();
    ResetOptions(state_->Opt);
    // The task's verbosity is reset to the reset options' value, just as ApplyOption keeps it in
    // step with "v".
    state_->Verbosity = state_->Opt.Verbose;
    state_->TotalDuration = -1;
    state_->Joined = false;
    state_->BurnSubs = false;
    state_->BurnPalette.clear();
    state_->ChapterMarks = false;
    state_->AllAudio = state_->SubtitleTracks = false;
    state_->TrackPalette.clear();
    state_->Tracks.clear();
    FoundSourceScan = -1;
    {
        // Notices are read under this lock by Notices(), so clearing them takes it too.
        std::lock_guard<std::mutex> lock(noticeLock_);
        notices_.clear();
    }
    lastErrMsg_.clear();
}

// Each notice goes to the log as a warning and is also kept for the caller. Notices() hands back a
// copy taken under the lock.
void TCustomFFmpeg::AddNotice(const std::string& text) {
    TaskLog(llWarning, text);
    std::lock_guard<std::mutex> lock(noticeLock_);
    notices_.push_back(text);
}

std::vector<std::string> TCustomFFmpeg::Notices() const {
    std::lock_guard<std::mutex> lock(noticeLock_);
    return notices_;
}

// The task's own option names are matched first and return before the generic option table sees
// them. For the on/off ones, any value but "0" turns them on, so "1" and "yes" both enable. Each
// "track" adds one more entry, so the option may repeat.
void TCustomFFmpeg::ApplyOption(const std::string& name, const std::string& value) {
    // Our own additions to the vocabulary, for DVD runs.
    if (name == "burnsubs") {
        state_->BurnSubs = value != "0";
        return;
    }
    if (name == "burnpalette") {
        state_->BurnPalette = Trim(value);
        return;
    }
    if (name == "chaptermarks") {
        state_->ChapterMarks = value != "0";
        return;
    }
    if (name == "alltracks") {
        state_->AllAudio = value != "0";
        return;
    }
    if (name == "subtitletracks") {
        state_->SubtitleTracks = value != "0";
        return;
    }
    if (name == "trackpalette") {
        state_->TrackPalette = Trim(value);
        return;
    }
    if (name == "track") {
        state_->Tracks.push_back(ParseTrackInfo(value));
        return;
    }
    // Every other name goes to the shared option code, which calls back through the host for
    // output counts, new streams, input frame rates and duration limits.
    TTaskHost host(*this);
    zarn::ApplyOption(state_->Opt, host, name, value);
    // The task's own verbosity follows "v".
    state_->Verbosity = state_->Opt.Verbose;
}

// Routed through ApplyOption, so "f" is handled exactly as if given as an option.
void TCustomFFmpeg::SetFileFormat(const std::string& format) {
    ApplyOption("f", format);
}
void TCustomFFmpeg::SetStartTime(int64_t us) {
    state_->Opt.StartTime = us;
}
void TCustomFFmpeg::SetProgramID(int32_t id) {
    state_->Opt.ProgramId = id;
}
// Unlike SetStartTime, this also caps the expected total duration at once.
void TCustomFFmpeg::SetRecordingTime(int64_t us) {
    state_->Opt.RecordingTime = us;
    state_->LimitTotalDuration(us);
}

int TCustomFFmpeg::InputFileCount() const {
    return static_cast<int>(state_->Inputs.size());
}
int TCustomFFmpeg::OutputFileCount() const {
    return static_cast<int>(state_->Outputs.size());
}

// Probes are pushed together with their inputs in OpenInputFile, so index k matches input k. An
// index out of range gives null.
TAVProbe* TCustomFFmpeg::InputProbe(int index) {
    auto& probes = state_->InputProbes;
    if (index < 0 || index >= static_cast<int>(probes.size())) return nullptr;
    return probes[index].get();
}

// Returns the input's context, still owned by the task; null for an index out of range.
void* TCustomFFmpeg::InputContext(int index) const {
    if (index < 0 || index >= InputFileCount()) return nullptr;
    return state_->Inputs[index].Ctx.get();
}

int32_t TCustomFFmpeg::Verbosity() const {
    return state_->Verbosity;
}
// Both are written because the next ApplyOption copies Opt.Verbose back into Verbosity, which
// would otherwise undo this.
void TCustomFFmpeg::SetVerbosity(int32_t v) {
    state_->Verbosity = v;
    state_->Opt.Verbose = v;
}
int64_t TCustomFFmpeg::TotalDuration() const {
    return state_->TotalDuration;
}

void TCustomFFmpeg::SetPreviewFlags(int flags) {
    std::lock_guard<std::mutex> lock(PreviewFlagsLock());
    previewFlags_ = flags;
}

int TCustomFFmpeg::PreviewFlags() const {
    std::lock_guard<std::mutex> lock(PreviewFlagsLock());
    return previewFlags_;
}

// Stream lists are cleared before the file lists that own the streams' contexts, outputs before
// inputs. The frame hooks held in the options are released last.
void TCustomFFmpeg::FreeFiles() {
    auto& s = *state_;
    s.OutStreams.clear();
    s.InStreams.clear();
    s.InputRuns.clear();
    s.Outputs.clear();
    s.Inputs.clear();
    ReleaseFrameHooks(s.Opt);
}

// ---------------------------------------------------------------------------
// Opening an input

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
    // Opens one input with the options gathered so far, records its streams and picture, sets its
    // time offsets, and then clears the options that belong to one input only. Failure returns
    // false with lastErrMsg_ set; an unknown forced format or an unknown stream type throws
    // instead.
    auto& s = *state_;
    auto& o = s.Opt;
    if (InputFileCount() >= MAX_FILES) {
        lastErrMsg_ = Format("max input files %d reached", MAX_FILES);
        return false;
    }
    const AVInputFormat* fmt = nullptr;
    // An unknown "f" is cleared before throwing so that it does not carry over to the next file.
    if (!o.FileFormat.empty()) {
        fmt = av_find_input_format(o.FileFormat.c_str());
        if (!fmt) {
            std::string f = o.FileFormat;
            o.FileFormat.clear();
            throw FFmpegException(Format("Unknown input format: \"%s\"", f.c_str()));
        }
    }
    // "f" and "pgmyuv" apply to this input only, so they are cleared whether or not the open
    // succeeds.
    o.FileFormat.clear();
    const bool pgmyuv = o.PgmYuv;
    o.PgmYuv = false;

    // Parameters for raw and capture inputs; demuxers that do not know them
    // leave them in the dictionary.
    AVDictionary* rawOpts = nullptr;
    // Sample rate and channel count are passed for every forced format. Frame rate, size and pixel
    // format are passed only when they are set.
    if (fmt) {
        av_dict_set_int(&rawOpts, "sample_rate", o.AudioSampleRate, 0);
        av_dict_set_int(&rawOpts, "channels", o.AudioChannels, 0);
        if (o.FrameRate.IsSet())
            av_dict_set(&rawOpts, "framerate", Format("%d/%d", o.FrameRate.num, o.FrameRate.den).c_str(), 0);
        if (o.FrameWidth > 0 && o.FrameHeight > 0)
            av_dict_set(&rawOpts, "video_size", Format("%dx%d", o.FrameWidth, o.FrameHeight).c_str(), 0);
        if (o.FramePixFmt >= 0)
            av_dict_set(&rawOpts, "pixel_format", av_get_pix_fmt_name(AVPixelFormat(o.FramePixFmt)), 0);
    }
    // The capture channel and standard are the user's own choice: an input
    // that has no use for them refuses them (below).
    if (o.VideoChannel) av_dict_set_int(&rawOpts, "channel", o.VideoChannel, 0);
    if (!o.VideoStandard.empty()) av_dict_set(&rawOpts, "standard", o.VideoStandard.c_str(), 0);
    // The holder frees the dictionary if a decoder lookup below fails; ownership moves out again
    // before the open.
    AVDictionaryPtr rawHolder(rawOpts);

    const AVCodec* vdec = nullptr;
    const AVCodec* adec = nullptr;
    const AVCodec* sdec = nullptr;
    // A decoder name that is not found becomes a false return with the message, not an exception.
    try {
        if (!o.VideoCodecName.empty())
            vdec = FindCodecOrThrow(o.VideoCodecName, MK_VIDEO, false, StrictLevel(o, MK_VIDEO));
        if (!o.AudioCodecName.empty())
            adec = FindCodecOrThrow(o.AudioCodecName, MK_AUDIO, false, StrictLevel(o, MK_AUDIO));
        if (!o.SubtitleCodecName.empty())
            sdec = FindCodecOrThrow(o.SubtitleCodecName, MK_SUBTITLE, false, StrictLevel(o, MK_SUBTITLE));
    } catch (const FFmpegException& e) {
        lastErrMsg_ = e.what();
        return false;
    }

    // The open removes the keys a demuxer takes, so whatever is still in the dictionary afterwards
    // was refused.
    AVDictionary* openOpts = rawHolder.release();
    // Remembered format options must be in place while the input is probed
    // ("probesize", "analyzeduration", ...), so they travel with the open.
    AVFormatContext* defaults = o.Generic.Format();
    // Only remembered options that the format context knows as decoding parameters are passed on.
    // Their values are read back as strings, and each string is freed after each pass.
    for (const auto& name : o.Generic.Names(GO_FORMAT)) {
        if (!av_opt_find(defaults, name.c_str(), nullptr, AV_OPT_FLAG_DECODING_PARAM, 0)) continue;
        uint8_t* value = nullptr;
        if (av_opt_get(defaults, name.c_str(), 0, &value) >= 0 && value)
            av_dict_set(&openOpts, name.c_str(), reinterpret_cast<const char*>(value), 0);
        av_free(value);
    }
    AVFormatContext* ic = nullptr;
    // Stop cuts short a read that waits for a slow drive or a stalled stream.
    AVIOInterruptCB interrupt{
        [](void* task) { return static_cast<TCustomFFmpeg*>(task)->StopRequested ? 1 : 0; }, this};
    // The callback's opaque is this task, and OpenInputContext copies the callback into the
    // context and into any custom source. The input therefore must not outlive the task, which
    // holds it in Inputs. A Stop turns pending reads into AVERROR_EXIT.
    int err = OpenInputContext(FileNameToLib(fileName), fmt, &openOpts, &ic, &interrupt);
    // Takes whatever the open left unused and frees it on every return path.
    AVDictionaryPtr unusedOpts(openOpts);
    if (err < 0) {
        lastErrMsg_ = LibErrorText(fileName, err);
        return false;
    }
    // From here the holder closes the input on every early return.
    AVFormatInputPtr ctx(ic);
    // Only a refused capture channel ("vc") or TV standard ("tvstd") is an error. Leftover raw
    // parameters such as a frame rate are ignored.
    for (auto [key, option] : {std::pair{"channel", "vc"}, std::pair{"standard", "tvstd"}})
        if (av_dict_get(unusedOpts.get(), key, nullptr, 0)) {
            lastErrMsg_ =
                Format("Option %s is not supported by the input format %s", option, ic->iformat->name);
            return false;
        }
    unusedOpts.reset();
    // "f pgmyuv": the pictures hold their chroma planes below the luma.
    if (pgmyuv)
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ic->streams[i]->codecpar->codec_id = AV_CODEC_ID_PGMYUV;
    CopyGenericFormatOptions(o, ic, false);
    // The input is switched to non-blocking reads.
    ic->flags |= AVFMT_FLAG_NONBLOCK;

    // Every stream is discarded first, then the streams of each program with a matching id are
    // switched back on. ProgramId is cleared even when nothing matched, so it never reaches the
    // next input.
    if (o.ProgramId) {
        bool found = false;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            ic->streams[i]->discard = AVDISCARD_ALL;
        for (unsigned p = 0; p < ic->nb_programs; ++p) {
            AVProgram* prog = ic->programs[p];
            if (prog->id == o.ProgramId) {
                found = true;
                prog->discard = AVDISCARD_DEFAULT;
                for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
                    ic->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
            } else {
                prog->discard = AVDISCARD_ALL;
            }
        }
        o.ProgramId = 0;
        if (!found) {
            lastErrMsg_ = "Specified program id not found";
            return false;
        }
    }

    {
        // The process-wide codec lock keeps stream probing from running at the same time as codec
        // opens and closes in other tasks.
        std::lock_guard<std::mutex> lock(CodecLock());
        err = avformat_find_stream_info(ic, nullptr);
    }
    if (err < 0) {
        lastErrMsg_ = Format("%s: could not find codec parameters", fileName.c_str());
        if (s.Verbosity >= 0) TaskLog(llVerbose, lastErrMsg_);
        return false;
    }
    // The duration hint must come first: ApplyChapterHint does nothing while the duration is
    // unknown and lays the chapters out over that duration.
    ApplyDurationHint(ic);
    if (s.ChapterMarks) ApplyChapterHint(ic);

    // Example: a start time of 10 s on a container starting at 1.4 s gives a target of 11.4 s in
    // AV_TIME_BASE units. Only a positive start time tries the source's own map, which takes the
    // offset into the content. A negative one, or a failed map seek, goes to av_seek_frame, whose
    // failure is only logged.
    int64_t target = o.StartTime;
    if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
    int64_t seekShift = 0;
    if (o.StartTime > 0 && SeekBySourceMap(ic, o.StartTime, seekShift)) {
        // Read from the source's own map of its content.
    } else if (o.StartTime != 0) {
        if (av_seek_frame(ic, -1, target, AVSEEK_FLAG_BACKWARD) < 0 && s.Verbosity > 0)
            TaskLog(llVerbose, Format("%s: could not seek to position %0.3f", fileName.c_str(),
                                      double(target) / AV_TIME_BASE));
    }
    // A negative start time skips nothing, so it can never lengthen the expected duration below.
    const int64_t skipped = std::max<int64_t>(0, o.StartTime);
    o.StartTime = 0;

    TInputFile in;
    in.Name = fileName;
    in.TsScale = o.InputTsScale;
    in.Loop = o.LoopInput;
    in.LoopStart = target;
    in.Decoders.assign(ic->nb_streams, nullptr);
    // Each video stream overwrites the frame options, so with several video streams the last one's
    // values remain. Picture keeps them for a joined output. Aspect is SAR * width / height: SAR
    // 16/15 at 720x576 gives 1.333. Without a SAR it is 4/3.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            o.FrameWidth = par->width;
            o.FrameHeight = par->height;
            AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
            if (sar.num && par->height)
                o.FrameAspectRatio = av_q2d(sar) * par->width / par->height;
            else
                o.FrameAspectRatio = 4.0 / 3.0;
            // An unknown pixel format (negative) is stored as format 0.
            o.FramePixFmt = par->format < 0 ? 0 : par->format;
            AVRational r = st->r_frame_rate.num ? st->r_frame_rate : st->avg_frame_rate;
            if (r.num && r.den) o.FrameRate = {r.num, r.den};
            // The rate now comes from the input and not from the user.
            o.FrameRateGiven = false;
            in.Picture = {true, o.FrameWidth, o.FrameHeight, o.FramePixFmt, o.FrameAspectRatio, o.FrameRate};
            in.Decoders[i] = vdec;
            if (o.VideoDisable)
                st->discard = AVDISCARD_ALL;
            else if (o.VideoDiscard)
                st->discard = AVDiscard(o.VideoDiscard);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            in.Decoders[i] = adec;
            if (o.AudioDisable) st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            in.Decoders[i] = sdec;
            if (o.SubtitleDisable) st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            break;
        // Unlike the other failures this throws out of OpenInputFile; the holder still closes the
        // input.
        default:
            throw FFmpegException("invalid codec_type");
        }
    }

    // The expected length: what follows the start time, within the recording
    // time. A looping input has no length of its own: the recording time gives the run's.
    if (!in.Loop && ic->duration != AV_NOPTS_VALUE) {
        // Example: 60 s of content, 10 s skipped and a 30 s recording time give 30 s. Across
        // several inputs the longest one sets TotalDuration.
        int64_t length = std::max<int64_t>(0, ic->duration - skipped);
        if (o.RecordingTime != INT64_MAX) length = std::min(length, o.RecordingTime);
        if (length > s.TotalDuration) s.TotalDuration = length;
    }

    // Without copyts the target becomes time zero: a target of 11.4 s gives an offset of -11.4 s
    // plus the user's offset. A source-map seek adds its shift on top.
    in.TsOffset = o.CopyTs ? o.InputTsOffset : o.InputTsOffset - target;
    in.SeekShift = o.CopyTs ? 0 : seekShift;
    in.TsOffset += in.SeekShift;
    // InputFileCount() is read before the push, so it is this input's index.
    if (s.Verbosity >= 0) av_dump_format(ic, InputFileCount(), fileName.c_str(), 0);

    // Formats with no byte stream have no pb and leave OpenSize as it was.
    if (ic->pb) in.OpenSize = avio_size(ic->pb);
    // The probe copies its facts now, while nothing else reads the input.
    auto probe = std::make_unique<TAVProbe>();
    // The probe and the input are pushed together, which keeps InputProbe(k) and Inputs[k]
    // aligned.
    probe->AttachCopy(ic);
    s.InputProbes.push_back(std::move(probe));
    in.Ctx = std::move(ctx);
    s.Inputs.push_back(std::move(in));
    // These are reset only after a successful open; a failed open leaves the codec names and
    // offsets set for the next try.
    o.VideoChannel = 0;
    o.VideoCodecName.clear();
    o.AudioCodecName.clear();
    o.SubtitleCodecName.clear();
    o.InputTsOffset = 0;
    o.InputTsScale.fill(1.0);
    return true;
}

// ---------------------------------------------------------------------------
// Opening an output

int TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool join) {
    // Returns the new number of outputs, which is this output's index plus one, or -1 with
    // lastErrMsg_ set. Allocating the output context can still throw.
    auto& s = *state_;
    auto& o = s.Opt;
    // After a joined output no further output may be added.
    if (s.Joined) {
        lastErrMsg_ = "Cannot join more than one output file.";
        return -1;
    }
    if (OutputFileCount() >= MAX_FILES) {
        lastErrMsg_ = Format("max output files %d reached", MAX_FILES);
        return -1;
    }

    // The forced format is consumed even when this output fails.
    std::string forced = o.FileFormat;
    o.FileFormat.clear();
    const bool pgmyuv = o.PgmYuv;
    o.PgmYuv = false;
    // Feeds of a streaming server were written in its own format, which the
    // libraries no longer have: refused rather than made into something else.
    size_t dot = fileName.find_last_of('.'), slash = fileName.find_last_of('/');
    // A dot counts only after the last "/", so "dir.v1/out" has no extension. The test ignores
    // case: "out.FFM" is refused. A forced format other than ffm lets an .ffm name through.
    std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                          ? fileName.substr(dot + 1)
                          : "";
    if (LowerCase(forced) == "ffm" || (forced.empty() && LowerCase(ext) == "ffm")) {
        lastErrMsg_ = Format("Cannot write '%s': feed outputs (ffm) for a streaming server are not supported",
                             fileName.c_str());
        return -1;
    }
    // Joining several inputs refuses any looping input. Options that still equal the last input's
    // picture go back to the first input's: with inputs of 720x576 and 1280x720, an unchanged
    // 1280x720 becomes 720x576, while a 640x480 set afterwards stays.
    if (join && s.Inputs.size() > 1) {
        for (auto& in : s.Inputs)
            if (in.Loop) {
                lastErrMsg_ =
                    "Option loop_input cannot be used with a joined output: the input would never end";
                return -1;
            }
        // The joined output is made for the first input's pictures: what the
        // last input opened put into the options gives way, unless changed since.
        const auto& first = s.Inputs.front().Picture;
        const auto& last = s.Inputs.back().Picture;
        if (first.Set && last.Set) {
            if (o.FrameWidth == last.Width && o.FrameHeight == last.Height) {
                o.FrameWidth = first.Width;
                o.FrameHeight = first.Height;
            }
            if (o.FrameAspectRatio == last.Aspect) o.FrameAspectRatio = first.Aspect;
            if (o.FrameRate == last.Rate) o.FrameRate = first.Rate;
            if (o.FramePixFmt == last.PixFmt) o.FramePixFmt = first.PixFmt;
        }
    }
    // Outputs are written as plain files: a "unicode:utf8:" name is its path.
    const std::string libName = FileNameToLib(LibToFileName(fileName)).substr(0, 1024);
    // libName is the plain path, cut to 1024 characters; the muxer is either the forced one or
    // guessed from that name.
    const AVOutputFormat* fmt = nullptr;
    if (!forced.empty()) {
        fmt = av_guess_format(forced.c_str(), nullptr, nullptr);
        if (!fmt) {
            lastErrMsg_ =
                Format("Requested output format '%s' is not a suitable output format", forced.c_str());
            return -1;
        }
    } else {
        fmt = av_guess_format(nullptr, libName.c_str(), nullptr);
        if (!fmt) {
            lastErrMsg_ = Format("Unable to find a suitable output format for '%s'", fileName.c_str());
            return -1;
        }
    }
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, fmt, nullptr, libName.c_str()) < 0 || !oc)
        throw FFmpegException("avformat_alloc_context failed");
    // The output owns the context from here; popping it on failure frees it.
    TOutputFile out;
    out.Ctx.reset(oc);
    out.Name = fileName;

    // Which kinds the inputs can feed.
    bool haveVideo = false, haveAudio = false, haveSub = false;
    // A join looks only at the first input's streams. With no inputs at all every kind is treated
    // as available.
    if (!s.Inputs.empty()) {
        size_t n = join ? 1 : s.Inputs.size();
        for (size_t k = 0; k < n; ++k) {
            AVFormatContext* ic = s.Inputs[k].Ctx.get();
            for (unsigned i = 0; i < ic->nb_streams; ++i) {
                switch (ic->streams[i]->codecpar->codec_type) {
                case AVMEDIA_TYPE_VIDEO:
                    haveVideo = true;
                    break;
                case AVMEDIA_TYPE_AUDIO:
                    haveAudio = true;
                    break;
                case AVMEDIA_TYPE_SUBTITLE:
                    haveSub = true;
                    break;
                default:
                    break;
                }
            }
        }
    } else {
        haveVideo = haveAudio = haveSub = true;
    }
    // A kind gets a stream when it is copied, the muxer has a default codec for it, or a codec is
    // named, and when the inputs carry it and it is not disabled. Subtitles have no muxer default,
    // so they need copy or a name.
    bool useVideo =
        (o.VideoStreamCopy || fmt->video_codec != AV_CODEC_ID_NONE || !o.VideoCodecName.empty()) &&
        haveVideo && !o.VideoDisable;
    bool useAudio =
        (o.AudioStreamCopy || fmt->audio_codec != AV_CODEC_ID_NONE || !o.AudioCodecName.empty()) &&
        haveAudio && !o.AudioDisable;
    bool useSub = (o.SubtitleStreamCopy || !o.SubtitleCodecName.empty()) && haveSub && !o.SubtitleDisable;
    // "f pgmyuv": the image files carry their pictures in the pgmyuv layout.
    if (pgmyuv && useVideo && !o.VideoStreamCopy && o.VideoCodecName.empty()) o.VideoCodecName = "pgmyuv";

    // NewStream works on s.Outputs.back(), so the output must be in the list first. The catch
    // below pops it again.
    s.Outputs.push_back(std::move(out));
    TOutputFile& of = s.Outputs.back();
    // Each kind's failure, of any std::exception type, becomes an FFmpegException with the kind in
    // its text, which the outer catch turns into -1.
    try {
        try {
            if (useVideo) NewStream(MK_VIDEO);
        } catch (const std::exception& e) {
            throw FFmpegException(Format("new_video_stream fail: %s", e.what()));
        }
        try {
            if (useAudio) NewStream(MK_AUDIO);
        } catch (const std::exception& e) {
            throw FFmpegException(Format("new_audio_stream fail: %s", e.what()));
        }
        try {
            if (useSub) NewStream(MK_SUBTITLE);
        } catch (const std::exception& e) {
            throw FFmpegException(Format("new_subtitle_stream fail: %s", e.what()));
        }
        // Per-kind disables and codec names belong to this output only.
        o.VideoDisable = o.AudioDisable = o.SubtitleDisable = false;
        // NewStream clears these only for the kinds it created; this clears them for kinds that
        // got no stream as well.
        o.VideoCodecName.clear();
        o.AudioCodecName.clear();
        o.SubtitleCodecName.clear();
        o.VideoStreamCopy = o.AudioStreamCopy = o.SubtitleStreamCopy = false;

        // The number is written first and then replaced by its ISO form, so the ISO text is what
        // the muxer reads. A timestamp of zero writes nothing.
        if (o.RecordingTimestamp) {
            av_dict_set(&oc->metadata, "creation_time",
                        Format("%lld", static_cast<long long>(o.RecordingTimestamp)).c_str(), 0);
            // Muxers read an ISO date; the number form is turned into one here.
            time_t t = static_cast<time_t>(o.RecordingTimestamp);
            struct tm tmv;
            gmtime_r(&t, &tmv);
            char buf[64];
            strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tmv);
            av_dict_set(&oc->metadata, "creation_time", buf, 0);
        }
        // av_dict_set overwrites, and the walk is backwards, so the first entry given for a
        // repeated key is the one that stays.
        for (auto it = o.Metadata.rbegin(); it != o.Metadata.rend(); ++it)
            av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
        o.Metadata.clear();
        of.RecordingTime = o.RecordingTime;
        of.StartTime = o.StartTime;

        // Image-sequence muxers need a number pattern in the name; the failure goes to the catch
        // like any other.
        if ((fmt->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(libName.c_str()))
            throw FFmpegException(fileName + ": Number syntax expected in filename");
        // Muxers flagged AVFMT_NOFILE open no file here; for all others an open failure carries
        // the library's error text.
        if (!(fmt->flags & AVFMT_NOFILE)) {
            int err = avio_open2(&oc->pb, libName.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
            if (err < 0) throw FFmpegException(LibErrorText(fileName, err));
        }
        ApplyOutputFormatOptions(o, oc);
        // A negative LoopOutput sets nothing. The "loop" option is looked for in the muxer's
        // children too, and a muxer without it fails the output.
        if (o.LoopOutput >= 0 && av_opt_set_int(oc, "loop", o.LoopOutput, AV_OPT_SEARCH_CHILDREN) < 0)
            throw FFmpegException(Format("Option loop_output is not supported by the %s format", fmt->name));
        // The stream id map applies to one output and is cleared for the next.
        o.StreamIdMap.fill(0);
    } catch (const FFmpegException& e) {
        lastErrMsg_ = e.what();
        s.Outputs.pop_back();
        return -1;
    }

    // Example: inputs of 20 s, unknown and 40 s sum to 60 s, capped at 45 s by a 45 s recording
    // time. With no known duration the total becomes -1.
    if (join && s.Inputs.size() > 1) {
        s.Joined = true;
        int64_t sum = 0;
        bool known = false;
        for (auto& in : s.Inputs)
            if (in.Ctx->duration != AV_NOPTS_VALUE) {
                sum += in.Ctx->duration;
                known = true;
            }
        s.TotalDuration = known ? sum : -1;
        if (known && o.RecordingTime != INT64_MAX) s.TotalDuration = std::min(sum, o.RecordingTime);
    }
    return OutputFileCount();
}

// ---------------------------------------------------------------------------
// Creating streams

void TCustomFFmpeg::NewStream(int kind) {
    // Adds a stream of one kind to the last output opened, setting its encoder from the current
    // options and then clearing that kind's per-stream options. It throws when no output exists or
    // a codec or allocation fails.
    auto& s = *state_;
    auto& o = s.Opt;
    if (s.Outputs.empty()) throw FFmpegException("At least one output file must be specified");
    TOutputFile& of = s.Outputs.back();
    AVFormatContext* oc = of.Ctx.get();
    // The count before avformat_new_stream is the new stream's index.
    int index = static_cast<int>(oc->nb_streams);

    auto ost = std::make_unique<TOutputStream>();
    ost->FileIndex = OutputFileCount() - 1;
    ost->Index = index;
    ost->Kind = kind;
    ost->St = avformat_new_stream(oc, nullptr);
    if (!ost->St) throw FFmpegException("Could not alloc stream");
    // The id comes from StreamIdMap for the first MAX_STREAMS indexes. An unset entry (0) falls
    // back to the index, so stream 1 without a mapping gets id 1.
    ost->St->id = index < MAX_STREAMS ? o.StreamIdMap[index] : 0;
    if (ost->St->id == 0) ost->St->id = index;
    // Bitstream filters are taken by this stream and cleared, so the next stream of the kind
    // starts without them.
    ost->Settings.BsfSpecs = o.BitstreamFilters[kind];
    o.BitstreamFilters[kind].clear();

    // Any kind other than video or audio reads the subtitle options, the same rule as KindName.
    bool copy = kind == MK_VIDEO   ? o.VideoStreamCopy
                : kind == MK_AUDIO ? o.AudioStreamCopy
                                   : o.SubtitleStreamCopy;
    const std::string& codecName = kind == MK_VIDEO   ? o.VideoCodecName
                                   : kind == MK_AUDIO ? o.AudioCodecName
                                                      : o.SubtitleCodecName;
    uint32_t tag = kind == MK_VIDEO   ? o.VideoCodecTag
                   : kind == MK_AUDIO ? o.AudioCodecTag
                                      : o.SubtitleCodecTag;
    const std::string& lang = kind == MK_VIDEO   ? o.VideoLanguage
                              : kind == MK_AUDIO ? o.AudioLanguage
                                                 : o.SubtitleLanguage;
    AVMediaType type = kind == MK_VIDEO   ? AVMEDIA_TYPE_VIDEO
                       : kind == MK_AUDIO ? AVMEDIA_TYPE_AUDIO
                                          : AVMEDIA_TYPE_SUBTITLE;

    ost->Copy = copy;
    // A copied stream looks up no encoder. Otherwise a named codec is looked up as an encoder, or
    // the muxer's choice for the file name is used. Subtitles with no guess fail with an empty
    // encoder name.
    if (!copy) {
        if (!codecName.empty()) {
            ost->Codec = FindCodecOrThrow(codecName, kind, true, StrictLevel(o, kind));
        } else {
            AVCodecID id = av_guess_codec(oc->oformat, nullptr, of.Name.c_str(), nullptr, type);
            if (kind == MK_SUBTITLE && id == AV_CODEC_ID_NONE) throw FFmpegException("Unknown encoder ''");
            ost->Codec = avcodec_find_encoder(id);
            if (!ost->Codec)
                throw FFmpegException(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                             id, ost->FileIndex, index, KindName(kind)));
        }
    }
    // A codec context exists for copied streams too; it only gets a codec id when there is an
    // encoder.
    ost->Enc.reset(avcodec_alloc_context3(ost->Codec));
    if (!ost->Enc) throw FFmpegException("Could not alloc stream");
    AVCodecContext* enc = ost->Enc.get();
    enc->codec_type = type;
    if (ost->Codec) enc->codec_id = ost->Codec->id;
    enc->codec_tag = tag;
    // Both cores count: let the libraries choose, unless "threads" says otherwise.
    enc->thread_count = 0;
    // Remembered options first: "flags" from a preset would otherwise undo the
    // header flags set below.
    if (!copy) CopyGenericCodecOptions(o, enc, kind, true);

    if (kind == MK_VIDEO) {
        // Bit 1 forces global headers, 0 follows the muxer's AVFMT_GLOBALHEADER, and bit 2 asks
        // for local headers. A value of 2 gives local headers and no global ones even for a muxer
        // that wants them.
        int vglobal = o.VideoGlobalHeader;
        if ((vglobal & 1) || (vglobal == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (vglobal & 2) enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        ost->Settings.HasVideoFilters = !o.VideoFilters.empty();
        ost->Settings.VideoFilters = o.VideoFilters;
        // Stream copy only records a SAR for later. Example: aspect 16/9 at 720x576 gives 1.4222,
        // which av_d2q with a 255 limit turns into 64/45. With no size known a 4:3 frame is
        // assumed.
        if (copy) {
            double aspect = o.FrameAspectRatio;
            if (aspect > 0) {
                AVRational sar = o.FrameWidth && o.FrameHeight
                                     ? av_d2q(aspect * o.FrameHeight / o.FrameWidth, 255)
                                     : av_d2q(aspect * 3 / 4, 255);
                ost->Settings.CopySar = sar;
            }
        } else {
            SetEncoderRate(enc, ost->Codec, o);
            enc->width = o.FrameWidth;
            enc->height = o.FrameHeight;
            ost->Settings.TargetWidth = o.FrameWidth;
            ost->Settings.TargetHeight = o.FrameHeight;
            // Crop bands: the frame size already is the cropped size.
            ost->Settings.CropTop = o.FrameTopBand;
            ost->Settings.CropBottom = o.FrameBottomBand;
            ost->Settings.CropLeft = o.FrameLeftBand;
            ost->Settings.CropRight = o.FrameRightBand;
            // The same SAR as for copy, but rounded to four decimals and reduced with terms of at
            // most 255; 16/9 at 720x576 again gives 64/45.
            double aspect = o.FrameAspectRatio;
            if (aspect > 0) {
                double sar =
                    o.FrameWidth && o.FrameHeight ? aspect * o.FrameHeight / o.FrameWidth : aspect * 3 / 4;
                AVRational q;
                av_reduce(&q.num, &q.den, llround(sar * 10000), 10000, 255);
                enc->sample_aspect_ratio = q;
            }
            // The default is yuv420p. A format the encoder does not list gives way to the nearest
            // of its list, or to its first entry. mjpeg keeps 420p and 422p when strictness is
            // normal or below.
            AVPixelFormat pf = o.FramePixFmt >= 0 ? AVPixelFormat(o.FramePixFmt) : AV_PIX_FMT_YUV420P;
            if (const AVPixelFormat* list = ost->Codec->pix_fmts) {
                bool listed = false;
                for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p)
                    if (*p == pf) listed = true;
                bool mjpegKeeps = ost->Codec->id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance <= 0 &&
                                  (pf == AV_PIX_FMT_YUV420P || pf == AV_PIX_FMT_YUV422P);
                if (!listed && !mjpegKeeps) {
                    // A picture format of the same family keeps the chroma;
                    // otherwise the encoder's first choice.
                    AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(list, pf, 0, nullptr);
                    pf = best != AV_PIX_FMT_NONE ? best : list[0];
                }
            }
            enc->pix_fmt = pf;
            // Today's mjpeg encoder takes limited-range pictures only below
            // normal strictness, where the old one took them at normal.
            if (ost->Codec->id == AV_CODEC_ID_MJPEG && enc->strict_std_compliance == FF_COMPLIANCE_NORMAL &&
                (pf == AV_PIX_FMT_YUV420P || pf == AV_PIX_FMT_YUV422P || pf == AV_PIX_FMT_YUV444P))
                enc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
            // A GOP size of 0 makes every picture a key frame.
            if (o.IntraOnly) enc->gop_size = 0;
            // A fixed quantiser wins over sameq: q = 4 gives global_quality 4 * FF_QP2LAMBDA.
            // SameQuality is only considered when no quantiser was given.
            if (o.VideoQScale > 0) {
                enc->flags |= AV_CODEC_FLAG_QSCALE;
                enc->global_quality = static_cast<int>(FF_QP2LAMBDA * o.VideoQScale);
                ost->Settings.QScale = o.VideoQScale;
            } else if (o.SameQuality) {
                SetUpSameQuality(*ost);
            }
            ost->Settings.TopFieldFirst = o.TopFieldFirst;
            // 64 entries are copied. If the allocation fails the pointer stays null and no error
            // is raised.
            if (!o.IntraMatrix.empty()) {
                enc->intra_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
                if (enc->intra_matrix)
                    std::memcpy(enc->intra_matrix, o.IntraMatrix.data(), 64 * sizeof(uint16_t));
            }
            if (!o.InterMatrix.empty()) {
                enc->inter_matrix = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
                if (enc->inter_matrix)
                    std::memcpy(enc->inter_matrix, o.InterMatrix.data(), 64 * sizeof(uint16_t));
            }
            // rc_override_count is set only when the array was allocated, so count and array
            // always agree.
            if (!o.RcOverride.empty()) {
                enc->rc_override =
                    static_cast<RcOverride*>(av_calloc(o.RcOverride.size(), sizeof(RcOverride)));
                if (enc->rc_override) {
                    enc->rc_override_count = static_cast<int>(o.RcOverride.size());
                    for (size_t i = 0; i < o.RcOverride.size(); ++i) {
                        enc->rc_override[i].start_frame = o.RcOverride[i].StartFrame;
                        enc->rc_override[i].end_frame = o.RcOverride[i].EndFrame;
                        enc->rc_override[i].qscale = o.RcOverride[i].QScale;
                        enc->rc_override[i].quality_factor = o.RcOverride[i].QualityFactor;
                    }
                }
            }
            // An unset initial occupancy becomes three quarters of the buffer: 1835008 bits give
            // 1376256.
            if (enc->rc_buffer_size > 0 && enc->rc_initial_buffer_occupancy <= 0)
                enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
            enc->intra_dc_precision = o.IntraDcPrecision - 8;
            if (o.DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
            // Pass 1 and pass 2 are exclusive, so DoPass values other than 1 or 2 set neither
            // flag.
            if (o.DoPass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
            if (o.DoPass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
            TTaskHost host(*this);
            // Private options come last, so they override anything set above.
            ApplyEncoderPrivateOptions(o, enc, host);
        }
        if (!lang.empty()) av_dict_set(&ost->St->metadata, "language", lang.c_str(), 0);
        // The pixel format returns to -1, so the next video stream starts from the default again.
        o.VideoDisable = false;
        o.VideoCodecName.clear();
        o.VideoStreamCopy = false;
        o.FramePixFmt = -1;
    } else if (kind == MK_AUDIO) {
        // For audio the global-header flag depends only on the muxer.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Copied audio only records the options' rate and default layout.
        if (copy) {
            enc->sample_rate = o.AudioSampleRate;
            av_channel_layout_default(&enc->ch_layout, o.AudioChannels);
        } else {
            // -99999 and below mean that no audio quantiser was given.
            if (o.AudioQScale > -99999) {
                enc->flags |= AV_CODEC_FLAG_QSCALE;
                enc->global_quality = static_cast<int>(FF_QP2LAMBDA * o.AudioQScale);
            }
            av_channel_layout_uninit(&enc->ch_layout);
            // The mask is used only when its bit count matches the channel count. A 6-bit mask
            // with AudioChannels 2 gives the default stereo layout.
            if (o.ChannelLayout && av_popcount64(o.ChannelLayout) == o.AudioChannels)
                av_channel_layout_from_mask(&enc->ch_layout, o.ChannelLayout);
            else
                av_channel_layout_default(&enc->ch_layout, o.AudioChannels);
            // The encoder's list ends at an entry with zero channels. When the layout is not in
            // it, the first listed layout with the same channel count is taken, otherwise the
            // list's first: 6 channels against a list of mono and stereo gives mono.
            if (const AVChannelLayout* layouts = ost->Codec->ch_layouts) {
                bool ok = false;
                for (const AVChannelLayout* l = layouts; l->nb_channels; ++l)
                    if (!av_channel_layout_compare(l, &enc->ch_layout)) ok = true;
                if (!ok) {
                    // Keep the channel count when the encoder offers it.
                    const AVChannelLayout* pick = nullptr;
                    for (const AVChannelLayout* l = layouts; l->nb_channels; ++l)
                        if (l->nb_channels == enc->ch_layout.nb_channels) {
                            pick = l;
                            break;
                        }
                    if (!pick) pick = layouts;
                    av_channel_layout_uninit(&enc->ch_layout);
                    av_channel_layout_copy(&enc->ch_layout, pick);
                }
            }
            // A requested format the encoder does not list gives way to its first; with neither a
            // request nor a list, S16 is used.
            AVSampleFormat sf = o.AudioSampleFmt >= 0 ? AVSampleFormat(o.AudioSampleFmt) : AV_SAMPLE_FMT_NONE;
            if (const AVSampleFormat* list = ost->Codec->sample_fmts) {
                bool listed = false;
                for (const AVSampleFormat* p = list; *p != AV_SAMPLE_FMT_NONE; ++p)
                    if (*p == sf) listed = true;
                if (!listed) sf = list[0];
            }
            if (sf == AV_SAMPLE_FMT_NONE) sf = AV_SAMPLE_FMT_S16;
            enc->sample_fmt = sf;
            int rate = o.AudioSampleRate;
            // The nearest listed rate replaces the request, with a warning. 22050 against {44100,
            // 48000, 32000} gives 32000.
            if (const int* rates = ost->Codec->supported_samplerates) {
                int best = NearestSampleRate(rates, rate);
                if (best != rate)
                    TaskLog(llWarning,
                            Format("Requested sampling rate unsupported using closest supported (%d)", best));
                rate = best;
            }
            enc->sample_rate = rate;
            enc->time_base = AVRational{1, rate};
            // The volume is kept for the run, not set on the encoder.
            ost->Settings.AudioVolume = o.AudioVolume;
            TTaskHost host(*this);
            // As for video, private options are applied last.
            ApplyEncoderPrivateOptions(o, enc, host);
        }
        if (!lang.empty()) av_dict_set(&ost->St->metadata, "language", lang.c_str(), 0);
        o.AudioDisable = false;
        o.AudioCodecName.clear();
        o.AudioStreamCopy = false;
    } else {
        // Subtitle streams take only a language; their per-kind options are then cleared.
        if (!lang.empty()) av_dict_set(&ost->St->metadata, "language", lang.c_str(), 0);
        o.SubtitleDisable = false;
        o.SubtitleCodecName.clear();
        o.SubtitleStreamCopy = false;
    }
    // The stream now belongs to its output's Streams list.
    of.Streams.push_back(std::move(ost));
}

} // namespace zarn
