// The transcoding loop of one task: set-up of the run tables, the packet
// loop, decoding, audio and video output with their sync rules, stream copy,
// flushing, trailers and the progress report.
#include "engine/FFUtils.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegLogger.h"
#include "engine/TaskState.h"

#include "common/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace zarn {

namespace {

void TaskLog(TLogLevel level, const std::string& msg) {
    FFLogger().Log(nullptr, level, msg);
}

const char* MediaKindName(AVMediaType t) {
    switch (t) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

AVMediaType KindType(int kind) {
    return kind == MK_VIDEO   ? AVMEDIA_TYPE_VIDEO
           : kind == MK_AUDIO ? AVMEDIA_TYPE_AUDIO
                              : AVMEDIA_TYPE_SUBTITLE;
}

// Old crop filters took x:y:w:h; today's take w:h:x:y. Positional crop
// arguments of a chain are therefore rewritten as named ones.
std::string RewriteCropArgs(const std::string& chain) {
    std::string out;
    size_t pos = 0;
    // The loop runs while `pos <= size`, so an empty chain or one ending in a separator still
    // passes one empty piece through. For example, "a," gives "a" and then "" and is rebuilt as
    // "a,".
    while (pos <= chain.size()) {
        size_t end = chain.find_first_of(",;", pos);
        if (end == std::string::npos) end = chain.size();
        std::string f = chain.substr(pos, end - pos);
        // Leading link labels such as "[in]" stay where they are.
        size_t lead = 0;
        // Skips spaces and whole bracketed labels in front of the filter. An unclosed '[' stops
        // the scan, and the rest is left in `body` unchanged.
        while (lead < f.size() && (f[lead] == ' ' || f[lead] == '[')) {
            if (f[lead] == '[') {
                size_t close = f.find(']', lead);
                if (close == std::string::npos) break;
                lead = close + 1;
            } else {
                ++lead;
            }
        }
        std::string head = f.substr(0, lead), body = f.substr(lead);
        // Only filters whose text after the labels starts with "crop=" are rewritten. Every other
        // filter is copied as it was.
        if (body.rfind("crop=", 0) == 0) {
            std::string args = body.substr(5);
            std::string tail;
            // Output labels after the arguments, as in "crop=8:4:100:50[v]", are split off here
            // and appended again after the rewrite.
            size_t lb = args.find('[');
            if (lb != std::string::npos) {
                tail = args.substr(lb);
                args = args.substr(0, lb);
            }
            // Arguments that already contain '=' are taken as named and left alone. Only purely
            // positional ones are converted.
            if (args.find('=') == std::string::npos) {
                static const char* names[] = {"x", "y", "w", "h"};
                auto parts = SplitText(args, ':');
                std::string named;
                // Positional values get the names x, y, w, h in that order. For example,
                // "crop=8:4:100:50" becomes "crop=x=8:y=4:w=100:h=50".
                for (size_t i = 0; i < parts.size() && i < 4; ++i) {
                    if (!named.empty()) named += ":";
                    named += std::string(names[i]) + "=" + parts[i];
                }
                // A fifth or later value is kept, appended unnamed after the four named ones.
                for (size_t i = 4; i < parts.size(); ++i)
                    named += ":" + parts[i];
                body = "crop=" + named + tail;
            }
        }
        out += head + body;
        // The separator that ended this piece (',' or ';') is copied back, so the chain keeps its
        // structure. The last piece has no separator.
        if (end < chain.size()) out += chain[end];
        pos = end + 1;
    }
    return out;
}

// Monotonic clock in microseconds, not wall-clock time. It paces rate emulation, progress reports
// and previews, and times the run.
int64_t NowUs() {
    return av_gettime_relative();
}

} // namespace

// ---------------------------------------------------------------------------
// Helpers that need the task: kept as members of a small runner so that the
// loop reads like the description of the run.

class TTranscoder {
public:
    // The runner owns no task data. It keeps references to the task, its state and its options, so
    // a runner built only for CloseAll acts on the same streams a running one set up.
    TTranscoder(TCustomFFmpeg& task) : T(task), S(task.State()), O(task.State().Opt) {}

    void Run();
    void CloseAll();

private:
    TCustomFFmpeg& T;
    TCustomFFmpeg::TTaskState& S;
    TOptionState& O;
    // Packet buffer used both for packets read from the inputs in Run and for packets received
    // from encoders in ReceivePackets.
    AVPacketPtr pkt_{av_packet_alloc()};
    // Decoder output frame. DecodeVideo and DecodeAudio unreference it after each picture or audio
    // block has been passed on.
    AVFramePtr frame_{av_frame_alloc()};
    // Frame taken from a video filter sink. It is handed to DoVideoOut and then unreferenced.
    AVFramePtr filtered_{av_frame_alloc()};

    // True when the task's verbosity exceeds `above`. Verbose(2) gates the per-frame drop, dup,
    // drift and discontinuity messages.
    bool Verbose(int above) const { return S.Verbosity > above; }

    void SetUp();
    void MapStreams();
    void SetUpCopy(TOutputStream& ost, TInputStream& ist);
    void SetUpEncoder(TOutputStream& ost, TInputStream& ist);
    void OpenEncoder(TOutputStream& ost);
    void OpenDecoder(TInputStream& ist, int istIndex);
    void InitBsfs(TOutputStream& ost);
    void WriteHeaders();

    void BuildVideoGraph(TOutputStream& ost, int w, int h, int fmt, AVRational sar);
    void BuildDeinterlacer(TInputStream& ist, const AVFrame* f);

    bool ProcessPacket(int istIndex, AVPacket* pkt);
    bool DecodeVideo(int istIndex, AVPacket* pkt);
    bool DecodeAudio(int istIndex, AVPacket* pkt);
    bool DecodeSubtitle(int istIndex, AVPacket* pkt);
    void PreprocessVideo(TInputStream& ist, AVFrame* f);
    void KeepForBurning(TInputStream& sist, const AVSubtitle& sub);
    bool BurnCandidate(const TInputStream& ist) const;
    int VideoInputFile() const;
    int LateStream(int fileIndex, int streamIndex);
    void RunFrameHooks(AVFrame*& f, AVFramePtr& holder);
    void BurnSubtitles(AVFrame*& f, AVFramePtr& holder);
    void VideoToOutput(TOutputStream& ost, TInputStream& ist, AVFrame* f);
    void DrainVideoGraph(TOutputStream& ost, bool flushing);
    void DoVideoOut(TOutputStream& ost, AVFrame* pic, int64_t pts);
    void FillVideoEnd(TOutputStream& ost);
    void EncodeVideo(TOutputStream& ost, AVFrame* pic);
    void DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* f);
    void PushAudio(TOutputStream& ost, const uint8_t* const* data, int samples, bool flushSwr);
    void EncodeAudioFrames(TOutputStream& ost, bool flush);
    void DoSubtitleOut(TOutputStream& ost, AVSubtitle* sub);
    void StreamCopy(TOutputStream& ost, TInputStream& ist, AVPacket* pkt);
    void ReceivePackets(TOutputStream& ost);
    void WritePacket(TOutputStream& ost, AVPacket* pkt, AVRational tb);
    void FlushEncoders();
    void Preview(TOutputStream& ost, const AVFrame* pic);
    void Hook(AVFrame*& f, AVFramePtr& holder, int64_t pts);
    void PrintReport(bool isLast, int fileIndex);

    void WriteOne(TOutputStream& ost, AVPacket* pkt);
    void WriteVStats(TOutputStream& ost, const AVPacket* pkt);
    AVFramePtr hookFrame_;
    AVFramePtr deintFrame_;
    // Frame refilled for every audio frame sent to an encoder. EncodeAudioFrames unreferences it
    // and gives it a fresh buffer each time.
    AVFramePtr audioFrame_{av_frame_alloc()};
    // Resampler output buffer and its per-plane pointers. Both are grown on demand and kept across
    // calls, so steady audio does not reallocate for each block.
    std::vector<uint8_t*> convPlanes_;
    std::vector<uint8_t> convBuf_;
    std::vector<uint8_t> bgrBuf_;
};

// ---------------------------------------------------------------------------
// Set-up

void TTranscoder::SetUp() {
    // The member initialisers allocate these. A null one means an allocation failed, and the run
    // stops before anything is built.
    if (!pkt_ || !frame_ || !filtered_ || !audioFrame_) throw FFmpegException("Out of memory");
    // 1. input streams
    S.Ists.clear();
    // One run entry per input file. FirstIst is where the file's streams start in the flat Ists
    // list, so stream s of file f is Ists[FirstIst + s]. For example, with 3 streams in file 0,
    // stream 1 of file 1 is Ists[4].
    S.InRun.clear();
    for (size_t f = 0; f < S.Inputs.size(); ++f) {
        AVFormatContext* ic = S.Inputs[f].Ctx.get();
        TCustomFFmpeg::TTaskState::TInputRun run;
        run.FirstIst = static_cast<int>(S.Ists.size());
        run.NbStreams = static_cast<int>(ic->nb_streams);
        S.InRun.push_back(run);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            TInputStream ist;
            ist.FileIndex = static_cast<int>(f);
            ist.St = ic->streams[i];
            // A decoder picked beforehand for the stream is used when present. Otherwise
            // OpenDecoder looks one up by codec id.
            ist.Decoder = S.Inputs[f].Decoders.size() > i ? S.Inputs[f].Decoders[i] : nullptr;
            // With rate emulation each stream records its real-time start here. Run later holds
            // reading back so the stream clock does not run ahead of real time.
            if (O.RateEmu) ist.RealStart = NowUs();
            S.Ists.push_back(std::move(ist));
        }
    }
    // 2. output streams
    S.Osts.clear();
    // GlobalIndex numbers output streams across all output files in order. The two-pass log file
    // name of each stream is built from it.
    int global = 0;
    for (size_t f = 0; f < S.Outputs.size(); ++f) {
        auto& of = S.Outputs[f];
        // An output file without streams is refused. Its format is dumped first so the log shows
        // what was opened.
        if (of.Streams.empty()) {
            av_dump_format(of.Ctx.get(), static_cast<int>(f), of.Name.c_str(), 1);
            throw FFmpegException(Format("Output file #%d does not contain any stream", static_cast<int>(f)));
        }
        for (auto& ost : of.Streams) {
            ost->GlobalIndex = global++;
            S.Osts.push_back(ost.get());
        }
    }
    // Must come after both tables are built. Mapping reads InRun and Ists and marks the chosen
    // inputs as taken.
    MapStreams();

    // Subtitles drawn into the pictures: the first picture subtitle stream
    // of the input that feeds the video, when nothing else takes it.
    if (S.BurnSubs)
        for (auto& ist : S.Ists)
            if (BurnCandidate(ist)) {
                // The burned stream is taken so no output maps it, and decoded so its subtitles
                // reach KeepForBurning. Only one stream is chosen, because BurnCandidate refuses
                // any stream once another is burned.
                ist.Burn = true;
                ist.Available = false;
                ist.Decode = true;
                break;
            }
    // 4. per output stream set-up
    for (auto* ost : S.Osts) {
        // Stream metadata is inherited without overwriting keys the output stream already has. The
        // disposition is copied whole.
        TInputStream& ist = S.Ists[ost->SourceIndex];
        av_dict_copy(&ost->St->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
        ost->St->disposition = ist.St->disposition;
        // Copied streams only take codec parameters. Encoded streams also mark their source for
        // decoding, build their filter graph and set up two-pass files.
        if (ost->Copy)
            SetUpCopy(*ost, ist);
        else
            SetUpEncoder(*ost, ist);
    }
    // 5. encoders, 6. decoders
    for (auto* ost : S.Osts)
        if (!ost->Copy) OpenEncoder(*ost);
    // Decoders open only for streams marked by SetUpEncoder or the burn selection. Sources used
    // purely for copying stay undecoded.
    for (size_t i = 0; i < S.Ists.size(); ++i)
        if (S.Ists[i].Decode) OpenDecoder(S.Ists[i], static_cast<int>(i));
    // 7. clocks
    for (auto& ist : S.Ists) {
        // Clocks start at zero with no expected next time. ProcessPacket sets NextPts from Pts on
        // the first packet of each stream.
        ist.Pts = 0;
        ist.NextPts = AV_NOPTS_VALUE;
    }
    // 8. metadata maps
    for (auto& m : O.MetaDataMaps) {
        // Both file indices of a metadata map are checked before anything is copied. A bad one
        // ends set-up with the map named in the message.
        if (m.OutFile < 0 || m.OutFile >= static_cast<int>(S.Outputs.size()))
            throw FFmpegException(
                Format("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile, m.OutFile, m.InFile));
        if (m.InFile < 0 || m.InFile >= static_cast<int>(S.Inputs.size()))
            throw FFmpegException(
                Format("Invalid input file index %d map_meta_data(%d,%d)", m.InFile, m.OutFile, m.InFile));
        // The input file's global metadata is merged into the output's, keeping keys the output
        // already has.
        av_dict_copy(&S.Outputs[m.OutFile].Ctx->metadata, S.Inputs[m.InFile].Ctx->metadata,
                     AV_DICT_DONT_OVERWRITE);
    }
    // 9. chapters inside the recording window
    for (auto& of : S.Outputs) {
        AVFormatContext* oc = of.Ctx.get();
        for (auto& in : S.Inputs) {
            AVFormatContext* ic = in.Ctx.get();
            for (unsigned c = 0; c < ic->nb_chapters; ++c) {
                AVChapter* ch = ic->chapters[c];
                // Chapter times move to the output timeline; `off` is how far the output start
                // lies past the input's offset. For example, start 10 s, offset 0 and a chapter
                // from 5 s to 30 s give -5 s to 20 s, which is kept with its start raised to 0.
                int64_t off = of.StartTime - in.TsOffset;
                int64_t startUs = av_rescale_q(ch->start, ch->time_base, AV_TIME_BASE_Q) - off;
                int64_t endUs = av_rescale_q(ch->end, ch->time_base, AV_TIME_BASE_Q) - off;
                int64_t limit = of.RecordingTime;
                // Chapters ending before the window, or starting at or after the recording limit,
                // are left out. A limit of INT64_MAX means there is none.
                if (endUs < 0 || (limit != INT64_MAX && startUs >= limit)) continue;
                // The chapter is allocated before the array grows, and it is freed if growing
                // fails, so a failure leaves the output's chapter list as it was.
                AVChapter* oc_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
                if (!oc_ch) throw FFmpegException("av_mallocz fail");
                void* grown = av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*));
                if (!grown) {
                    av_free(oc_ch);
                    throw FFmpegException("av_realloc fail");
                }
                oc->chapters = static_cast<AVChapter**>(grown);
                oc_ch->id = ch->id;
                oc_ch->time_base = AV_TIME_BASE_Q;
                oc_ch->start = std::max<int64_t>(0, startUs);
                // The end is cut at the recording limit, and the times are stored in microseconds
                // (AV_TIME_BASE_Q).
                oc_ch->end = limit != INT64_MAX ? std::min(endUs, limit) : endUs;
                av_dict_copy(&oc_ch->metadata, ch->metadata, 0);
                oc->chapters[oc->nb_chapters++] = oc_ch;
            }
        }
    }
    // 10. headers
    WriteHeaders();
    // 11. mapping
    if (S.Verbosity >= 0) {
        // The mapping list is logged only when verbosity is not negative. There is one line per
        // output stream, naming its source and, if different, its sync stream.
        TaskLog(llVerbose, "Stream mapping:");
        for (auto* ost : S.Osts) {
            const TInputStream& ist = S.Ists[ost->SourceIndex];
            std::string line =
                Format("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.St->index, ost->FileIndex,
                       ost->Index, MediaKindName(ist.St->codecpar->codec_type));
            // The sync stream can differ from the source only with explicit stream maps. Automatic
            // mapping sets both to the same stream.
            if (ost->SyncIndex != ost->SourceIndex) {
                const TInputStream& sy = S.Ists[ost->SyncIndex];
                line += Format(" [sync #%d.%d (%s)]", sy.FileIndex, sy.St->index,
                               MediaKindName(sy.St->codecpar->codec_type));
            }
            TaskLog(llVerbose, line);
        }
    }
    // 12. clocks of the run
    S.RunStart = NowUs();
    S.LastReport = S.RunStart;
    S.VideoSize = S.AudioSize = S.ExtraSize = 0;
    S.DupFrames = S.DropFrames = 0;
    S.DupOrDrop = false;
    S.HookFrameNumber = 0;
    // The custom hook is active only when a callback is installed. Hook clears the flag again when
    // a conversion fails or the callback asks to stop.
    S.HookActive = static_cast<bool>(T.Callbacks.Hook);
    // Extradata of opened encoders is counted as global headers. PrintReport uses the total in the
    // final muxing overhead line.
    for (auto& of : S.Outputs)
        for (auto& ost : of.Streams)
            if (ost->Enc && ost->Enc->extradata_size > 0) S.ExtraSize += ost->Enc->extradata_size;
}

