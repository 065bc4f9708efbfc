/*
 * Reads the facts of a media input through FFmpeg's libraries and turns them into info records and
 * a text report. A probe either opens a file itself (LoadFile) or copies the facts of a context
 * opened elsewhere (AttachContext); owned_ and copied_ record which, and FreeContext releases the
 * context to match. FillSummary counts the streams by kind and records the first index of each,
 * then calls SummaryChanged, which TAVProbe uses to choose a default stream and start time.
 * CloseFile runs BeforeClose while the context still exists, then frees it and resets the summary.
 * Query failures go through Fail, which stores the message and logs it.
 */
#include "engine/AVProbe.h"

#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/AVPtr.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <vector>

namespace zarn {

namespace {

// Saturates 64-bit library values into the 32-bit info fields; a bit rate of 3000000000 becomes
// 2147483647.
int32_t ClampInt(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Flags 0 look up the exact key, matched without regard to case. A missing key or a null value
// both give an empty string.
std::string DictValue(const AVDictionary* m, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(m, key, nullptr, 0);
    return e && e->value ? e->value : std::string();
}

// The decoder's "name(long name)", or what the stream's codec fields still tell.
std::string StreamCodecName(const AVCodecParameters* par) {
    if (const AVCodec* dec = avcodec_find_decoder(par->codec_id)) {
        const std::string longName = dec->long_name ? Trim(dec->long_name) : std::string();
        return longName.empty() ? std::string(dec->name) : Format("%s(%s)", dec->name, longName.c_str());
    }
    // This stream type has no decoder, so it gets a fixed name before the descriptor lookup.
    if (par->codec_id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id))
        if (d->name && *d->name) return d->name;
    // The tag's lowest byte is its first character. Tag 0x34363248 gives 'H','2','6','4' and the
    // text "H264 / 0x34363248".
    const uint32_t tag = par->codec_tag;
    const char c[4] = {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                       static_cast<char>((tag >> 16) & 0xFF), static_cast<char>((tag >> 24) & 0xFF)};
    bool printable = true;
    for (char ch : c)
        if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) printable = false;
    if (printable) return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
    // A tag with any byte outside printable ASCII shows as hex only; tag 0 gives "0x0000".
    return Format("0x%04x", tag);
}

// A context made here, with nothing opened behind it.
struct TFactsDeleter {
    void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
using TFactsPtr = std::unique_ptr<AVFormatContext, TFactsDeleter>;

void CheckCopy(int ret, const char* what) {
    if (ret < 0) throw FFmpegException(LibErrorText(std::string("Cannot copy the ") + what, ret));
}

// What the probe reads of an opened input, copied into a context of its own:
// the format, the name, times, metadata, programs and each stream's
// parameters. Nothing behind it reads: the task that opened `src` may go on
// reading it (and adding streams) in another thread meanwhile.
TFactsPtr CopyFacts(const AVFormatContext* src) {
    // Any CheckCopy below throws, and dst then frees the partly built copy on the way out.
    TFactsPtr dst(avformat_alloc_context());
    if (!dst) CheckCopy(AVERROR(ENOMEM), "file facts");
    AVFormatContext* d = dst.get();
    for (unsigned i = 0; i < src->nb_streams; ++i) {
        const AVStream* s = src->streams[i];
        // Streams are added in source order, so index i of the copy is index i of the source, and
        // the program stream indexes copied below still point at the same streams.
        AVStream* st = avformat_new_stream(d, nullptr);
        if (!st) CheckCopy(AVERROR(ENOMEM), "stream facts");
        CheckCopy(avcodec_parameters_copy(st->codecpar, s->codecpar), "stream parameters");
        CheckCopy(av_dict_copy(&st->metadata, s->metadata, 0), "stream metadata");
        st->id = s->id;
        st->time_base = s->time_base;
        st->start_time = s->start_time;
        st->duration = s->duration;
        st->nb_frames = s->nb_frames;
        st->disposition = s->disposition;
        st->sample_aspect_ratio = s->sample_aspect_ratio;
        st->avg_frame_rate = s->avg_frame_rate;
        st->r_frame_rate = s->r_frame_rate;
    }
    for (unsigned p = 0; p < src->nb_programs; ++p) {
        const AVProgram* sp = src->programs[p];
        AVProgram* prog = av_new_program(d, sp->id);
        if (!prog) CheckCopy(AVERROR(ENOMEM), "programs");
        CheckCopy(av_dict_copy(&prog->metadata, sp->metadata, 0), "program metadata");
        // The copy holds only the streams present when the loop above ran; an index at or beyond
        // that count is left out of the program.
        for (unsigned k = 0; k < sp->nb_stream_indexes; ++k)
            if (sp->stream_index[k] < d->nb_streams)
                av_program_add_stream_index(d, sp->id, sp->stream_index[k]);
    }
    CheckCopy(av_dict_copy(&d->metadata, src->metadata, 0), "file metadata");
    // The name is duplicated so that the copy owns its own string, which avformat_free_context
    // releases with the context.
    if (src->url) {
        d->url = av_strdup(src->url);
        if (!d->url) CheckCopy(AVERROR(ENOMEM), "file name");
    }
    d->start_time = src->start_time;
    d->duration = src->duration;
    d->duration_estimation_method = src->duration_estimation_method;
    d->bit_rate = src->bit_rate;
    // The formats are the library's constants; no demuxer state comes along.
    d->iformat = src->iformat;
    return dst;
}

// A zero denominator is replaced by the numerator, or by 1 when both are zero: {1,0} becomes {1,1}
// and {0,0} becomes {0,1}. The rescaling that follows then gets a nonzero denominator.
AVRational RepairedTimeBase(AVRational tb) {
    if (tb.den == 0) {
        tb.den = tb.num;
        if (tb.den == 0) tb.den = 1;
    }
    return tb;
}

} // namespace

// The limits are inclusive: 1024 gives "1024 Byte" and 1025 gives "1.00 KB". An unknown size of -1
// prints as "-1 Byte".
std::string ProbeSizeText(int64_t bytes) {
    if (bytes <= 1024) return Format("%lld Byte", static_cast<long long>(bytes));
    if (bytes <= 1048576) return Format("%.2f KB", bytes / 1024.0);
    if (bytes <= 1073741824) return Format("%.2f MB", bytes / 1048576.0);
    return Format("%.2f GB", bytes / 1073741824.0);
}

// Rounds to hundredths to test for a fraction. 29.97 gives 2997, which is not a multiple of 100,
// so ", 29.97 fps". 25 gives ", 25 fps". 90000 gives 9000000, a multiple of 100000, so ", 90k
// tbn".
std::string ProbeRateText(double value, const char* unit) {
    const long long v = std::llround(value * 100);
    if (v % 100) return Format(", %3.2f %s", value, unit);
    if (v % (1000 * 100) == 0) return Format(", %1.0fk %s", value / 1000, unit);
    return Format(", %1.0f %s", value, unit);
}

// The sign is written separately so the fraction stays positive and zero-padded: -1500000 gives
// "-1.500000" and -500 gives "-0.000500".
std::string ProbeStartTimeText(int64_t us) {
    const char* sign = us < 0 ? "-" : "";
    const long long a = std::llabs(static_cast<long long>(us));
    return Format("%s%lld.%.6lld", sign, a / 1000000, a % 1000000);
}

// Maps ID3 frame ids to readable names; any other key comes back unchanged.
std::string ProbeMetadataKeyName(const std::string& key) {
    static const char* const table[][2] = {
        {"TALB", "album"},     {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
        {"TCO", "genre"},      {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
        {"TEN", "encoder"},    {"TIT2", "title"},     {"TT2", "title"},      {"TLAN", "language"},
        {"TPE1", "artist"},    {"TP1", "artist"},     {"TPOS", "disc"},      {"TPUB", "publisher"},
        {"TRCK", "track"},     {"TRK", "track"},      {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
        {"TSOT", "titlesort"}, {"TYER", "year"},
    };
    for (const auto& row : table)
        if (key == row[0]) return row[1];
    return key;
}

// The language entry is skipped because StreamLine shows it in parentheses. A dictionary that
// holds nothing else gives an empty string and no header. Keys are padded to 16 columns after the
// indent.
std::string ProbeMetadataText(const AVDictionary* metadata, const std::string& indent) {
    const int count = av_dict_count(metadata);
    if (count == 0) return "";
    if (count == 1 && av_dict_get(metadata, "language", nullptr, 0)) return "";
    std::string text = indent + "Metadata:";
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary in order.
    while ((e = av_dict_get(metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (std::string(e->key) == "language") continue;
        text += "\n" + Format("%s  %-16s: %s", indent.c_str(), ProbeMetadataKeyName(e->key).c_str(),
                              e->value ? e->value : "");
    }
    return text;
}

// Starts with every count and index at -1, the state of nothing loaded.
TCustomAVProbe::TCustomAVProbe() {
    ResetSummary();
}

TCustomAVProbe::~TCustomAVProbe() {
    // Derived parts are gone already; close without calling back into them.
    FreeContext();
}

// An opened context must be closed through the input call; a copied one was never opened and is
// only freed. With neither flag set, the pointer is simply cleared.
void TCustomAVProbe::FreeContext() {
    if (ic_ && owned_) CloseInputContext(&ic_);
    if (ic_ && copied_) avformat_free_context(ic_);
    ic_ = nullptr;
    owned_ = copied_ = false;
}

// Checks in the order codec, format, util, scale, and throws naming the first library that is not
// loaded.
void TCustomAVProbe::CheckLibs() const {
    static const struct {
        TLibrary lib;
        const char* msg;
    } libs[] = {{LibAVCodec, "LibAVCodec not loaded."},
                {LibAVFormat, "LibAVFormat not loaded."},
                {LibAVUtil, "LibAVUtil not loaded."},
                {LibSwScale, "LibSwScale not loaded."}};
    for (const auto& l : libs)
        if (!FFLoader().IsLibLoaded(l.lib)) throw FFmpegException(l.msg);
}

// Keeps the message for the caller in lastErrMsg_ and logs it with this probe as the sender.
void TCustomAVProbe::Fail(int level, const std::string& msg) {
    lastErrMsg_ = msg;
    FFLogger().Log(this, static_cast<TLogLevel>(level), msg);
}

// Closes any previous input first, so every failure below leaves the probe empty. An unknown
// forced format and a failed stream search only set lastErrMsg_; an open failure is also logged.
bool TCustomAVProbe::LoadFile(const std::string& FileName, const std::string& FormatName) {
    CheckLibs();
    CloseFile();
    const AVInputFormat* fmt = nullptr;
    if (!FormatName.empty()) {
        fmt = av_find_input_format(FormatName.c_str());
        if (!fmt) {
            lastErrMsg_ = Format("Unknown input format: %s", FormatName.c_str());
            return false;
        }
    }
    AVFormatContext* ic = nullptr;
    int ret = OpenInputContext(FileNameToLib(FileName), fmt, nullptr, &ic);
    if (ret < 0) {
        Fail(llError, LibErrorText(FileName, ret));
        return false;
    }
    // The holder closes the input if the stream search fails; ownership passes to ic_ only after
    // that search succeeds.
    AVFormatInputPtr holder(ic);
    {
        // avformat_find_stream_info runs while holding CodecLock(), so it never runs at the same
        // time as any other holder of that lock.
        std::lock_guard lock(CodecLock());
        ret = avformat_find_stream_info(ic, nullptr);
    }
    if (ret < 0) {
        lastErrMsg_ = Format("%s: could not find codec parameters", FileName.c_str());
        return false;
    }
    ApplyDurationHint(ic);
    ic_ = holder.release();
    owned_ = true;
    // avio_size can return a negative error or 0; FillSummary then tries the file system.
    FillSummary(ic_->pb ? avio_size(ic_->pb) : -1);
    // Set after FillSummary, since CloseFile cleared it at the start.
    forcedFormatName_ = FormatName;
    return true;
}

// Only the facts are copied, so the caller's context is never kept or freed by this probe.
void TCustomAVProbe::AttachContext(void* context) {
    CheckLibs();
    AttachCopy(static_cast<const AVFormatContext*>(context));
}

// A null source leaves the probe closed and empty. The size is read from the source's I/O before
// the copy takes over, because the copy has no I/O of its own.
void TCustomAVProbe::AttachCopy(const AVFormatContext* src) {
    CloseFile();
    if (!src) return;
    TFactsPtr facts = CopyFacts(src);
    // The size as the opened input tells it (a disc title has no file to stat).
    const int64_t size = src->pb ? avio_size(src->pb) : -1;
    ic_ = facts.release();
    copied_ = true;
    FillSummary(size);
}

// BeforeClose runs while the context still exists; the summary is reset after the context is gone.
void TCustomAVProbe::CloseFile() {
    BeforeClose();
    forcedFormatName_.clear();
    FreeContext();
    ResetSummary();
}

// SummaryChanged is called here as well, so its record is cleared together with the counts.
void TCustomAVProbe::ResetSummary() {
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    firstAudioStreamIndex_ = firstVideoStreamIndex_ = firstSubtitleStreamIndex_ = -1;
    SummaryChanged();
}

// When the I/O size is 0 or negative, the size comes from stat() on the file name if that names a
// regular file. Otherwise 0 or any negative error other than -1 becomes -1, so -1 is the single
// "unknown" value.
void TCustomAVProbe::FillSummary(int64_t ioSize) {
    ResetSummary();
    if (!ic_) return;
    fileSize_ = ioSize;
    if (fileSize_ <= 0) {
        struct stat st;
        const std::string name = FileName();
        if (!name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            fileSize_ = st.st_size;
        else if (fileSize_ == 0 || fileSize_ < -1)
            fileSize_ = -1; // an error code is no size
    }
    streamCount_ = static_cast<int>(ic_->nb_streams);
    programCount_ = static_cast<int>(ic_->nb_programs);
    // Counts become 0 once something is loaded, which separates "no streams of this kind" from -1,
    // "not loaded". The first indices stay -1 for kinds that have no stream.
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    for (int i = 0; i < streamCount_; ++i) {
        switch (ic_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            // The post-increment sees 0 only for the first stream of the kind, so only that
            // stream's index is recorded.
            if (audioStreamCount_++ == 0) firstAudioStreamIndex_ = i;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (videoStreamCount_++ == 0) firstVideoStreamIndex_ = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (subtitleStreamCount_++ == 0) firstSubtitleStreamIndex_ = i;
            break;
        default:
            break;
        }
    }
    SummaryChanged();
}

std::string TCustomAVProbe::FileName() const {
    return ic_ && ic_->url ? LibToFileName(ic_->url) : "";
}

std::string TCustomAVProbe::DetectedFormatName() const {
    return ic_ && ic_->iformat && ic_->iformat->name ? ic_->iformat->name : "";
}

// The record is cleared first, so a failure returns defaults. Unknown times become -1, and
// DurationGuessed is set only for a known duration that was estimated from the bit rate.
void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info) {
    info = TFileStreamInfo{};
    if (!ic_) {
        Fail(llWarning, "file not loaded.");
        return;
    }
    info.StartTime = ic_->start_time == AV_NOPTS_VALUE ? -1 : ic_->start_time;
    info.Duration = ic_->duration == AV_NOPTS_VALUE ? -1 : ic_->duration;
    info.DurationGuessed =
        info.Duration >= 0 && ic_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    info.BitRate = ClampInt(ic_->bit_rate);
    // Today's containers keep the recording time, year and track as metadata.
    info.TimeStamp = 0;
    const std::string created = DictValue(ic_->metadata, "creation_time");
    int64_t us = 0;
    // A flag of 0 makes av_parse_time read a date into microseconds since the epoch, kept here as
    // seconds. A failed parse leaves 0.
    if (!created.empty() && av_parse_time(&us, created.c_str(), 0) == 0) info.TimeStamp = us / 1000000;
    std::string year = DictValue(ic_->metadata, "year");
    if (year.empty()) year = DictValue(ic_->metadata, "date");
    // atoi reads only leading digits: a date of "2019-05-01" gives 2019 and a track of "3/12"
    // gives 3. Text with no leading digits gives 0.
    info.Year = std::atoi(year.c_str());
    info.Track = std::atoi(DictValue(ic_->metadata, "track").c_str());
    info.Title = DictValue(ic_->metadata, "title");
    info.Author = DictValue(ic_->metadata, "author");
    if (info.Author.empty()) info.Author = DictValue(ic_->metadata, "artist");
    info.Copyright = DictValue(ic_->metadata, "copyright");
    info.Comment = DictValue(ic_->metadata, "comment");
    info.Album = DictValue(ic_->metadata, "album");
    info.Genre = DictValue(ic_->metadata, "genre");
}

// A negative index is replaced with the first stream of the wanted kind, through the reference.
// The two getters pass their own copy, so the caller's index is unchanged.
bool TCustomAVProbe::CheckStream(int& index, bool audio) {
    if (!ic_) {
        Fail(llWarning, "file not loaded.");
        return false;
    }
    if (index < 0) {
        index = audio ? firstAudioStreamIndex_ : firstVideoStreamIndex_;
        if (index < 0) {
            Fail(llError, audio ? "no audio stream." : "no video stream.");
            return false;
        }
    }
    if (index >= streamCount_) {
        Fail(llError, Format("stream index #%d is invalid.", index));
        return false;
    }
    const AVMediaType want = audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    if (ic_->streams[index]->codecpar->codec_type != want) {
        Fail(llError,
             Format(audio ? "stream #%d is not audio stream." : "stream #%d is not video stream.", index));
        return false;
    }
    return true;
}

namespace {

// Keeps each time both raw, in stream units, and in microseconds; with a time base of 1/90000, a
// start of 90000 gives 1000000 µs. Unknown times keep the record's defaults.
template <typename Info> void FillTimes(const AVStream* st, Info& info) {
    const AVRational tb = RepairedTimeBase(st->time_base);
    const AVRational us = {1, AV_TIME_BASE};
    if (st->start_time != AV_NOPTS_VALUE) {
        info.StartTime = st->start_time;
        info.StartTimeUS = av_rescale_q(st->start_time, tb, us);
    }
    if (st->duration != AV_NOPTS_VALUE) {
        info.Duration = st->duration;
        info.DurationUS = av_rescale_q(st->duration, tb, us);
    }
    info.Language = DictValue(st->metadata, "language");
    info.CodecName = StreamCodecName(st->codecpar);
    info.BitRate = ClampInt(st->codecpar->bit_rate);
}

} // namespace

void TCustomAVProbe::GetAudioStreamInfo(int StreamIndex, TAudioStreamInfo& info) {
    info = TAudioStreamInfo{};
    if (!CheckStream(StreamIndex, true)) return;
    const AVStream* st = ic_->streams[StreamIndex];
    FillTimes(st, info);
    // The short codec id name, beside the longer CodecName that FillTimes sets.
    info.Codec = avcodec_get_name(st->codecpar->codec_id);
    info.Channels = st->codecpar->ch_layout.nb_channels;
    info.SampleRate = st->codecpar->sample_rate;
    info.SampleFormat = st->codecpar->format;
}

void TCustomAVProbe::GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& info) {
    info = TVideoStreamInfo{};
    if (!CheckStream(StreamIndex, false)) return;
    const AVStream* st = ic_->streams[StreamIndex];
    const AVCodecParameters* par = st->codecpar;
    FillTimes(st, info);
    info.Width = par->width;
    info.Height = par->height;
    // Display ratio = SAR × width / height from the parameters: 720x576 with SAR 16:15 gives
    // 1.333. It stays 0 when SAR or height is missing.
    info.DisplayAspectRatio =
        par->sample_aspect_ratio.num && par->sample_aspect_ratio.den && par->height
            ? static_cast<float>(av_q2d(par->sample_aspect_ratio) * par->width / par->height)
            : 0.0f;
    // The stream's SAR wins over the parameters' SAR. It is stored only when both parts are
    // positive, so 0:1 leaves the fields at their defaults.
    AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) {
        info.SampleAspectNum = sar.num;
        info.SampleAspectDen = sar.den;
    }
    info.PixelFormat = par->format;
    // Passed through as is; a stream without a rate can give 0/0.
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
}

// Unlike CheckStream, there is no default for a negative index: it is reported as invalid.
bool TCustomAVProbe::IsStreamOfType(int StreamIndex, int type) {
    if (!ic_) {
        Fail(llWarning, "file not loaded.");
        return false;
    }
    if (StreamIndex < 0 || StreamIndex >= streamCount_) {
        Fail(llError, Format("stream index #%d is invalid.", StreamIndex));
        return false;
    }
    return ic_->streams[StreamIndex]->codecpar->codec_type == type;
}

bool TCustomAVProbe::IsAudioStream(int StreamIndex) {
    return IsStreamOfType(StreamIndex, AVMEDIA_TYPE_AUDIO);
}

bool TCustomAVProbe::IsVideoStream(int StreamIndex) {
    return IsStreamOfType(StreamIndex, AVMEDIA_TYPE_VIDEO);
}

// Expects a loaded context and an index below nb_streams; FileInfoText, the caller shown, keeps
// both.
std::string TCustomAVProbe::StreamLine(int index) const {
    const AVStream* st = ic_->streams[index];
    const AVCodecParameters* par = st->codecpar;
    std::string line = Format("Stream #%d", index);
    if (ic_->iformat && (ic_->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", st->id);
    const std::string lang = DictValue(st->metadata, "language");
    if (!lang.empty()) line += "(" + lang + ")";
    const AVRational tb = RepairedTimeBase(st->time_base);
    {
        // The time base is printed reduced: 2/50 shows as "1/25".
        int64_t g = std::gcd(static_cast<int64_t>(tb.num), static_cast<int64_t>(tb.den));
        if (g == 0) g = 1;
        line += Format(", %lld/%lld", static_cast<long long>(tb.num / g), static_cast<long long>(tb.den / g));
    }
    // The library describes codec contexts, not parameters: make a throw-away one.
    char desc[256] = {};
    AVCodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    // If the allocation or the copy fails, desc stays empty and the line carries only ": ".
    if (ctx && avcodec_parameters_to_context(ctx.get(), par) >= 0)
        avcodec_string(desc, sizeof desc, ctx.get(), 0);
    line += ": ";
    line += desc;
    // Added only when the stream's SAR is set and differs from the parameters' SAR. DAR reduces
    // width×num : height×den, so 720x576 with 16:15 gives 11520:8640, which becomes 4:3.
    if (st->sample_aspect_ratio.num && st->sample_aspect_ratio.den &&
        av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio)) {
        AVRational dar;
        av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
                  static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
        line = Format("%s, PAR %d:%d DAR %d:%d", line.c_str(), st->sample_aspect_ratio.num,
                      st->sample_aspect_ratio.den, dar.num, dar.den);
    }
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // No codec time base ("tbc") here: stream parameters no longer carry one.
        if (st->avg_frame_rate.den && st->avg_frame_rate.num)
            line += ProbeRateText(av_q2d(st->avg_frame_rate), "fps");
        if (st->r_frame_rate.den && st->r_frame_rate.num)
            line += ProbeRateText(av_q2d(st->r_frame_rate), "tbr");
        // tbn is the inverse of the time base: 1/90000 gives ", 90k tbn".
        if (tb.num && tb.den) line += ProbeRateText(1 / av_q2d(tb), "tbn");
    }
    const AVRational us = {1, AV_TIME_BASE};
    if (st->start_time != AV_NOPTS_VALUE)
        line += ", StartTime: " + ProbeStartTimeText(av_rescale_q(st->start_time, tb, us));
    // Negative durations print as N/A, the same as unknown ones.
    if (st->duration != AV_NOPTS_VALUE && st->duration >= 0)
        line += ", Duration: " + FormatHMSms(av_rescale_q(st->duration, tb, us));
    else
        line += ", Duration: N/A";
    const std::string meta = ProbeMetadataText(st->metadata, "  ");
    if (!meta.empty()) line += "\n" + meta;
    return line;
}

// The file lines come first, then each program with its streams, then every stream that no program
// listed, all joined by single newlines.
std::string TCustomAVProbe::FileInfoText() {
    if (!ic_) {
        Fail(llWarning, "file not loaded.");
        return "";
    }
    std::vector<std::string> lines;
    lines.push_back("File Name: " + FileName());
    lines.push_back("Format Name: " + DetectedFormatName());
    lines.push_back(std::string("Format Long Name: ") +
                    (ic_->iformat && ic_->iformat->long_name ? ic_->iformat->long_name : ""));
    lines.push_back("File Size: " + ProbeSizeText(fileSize_));
    if (ic_->duration != AV_NOPTS_VALUE && ic_->duration >= 0)
        lines.push_back("Duration: " + FormatHMSms(ic_->duration));
    else
        lines.push_back("Duration: N/A");
    if (ic_->start_time != AV_NOPTS_VALUE && ic_->start_time >= 0)
        lines.push_back("StartTime: " + ProbeStartTimeText(ic_->start_time));
    if (ic_->bit_rate >= 1)
        lines.push_back(Format("Bit Rate: %lld kb/s", static_cast<long long>(ic_->bit_rate / 1000)));
    else
        lines.push_back("Bit Rate: N/A");
    TFileStreamInfo info;
    // ic_ is known to be set here, so this fills the record without calling Fail.
    GetFileStreamInfo(info);
    if (info.TimeStamp > 0) {
        const time_t t = static_cast<time_t>(info.TimeStamp);
        struct tm tmv;
        char buf[32];
        // The time is shown in local time; if the conversion or the formatting fails, the line is
        // left out.
        if (localtime_r(&t, &tmv) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv))
            lines.push_back(std::string("Time Stamp: ") + buf);
    }
    const std::string meta = ProbeMetadataText(ic_->metadata, "");
    if (!meta.empty()) lines.push_back(meta);

    // Marks streams already printed under a program, so the loop after the programs prints only
    // the rest.
    std::vector<bool> listed(ic_->nb_streams, false);
    for (unsigned p = 0; p < ic_->nb_programs; ++p) {
        const AVProgram* prog = ic_->programs[p];
        // Today's demuxers call these "service_provider" and "service_name".
        std::string provider = DictValue(prog->metadata, "provider_name");
        if (provider.empty()) provider = DictValue(prog->metadata, "service_provider");
        std::string name = DictValue(prog->metadata, "name");
        if (name.empty()) name = DictValue(prog->metadata, "service_name");
        if (provider.empty()) provider = "N/A";
        if (name.empty()) name = "N/A";
        lines.push_back(Format("Program %d %s@%s", prog->id, provider.c_str(), name.c_str()));
        const std::string pmeta = ProbeMetadataText(prog->metadata, "  ");
        if (!pmeta.empty()) lines.push_back(pmeta);
        for (unsigned k = 0; k < prog->nb_stream_indexes; ++k) {
            const unsigned idx = prog->stream_index[k];
            // Program indexes outside the stream array are skipped, not printed.
            if (idx >= ic_->nb_streams) continue;
            lines.push_back(StreamLine(static_cast<int>(idx)));
            listed[idx] = true;
        }
    }
    for (unsigned i = 0; i < ic_->nb_streams; ++i)
        if (!listed[i]) lines.push_back(StreamLine(static_cast<int>(i)));

    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\n";
        text += lines[i];
    }
    return text;
}

TAVProbe::~TAVProbe() = default;

// Clears the defaults before the context is freed.
void TAVProbe::BeforeClose() {
    defaultStreamIndex_ = -1;
    defaultStartTime_ = 0;
}

// The default stream is the first video stream, else the first audio stream, else -1. Its start is
// taken in microseconds (90000 in 1/90000 gives 1000000). With no default stream, the container
// start is used; otherwise 0. Without a context, only the index is set.
void TAVProbe::SummaryChanged() {
    const AVFormatContext* ic = Context();
    defaultStreamIndex_ = FirstVideoStreamIndex() >= 0 ? FirstVideoStreamIndex() : FirstAudioStreamIndex();
    defaultStartTime_ = 0;
    if (!ic) return;
    if (defaultStreamIndex_ >= 0) {
        const AVStream* st = ic->streams[defaultStreamIndex_];
        if (st->start_time != AV_NOPTS_VALUE)
            defaultStartTime_ =
                av_rescale_q(st->start_time, RepairedTimeBase(st->time_base), AVRational{1, AV_TIME_BASE});
    } else if (ic->start_time != AV_NOPTS_VALUE) {
        defaultStartTime_ = ic->start_time;
    }
}

} // namespace zarn