void TTranscoder::MapStreams() {
    int nOst = static_cast<int>(S.Osts.size());
    // Explicit maps must number exactly one per output stream, and every file/stream pair, sync
    // pairs included, must exist. All are checked before any is applied.
    if (!O.StreamMaps.empty()) {
        if (static_cast<int>(O.StreamMaps.size()) != nOst)
            throw FFmpegException("Number of stream maps must match number of output streams");
        for (auto& m : O.StreamMaps) {
            if (m.File < 0 || m.File >= static_cast<int>(S.Inputs.size()) || m.Stream < 0 ||
                m.Stream >= S.InRun[m.File].NbStreams)
                throw FFmpegException(Format("Could not find input stream #%d.%d", m.File, m.Stream));
            if (m.SyncFile < 0 || m.SyncFile >= static_cast<int>(S.Inputs.size()) || m.SyncStream < 0 ||
                m.SyncStream >= S.InRun[m.SyncFile].NbStreams)
                throw FFmpegException(Format("Could not find sync stream #%d.%d", m.SyncFile, m.SyncStream));
        }
    }
    for (int k = 0; k < nOst; ++k) {
        TOutputStream& ost = *S.Osts[k];
        AVMediaType type = KindType(ost.Kind);
        if (!O.StreamMaps.empty()) {
            auto& m = O.StreamMaps[k];
            // The map's file and stream numbers become a flat Ists index through the file's
            // FirstIst.
            int idx = S.InRun[m.File].FirstIst + m.Stream;
            AVMediaType it = S.Ists[idx].St->codecpar->codec_type;
            // A map that sends a stream of one media type to an output of another is refused.
            if (it != type)
                throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                             m.File, m.Stream, MediaKindName(it), ost.FileIndex, ost.Index,
                                             MediaKindName(type)));
            ost.SourceIndex = idx;
            ost.SyncIndex = S.InRun[m.SyncFile].FirstIst + m.SyncStream;
        } else {
            // The stream the library rates best in its file, among those still free.
            int best = -1;
            // First choice: the library's best stream of the wanted type in each file, in file
            // order. It is taken only if still free and not discarded, and the first file that
            // gives one wins.
            for (size_t f = 0; f < S.Inputs.size() && best < 0; ++f) {
                AVFormatContext* ic = S.Inputs[f].Ctx.get();
                int pick = av_find_best_stream(ic, type, -1, -1, nullptr, 0);
                int first = S.InRun[f].FirstIst;
                if (pick >= 0 && S.Ists[first + pick].Available &&
                    ic->streams[pick]->discard != AVDISCARD_ALL)
                    best = first + pick;
            }
            // Second choice: the first free, non-discarded stream of the type in any file.
            if (best < 0)
                for (size_t i = 0; i < S.Ists.size(); ++i) {
                    auto& ist = S.Ists[i];
                    if (ist.Available && ist.St->codecpar->codec_type == type &&
                        ist.St->discard != AVDISCARD_ALL) {
                        best = static_cast<int>(i);
                        break;
                    }
                }
            // Last resort when no program is selected: any non-discarded stream of the type, even
            // one already taken. Without a break the last one found wins, so one input may then
            // feed several outputs.
            if (best < 0 && O.ProgramId == 0)
                for (size_t i = 0; i < S.Ists.size(); ++i)
                    if (S.Ists[i].St->codecpar->codec_type == type && S.Ists[i].St->discard != AVDISCARD_ALL)
                        best = static_cast<int>(i);
            if (best < 0)
                throw FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)",
                                             ost.FileIndex, ost.Index, MediaKindName(type)));
            // Automatic mapping syncs each output to its own source.
            ost.SourceIndex = ost.SyncIndex = best;
        }
        // The chosen stream is marked taken and records the output index. ProcessPacket and the
        // decoders fan packets and frames out along this list.
        S.Ists[ost.SourceIndex].Available = false;
        S.Ists[ost.SourceIndex].Outputs.push_back(k);
    }
}

void TTranscoder::SetUpCopy(TOutputStream& ost, TInputStream& ist) {
    AVCodecParameters* in = ist.St->codecpar;
    // An extradata size this close to the int limit is refused, so later size arithmetic on it
    // cannot overflow.
    if (in->extradata_size > INT32_MAX - 8)
        throw FFmpegException("icodec.extradata_size is invalid (too large)");
    // A copied video stream is never decoded, so the custom hook, vhook and preview could not see
    // its pictures. Such combinations are refused up front.
    if (ost.Kind == MK_VIDEO) {
        if (S.HookActive || T.Callbacks.Hook)
            throw FFmpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (O.UsingVhook)
            throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (T.PreviewFlags() != 0)
            throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    } else if (ost.Kind == MK_AUDIO) {
        // 256 is unit volume (PushAudio scales by v/256). Any other volume needs decoded samples,
        // which a copy does not have.
        if (ost.AudioVolume != 256)
            throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
    }
    AVCodecParameters* par = ost.St->codecpar;
    if (avcodec_parameters_copy(par, in) < 0) throw FFmpegException("Out of memory");
    // The input's tag is kept unless the output format has a tag table that knows this codec and
    // maps the input tag to a different codec. In that case 0 is stored.
    const AVOutputFormat* fmt = S.Outputs[ost.FileIndex].Ctx->oformat;
    unsigned tag = in->codec_tag;
    if (fmt->codec_tag) {
        unsigned wanted = av_codec_get_tag(fmt->codec_tag, in->codec_id);
        if (wanted && av_codec_get_id(fmt->codec_tag, tag) != in->codec_id) tag = 0;
    }
    par->codec_tag = tag;
    // The stream keeps the input's time base, so StreamCopy can pass packet stamps on in the same
    // units.
    ost.St->time_base = ist.St->time_base;
    if (ost.Kind == MK_VIDEO) {
        // A sample aspect ratio given for the copy overrides the input stream's own. Both the
        // stream and its codec parameters get it.
        AVRational sar = ost.CopySar.num ? ost.CopySar : ist.St->sample_aspect_ratio;
        ost.St->sample_aspect_ratio = sar;
        par->sample_aspect_ratio = sar;
        ost.St->avg_frame_rate = ist.St->avg_frame_rate;
        ost.St->r_frame_rate = ist.St->r_frame_rate;
    } else if (ost.Kind == MK_AUDIO) {
        // block_align is cleared to 0 for MP3 with a block_align of 1 and for AC-3. Other audio
        // keeps the copied value.
        if ((in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1) || in->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
    } else if (ost.Kind != MK_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }
}

void TTranscoder::SetUpEncoder(TOutputStream& ost, TInputStream& ist) {
    AVCodecContext* enc = ost.Enc.get();
    AVCodecParameters* in = ist.St->codecpar;
    // Every encoded output needs decoded input, so its source is marked for decoding here.
    ist.Decode = true;
    if (ost.Kind == MK_AUDIO) {
        // FIFO in the encoder's sample format and channel count, starting with room for 1024
        // samples. It collects resampled samples until a whole encoder frame is there.
        ost.Fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
        if (!ost.Fifo) throw FFmpegException("av_fifo_alloc fail");
    } else if (ost.Kind == MK_VIDEO) {
        if (enc->pix_fmt == AV_PIX_FMT_NONE)
            throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
        int inW = in->width, inH = in->height;
        // With no size given, the output is the input size minus the crop bands. For example, 720
        // wide with 8 cropped on the left and 8 on the right gives 704.
        if (enc->width <= 0 || enc->height <= 0) {
            enc->width = inW - ost.CropLeft - ost.CropRight;
            enc->height = inH - ost.CropTop - ost.CropBottom;
        }
        // InitWidth and InitHeight record the first picture size. BuildVideoGraph scales the crop
        // bands against them when the size later changes.
        ost.InitWidth = inW;
        ost.InitHeight = in->height;
        // An unknown input pixel format is taken as YUV 4:2:0 for this first graph. VideoToOutput
        // rebuilds the graph once real frames show their format.
        int fmt = in->format >= 0 ? in->format : AV_PIX_FMT_YUV420P;
        AVRational sar =
            ist.St->sample_aspect_ratio.num ? ist.St->sample_aspect_ratio : in->sample_aspect_ratio;
        BuildVideoGraph(ost, inW, inH, fmt, sar);
        // After configuration, the sink's input link holds the final size, which becomes the
        // encoder size. Filters in the chain that scale or pad therefore decide it.
        AVFilterLink* link = ost.Graph.Sink->inputs[0];
        enc->width = link->w;
        enc->height = link->h;
        // A chain that scales or pads decides the pixel shape itself.
        if ((ost.HasVideoFilters && link->sample_aspect_ratio.num) || !enc->sample_aspect_ratio.num)
            enc->sample_aspect_ratio = link->sample_aspect_ratio;
    } else if (ost.Kind != MK_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }
    // Two-pass statistics.
    if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        std::string prefix = O.PassLogFileName.empty() ? "ffmpeg2pass" : O.PassLogFileName;
        // The log name is "<prefix>-<global index>.log", cut to 1023 characters. With the default
        // prefix, stream 2 gives ffmpeg2pass-2.log.
        std::string name = Format("%s-%d.log", prefix.c_str(), ost.GlobalIndex).substr(0, 1023);
        // Pass 1 opens the file for writing. ReceivePackets appends the encoder's stats_out after
        // every video packet.
        if (enc->flags & AV_CODEC_FLAG_PASS1) {
            ost.PassLog = std::fopen(name.c_str(), "wb");
            if (!ost.PassLog)
                throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
        } else {
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f)
                throw FFmpegException(Format(
                    "Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
            // Pass 2 reads the whole file into the stream's own string, and stats_in points into
            // it. PassStats must therefore outlive the open encoder, and CloseAll clears stats_in
            // before freeing it.
            std::string data;
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                data.append(buf, n);
            std::fclose(f);
            ost.PassStats = std::move(data);
            enc->stats_in = ost.PassStats.data();
        }
    }
}

void TTranscoder::BuildVideoGraph(TOutputStream& ost, int w, int h, int fmt, AVRational sar) {
    AVCodecContext* enc = ost.Enc.get();
    // Any previous graph is dropped first. On later failures `fail` resets again, so ost.Graph
    // never holds a half-built graph.
    ost.Graph.Reset();
    AVFilterGraph* g = avfilter_graph_alloc();
    if (!g) throw FFmpegException("Error opening filters!");
    ost.Graph.Graph.reset(g);
    int swsFlags = GenericSwsFlags(O);
    // scale_sws_opts passes the task's scaler flags to any scale filter the graph inserts on its
    // own, for example for pixel format conversion.
    g->scale_sws_opts = av_strdup(Format("flags=0x%X", swsFlags).c_str());
    g->nb_threads = 1;

    // Crop bands given for the first picture size follow a size change in proportion.
    int top = ost.CropTop, bottom = ost.CropBottom, left = ost.CropLeft, right = ost.CropRight;
    // Crop bands follow a size change in proportion and are made even. For example, bands of 16
    // for a 576-line first picture become 8 on a 288-line picture.
    if (ost.InitWidth > 0 && ost.InitHeight > 0 && (w != ost.InitWidth || h != ost.InitHeight)) {
        top = (top * h / ost.InitHeight) & ~1;
        bottom = (bottom * h / ost.InitHeight) & ~1;
        left = (left * w / ost.InitWidth) & ~1;
        right = (right * w / ost.InitWidth) & ~1;
    }
    // A non-positive ratio is passed to the buffer source as 0/1.
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
    // The time base 1/AV_TIME_BASE matches the frames, whose pts DecodeVideo sets in microseconds.
    std::string srcArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", w, h, fmt,
                                 AV_TIME_BASE, sar.num, sar.den ? sar.den : 1);
    // Builds the exception after resetting the graph. A negative error code with a known text is
    // included in the message; anything else gives the plain message.
    auto fail = [&](int err) -> FFmpegException {
        ost.Graph.Reset();
        char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
        if (err < 0 && av_strerror(err, buf, sizeof buf) == 0)
            return FFmpegException(std::string("Error opening filters: ") + buf);
        return FFmpegException("Error opening filters!");
    };
    AVFilterContext* src = nullptr;
    int err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "src", srcArgs.c_str(),
                                           nullptr, g);
    if (err < 0) throw fail(err);
    // The sink is allocated and initialised in two steps so its accepted pixel formats can be set
    // in between. Only the encoder's format is accepted, so the graph converts to it.
    AVFilterContext* sink = avfilter_graph_alloc_filter(g, avfilter_get_by_name("buffersink"), "out");
    if (!sink) throw fail(0);
    enum AVPixelFormat fmts[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    err = av_opt_set_int_list(sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (err < 0 || (err = avfilter_init_str(sink, nullptr)) < 0) throw fail(err);

    std::string chain;
    auto add = [&](const std::string& f) {
        if (!chain.empty()) chain += ",";
        chain += f;
    };
    // cw and ch give the picture after cropping. Bands that leave nothing are refused with EINVAL.
    int cw = w - left - right, ch = h - top - bottom;
    if (cw <= 0 || ch <= 0) throw fail(AVERROR(EINVAL));
    // Crop uses named arguments, so its meaning does not depend on the filter's positional order.
    if (top || bottom || left || right) add(Format("crop=w=%d:h=%d:x=%d:y=%d", cw, ch, left, top));
    int outW = enc->width > 0 ? enc->width : cw;
    int outH = enc->height > 0 ? enc->height : ch;
    // With a user chain: scale to the target size in front of it when that differs from the
    // cropped size, then the chain with positional crops rewritten. Once the encoder is open, a
    // last scale to the encoder size follows, so rebuilt graphs still meet it.
    if (ost.HasVideoFilters) {
        // The chain decides the final size; scale to the frame size in front of it.
        int tw = ost.TargetWidth > 0 ? ost.TargetWidth : cw;
        int th = ost.TargetHeight > 0 ? ost.TargetHeight : ch;
        if (cw != tw || ch != th) add(Format("scale=%d:%d:sws_flags=%d", tw, th, swsFlags));
        add(RewriteCropArgs(ost.VideoFilters));
        if (ost.Opened) add(Format("scale=%d:%d:sws_flags=%d", outW, outH, swsFlags));
    } else if (cw != outW || ch != outH) {
        add(Format("scale=%d:%d:sws_flags=%d", outW, outH, swsFlags));
    }
    // With nothing to filter, the source feeds the sink directly.
    if (chain.empty()) {
        err = avfilter_link(src, 0, sink, 0);
        if (err < 0) throw fail(err);
    } else {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            throw fail(AVERROR(ENOMEM));
        }
        // These are the parser's open ends: the chain's unlabeled input links to the source, and
        // its unlabeled output to the sink.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        err = avfilter_graph_parse_ptr(g, chain.c_str(), &inputs, &outputs, nullptr);
        // Both lists are freed whether parsing worked or not, since the parser leaves in them
        // whatever it did not link.
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        if (err < 0) throw fail(err);
    }
    err = avfilter_graph_config(g, nullptr);
    if (err < 0) throw fail(err);
    // Shape and ratio are stored so VideoToOutput can tell when a frame no longer fits this graph.
    ost.Graph.Src = src;
    ost.Graph.Sink = sink;
    ost.Graph.InWidth = w;
    ost.Graph.InHeight = h;
    ost.Graph.InFormat = fmt;
    ost.Graph.InSar = sar;
}

// Builds a one-filter graph, buffer → yadif → buffersink, for the current frame shape. Each step
// runs only if the one before it worked.
void TTranscoder::BuildDeinterlacer(TInputStream& ist, const AVFrame* f) {
    ist.Deint.Reset();
    AVFilterGraph* g = avfilter_graph_alloc();
    if (!g) throw FFmpegException("Error opening filters!");
    ist.Deint.Graph.reset(g);
    g->nb_threads = 1;
    AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    std::string srcArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", f->width,
                                 f->height, f->format, AV_TIME_BASE, sar.num, sar.den ? sar.den : 1);
    AVFilterContext *src = nullptr, *yadif = nullptr, *sink = nullptr;
    int err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "src", srcArgs.c_str(),
                                           nullptr, g);
    if (err >= 0)
        err =
            avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "deint", nullptr, nullptr, g);
    if (err >= 0)
        err = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           g);
    if (err >= 0) err = avfilter_link(src, 0, yadif, 0);
    if (err >= 0) err = avfilter_link(yadif, 0, sink, 0);
    if (err >= 0) err = avfilter_graph_config(g, nullptr);
    // On any failure the graph is cleared. PreprocessVideo then passes pictures through unchanged,
    // so a deinterlacer that cannot be built does not stop the run.
    if (err < 0) {
        ist.Deint.Reset();
        return; // the plain picture is used, as when deinterlacing fails
    }
    ist.Deint.Src = src;
    ist.Deint.Sink = sink;
    // The frame shape is stored so PreprocessVideo rebuilds the deinterlacer when size or format
    // changes.
    ist.Deint.InWidth = f->width;
    ist.Deint.InHeight = f->height;
    ist.Deint.InFormat = f->format;
}

void TTranscoder::OpenEncoder(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
    // An encoder chosen beforehand wins. Otherwise the encoder for the codec id is looked up.
    const AVCodec* codec = ost.Codec ? ost.Codec : avcodec_find_encoder(enc->codec_id);
    AVMediaType type = KindType(ost.Kind);
    if (!codec) {
        std::string msg = Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                 enc->codec_id, ost.FileIndex, ost.Index, MediaKindName(type));
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
    if (ost.Kind == MK_SUBTITLE) {
        // Subtitle encoders need the picture size and a time base.
        const TInputStream& ist = S.Ists[ost.SourceIndex];
        // Subtitle encoders work in microseconds, matching the AV_TIME_BASE_Q stamps DoSubtitleOut
        // writes.
        enc->time_base = AV_TIME_BASE_Q;
        if (!enc->width) {
            enc->width = ist.St->codecpar->width;
            enc->height = ist.St->codecpar->height;
        }
        // The source's extradata becomes the subtitle header. It is copied into a zeroed buffer
        // one byte longer, so it ends in a zero byte; if allocation fails there is no header.
        if (ist.St->codecpar->extradata_size && !enc->subtitle_header) {
            enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(ist.St->codecpar->extradata_size + 1));
            if (enc->subtitle_header) {
                std::memcpy(enc->subtitle_header, ist.St->codecpar->extradata,
                            ist.St->codecpar->extradata_size);
                enc->subtitle_header_size = ist.St->codecpar->extradata_size;
            }
        }
    }
    int err;
    {
        // Opening is serialised through CodecLock, the same lock OpenDecoder and CloseAll hold.
        std::lock_guard<std::mutex> lock(CodecLock());
        err = avcodec_open2(enc, codec, nullptr);
    }
    if (err < 0) {
        std::string msg =
            Format("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect "
                   "parameters such as bit_rate, rate, width or height. Please check error log "
                   "message to find out more detail information.",
                   ost.FileIndex, ost.Index, MediaKindName(type));
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
    // Opened is set once the encoder is open. BuildVideoGraph then adds the final scale to the
    // encoder size on rebuilds, and FlushEncoders drains only opened encoders.
    ost.Opened = true;
    // Stream parameters are taken from the opened encoder, which may have filled extradata and
    // other fields while opening.
    if (avcodec_parameters_from_context(ost.St->codecpar, enc) < 0) throw FFmpegException("Out of memory");
    // The muxers size their buffers from the encoder's rate-control figures.
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = enc->coded_side_data[i];
        // Each coded side-data entry is copied to the stream. An entry that cannot be allocated is
        // skipped.
        uint8_t* dst = av_stream_new_side_data(ost.St, sd.type, sd.size);
        if (dst) std::memcpy(dst, sd.data, sd.size);
    }
    // The stream starts with the encoder's time base. The muxer may change it at header time, and
    // WritePacket rescales to whatever the stream then has.
    ost.St->time_base = enc->time_base;
    if (ost.Kind == MK_VIDEO) {
        ost.St->sample_aspect_ratio = enc->sample_aspect_ratio;
        // The frame rate is the inverse of the encoder time base, since DoVideoOut counts one tick
        // per picture. A 1/25 time base gives 25 frames per second.
        ost.St->avg_frame_rate = av_inv_q(enc->time_base);
    }
    if (ost.Kind == MK_AUDIO && ost.Fifo == nullptr)
        ost.Fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
}

void TTranscoder::OpenDecoder(TInputStream& ist, int istIndex) {
    AVCodecParameters* par = ist.St->codecpar;
    // A decoder chosen beforehand wins. Otherwise the decoder for the stream's codec id is looked
    // up.
    const AVCodec* codec = ist.Decoder ? ist.Decoder : avcodec_find_decoder(par->codec_id);
    const char* kind = MediaKindName(par->codec_type);
    if (!codec) {
        std::string msg = Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                 par->codec_id, ist.FileIndex, ist.St->index, kind);
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
    ist.Dec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* dec = ist.Dec.get();
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) throw FFmpegException("Out of memory");
    // pkt_timebase gives the decoder the packets' time base, so best_effort_timestamp comes out in
    // stream units, which the decoders rescale to microseconds.
    dec->pkt_timebase = ist.St->time_base;
    // A thread count of 0 leaves the number of decoding threads to the library.
    dec->thread_count = 0;
    // Video and audio map to their kinds, and every other type takes the subtitle kind for option
    // lookup.
    int kindIndex = par->codec_type == AVMEDIA_TYPE_VIDEO   ? MK_VIDEO
                    : par->codec_type == AVMEDIA_TYPE_AUDIO ? MK_AUDIO
                                                            : MK_SUBTITLE;
    CopyGenericCodecOptions(O, dec, kindIndex, false);
    // A configured palette is applied only to the burned stream, and only when it is a DVD
    // subtitle stream.
    if (ist.Burn && !S.BurnPalette.empty() && par->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
        av_opt_set(dec, "palette", S.BurnPalette.c_str(), AV_OPT_SEARCH_CHILDREN);
    int err;
    {
        std::lock_guard<std::mutex> lock(CodecLock());
        err = avcodec_open2(dec, codec, nullptr);
    }
    if (err < 0) {
        std::string msg = Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex,
                                 ist.St->index, kind);
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
}

// Builds the stream's bitstream filters as a chain. Each filter takes the previous filter's output
// parameters and time base; the first takes the stream's. With filters A and B, B starts from A's
// par_out.
void TTranscoder::InitBsfs(TOutputStream& ost) {
    AVCodecParameters* par = ost.St->codecpar;
    AVRational tb = ost.St->time_base;
    for (auto& chain : ost.BsfSpecs) {
        const AVBitStreamFilter* f = av_bsf_get_by_name(chain.Name.c_str());
        if (!f) throw FFmpegException(Format("Unknown bitstream filter %s", chain.Name.c_str()));
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(f, &ctx) < 0) throw FFmpegException("Out of memory");
        // The holder owns the context at once, so a failing init or option error frees it.
        AVBSFContextPtr holder(ctx);
        avcodec_parameters_copy(ctx->par_in, par);
        ctx->time_base_in = tb;
        // Filter arguments are key=value pairs separated by ':'.
        if (!chain.Args.empty()) av_set_options_string(ctx->priv_data, chain.Args.c_str(), "=", ":");
        int err = av_bsf_init(ctx);
        if (err < 0)
            throw FFmpegException(LibErrorText(Format("%s failed for stream %d, codec %s", chain.Name.c_str(),
                                                      ost.St->index, ost.Copy ? "copy" : ost.Codec->name),
                                               err));
        par = ctx->par_out;
        tb = ctx->time_base_out;
        ost.Bsfs.push_back(std::move(holder));
    }
    // With filters present, the stream is described by the last filter's output, which is what the
    // muxer receives.
    if (!ost.Bsfs.empty()) {
        avcodec_parameters_copy(ost.St->codecpar, par);
        ost.St->time_base = tb;
    }
}

void TTranscoder::WriteHeaders() {
    for (size_t f = 0; f < S.Outputs.size(); ++f) {
        auto& of = S.Outputs[f];
        AVFormatContext* oc = of.Ctx.get();
        // Filter input time bases are the stream time bases before the header.
        std::vector<AVRational> before;
        for (auto& ost : of.Streams) {
            // Filters are built just before the file's header, since the header is written from
            // stream parameters that the filters may change.
            InitBsfs(*ost);
            before.push_back(ost->St->time_base);
        }
        // The muxer may change stream time bases here. Packets are rescaled to ost.St->time_base
        // at write time, so they follow whatever it chose.
        int err = avformat_write_header(oc, nullptr);
        if (err < 0) {
            std::string msg =
                Format("Could not write header for output file #%d (incorrect codec parameters ?)",
                       static_cast<int>(f));
            // The library's reason goes with it: a full disk is no codec parameter.
            msg += ": " + LibErrorCodeText(err);
            TaskLog(llError, msg);
            throw FFmpegException(msg);
        }
        // HeaderWritten lets Run write the trailer only for files whose header exists.
        of.HeaderWritten = true;
        if (S.Verbosity >= 0) av_dump_format(oc, static_cast<int>(f), of.Name.c_str(), 1);
    }
}

// ---------------------------------------------------------------------------
// Packets and decoding

bool TTranscoder::ProcessPacket(int istIndex, AVPacket* pkt) {
    TInputStream& ist = S.Ists[istIndex];
    // The first packet of a stream starts its expected next time at the current clock.
    if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
    if (!ist.Decode) {
        // A null packet asks for a flush, and copied streams have nothing to flush.
        if (!pkt) return true;
        // Clocks for copied streams come from the packets.
        if (pkt->dts != AV_NOPTS_VALUE)
            ist.Pts = av_rescale_q(pkt->dts, ist.St->time_base, AV_TIME_BASE_Q);
        else
            ist.Pts = ist.NextPts;
        // Packet durations are converted to microseconds. A missing duration counts as 0 unless
        // the audio rule below applies.
        int64_t dur = pkt->duration > 0 ? av_rescale_q(pkt->duration, ist.St->time_base, AV_TIME_BASE_Q) : 0;
        // Audio packets without a duration are timed from the codec frame size. For example, 1152
        // samples at 44100 Hz give 26122 µs.
        if (!dur && ist.St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist.St->codecpar->sample_rate &&
            ist.St->codecpar->frame_size)
            dur = int64_t(1000000) * ist.St->codecpar->frame_size / ist.St->codecpar->sample_rate;
        ist.NextPts = ist.Pts + dur;
        for (int k : ist.Outputs) {
            TOutputStream& ost = *S.Osts[k];
            if (ost.Copy) StreamCopy(ost, ist, pkt);
        }
        return true;
    }
    // A stream may feed copies and encoders at once.
    if (pkt)
        for (int k : ist.Outputs)
            if (S.Osts[k]->Copy) StreamCopy(*S.Osts[k], ist, pkt);
    // Dispatch by media type. Any other type returns false, which Run reports as a decoding error.
    switch (ist.St->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return DecodeVideo(istIndex, pkt);
    case AVMEDIA_TYPE_AUDIO:
        return DecodeAudio(istIndex, pkt);
    case AVMEDIA_TYPE_SUBTITLE:
        return DecodeSubtitle(istIndex, pkt);
    default:
        return false;
    }
}

bool TTranscoder::DecodeVideo(int istIndex, AVPacket* pkt) {
    TInputStream& ist = S.Ists[istIndex];
    AVCodecContext* dec = ist.Dec.get();
    // A null packet starts draining. EOF (already draining) and EAGAIN (output must be taken
    // first) are not treated as failures.
    int err = avcodec_send_packet(dec, pkt);
    bool ok = err >= 0 || err == AVERROR_EOF;
    if (err == AVERROR(EAGAIN)) ok = true;
    // Takes every picture the decoder has ready. EAGAIN means it needs more input, and EOF means
    // draining is complete.
    while (true) {
        err = avcodec_receive_frame(dec, frame_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            ok = false;
            break;
        }
        AVFrame* f = frame_.get();
        int64_t ts = f->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE)
            ist.Pts = av_rescale_q(ts, ist.St->time_base, AV_TIME_BASE_Q);
        else
            ist.Pts = ist.NextPts;
        AVRational rate = ist.St->avg_frame_rate.num ? ist.St->avg_frame_rate : ist.St->r_frame_rate;
        // The duration is the packet's duration, else one frame at the stream rate, else 40000 µs.
        // At 25 frames per second the rate gives 40000 µs as well.
        int64_t dur = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, ist.St->time_base, AV_TIME_BASE_Q)
                      : rate.num          ? av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q)
                                          : 40000;
        // repeat_pict adds half a frame per count. A repeat of 1 turns 40000 µs into 60000 µs.
        dur += dur * f->repeat_pict / 2;
        ist.NextPts = ist.Pts + dur;
        // The picture's pts is set in microseconds, the time base every video filter graph here
        // was built with.
        f->pts = ist.Pts;
        PreprocessVideo(ist, f);
        av_frame_unref(frame_.get());
        // A stop request leaves any further pictures in the decoder.
        if (T.StopRequested) break;
    }
    return ok;
}

void TTranscoder::PreprocessVideo(TInputStream& ist, AVFrame* f) {
    // Pictures to pass on. The deinterlacer may give none, one or several for each decoded
    // picture.
    std::vector<AVFramePtr> pics;
    // The deinterlacer is rebuilt on first use and whenever the decoded size or format changes.
    if (O.DoDeinterlace) {
        if (!ist.Deint.Graph || ist.Deint.InWidth != f->width || ist.Deint.InHeight != f->height ||
            ist.Deint.InFormat != f->format)
            BuildDeinterlacer(ist, f);
        if (ist.Deint.Graph) {
            // KEEP_REF leaves `f` valid, since DecodeVideo unreferences frame_ itself after this
            // call.
            if (av_buffersrc_add_frame_flags(ist.Deint.Src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                // If the push fails, the picture goes on without deinterlacing.
                TaskLog(llError, "Deinterlacing failed.");
                pics.emplace_back(av_frame_clone(f));
            } else {
                while (true) {
                    AVFramePtr out(av_frame_alloc());
                    if (!out || av_buffersink_get_frame(ist.Deint.Sink, out.get()) < 0) break;
                    pics.push_back(std::move(out));
                }
            }
        } else {
            pics.emplace_back(av_frame_clone(f));
        }
    } else {
        pics.emplace_back(av_frame_clone(f));
    }
    // For each picture, in order: burned subtitles, the frame counter, then either the custom hook
    // or the frame-hook libraries (never both), then every encoded video output of this input.
    // Each step may replace `cur`, and `p` owns whatever `cur` points to.
    for (auto& p : pics) {
        // A clone that could not be made is skipped without a message.
        if (!p) continue;
        AVFrame* cur = p.get();
        BurnSubtitles(cur, p);
        ++S.HookFrameNumber;
        if (S.HookActive && T.Callbacks.Hook)
            Hook(cur, p, cur->pts);
        else if (!O.FrameHooks.empty())
            RunFrameHooks(cur, p);
        for (int k : ist.Outputs) {
            TOutputStream& ost = *S.Osts[k];
            if (!ost.Copy && ost.Kind == MK_VIDEO) VideoToOutput(ost, ist, cur);
        }
    }
}

bool TTranscoder::DecodeAudio(int istIndex, AVPacket* pkt) {
    TInputStream& ist = S.Ists[istIndex];
    AVCodecContext* dec = ist.Dec.get();
    int err = avcodec_send_packet(dec, pkt);
    bool ok = err >= 0 || err == AVERROR_EOF || err == AVERROR(EAGAIN);
    while (true) {
        err = avcodec_receive_frame(dec, frame_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            ok = false;
            break;
        }
        AVFrame* f = frame_.get();
        int64_t ts = f->best_effort_timestamp;
        int64_t t = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, ist.St->time_base, AV_TIME_BASE_Q) : ist.NextPts;
        // Small repeats of time stamps inside a stream keep the running clock.
        if (ist.NextPts != AV_NOPTS_VALUE && std::llabs(t - ist.NextPts) < 1000) t = ist.NextPts;
        ist.Pts = t;
        // The next time is the start plus samples over rate. 1024 samples at 48000 Hz add 21333
        // µs.
        if (f->sample_rate > 0) ist.NextPts = t + int64_t(f->nb_samples) * 1000000 / f->sample_rate;
        for (int k : ist.Outputs) {
            TOutputStream& ost = *S.Osts[k];
            if (!ost.Copy && ost.Kind == MK_AUDIO) DoAudioOut(ost, ist, f);
        }
        av_frame_unref(f);
    }
    return ok;
}

bool TTranscoder::DecodeSubtitle(int istIndex, AVPacket* pkt) {
    TInputStream& ist = S.Ists[istIndex];
    AVPacketPtr flushPkt;
    // Subtitle decoding has no send/receive pair, so a flush passes an empty packet instead of a
    // null one.
    if (!pkt) {
        flushPkt.reset(av_packet_alloc());
        if (!flushPkt) return false;
        pkt = flushPkt.get();
    }
    AVSubtitle sub{};
    int got = 0;
    int err = avcodec_decode_subtitle2(ist.Dec.get(), &sub, &got, pkt);
    if (err < 0) return false;
    // No complete subtitle yet is not a failure.
    if (!got) return true;
    if (pkt->pts != AV_NOPTS_VALUE) ist.Pts = av_rescale_q(pkt->pts, ist.St->time_base, AV_TIME_BASE_Q);
    // Subtitles are kept for burning before the outputs see them, because both read from `sub`.
    if (ist.Burn) KeepForBurning(ist, sub);
    for (int k : ist.Outputs) {
        TOutputStream& ost = *S.Osts[k];
        if (!ost.Copy && ost.Kind == MK_SUBTITLE) DoSubtitleOut(ost, &sub);
    }
    // The subtitle is freed after all users: KeepForBurning copied what it needs, and
    // DoSubtitleOut encodes from it directly.
    avsubtitle_free(&sub);
    return true;
}

// Frame hook libraries change the picture in place: they get a copy of their own.
void TTranscoder::RunFrameHooks(AVFrame*& f, AVFramePtr& holder) {
    // The copy replaces the picture in `holder`, so the clone made in PreprocessVideo is released
    // and later steps see the hooked picture.
    AVFramePtr own(av_frame_alloc());
    if (!own) throw FFmpegException("hook buf malloc error.");
    own->width = f->width;
    own->height = f->height;
    own->format = f->format;
    if (av_frame_get_buffer(own.get(), 0) < 0 || av_frame_copy(own.get(), f) < 0)
        throw FFmpegException("hook buf malloc error.");
    av_frame_copy_props(own.get(), f);
    holder = std::move(own);
    f = holder.get();
    // Hooks see four planes by pointer and stride, plus format, size and pts, and write into the
    // copy.
    THookPicture pic;
    for (int i = 0; i < 4; ++i) {
        pic.data[i] = f->data[i];
        pic.linesize[i] = f->linesize[i];
    }
    // Hooks run in their configured order. A hook without a Process function is skipped.
    for (auto& h : O.FrameHooks)
        if (h.Process) h.Process(h.Ctx, &pic, f->format, f->width, f->height, f->pts);
}

// ---------------------------------------------------------------------------
// Subtitles burned into the pictures

int TTranscoder::VideoInputFile() const {
    // Returns the input file of the first encoded video output, or -1. Burning is limited to
    // subtitle streams of that file.
    for (auto* ost : S.Osts)
        if (ost->Kind == MK_VIDEO && !ost->Copy) return S.Ists[ost->SourceIndex].FileIndex;
    return -1;
}

// A stream qualifies when it is in that file, still free, a non-discarded subtitle with a bitmap
// codec, and no stream is burned yet.
bool TTranscoder::BurnCandidate(const TInputStream& ist) const {
    int videoFile = VideoInputFile();
    if (videoFile < 0 || ist.FileIndex != videoFile || !ist.Available) return false;
    if (ist.St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || ist.St->discard == AVDISCARD_ALL)
        return false;
    for (auto& other : S.Ists)
        if (other.Burn) return false;
    const AVCodecDescriptor* d = avcodec_descriptor_get(ist.St->codecpar->codec_id);
    return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

// Handles packets whose stream number lies beyond those counted at set-up. Such a stream gets an
// Ists entry only if it can be burned. The answer, -1 included, is cached per file and stream
// number, so each is decided once.
int TTranscoder::LateStream(int fileIndex, int streamIndex) {
    auto& run = S.InRun[fileIndex];
    auto it = run.Late.find(streamIndex);
    if (it != run.Late.end()) return it->second;
    int result = -1;
    AVFormatContext* ic = S.Inputs[fileIndex].Ctx.get();
    // Stream numbers the format context does not have are answered with -1.
    if (S.BurnSubs && streamIndex < static_cast<int>(ic->nb_streams)) {
        TInputStream ist;
        ist.FileIndex = fileIndex;
        ist.St = ic->streams[streamIndex];
        if (BurnCandidate(ist)) {
            ist.Burn = true;
            ist.Available = false;
            ist.Decode = true;
            // The stream is appended after all files' FirstIst ranges. Its decoder opens at once,
            // because the set-up pass that opens decoders is over.
            S.Ists.push_back(std::move(ist));
            result = static_cast<int>(S.Ists.size()) - 1;
            OpenDecoder(S.Ists[result], result);
        }
    }
    run.Late[streamIndex] = result;
    return result;
}

void TTranscoder::KeepForBurning(TInputStream& sist, const AVSubtitle& sub) {
    // Times are in microseconds: the base is sub.pts when given, else the stream clock, and
    // display times are millisecond offsets from it. For example, base 10 s, start 500 and end
    // 2500 show from 10.5 s to 12.5 s.
    int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts : sist.Pts;
    TInputStream::TShownSub shown;
    shown.Start = base + int64_t(sub.start_display_time) * 1000;
    // An open end (or none given) lasts until the next subtitle.
    if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        shown.End = base + int64_t(sub.end_display_time) * 1000;
    // The decoder's size is the picture size the rectangles were placed on. BurnSubtitles scales
    // from it to the video picture.
    shown.Width = sist.Dec->width;
    shown.Height = sist.Dec->height;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        // Only bitmap rectangles that have both pixels and a palette are kept.
        if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1]) continue;
        AVSubtitleRect copy{};
        copy.x = r->x;
        copy.y = r->y;
        copy.w = r->w;
        copy.h = r->h;
        copy.nb_colors = r->nb_colors;
        // Pixels are copied row by row without the linesize padding, so row y starts at y*w.
        std::vector<uint8_t> pixels(size_t(r->w) * r->h);
        for (int y = 0; y < r->h; ++y)
            std::memcpy(&pixels[size_t(y) * r->w], r->data[0] + size_t(y) * r->linesize[0], r->w);
        // The palette always has 256 entries, so any 8-bit index reads inside it. Entries past
        // nb_colors stay 0, which has alpha 0 and is skipped when drawing.
        std::vector<uint32_t> pal(256, 0);
        std::memcpy(pal.data(), r->data[1], sizeof(uint32_t) * std::min(256, std::max(r->nb_colors, 0)));
        shown.Rects.push_back(copy);
        shown.Pixels.push_back(std::move(pixels));
        shown.Palettes.push_back(std::move(pal));
    }
    // The new subtitle replaces those still open.
    for (auto& old : sist.Subs)
        if (old.End == INT64_MAX || old.End > shown.Start) old.End = shown.Start;
    sist.Subs.push_back(std::move(shown));
}

void TTranscoder::BurnSubtitles(AVFrame*& f, AVFramePtr& holder) {
    // The subtitle stream of this picture's input, when one is burned.
    TInputStream* sist = nullptr;
    // The last stream marked Burn is used. The burn selection marks at most one.
    for (auto& ist : S.Ists)
        if (ist.Burn) sist = &ist;
    if (!sist) return;
    int64_t t = f->pts;
    auto& subs = sist->Subs;
    // Subtitles whose end is at or before this picture are dropped for good. The list then holds
    // only current and future subtitles.
    subs.erase(std::remove_if(subs.begin(), subs.end(), [t](const auto& s) { return s.End <= t; }),
               subs.end());
    bool any = false;
    for (auto& s : subs)
        if (s.Start <= t && !s.Rects.empty()) any = true;
    if (!any) return;
    AVPixelFormat fmt = AVPixelFormat(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    // Planar 8-bit YUV only: what DVD and most decoders give.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3 ||
        !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->comp[0].depth != 8)
        return;
    // Drawing needs a writable picture owned by `holder`; otherwise a copy is made first. If
    // copying fails, the picture goes on without subtitles.
    if (av_frame_is_writable(f) == 0 || f != holder.get()) {
        AVFramePtr own(av_frame_alloc());
        if (!own) return;
        own->width = f->width;
        own->height = f->height;
        own->format = f->format;
        if (av_frame_get_buffer(own.get(), 0) < 0 || av_frame_copy(own.get(), f) < 0) return;
        av_frame_copy_props(own.get(), f);
        holder = std::move(own);
        f = holder.get();
    }
    // These are the log2 chroma subsampling factors. For 4:2:0 both are 1, so U and V are written
    // once per 2x2 luma block.
    int cw = desc->log2_chroma_w, chh = desc->log2_chroma_h;
    for (auto& s : subs) {
        if (s.Start > t) continue;
        // Subtitles are drawn for the picture size they were made for.
        double sx = s.Width > 0 ? double(f->width) / s.Width : 1.0;
        double sy = s.Height > 0 ? double(f->height) / s.Height : 1.0;
        for (size_t k = 0; k < s.Rects.size(); ++k) {
            const AVSubtitleRect& r = s.Rects[k];
            const std::vector<uint8_t>& px = s.Pixels[k];
            const std::vector<uint32_t>& pal = s.Palettes[k];
            int x0 = int(r.x * sx), y0 = int(r.y * sy);
            int w = std::max(1, int(r.w * sx)), h = std::max(1, int(r.h * sy));
            for (int y = 0; y < h; ++y) {
                int fy = y0 + y;
                if (fy < 0 || fy >= f->height) continue;
                // Each output pixel takes the source pixel at (x/sx, y/sy), clamped to the
                // rectangle. This is nearest-neighbour scaling.
                int srcY = std::min(r.h - 1, int(y / sy));
                for (int x = 0; x < w; ++x) {
                    int fx = x0 + x;
                    if (fx < 0 || fx >= f->width) continue;
                    int srcX = std::min(r.w - 1, int(x / sx));
                    // Palette entries are ARGB with alpha in the top byte. Pixels with alpha 0
                    // leave the picture untouched.
                    uint32_t argb = pal[px[size_t(srcY) * r.w + srcX]];
                    int a = argb >> 24;
                    if (!a) continue;
                    int R = (argb >> 16) & 255, G = (argb >> 8) & 255, B = argb & 255;
                    // RGB to limited-range YUV with integer coefficients. White (255,255,255)
                    // gives Y = 235 and black gives Y = 16.
                    int Y = (66 * R + 129 * G + 25 * B + 128) / 256 + 16;
                    // Blending is (new*a + old*(255-a))/255. For example, Y 235 at alpha 128 over
                    // Y 16 gives 125.
                    uint8_t* yp = f->data[0] + size_t(fy) * f->linesize[0] + fx;
                    *yp = uint8_t((Y * a + *yp * (255 - a)) / 255);
                    // Chroma is blended only at pixels on the subsampling grid, using that pixel's
                    // colour. For 4:2:0 this means even x and even y.
                    if ((fx & ((1 << cw) - 1)) == 0 && (fy & ((1 << chh) - 1)) == 0) {
                        int U = (-38 * R - 74 * G + 112 * B + 128) / 256 + 128;
                        int V = (112 * R - 94 * G - 18 * B + 128) / 256 + 128;
                        uint8_t* up = f->data[1] + size_t(fy >> chh) * f->linesize[1] + (fx >> cw);
                        uint8_t* vp = f->data[2] + size_t(fy >> chh) * f->linesize[2] + (fx >> cw);
                        *up = uint8_t((U * a + *up * (255 - a)) / 255);
                        *vp = uint8_t((V * a + *vp * (255 - a)) / 255);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Video output

void TTranscoder::VideoToOutput(TOutputStream& ost, TInputStream& ist, AVFrame* f) {
    // Times are relative to the output start. Pictures before it are skipped, and the first one at
    // or past the recording limit finishes the stream.
    if (ost.Finished) return;
    auto& of = S.Outputs[ost.FileIndex];
    int64_t rel = f->pts - of.StartTime;
    if (rel < 0) return;
    if (of.RecordingTime != INT64_MAX && rel >= of.RecordingTime) {
        ost.Finished = true;
        return;
    }
    // The graph is built on first use and rebuilt whenever size or format changes. The old graph
    // is drained first, so the pictures it still holds are encoded before the switch.
    if (!ost.Graph.Graph || f->width != ost.Graph.InWidth || f->height != ost.Graph.InHeight ||
        f->format != ost.Graph.InFormat) {
        if (ost.Graph.Graph) {
            TaskLog(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                                    ist.St->index, f->width, f->height,
                                    av_get_pix_fmt_name(AVPixelFormat(f->format))));
            DrainVideoGraph(ost, true);
        }
        // The frame's own ratio wins, and the stream's is used when the frame has none.
        AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : ist.St->sample_aspect_ratio;
        BuildVideoGraph(ost, f->width, f->height, f->format, sar);
    }
    // KEEP_REF leaves the caller's picture intact, since one picture may go to several outputs.
    int err = av_buffersrc_add_frame_flags(ost.Graph.Src, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (err < 0) throw FFmpegException(LibErrorText("Error while filtering", err));
    // Every picture the graph has ready is taken now, so none wait until the next input.
    DrainVideoGraph(ost, false);
}

// When flushing, end of stream is sent first so the graph gives out everything it holds, and the
// graph is dropped afterwards. A failing end push drops it at once.
void TTranscoder::DrainVideoGraph(TOutputStream& ost, bool flushing) {
    if (!ost.Graph.Graph) return;
    if (flushing && av_buffersrc_add_frame(ost.Graph.Src, nullptr) < 0) {
        ost.Graph.Reset();
        return;
    }
    while (true) {
        // The loop stops when the sink has nothing more (EAGAIN) or is at its end.
        int err = av_buffersink_get_frame(ost.Graph.Sink, filtered_.get());
        if (err < 0) break;
        DoVideoOut(ost, filtered_.get(), filtered_->pts);
        av_frame_unref(filtered_.get());
    }
    if (flushing) ost.Graph.Reset();
}

void TTranscoder::DoVideoOut(TOutputStream& ost, AVFrame* pic, int64_t pts) {
    if (ost.Finished) return;
    AVCodecContext* enc = ost.Enc.get();
    auto& of = S.Outputs[ost.FileIndex];
    const AVOutputFormat* fmt = of.Ctx->oformat;
    // `wanted` is the picture's position in encoder ticks from the output start. One second past
    // the start at a 1/25 time base gives 25.
    double wanted = double(pts - of.StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    // `n` is how many copies to encode: 0 drops the picture, 1 is normal, and more than 1
    // duplicates it.
    int64_t n = 1;
    int method = O.VideoSyncMethod;
    // Method 0 passes every picture and takes its time as the tick. Any other method compares with
    // SyncOpts, the next tick to be written: d > 0 means the picture is late, d < 0 early.
    if (method != 0) {
        double d = wanted - double(ost.SyncOpts);
        // A picture more than 1.1 ticks early is dropped under every sync method except 0.
        if (d < -1.1)
            n = 0;
        else if (method == 2 || (method < 0 && (fmt->flags & AVFMT_VARIABLE_FPS))) {
            // Variable rate (method 2, or auto on a variable-rate format): 0.6 tick or more early
            // is dropped. More than 0.6 late moves the tick forward to the picture instead of
            // filling the gap.
            if (d <= -0.6)
                n = 0;
            else if (d > 0.6)
                ost.SyncOpts = llrint(wanted);
        } else if (d > 1.1) {
            // Constant rate: more than 1.1 ticks late repeats the picture. For example, d = 3.4
            // gives n = 3, that is two duplicates.
            n = llrint(d);
        }
        if (n == 0) {
            ++S.DropFrames;
            S.DupOrDrop = true;
            if (Verbose(2)) TaskLog(llVerbose, "*** drop!");
        } else if (n > 1) {
            S.DupFrames += n - 1;
            S.DupOrDrop = true;
            if (Verbose(2)) TaskLog(llVerbose, Format("*** %d dup!", static_cast<int>(n - 1)));
        }
    } else {
        ost.SyncOpts = llrint(wanted);
    }
    // The frame limit caps the count: with 2 frames left and n = 3, only 2 are encoded. With none
    // left, it returns before LastPicture is updated.
    n = std::min<int64_t>(n, O.MaxFrames[MK_VIDEO] - ost.FrameNumber);
    if (n <= 0) return;
    for (int64_t i = 0; i < n; ++i) {
        // Each duplicate waits at the pause gate, and a stop ends the series.
        if (i > 0) T.PauseGate();
        if (T.StopRequested) break;
        EncodeVideo(ost, pic);
    }
    // A reference to the last picture is kept for FillVideoEnd. If taking the reference fails, it
    // is dropped and no end filling happens.
    if (!ost.LastPicture) ost.LastPicture.reset(av_frame_alloc());
    if (ost.LastPicture) {
        av_frame_unref(ost.LastPicture.get());
        if (av_frame_ref(ost.LastPicture.get(), pic) < 0) ost.LastPicture.reset();
    }
}

// A constant-rate output shows the last picture for its whole duration: the
// stream ends where the input's last picture ends, not where it starts.
void TTranscoder::FillVideoEnd(TOutputStream& ost) {
    if (!ost.LastPicture || T.StopRequested || ost.Finished) return;
    const AVOutputFormat* fmt = S.Outputs[ost.FileIndex].Ctx->oformat;
    int method = O.VideoSyncMethod;
    // Only constant-rate sync fills. Method 0 and variable-rate outputs end at the last picture
    // itself.
    if (method == 0 || method == 2 || (method < 0 && (fmt->flags & AVFMT_VARIABLE_FPS))) return;
    const TInputStream& ist = S.Ists[ost.SourceIndex];
    auto& of = S.Outputs[ost.FileIndex];
    if (ist.NextPts == AV_NOPTS_VALUE) return;
    int64_t end = ist.NextPts - of.StartTime;
    if (of.RecordingTime != INT64_MAX) end = std::min(end, of.RecordingTime);
    double wanted = double(end) / AV_TIME_BASE / av_q2d(ost.Enc->time_base);
    // Ticks still owed up to the end. For example, input ending at 10.04 s at 1/25 gives 251
    // ticks; with 250 written, one more copy of the last picture is encoded.
    int64_t n = llrint(wanted) - ost.SyncOpts;
    n = std::min<int64_t>(n, O.MaxFrames[MK_VIDEO] - ost.FrameNumber);
    for (int64_t i = 0; i < n && !T.StopRequested; ++i) {
        T.PauseGate();
        EncodeVideo(ost, ost.LastPicture.get());
    }
}

void TTranscoder::EncodeVideo(TOutputStream& ost, AVFrame* pic) {
    AVCodecContext* enc = ost.Enc.get();
    // A new reference lets pts and other fields be set without touching the caller's picture,
    // which other outputs and LastPicture may share.
    AVFramePtr f(av_frame_clone(pic));
    if (!f) throw FFmpegException("Video encoding failed");
    // pts is the output tick counter, so pictures are numbered 0, 1, 2… in encoder time base
    // whatever their input stamps were.
    f->pts = ost.SyncOpts;
    // The picture type is cleared so the encoder chooses it.
    f->pict_type = AV_PICTURE_TYPE_NONE;
    f->sample_aspect_ratio = enc->sample_aspect_ratio;
    // A fixed quantizer is passed as quality in lambda units.
    if (ost.QScale > 0) f->quality = static_cast<int>(ost.QScale * FF_QP2LAMBDA);
    if (ost.TopFieldFirst >= 0) {
        f->top_field_first = ost.TopFieldFirst;
    }
    int err = avcodec_send_frame(enc, f.get());
    if (err < 0) throw FFmpegException("Video encoding failed");
    // Counters advance only after the encoder accepted the picture. Preview reads SyncOpts - 1 as
    // this picture's tick.
    ++ost.SyncOpts;
    ++ost.FrameNumber;
    ReceivePackets(ost);
    Preview(ost, pic);
}

// Takes every packet the encoder has ready and writes it. Shared by video, audio and flushing, and
// the error text depends on the stream kind.
void TTranscoder::ReceivePackets(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
    while (true) {
        int err = avcodec_receive_packet(enc, pkt_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0)
            throw FFmpegException(ost.Kind == MK_VIDEO ? "Video encoding failed" : "Audio encoding failed");
        if (ost.Kind == MK_VIDEO) {
            S.VideoSize += pkt_->size;
            size_t sz = 0;
            // The first four bytes of the quality side data hold the lambda, least significant
            // byte first. It is turned back into a quantizer for reports.
            uint8_t* q = av_packet_get_side_data(pkt_.get(), AV_PKT_DATA_QUALITY_STATS, &sz);
            if (q && sz >= 4) {
                uint32_t lambda =
                    uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
                ost.LastQuality = float(lambda) / FF_QP2LAMBDA;
            }
            // Pass-1 statistics are appended after every video packet.
            if (ost.PassLog && enc->stats_out) std::fputs(enc->stats_out, ost.PassLog);
            if (!O.VStatsFileName.empty()) WriteVStats(ost, pkt_.get());
        } else {
            S.AudioSize += pkt_->size;
        }
        // Encoded packets carry encoder time base stamps. WritePacket rescales them for the
        // stream.
        WritePacket(ost, pkt_.get(), enc->time_base);
    }
}

void TTranscoder::WriteVStats(TOutputStream& ost, const AVPacket* pkt) {
    // The file opens on the first encoded video packet and is closed in CloseAll.
    if (!S.VStats) {
        S.VStats = std::fopen(O.VStatsFileName.c_str(), "w");
        if (!S.VStats) throw FFmpegException("fopen fail: " + O.VStatsFileName);
    }
    AVCodecContext* enc = ost.Enc.get();
    size_t sz = 0;
    const uint8_t* q = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sz);
    char type = '?';
    // Byte 4 of the quality side data is the picture type; without it '?' is printed.
    if (q && sz >= 5) type = av_get_picture_type_char(AVPictureType(q[4]));
    std::fprintf(S.VStats, "frame= %5d q= %2.1f ", static_cast<int>(ost.FrameNumber), ost.LastQuality);
    // PSNR comes from the 8-byte error sum at offset 8, over width*height*255². An error ratio of
    // 1e-4 gives 40 dB, and zero error prints 99.
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && q && sz >= 16) {
        uint64_t err = 0;
        std::memcpy(&err, q + 8, 8);
        double n = double(enc->width) * enc->height * 255.0 * 255.0;
        std::fprintf(S.VStats, "PSNR= %6.2f ", err ? -10.0 * std::log10(double(err) / n) : 99.0);
    }
    std::fprintf(S.VStats, "f_size= %6d ", pkt->size);
    // Elapsed output time in seconds from the tick counter, at least 0.01 so the average rate
    // never divides by zero.
    double ti = std::max(0.01, ost.SyncOpts * av_q2d(enc->time_base));
    // Per-frame rate: packet bits over one tick. 5000 bytes at 1/25 give 1000 kbit/s.
    double bitrate = pkt->size * 8 / av_q2d(enc->time_base) / 1000.0;
    double avg = S.VideoSize * 8 / ti / 1000.0;
    std::fprintf(S.VStats, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 S.VideoSize / 1024.0, ti, bitrate, avg);
    std::fprintf(S.VStats, "type= %c\n", type);
}

// ---------------------------------------------------------------------------
// Audio output

void TTranscoder::DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* f) {
    if (ost.Finished) return;
    AVCodecContext* enc = ost.Enc.get();
    // For example, with the output starting at 5 s, a 1024-sample block at 48000 Hz stamped 4.99 s
    // ends near 5.011 s and is kept.
    auto& of = S.Outputs[ost.FileIndex];
    // Blocks that end before the output's start time are not part of it.
    if (f->sample_rate > 0 &&
        ist.Pts - of.StartTime + int64_t(f->nb_samples) * AV_TIME_BASE / f->sample_rate <= 0)
        return;
    // (Re)make the resampler for the samples actually coming out of the decoder.
    if (!ost.Swr || f->format != ost.SwrInFormat || f->sample_rate != ost.SwrInRate ||
        av_channel_layout_compare(&f->ch_layout, &ost.SwrInLayout)) {
        // Before switching resamplers, the old one's buffered samples are drained into the FIFO so
        // none are lost.
        if (ost.Swr) PushAudio(ost, nullptr, 0, true);
        AVChannelLayout inLayout{};
        // A layout without order or channels is replaced by the default layout for its channel
        // count, or for 2 channels when none is known.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, f->ch_layout.nb_channels ? f->ch_layout.nb_channels : 2);
        else
            av_channel_layout_copy(&inLayout, &f->ch_layout);
        SwrContext* swr = nullptr;
        int err = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                      AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (err >= 0) {
            // Fixed resampler settings: filter length 16, phase shift 10, cutoff 0.8.
            av_opt_set_int(swr, "filter_size", 16, 0);
            av_opt_set_int(swr, "phase_shift", 10, 0);
            av_opt_set_double(swr, "cutoff", 0.8, 0);
            err = swr_init(swr);
        }
        if (err < 0) {
            swr_free(&swr);
            throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                         f->ch_layout.nb_channels, f->sample_rate, enc->ch_layout.nb_channels,
                                         enc->sample_rate));
        }
        ost.Swr.reset(swr);
        // The frame's own layout is stored, not the defaulted one, so the comparison above matches
        // later frames of the same shape.
        av_channel_layout_uninit(&ost.SwrInLayout);
        av_channel_layout_copy(&ost.SwrInLayout, &f->ch_layout);
        ost.SwrInFormat = f->format;
        ost.SwrInRate = f->sample_rate;
    }
    int outRate = enc->sample_rate;
    int inRate = f->sample_rate;
    // `fifo` and `delay` are output samples already accepted but not yet counted in SyncOpts.
    int64_t fifo = av_audio_fifo_size(ost.Fifo.get());
    int64_t delay = swr_get_delay(ost.Swr.get(), outRate);
    // `wanted` is where the sync stream's clock puts the output, in output samples. Two seconds
    // past the start at 48000 Hz is 96000.
    double wanted = double(S.Ists[ost.SyncIndex].Pts - of.StartTime) / AV_TIME_BASE * outRate;
    int skip = 0; // input samples dropped from the front of this block
    // Without sync, the first block sets the sample counter from its time. A block that starts
    // before the output start loses the part before it: `wanted` -2400 with 48000 Hz out and 44100
    // Hz in skips 2205 input samples.
    if (!ost.SyncStarted) {
        ost.SyncStarted = true;
        if (O.AudioSyncMethod == 0) {
            // Without sync the audio starts where its first samples lie.
            if (wanted >= 0)
                ost.SyncOpts = llrint(wanted);
            else
                skip = static_cast<int>(std::min<int64_t>(f->nb_samples, llrint(-wanted * inRate / outRate)));
        }
    }
    if (O.AudioSyncMethod > 0) {
        // The drift is `wanted` minus what has been produced. Positive means the audio is behind
        // (a gap); negative means it is ahead.
        double drift = wanted - double(ost.SyncOpts + fifo + delay);
        // Drift of 50 samples or less is ignored.
        if (std::fabs(drift) > 50) {
            // Hard correction is made at the start, or when the drift exceeds the threshold
            // (seconds) times the rate; 0.1 s at 48000 Hz is 4800 samples. Audio ahead drops input
            // samples from this block, and audio behind adds silence to the FIFO.
            if (ost.IsStart || std::fabs(drift) > O.AudioDriftThreshold * outRate) {
                if (drift < 0) {
                    // Output samples are converted to input samples at the input rate.
                    int64_t inSamples = llrint(-drift * inRate / outRate);
                    skip = static_cast<int>(std::min<int64_t>(inSamples, f->nb_samples));
                    if (Verbose(2)) TaskLog(llVerbose, Format("discarding %d audio samples", skip));
                } else {
                    int add = static_cast<int>(llrint(drift));
                    if (Verbose(2)) TaskLog(llVerbose, Format("adding %d audio samples of silence", add));
                    AVFramePtr sil(av_frame_alloc());
                    if (!sil) throw FFmpegException("Out of memory in do_audio_out");
                    sil->nb_samples = add;
                    sil->format = enc->sample_fmt;
                    av_channel_layout_copy(&sil->ch_layout, &enc->ch_layout);
                    if (av_frame_get_buffer(sil.get(), 0) < 0)
                        throw FFmpegException("Out of memory in do_audio_out");
                    av_samples_set_silence(sil->extended_data, 0, add, enc->ch_layout.nb_channels,
                                           enc->sample_fmt);
                    if (av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(sil->extended_data),
                                            add) < add)
                        throw FFmpegException("av_fifo_realloc2() failed");
                }
                ost.IsStart = false;
            } else if (O.AudioSyncMethod > 1) {
                // With a method above 1 and drift under the threshold, the resampler absorbs the
                // drift: at most `method` samples, spread over one second of output.
                int comp = static_cast<int>(std::clamp<double>(drift, -O.AudioSyncMethod, O.AudioSyncMethod));
                if (Verbose(2))
                    TaskLog(llVerbose, Format("compensating audio timestamp drift:%f compensation:%d in:%d",
                                              drift, comp, f->nb_samples));
                swr_set_compensation(ost.Swr.get(), comp, outRate);
            }
        } else {
            // Small drift also ends the start phase, so later gaps get hard corrections only
            // beyond the threshold.
            ost.IsStart = false;
        }
    }
    // If the whole block is skipped, there is nothing to convert.
    if (skip >= f->nb_samples) return;
    int bps = av_get_bytes_per_sample(AVSampleFormat(f->format));
    int ch = f->ch_layout.nb_channels;
    // Input pointers start past the skipped samples: per channel for planar formats, or
    // skip*channels samples in the one packed plane. Skipping 10 stereo 16-bit samples moves 40
    // bytes.
    std::vector<const uint8_t*> planes;
    if (av_sample_fmt_is_planar(AVSampleFormat(f->format))) {
        for (int c = 0; c < ch; ++c)
            planes.push_back(f->extended_data[c] + size_t(skip) * bps);
    } else {
        planes.push_back(f->extended_data[0] + size_t(skip) * bps * ch);
    }
    PushAudio(ost, planes.data(), f->nb_samples - skip, false);
    EncodeAudioFrames(ost, false);
}

// Converts (or drains, when `flushSwr`) into the FIFO, applying the volume and
// the recording time limit.
void TTranscoder::PushAudio(TOutputStream& ost, const uint8_t* const* data, int samples, bool flushSwr) {
    AVCodecContext* enc = ost.Enc.get();
    auto& of = S.Outputs[ost.FileIndex];
    // Room for what the resampler can give for this input (or its buffered tail when draining),
    // plus 32 spare samples.
    int outCap = swr_get_out_samples(ost.Swr.get(), flushSwr ? 0 : samples) + 32;
    if (outCap <= 0) return;
    int ch = enc->ch_layout.nb_channels;
    int size = av_samples_get_buffer_size(nullptr, ch, outCap, enc->sample_fmt, 1);
    if (size < 0) throw FFmpegException("Buffer sizes too large in do_audio_out");
    if (convBuf_.size() < size_t(size)) convBuf_.resize(size);
    // One output pointer per channel, at least one. fill_arrays points them into convBuf_.
    convPlanes_.assign(std::max(ch, 1), nullptr);
    av_samples_fill_arrays(convPlanes_.data(), nullptr, convBuf_.data(), ch, outCap, enc->sample_fmt, 1);
    int got = swr_convert(ost.Swr.get(), convPlanes_.data(), outCap,
                          flushSwr ? nullptr : const_cast<const uint8_t**>(data), flushSwr ? 0 : samples);
    // A conversion error ends the run only with exit-on-error. Otherwise it is logged and this
    // block is lost.
    if (got < 0) {
        if (O.ExitOnError) throw FFmpegException("av_audio_convert() failed");
        TaskLog(llError, "av_audio_convert() failed");
        return;
    }
    if (got == 0) return;
    // Volume is fixed point with 256 as 1.0, so 512 doubles. Integer formats round (+128, >>8) and
    // clamp: s16 20000 at 512 becomes 32767.
    if (ost.AudioVolume != 256) {
        int v = ost.AudioVolume;
        // Planar and packed variants are handled alike: planar scales `got` samples per plane,
        // packed scales got*channels in one plane.
        AVSampleFormat pf = av_get_packed_sample_fmt(enc->sample_fmt);
        int planes = av_sample_fmt_is_planar(enc->sample_fmt) ? ch : 1;
        int per = av_sample_fmt_is_planar(enc->sample_fmt) ? got : got * ch;
        for (int p = 0; p < planes; ++p) {
            if (pf == AV_SAMPLE_FMT_S16) {
                int16_t* s = reinterpret_cast<int16_t*>(convPlanes_[p]);
                for (int i = 0; i < per; ++i)
                    s[i] = static_cast<int16_t>(std::clamp((s[i] * v + 128) >> 8, -32768, 32767));
            } else if (pf == AV_SAMPLE_FMT_FLT) {
                float* s = reinterpret_cast<float*>(convPlanes_[p]);
                for (int i = 0; i < per; ++i)
                    s[i] = s[i] * v / 256.0f;
            } else if (pf == AV_SAMPLE_FMT_S32) {
                int32_t* s = reinterpret_cast<int32_t*>(convPlanes_[p]);
                for (int i = 0; i < per; ++i)
                    s[i] = static_cast<int32_t>(
                        std::clamp<int64_t>((int64_t(s[i]) * v + 128) >> 8, INT32_MIN, INT32_MAX));
            } else if (pf == AV_SAMPLE_FMT_DBL) {
                double* s = reinterpret_cast<double*>(convPlanes_[p]);
                for (int i = 0; i < per; ++i)
                    s[i] = s[i] * v / 256.0;
            }
        }
    }
    // The recording limit is counted in samples, minus those counted or queued. For example, a 5 s
    // limit at 48000 Hz is 240000; with 239000 done and 2048 new, only 1000 are kept and the
    // stream is finished.
    int64_t keep = got;
    if (of.RecordingTime != INT64_MAX) {
        int64_t limit = av_rescale(of.RecordingTime, enc->sample_rate, AV_TIME_BASE);
        int64_t have = ost.SyncOpts + av_audio_fifo_size(ost.Fifo.get());
        keep = std::clamp<int64_t>(limit - have, 0, got);
        if (keep < got) ost.Finished = true;
    }
    // The FIFO grows to take the samples. A short write means growing failed.
    if (keep > 0 && av_audio_fifo_write(ost.Fifo.get(), reinterpret_cast<void**>(convPlanes_.data()),
                                        static_cast<int>(keep)) < keep)
        throw FFmpegException("av_fifo_realloc2() failed");
}

void TTranscoder::EncodeAudioFrames(TOutputStream& ost, bool flush) {
    AVCodecContext* enc = ost.Enc.get();
    AVAudioFifo* fifo = ost.Fifo.get();
    // Codecs with frame_size ≤ 1 or variable frame size take chunks of up to 4096 samples. Others
    // take exactly frame_size.
    bool variable = enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    int frameSize = variable ? 4096 : enc->frame_size;
    while (true) {
        int avail = av_audio_fifo_size(fifo);
        if (avail <= 0) break;
        int n;
        // A whole frame is taken when there is one. A shorter rest is taken only by variable-size
        // codecs or when flushing; otherwise it waits in the FIFO.
        if (avail >= frameSize)
            n = frameSize;
        else if (variable && avail > 0)
            n = avail;
        else if (flush)
            n = avail;
        else
            break;
        // Short last frames where the codec takes them, else padded with silence.
        int frameSamples = n;
        // For example, with frame size 1024, 300 samples left at flush and no small-last-frame
        // capability, the frame gets 300 samples plus 724 of silence.
        if (!variable && n < frameSize && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            frameSamples = frameSize;
        AVFrame* af = audioFrame_.get();
        // A fresh buffer each time means a buffer the encoder may still reference is never written
        // over.
        av_frame_unref(af);
        af->nb_samples = frameSamples;
        af->format = enc->sample_fmt;
        af->sample_rate = enc->sample_rate;
        if (av_channel_layout_copy(&af->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(af, 0) < 0)
            throw FFmpegException("Out of memory in do_audio_out");
        if (frameSamples > n)
            av_samples_set_silence(af->extended_data, n, frameSamples - n, enc->ch_layout.nb_channels,
                                   enc->sample_fmt);
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(af->extended_data), n) < n)
            throw FFmpegException("Audio encoding failed");
        // pts is the output sample counter. Padding counts too, so the next frame starts after it.
        af->pts = ost.SyncOpts;
        ost.SyncOpts += frameSamples;
        ++ost.FrameNumber;
        if (avcodec_send_frame(enc, af) < 0) throw FFmpegException("Audio encoding failed");
        ReceivePackets(ost);
    }
}

// ---------------------------------------------------------------------------
// Subtitles and stream copy

void TTranscoder::DoSubtitleOut(TOutputStream& ost, AVSubtitle* sub) {
    // A subtitle without pts ends the run with exit-on-error. Otherwise it is logged and skipped.
    if (sub->pts == AV_NOPTS_VALUE) {
        if (O.ExitOnError) throw FFmpegException("Subtitle packets must have a pts");
        TaskLog(llError, "Subtitle packets must have a pts");
        return;
    }
    auto& of = S.Outputs[ost.FileIndex];
    AVCodecContext* enc = ost.Enc.get();
    static constexpr int kBufSize = 1024 * 1024;
    std::vector<uint8_t> buf(kBufSize);
    bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB subtitles are written twice: once with the rectangles, and once with no rectangles at
    // the display end.
    int rounds = dvb ? 2 : 1;
    int64_t base = sub->pts - of.StartTime;
    // Subtitles before the output start are dropped.
    if (base < 0) return;
    for (int i = 0; i < rounds; ++i) {
        AVSubtitle s = *sub;
        // The start offset moves into pts, start_display_time becomes 0, and the end becomes a
        // duration. For example, pts 10 s, start 500 and end 3000 give pts 10.5 s and end 2500 ms.
        s.pts = base + int64_t(sub->start_display_time) * 1000;
        s.end_display_time -= s.start_display_time;
        s.start_display_time = 0;
        if (i == 1) s.num_rects = 0;
        int size = avcodec_encode_subtitle(enc, buf.data(), kBufSize, &s);
        if (size < 0) throw FFmpegException("Subtitle encoding failed");
        if (size == 0) continue;
        AVPacketPtr p(av_packet_alloc());
        if (!p || av_new_packet(p.get(), size) < 0) throw FFmpegException("Subtitle encoding failed");
        std::memcpy(p->data, buf.data(), size);
        p->pts = p->dts = s.pts;
        // The empty DVB packet is stamped at the display end: 10.5 s + 2.5 s = 13 s in the example
        // above.
        if (dvb)
            p->pts = p->dts =
                s.pts + (i == 0 ? 0 : int64_t(sub->end_display_time - sub->start_display_time) * 1000);
        // The duration is converted from milliseconds to microseconds.
        p->duration = int64_t(s.end_display_time) * 1000;
        WritePacket(ost, p.get(), AV_TIME_BASE_Q);
    }
}

void TTranscoder::StreamCopy(TOutputStream& ost, TInputStream& ist, AVPacket* pkt) {
    if (ost.Finished) return;
    auto& of = S.Outputs[ost.FileIndex];
    // The output start in the input stream's units. It is subtracted from copied stamps so the
    // output begins near 0.
    int64_t startTs = av_rescale_q(of.StartTime, AV_TIME_BASE_Q, ist.St->time_base);
    int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (t != AV_NOPTS_VALUE) {
        int64_t us = av_rescale_q(t, ist.St->time_base, AV_TIME_BASE_Q) - of.StartTime;
        if (us < 0) return; // before the output's start time
        if (of.RecordingTime != INT64_MAX && us >= of.RecordingTime) {
            ost.Finished = true;
            return;
        }
    }
    // The output starts on a key frame unless initial non-key frames are wanted. After the first
    // copied packet, all packets are copied.
    if (ost.FrameNumber == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !O.CopyInitialNonKeyframes) return;
    // A new reference, so the read packet stays as it is for other copies and for decoding.
    AVPacketPtr p(av_packet_clone(pkt));
    if (!p) throw FFmpegException("Out of memory");
    if (p->pts != AV_NOPTS_VALUE) p->pts -= startTs;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts -= startTs;
    else
        p->dts = av_rescale_q(ist.Pts - of.StartTime, AV_TIME_BASE_Q, ist.St->time_base);
    if (ost.Kind == MK_VIDEO) {
        // Copied video counts ticks as well, which Run uses only when input sync is set.
        ++ost.SyncOpts;
        S.VideoSize += p->size;
    } else {
        S.AudioSize += p->size;
    }
    ++ost.FrameNumber;
    WritePacket(ost, p.get(), ist.St->time_base);
}

// Through the stream's bitstream filters, then to the muxer.
void TTranscoder::WritePacket(TOutputStream& ost, AVPacket* pkt, AVRational tb) {
    // Rescales from the producer's time base (encoder, input stream, or microseconds for
    // subtitles) to the stream's, which the muxer may have set at header time.
    if (ost.Bsfs.empty()) {
        av_packet_rescale_ts(pkt, tb, ost.St->time_base);
        WriteOne(ost, pkt);
        return;
    }
    av_packet_rescale_ts(pkt, tb, ost.Bsfs.front()->time_base_in);
    // Each filter may give several packets; feed them down the chain.
    std::vector<AVPacketPtr> cur;
    // The filters get a new reference, which sending takes over, so the caller's packet is left as
    // it is. A clone that failed is skipped below.
    cur.emplace_back(av_packet_clone(pkt));
    for (auto& bsf : ost.Bsfs) {
        std::vector<AVPacketPtr> next;
        for (auto& p : cur) {
            if (!p) continue;
            int err = av_bsf_send_packet(bsf.get(), p.get());
            // A refused packet either ends the run (exit on error) or goes on unfiltered to the
            // next filter.
            if (err < 0) {
                std::string msg = LibErrorText(Format("%s failed for stream %d, codec %s", bsf->filter->name,
                                                      ost.St->index, ost.Copy ? "copy" : ost.Codec->name),
                                               err);
                if (O.ExitOnError) throw FFmpegException(msg);
                TaskLog(llError, msg);
                next.push_back(std::move(p));
                continue;
            }
            // Every packet the filter gives is collected until it asks for more input.
            while (true) {
                AVPacketPtr out(av_packet_alloc());
                if (!out) throw FFmpegException("Out of memory");
                if (av_bsf_receive_packet(bsf.get(), out.get()) < 0) break;
                next.push_back(std::move(out));
            }
        }
        cur = std::move(next);
    }
    // The result is in the last filter's output time base and is rescaled to the stream's.
    AVRational outTb = ost.Bsfs.back()->time_base_out;
    for (auto& p : cur) {
        av_packet_rescale_ts(p.get(), outTb, ost.St->time_base);
        WriteOne(ost, p.get());
    }
}

// Writes one packet to the muxer under this stream's index.
void TTranscoder::WriteOne(TOutputStream& ost, AVPacket* pkt) {
    pkt->stream_index = ost.St->index;
    // LastDts is kept in stream units. PrintReport and Run's input choice use it for copied
    // streams.
    if (pkt->dts != AV_NOPTS_VALUE) ost.LastDts = pkt->dts;
    // The muxer takes over the packet's data and interleaves packets of all streams.
    int err = av_interleaved_write_frame(S.Outputs[ost.FileIndex].Ctx.get(), pkt);
    if (err < 0) throw FFmpegException(LibErrorText("av_interleaved_write_frame()", err));
}

// ---------------------------------------------------------------------------
// Flushing

void TTranscoder::FlushEncoders() {
    // For each opened encoder: first push what still waits in front of it (resampler tail and FIFO
    // rest for audio; filter graph and end filling for video), then drain the encoder itself.
    for (auto* ost : S.Osts) {
        if (ost->Copy || !ost->Opened) continue;
        AVCodecContext* enc = ost->Enc.get();
        if (ost->Kind == MK_AUDIO) {
            // A stream already at its recording limit gets no resampler tail.
            if (ost->Swr && !ost->Finished) PushAudio(*ost, nullptr, 0, true);
            EncodeAudioFrames(*ost, true);
        } else if (ost->Kind == MK_VIDEO) {
            DrainVideoGraph(*ost, true);
            FillVideoEnd(*ost);
            // The last picture is released once end filling is done.
            ost->LastPicture.reset();
        } else {
            continue;
        }
        // Audio encoders with frame_size ≤ 1 and without the delay capability hold nothing back,
        // so they are not drained.
        if (ost->Kind == MK_AUDIO && enc->frame_size <= 1 && !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
            continue;
        int err = avcodec_send_frame(enc, nullptr);
        // EOF is accepted, since it means the encoder was already drained.
        if (err < 0 && err != AVERROR_EOF)
            throw FFmpegException(ost->Kind == MK_VIDEO ? "Video encoding failed" : "Audio encoding failed");
        ReceivePackets(*ost);
    }
}

// ---------------------------------------------------------------------------
// Hook and preview pictures

namespace {

// Converts a picture to 24-bit BGR into `bmp` with a cached context.
bool ToBgr(SwsContext*& ctx, const AVFrame* f, TBgrPicture& bmp) {
    // The cached context is reused while size and format stay the same, and replaced otherwise.
    // The pointer is written back for the next call.
    ctx = sws_getCachedContext(ctx, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                               AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!ctx) return false;
    // The picture is resized only when the frame size changes.
    if (bmp.Width() != f->width || bmp.Height() != f->height) bmp.SetSize(f->width, f->height);
    uint8_t* dst[4] = {bmp.Bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {bmp.Stride(), 0, 0, 0};
    sws_scale(ctx, f->data, f->linesize, 0, f->height, dst, dstStride);
    return true;
}

} // namespace

// Converts the picture to BGR and lets the callback work on it. If the callback asks for an
// update, the result is converted back into a new picture that replaces `f`.
void TTranscoder::Hook(AVFrame*& f, AVFramePtr& holder, int64_t pts) {
    TBgrPicture& bmp = S.HookPicture;
    bool update = true, stop = false;
    // If conversion fails, the hook is switched off for the rest of the run.
    if (!ToBgr(S.HookConv.ToBgr, f, bmp)) {
        TaskLog(llError, "Cannot initialize the toRGB conversion context");
        S.HookActive = false;
        return;
    }
    try {
        // The callback gets the running frame number and the pts in microseconds. An exception
        // from it is logged and means no update.
        T.Callbacks.Hook(T, bmp, S.HookFrameNumber, pts, update, stop);
    } catch (const std::exception& e) {
        TaskLog(llError, std::string("Error occurs OnCustomHook: ") + e.what());
        update = false;
    } catch (...) {
        TaskLog(llError, "Error occurs OnCustomHook: ");
        update = false;
    }
    if (update) {
        // The decoder's picture may be shared: write into a picture of our own.
        AVFramePtr out(av_frame_alloc());
        if (!out) throw FFmpegException("hook buf malloc error.");
        out->width = f->width;
        out->height = f->height;
        out->format = f->format;
        if (av_frame_get_buffer(out.get(), 0) < 0) throw FFmpegException("hook buf malloc error.");
        av_frame_copy_props(out.get(), f);
        S.HookConv.FromBgr =
            sws_getCachedContext(S.HookConv.FromBgr, f->width, f->height, AV_PIX_FMT_BGR24, f->width,
                                 f->height, AVPixelFormat(f->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!S.HookConv.FromBgr) {
            TaskLog(llError, "Cannot initialize the fromRGB conversion context");
            // If the way back cannot be set up, this picture stays unchanged and the hook stops.
            stop = true;
        } else {
            const uint8_t* src[4] = {bmp.Bits(), nullptr, nullptr, nullptr};
            int srcStride[4] = {bmp.Stride(), 0, 0, 0};
            sws_scale(S.HookConv.FromBgr, src, srcStride, 0, f->height, out->data, out->linesize);
            holder = std::move(out);
            f = holder.get();
        }
    }
    // With the hook inactive, PreprocessVideo falls back to the frame-hook libraries, if any.
    if (stop) S.HookActive = false;
}

void TTranscoder::Preview(TOutputStream& ost, const AVFrame* pic) {
    if (ost.Kind != MK_VIDEO || !T.Callbacks.PreviewBitmap) return;
    // Bit 1 (bitmap event) or bit 0 (preview window): the owner routes it.
    int flags = T.PreviewFlags();
    if (!(flags & 3)) return;
    int64_t now = NowUs();
    // At most one preview is sent per PreviewInterval of the monotonic clock.
    if (now - S.LastPreview <= TCustomFFmpeg::PreviewInterval) return;
    // Only the first video output is shown.
    for (auto* o : S.Osts)
        if (o->Kind == MK_VIDEO && !o->Copy) {
            if (o != &ost) return;
            break;
        }
    S.LastPreview = now;
    // If conversion fails, both preview bits are cleared, so no further previews are tried.
    if (!ToBgr(S.PreviewConv.ToBgr, pic, S.PreviewPicture)) {
        TaskLog(llError, "Cannot initialize the toRGB conversion context");
        T.SetPreviewFlags(T.PreviewFlags() & ~3);
        return;
    }
    // The pts shown is that of the last encoded tick, in microseconds. Tick 49 at 1/25 gives
    // 1960000.
    int64_t pts = av_rescale_q(ost.SyncOpts - 1, ost.Enc->time_base, AV_TIME_BASE_Q);
    T.Callbacks.PreviewBitmap(T, S.PreviewPicture, S.HookFrameNumber, pts);
}

// ---------------------------------------------------------------------------
// Progress

void TTranscoder::PrintReport(bool isLast, int fileIndex) {
    // The size is that of the first output only: its total size, or the write position when the
    // size cannot be found.
    if (S.Outputs.empty()) return;
    AVFormatContext* oc = S.Outputs[0].Ctx.get();
    int64_t size = 0;
    if (oc->pb) {
        size = avio_size(oc->pb);
        if (size < 0) size = avio_tell(oc->pb);
    }
    std::string line;
    bool haveVideo = false;
    int frameNumber = -1, fps = -1;
    float q = -1.0f;
    double ti = 1e10;
    bool firstVideo = true;
    // The first video output gives frame, fps and q; further video outputs add only their q.
    for (auto* ost : S.Osts) {
        if (ost->Kind == MK_VIDEO) {
            float sq = ost->Copy ? -1.0f : ost->LastQuality;
            if (firstVideo) {
                firstVideo = false;
                haveVideo = true;
                frameNumber = static_cast<int>(ost->FrameNumber);
                // While the first video output has no frame yet, no report is made at all.
                if (frameNumber < 1) return; // nothing to tell before the first picture
                double secs = double(NowUs() - S.RunStart) / 1e6;
                // fps is frames over elapsed run seconds, and 0 during the first second. 250
                // frames after 10 s give 25.
                fps = secs >= 1.0 ? static_cast<int>(std::lround(frameNumber / secs)) : 0;
                q = sq;
                line += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, q);
                if (isLast) line += "L";
            } else {
                line += Format("q=%2.1f ", sq);
            }
        }
        // `ti` becomes the smallest positive output time over all streams, that is, the slowest
        // output.
        double t;
        if (ost->Copy)
            t = ost->LastDts == AV_NOPTS_VALUE ? 0 : ost->LastDts * av_q2d(ost->St->time_base);
        else
            t = ost->SyncOpts * av_q2d(ost->Enc->time_base);
        if (t > 0 && t < ti) ti = t;
    }
    // With no positive time, 0.01 is used. The minimum also keeps the bitrate from dividing by
    // zero.
    if (ti == 1e10) ti = 0.01;
    if (ti < 0.01) ti = 0.01;
    bool receiver = static_cast<bool>(T.Callbacks.Progress);
    if (receiver || S.Verbosity > 0 || isLast) {
        // The bitrate is size bits over `ti`: 1048576 bytes after 8 s give about 1048.6 kbit/s.
        double bitrate = size * 8 / ti / 1000.0;
        line += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", size / 1024.0, ti, bitrate);
        if (S.DupFrames || S.DropFrames)
            line += Format(" dup=%d drop=%d", static_cast<int>(S.DupFrames), static_cast<int>(S.DropFrames));
        // With a progress receiver, the text line is logged only after a drop or duplicate.
        if (S.DupOrDrop && S.Verbosity >= 0 && receiver) {
            TaskLog(llVerbose, line);
            S.DupOrDrop = false;
        }
        if (receiver) {
            TProgressInfo info;
            info.FileIndex = fileIndex;
            info.TotalDuration = S.TotalDuration;
            // The current duration is reported in microseconds.
            info.CurrentDuration = static_cast<int64_t>(ti * 1000000);
            info.CurrentSize = size;
            info.BitRate = static_cast<float>(bitrate);
            info.Quality = haveVideo ? q : -1.0f;
            info.FPS = haveVideo ? fps : -1;
            info.FrameNumber = haveVideo ? frameNumber : -1;
            T.Callbacks.Progress(T, info);
        } else if (S.Verbosity >= 0) {
            TaskLog(llVerbose, line);
        }
    }
    if (isLast && S.Verbosity >= 0) {
        double sum = double(S.VideoSize + S.AudioSize + S.ExtraSize);
        // The overhead is the file size beyond the streams' payload and headers: a 1050 kB file
        // for 1000 kB of payload gives 5%.
        double overhead = sum > 0 ? 100.0 * (size - sum) / sum : 0;
        TaskLog(llVerbose,
                Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                       S.VideoSize / 1024.0, S.AudioSize / 1024.0, S.ExtraSize / 1024.0, overhead));
    }
}

// ---------------------------------------------------------------------------
// The run

void TTranscoder::Run() {
    SetUp();
    // The discontinuity threshold, converted from seconds to microseconds.
    int64_t threshold = static_cast<int64_t>(O.DtsDeltaThreshold * AV_TIME_BASE);
    while (!T.StopRequested) {
        // The pause gate is passed before every packet, so a pause takes effect between packets.
        T.PauseGate();
        if (T.StopRequested) break;
        // 1. the input whose output is furthest behind
        int fileIndex = -1;
        double best = 1e300;
        bool noPacket = false, limitHit = false;
        // Picks the input feeding the output that is furthest behind, so outputs advance together.
        // An output whose kind has reached its frame limit ends reading altogether.
        for (auto* ost : S.Osts) {
            TInputStream& ist = S.Ists[ost->SourceIndex];
            auto& run = S.InRun[ist.FileIndex];
            int kind = ost->Kind;
            if (kind <= MK_DATA && ost->FrameNumber >= O.MaxFrames[kind]) {
                limitHit = true;
                break;
            }
            // Streams past the recording time, finished outputs and inputs at their end are left
            // out.
            if (ist.PastRecording || ost->Finished || run.Eof) continue;
            if (run.NoPacket) {
                noPacket = true;
                continue;
            }
            double t;
            // With input sync the stream clock decides; otherwise the output's written time
            // decides: last dts for copies, or ticks for encoders.
            if (O.InputSync)
                t = double(ist.Pts) / AV_TIME_BASE;
            else if (ost->Copy)
                t = ost->LastDts == AV_NOPTS_VALUE ? 0 : ost->LastDts * av_q2d(ost->St->time_base);
            else
                t = ost->SyncOpts * av_q2d(ost->Enc->time_base);
            if (t < best) {
                best = t;
                fileIndex = ist.FileIndex;
            }
        }
        if (limitHit) break;
        // If no input can be chosen but one only had nothing ready, all such flags are cleared and
        // the loop waits 10 ms before trying again. Otherwise every input is done.
        if (fileIndex < 0) {
            if (noPacket) {
                for (auto& r : S.InRun)
                    r.NoPacket = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
        // 3. file size limit
        if (O.LimitFileSize && S.Outputs[0].Ctx->pb && avio_tell(S.Outputs[0].Ctx->pb) >= O.LimitFileSize)
            break;
        // 4. read
        auto& in = S.Inputs[fileIndex];
        AVFormatContext* ic = in.Ctx.get();
        int err = av_read_frame(ic, pkt_.get());
        // EAGAIN marks the file as having nothing ready, and the others are tried first.
        if (err == AVERROR(EAGAIN)) {
            S.InRun[fileIndex].NoPacket = true;
            continue;
        }
        if (err < 0) {
            // The end of the data is the end of the input; a failing read (a
            // disc that cannot be read further) ends the run with its error,
            // since the output would silently miss the rest.
            int ioErr = err != AVERROR_EOF ? err : 0;
            if (!ioErr && ic->pb && ic->pb->error < 0 && ic->pb->error != AVERROR_EOF) ioErr = ic->pb->error;
            // A file cut short while we read it (removed media, another program
            // truncating it) ends early without a read error: that is no end.
            if (!ioErr && ic->pb && in.OpenSize > 0) {
                int64_t now = avio_size(ic->pb);
                if (now >= 0 && now < in.OpenSize) ioErr = AVERROR(EIO);
            }
            if (ioErr) {
                std::string msg = LibErrorText(in.Name, ioErr);
                TaskLog(llError, msg);
                throw FFmpegException(msg);
            }
            // A clean end marks the file done. With -shortest, the first input to end ends the
            // run.
            S.InRun[fileIndex].Eof = true;
            if (O.Shortest) break;
            continue;
        }
        // Any packet read clears every file's nothing-ready flag.
        for (auto& r : S.InRun)
            r.NoPacket = false;
        if (O.DoPktDump)
            av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt_.get(), O.DoHexDump, ic->streams[pkt_->stream_index]);
        // 6. streams nobody takes
        int istIndex = pkt_->stream_index < S.InRun[fileIndex].NbStreams
                           ? S.InRun[fileIndex].FirstIst + pkt_->stream_index
                           : LateStream(fileIndex, pkt_->stream_index);
        // -1 from LateStream means no one takes the stream, and the packet is dropped.
        if (istIndex < 0) {
            av_packet_unref(pkt_.get());
            continue;
        }
        TInputStream& ist = S.Ists[istIndex];
        // Packets of streams no output took and no burning uses are dropped.
        if (ist.Available) {
            av_packet_unref(pkt_.get());
            continue;
        }
        // 7. offset and scale
        AVRational tb = ist.St->time_base;
        // The file's offset in microseconds is applied in stream units, then the stream's scale.
        // For example, 1 s at a 1/90000 time base adds 90000 before scaling.
        int64_t off = av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
        double scale = pkt_->stream_index < MAX_STREAMS ? in.TsScale[pkt_->stream_index] : 1.0;
        if (scale <= 0) scale = 1.0;
        if (pkt_->dts != AV_NOPTS_VALUE) pkt_->dts = static_cast<int64_t>((pkt_->dts + off) * scale);
        if (pkt_->pts != AV_NOPTS_VALUE) pkt_->pts = static_cast<int64_t>((pkt_->pts + off) * scale);
        // 8. time stamps that jump (DVD cells restart their clocks)
        if (pkt_->dts != AV_NOPTS_VALUE && ist.NextDts != AV_NOPTS_VALUE &&
            (ic->iformat->flags & AVFMT_TS_DISCONT) && !O.CopyTs) {
            // `delta` compares the packet with the expected next dts. It is acted on when it is
            // forward beyond the threshold or backward by more than 100000 µs.
            int64_t dts = av_rescale_q(pkt_->dts, tb, AV_TIME_BASE_Q);
            int64_t delta = dts - ist.NextDts;
            // A clock that runs backwards restarted (a new cell); small steps
            // back (repeated audio stamps) occur inside titles and are left alone.
            if (delta > threshold || delta < -100000) {
                // The jump is folded into the file's offset, so later packets of all its streams
                // shift alike. For example, expected 5 s and got 1 s give delta -4 s, offset +4 s,
                // and this packet moves to 5 s.
                in.TsOffset -= delta;
                int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
                pkt_->dts -= d;
                if (pkt_->pts != AV_NOPTS_VALUE) pkt_->pts -= d;
                if (Verbose(2))
                    TaskLog(llVerbose,
                            Format("timestamp discontinuity %lld, new offset= %lld",
                                   static_cast<long long>(delta), static_cast<long long>(in.TsOffset)));
            }
        }
        if (pkt_->dts != AV_NOPTS_VALUE) {
            int64_t dur = pkt_->duration > 0 ? av_rescale_q(pkt_->duration, tb, AV_TIME_BASE_Q) : 0;
            // The expected next dts is this dts plus the packet duration, in microseconds.
            ist.NextDts = av_rescale_q(pkt_->dts, tb, AV_TIME_BASE_Q) + dur;
        }
        // 9. recording time: past the end of every output this stream feeds
        if (pkt_->pts != AV_NOPTS_VALUE) {
            // The stream's end is the latest end of all outputs it feeds, or none when any of them
            // has no limit.
            int64_t us = av_rescale_q(pkt_->pts, tb, AV_TIME_BASE_Q);
            // A stream that feeds no output (burned subtitles) follows the others.
            int64_t end = ist.Outputs.empty() ? INT64_MAX : INT64_MIN;
            for (int k : ist.Outputs) {
                auto& of = S.Outputs[S.Osts[k]->FileIndex];
                int64_t e = of.RecordingTime == INT64_MAX ? INT64_MAX : of.StartTime + of.RecordingTime;
                end = std::max(end, e);
            }
            // Decoders hold back a few frames: keep feeding a little past the end.
            if (end != INT64_MAX && us >= end + 500000) {
                // The stream then stops counting in the choice of input. For example, with the end
                // at 60 s, packets from 60.5 s on are dropped.
                ist.PastRecording = true;
                av_packet_unref(pkt_.get());
                continue;
            }
        }
        // 10. process
        if (O.RateEmu && ist.Pts > 0) {
            // `ahead` is stream time minus real time since the stream's start. When more than 1 ms
            // ahead, reading sleeps that long.
            int64_t ahead = ist.Pts - (NowUs() - ist.RealStart);
            if (ahead > 1000) std::this_thread::sleep_for(std::chrono::microseconds(ahead));
        }
        // A failed decode ends the run only with exit-on-error. Otherwise it is logged and the
        // loop goes on.
        if (!ProcessPacket(istIndex, pkt_.get())) {
            std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.St->index,
                                     MediaKindName(ist.St->codecpar->codec_type));
            if (O.ExitOnError) {
                av_packet_unref(pkt_.get());
                throw FFmpegException(msg);
            }
            if (S.Verbosity >= 0) TaskLog(llVerbose, msg);
            av_packet_unref(pkt_.get());
            continue;
        }
        av_packet_unref(pkt_.get());
        // 11. progress
        int64_t now = NowUs();
        // Reports are paced by the task's progress interval on the monotonic clock.
        if (now - S.LastReport > T.ProgressInterval) {
            PrintReport(false, fileIndex);
            S.LastReport = now;
        }
    }
    // Decoders give what they still hold, then the encoders.
    if (!T.StopRequested)
        for (size_t i = 0; i < S.Ists.size(); ++i)
            if (S.Ists[i].Decode) ProcessPacket(static_cast<int>(i), nullptr);
    // Encoders are flushed and trailers written even after a stop, so what was written so far ends
    // with its trailer.
    FlushEncoders();
    for (auto& of : S.Outputs) {
        // A trailer is written once per output, and only where a header was written.
        if (!of.HeaderWritten || of.TrailerWritten) continue;
        of.TrailerWritten = true;
        int err = av_write_trailer(of.Ctx.get());
        if (err < 0) throw FFmpegException(LibErrorText("av_write_trailer()", err));
        // Buffered bytes are pushed out, and a write error recorded on the I/O context ends the
        // run with an exception.
        if (of.Ctx->pb) {
            avio_flush(of.Ctx->pb);
            if (of.Ctx->pb->error < 0) throw FFmpegException(LibErrorText(of.Name, of.Ctx->pb->error));
        }
    }
    PrintReport(true, -1);
    CloseAll();
    // The task counts as finished only when no stop was requested.
    T.Finished = !T.StopRequested;
}

// Closes the vstats file, then frees encoders, graphs, resamplers, bitstream filters, decoders and
// deinterlacers while holding the codec lock.
void TTranscoder::CloseAll() {
    if (S.VStats) {
        std::fclose(S.VStats);
        S.VStats = nullptr;
    }
    std::lock_guard<std::mutex> lock(CodecLock());
    for (auto* ost : S.Osts) {
        if (ost->Enc) {
            ost->Enc->stats_in = nullptr; // our own buffer
            ost->Enc.reset();
        }
        // Clearing Opened keeps FlushEncoders from touching a freed encoder.
        ost->Opened = false;
        ost->Graph.Reset();
        ost->Swr.reset();
        ost->Bsfs.clear();
    }
    for (auto& ist : S.Ists) {
        ist.Dec.reset();
        ist.Deint.Reset();
    }
}

// ---------------------------------------------------------------------------

void TCustomFFmpeg::Transcode() {
    // A runner lives for one run, and all lasting data stays in the task state.
    TTranscoder t(*this);
    t.Run();
}

void TCustomFFmpeg::CloseCodecs() {
    // Without task state there is nothing to close. A fresh runner works on the same state that
    // Transcode used.
    if (!state_) return;
    TTranscoder t(*this);
    t.CloseAll();
}

} // namespace zarn
