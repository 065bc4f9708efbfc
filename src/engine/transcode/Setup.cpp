// Set-up of a run: the input and output stream tables, which input stream
// feeds which output, stream copy and encoder parameters, opening the codecs,
// metadata and chapters, and the headers.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cstring>

namespace zarn {

// Prepares a whole run, and the order of the steps matters. The stream tables must exist before
// mapping. The filter graph built in SetUpEncoder fixes the encoder size before OpenEncoder.
// Encoders are opened, and SetUpCopy fills the copy parameters, before WriteHeaders describes the
// streams. The size counters are reset after the headers are written, then ExtraSize is summed
// from the opened encoders' extradata.
void TTranscoder::SetUp() {
    // The four shared packet and frame buffers are allocated beforehand; any missing one stops the
    // run before any state is built.
    if (!packet_ || !decoded_ || !filtered_ || !audioFrame_) throw FFmpegException("Out of memory");
    MakeStreamTables();
    MapStreams();
    ResolveSourceScan();
    CheckLoopEnds();
    // "sameq": the decoders tell the quantiser of each picture.
    for (auto* ost : state_.OutStreams)
        if (ost->Settings.SameQuality) state_.InStreams[ost->SourceIndex].ExportQuality = true;

    // Subtitles drawn into the pictures: the first picture subtitle stream
    // of the input that feeds the video, when nothing else takes it.
    if (state_.BurnSubs)
        for (auto& ist : state_.InStreams)
            if (BurnCandidate(ist)) {
                ist.Burn = true;
                ist.Available = false;
                ist.Decode = true;
                break;
            }
    AddTrackStreams();
    // Per output stream set-up.
    for (auto* ost : state_.OutStreams) {
        // A stream whose source has not appeared yet is set up when that source arrives.
        if (ost->Settings.AwaitedStreamId) continue; // its stream has not come yet
        TInputStream& ist = state_.InStreams[ost->SourceIndex];
        // AV_DICT_DONT_OVERWRITE keeps any metadata the output stream already has; only missing
        // keys come from the input.
        av_dict_copy(&ost->St->metadata, ist.St->metadata, AV_DICT_DONT_OVERWRITE);
        ost->St->disposition = ist.St->disposition;
        if (ost->Copy)
            SetUpCopy(*ost, ist);
        else
            SetUpEncoder(*ost, ist);
    }
    LabelTracks();
    // Encoders, then decoders.
    for (auto* ost : state_.OutStreams)
        if (!ost->Copy) OpenEncoder(*ost);
    for (auto& ist : state_.InStreams)
        if (ist.Decode) OpenDecoder(ist);
    // Each input's position restarts at zero and its next pts becomes unknown before reading
    // begins.
    for (auto& ist : state_.InStreams) {
        ist.Pts = 0;
        ist.NextPts = AV_NOPTS_VALUE;
    }
    // Metadata maps.
    for (auto& m : opt_.MetaDataMaps) {
        // Both indexes are checked before use, so a bad map throws instead of reading outside the
        // file lists.
        if (m.OutFile < 0 || m.OutFile >= static_cast<int>(state_.Outputs.size()))
            throw FFmpegException(
                Format("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile, m.OutFile, m.InFile));
        if (m.InFile < 0 || m.InFile >= static_cast<int>(state_.Inputs.size()))
            throw FFmpegException(
                Format("Invalid input file index %d map_meta_data(%d,%d)", m.InFile, m.OutFile, m.InFile));
        av_dict_copy(&state_.Outputs[m.OutFile].Ctx->metadata, state_.Inputs[m.InFile].Ctx->metadata,
                     AV_DICT_DONT_OVERWRITE);
    }
    CopyChapters();
    WriteHeaders();
    if (state_.Verbosity >= 0) LogStreamMapping();
    // Clocks and figures of the run.
    state_.Clock.Start();
    state_.LastReport = NowUs();
    // Reset here, after the headers, so that bytes counted during set-up are not reported as video
    // or audio.
    state_.VideoSize = state_.AudioSize = state_.ExtraSize = 0;
    state_.DupFrames = state_.DropFrames = 0;
    state_.DupOrDrop = false;
    state_.HookFrameNumber = 0;
    state_.HookActive = static_cast<bool>(task_.Callbacks.Hook);
    for (auto& of : state_.Outputs)
        for (auto& ost : of.Streams)
            if (ost->Enc && ost->Enc->extradata_size > 0) state_.ExtraSize += ost->Enc->extradata_size;
}

// One entry per stream of every input, and every output stream in output order.
void TTranscoder::MakeStreamTables() {
    // Flattens every input's streams into one table. An input's stream i sits at FirstInStream +
    // i; for example, with inputs of 2 and 3 streams, stream 2 of input 1 is at index 4. Output
    // streams are listed across all files in output order.
    state_.InStreams.clear();
    state_.InputRuns.clear();
    for (size_t f = 0; f < state_.Inputs.size(); ++f) {
        AVFormatContext* ic = state_.Inputs[f].Ctx.get();
        TCustomFFmpeg::TTaskState::TInputRun run;
        run.FirstInStream = static_cast<int>(state_.InStreams.size());
        run.NbStreams = static_cast<int>(ic->nb_streams);
        state_.InputRuns.push_back(run);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            TInputStream ist;
            ist.FileIndex = static_cast<int>(f);
            ist.St = ic->streams[i];
            ist.ForcedDecoder = state_.Inputs[f].Decoders.size() > i ? state_.Inputs[f].Decoders[i] : nullptr;
            if (opt_.RateEmu) ist.RealStart = NowUs();
            state_.InStreams.push_back(std::move(ist));
        }
    }
    state_.OutStreams.clear();
    int global = 0;
    for (size_t f = 0; f < state_.Outputs.size(); ++f) {
        auto& of = state_.Outputs[f];
        // An output with no stream is shown and then rejected.
        if (of.Streams.empty()) {
            av_dump_format(of.Ctx.get(), static_cast<int>(f), of.Name.c_str(), 1);
            throw FFmpegException(Format("Output file #%d does not contain any stream", static_cast<int>(f)));
        }
        for (auto& ost : of.Streams) {
            // GlobalIndex numbers output streams across all files; the pass-log file name uses it.
            ost->GlobalIndex = global++;
            state_.OutStreams.push_back(ost.get());
        }
    }
}

// The chapters of the inputs that lie inside each output's recording window.
void TTranscoder::CopyChapters() {
    // Copies each input's chapters into every output, shifted by that input's time offset and the
    // output's start time. The copy keeps only the chapters that overlap the output's window and
    // clips them to it. For joined inputs, each input's chapters are also moved by the total
    // duration of the inputs before it.
    for (auto& of : state_.Outputs) {
        AVFormatContext* oc = of.Ctx.get();
        // Joined inputs follow one another: their chapters where they are expected to begin.
        int64_t segmentStart = 0;
        for (auto& in : state_.Inputs) {
            AVFormatContext* ic = in.Ctx.get();
            int64_t shift = state_.Joined ? segmentStart : 0;
            // An input of unknown duration adds nothing to the positions of the inputs after it.
            if (ic->duration != AV_NOPTS_VALUE) segmentStart += ic->duration;
            for (unsigned c = 0; c < ic->nb_chapters; ++c) {
                AVChapter* ch = ic->chapters[c];
                // For example, with StartTime 5 s and no offsets, a chapter from 3 s to 8 s
                // becomes -2..3 s and is stored as 0..3 s.
                int64_t off = of.StartTime - (in.TsOffset - in.SeekShift) - shift;
                int64_t startUs = av_rescale_q(ch->start, ch->time_base, AV_TIME_BASE_Q) - off;
                int64_t endUs = av_rescale_q(ch->end, ch->time_base, AV_TIME_BASE_Q) - off;
                int64_t limit = of.RecordingTime;
                if (endUs <= 0 || (limit != INT64_MAX && startUs >= limit)) continue;
                AVChapter* oc_ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
                if (!oc_ch) throw FFmpegException("av_mallocz fail");
                // The array grows before the new chapter is linked, and the chapter is freed if
                // growing fails, so nothing leaks and nothing dangles.
                void* grown = av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*));
                if (!grown) {
                    av_free(oc_ch);
                    throw FFmpegException("av_realloc fail");
                }
                oc->chapters = static_cast<AVChapter**>(grown);
                oc_ch->id = ch->id;
                oc_ch->time_base = AV_TIME_BASE_Q;
                oc_ch->start = std::max<int64_t>(0, startUs);
                oc_ch->end = limit != INT64_MAX ? std::min(endUs, limit) : endUs;
                av_dict_copy(&oc_ch->metadata, ch->metadata, 0);
                oc->chapters[oc->nb_chapters++] = oc_ch;
            }
        }
    }
}

void TTranscoder::LogStreamMapping() {
    TaskLog(llVerbose, "Stream mapping:");
    for (auto* ost : state_.OutStreams) {
        const TInputStream& ist = state_.InStreams[ost->SourceIndex];
        std::string line = Format("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.St->index,
                                  ost->FileIndex, ost->Index, MediaKindName(ist.St->codecpar->codec_type));
        if (ost->SyncIndex != ost->SourceIndex) {
            const TInputStream& sy = state_.InStreams[ost->SyncIndex];
            line += Format(" [sync #%d.%d (%s)]", sy.FileIndex, sy.St->index,
                           MediaKindName(sy.St->codecpar->codec_type));
        }
        TaskLog(llVerbose, line);
    }
}

// Gives every output stream a source and a sync input stream. Explicit maps must number exactly as
// many as the output streams, be in range, and match the output's media kind. Otherwise, each
// output takes, in order: the library's best stream of its kind that is still free, then the first
// free stream of that kind, then (with ProgramId 0) any stream of that kind. The chosen stream is
// marked taken and records the output's index.
void TTranscoder::MapStreams() {
    int nOst = static_cast<int>(state_.OutStreams.size());
    // Joined inputs feed the outputs one after the other, beginning with the first.
    const int nFiles = state_.Joined ? 1 : static_cast<int>(state_.Inputs.size());
    if (!opt_.StreamMaps.empty()) {
        if (static_cast<int>(opt_.StreamMaps.size()) != nOst)
            throw FFmpegException("Number of stream maps must match number of output streams");
        for (auto& m : opt_.StreamMaps) {
            if (state_.Joined && (m.File != 0 || m.SyncFile != 0))
                throw FFmpegException(Format("Stream map #%d.%d of a joined output must name the first input",
                                             m.File, m.Stream));
            if (m.File < 0 || m.File >= static_cast<int>(state_.Inputs.size()) || m.Stream < 0 ||
                m.Stream >= state_.InputRuns[m.File].NbStreams)
                throw FFmpegException(Format("Could not find input stream #%d.%d", m.File, m.Stream));
            if (m.SyncFile < 0 || m.SyncFile >= static_cast<int>(state_.Inputs.size()) || m.SyncStream < 0 ||
                m.SyncStream >= state_.InputRuns[m.SyncFile].NbStreams)
                throw FFmpegException(Format("Could not find sync stream #%d.%d", m.SyncFile, m.SyncStream));
        }
    }
    for (int k = 0; k < nOst; ++k) {
        TOutputStream& ost = *state_.OutStreams[k];
        AVMediaType type = KindType(ost.Kind);
        if (!opt_.StreamMaps.empty()) {
            auto& m = opt_.StreamMaps[k];
            int idx = state_.InputRuns[m.File].FirstInStream + m.Stream;
            AVMediaType it = state_.InStreams[idx].St->codecpar->codec_type;
            if (it != type)
                throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                             m.File, m.Stream, MediaKindName(it), ost.FileIndex, ost.Index,
                                             MediaKindName(type)));
            ost.SourceIndex = idx;
            ost.SyncIndex = state_.InputRuns[m.SyncFile].FirstInStream + m.SyncStream;
        } else {
            // The stream the library rates best in its file, among those still free.
            int best = -1;
            for (int f = 0; f < nFiles && best < 0; ++f) {
                AVFormatContext* ic = state_.Inputs[f].Ctx.get();
                int pick = av_find_best_stream(ic, type, -1, -1, nullptr, 0);
                int first = state_.InputRuns[f].FirstInStream;
                if (pick >= 0 && state_.InStreams[first + pick].Available &&
                    ic->streams[pick]->discard != AVDISCARD_ALL)
                    best = first + pick;
            }
            if (best < 0)
                for (size_t i = 0; i < state_.InStreams.size(); ++i) {
                    auto& ist = state_.InStreams[i];
                    if (ist.FileIndex < nFiles && ist.Available && ist.St->codecpar->codec_type == type &&
                        ist.St->discard != AVDISCARD_ALL) {
                        best = static_cast<int>(i);
                        break;
                    }
                }
            // This last fallback does not check Available and has no break, so it takes the last
            // matching stream, even one that already feeds another output.
            if (best < 0 && opt_.ProgramId == 0)
                for (size_t i = 0; i < state_.InStreams.size(); ++i)
                    if (state_.InStreams[i].FileIndex < nFiles &&
                        state_.InStreams[i].St->codecpar->codec_type == type &&
                        state_.InStreams[i].St->discard != AVDISCARD_ALL)
                        best = static_cast<int>(i);
            if (best < 0)
                throw FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)",
                                             ost.FileIndex, ost.Index, MediaKindName(type)));
            ost.SourceIndex = ost.SyncIndex = best;
        }
        state_.InStreams[ost.SourceIndex].Available = false;
        state_.InStreams[ost.SourceIndex].Outputs.push_back(k);
    }
}

// Sets up an output that copies packets. Options that need decoded frames (hooks, vhook, previews,
// volume) are refused for copied video or audio. Parameters, time base and frame rates come from
// the input, and the codec tag is chosen to suit the container.
void TTranscoder::SetUpCopy(TOutputStream& ost, TInputStream& ist) {
    AVCodecParameters* in = ist.St->codecpar;
    if (in->extradata_size > INT32_MAX - 8)
        throw FFmpegException("icodec.extradata_size is invalid (too large)");
    if (ost.Kind == MK_VIDEO) {
        if (state_.HookActive || task_.Callbacks.Hook)
            throw FFmpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (opt_.UsingVhook)
            throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (task_.PreviewFlags() != 0)
            throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    } else if (ost.Kind == MK_AUDIO) {
        if (ost.Settings.AudioVolume != 256)
            throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
    }
    AVCodecParameters* par = ost.St->codecpar;
    if (avcodec_parameters_copy(par, in) < 0) throw FFmpegException("Out of memory");
    const AVOutputFormat* fmt = state_.Outputs[ost.FileIndex].Ctx->oformat;
    // The input's tag is kept unless the container has its own tag for this codec and maps the
    // input's tag to a different codec. In that case tag 0 lets the muxer choose.
    unsigned tag = in->codec_tag;
    if (fmt->codec_tag) {
        unsigned wanted = av_codec_get_tag(fmt->codec_tag, in->codec_id);
        if (wanted && av_codec_get_id(fmt->codec_tag, tag) != in->codec_id) tag = 0;
    }
    par->codec_tag = tag;
    ost.St->time_base = ist.St->time_base;
    if (ost.Kind == MK_VIDEO) {
        // A sample aspect ratio given in the settings wins over the input's.
        AVRational sar = ost.Settings.CopySar.num ? ost.Settings.CopySar : ist.St->sample_aspect_ratio;
        ost.St->sample_aspect_ratio = sar;
        par->sample_aspect_ratio = sar;
        ost.St->avg_frame_rate = ist.St->avg_frame_rate;
        ost.St->r_frame_rate = ist.St->r_frame_rate;
    } else if (ost.Kind == MK_AUDIO) {
        // MP3 with a block_align of 1 and all AC3 are written with block_align 0.
        if ((in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1) || in->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
    } else if (ost.Kind != MK_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }
}

// Prepares an output to be encoded and marks its source for decoding. Audio gets a sample FIFO
// sized for the encoder's format and channels. Video gets its filter graph, whose sink then fixes
// the encoder's size and, in the cases tested below, its aspect ratio. A pass flag opens the
// pass-log file.
void TTranscoder::SetUpEncoder(TOutputStream& ost, TInputStream& ist) {
    AVCodecContext* enc = ost.Enc.get();
    AVCodecParameters* in = ist.St->codecpar;
    ist.Decode = true;
    if (ost.Kind == MK_AUDIO) {
        ost.SampleFifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
        if (!ost.SampleFifo) throw FFmpegException("av_fifo_alloc fail");
    } else if (ost.Kind == MK_VIDEO) {
        if (enc->pix_fmt == AV_PIX_FMT_NONE)
            throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
        int inW = in->width, inH = in->height;
        // With no size given, the encoder's size is the input's minus the crop. For example,
        // 720x576 cropped by 8 on the left and 8 on the right is 704 wide.
        if (enc->width <= 0 || enc->height <= 0) {
            enc->width = inW - ost.Settings.CropLeft - ost.Settings.CropRight;
            enc->height = inH - ost.Settings.CropTop - ost.Settings.CropBottom;
        }
        ost.CropBaseWidth = inW;
        ost.CropBaseHeight = in->height;
        // An input of unknown pixel format is assumed to be yuv420p when the graph is built.
        int fmt = in->format >= 0 ? in->format : AV_PIX_FMT_YUV420P;
        AVRational sar =
            ist.St->sample_aspect_ratio.num ? ist.St->sample_aspect_ratio : in->sample_aspect_ratio;
        BuildVideoGraph(ost, inW, inH, fmt, sar);
        AVFilterLink* link = ost.Filters.Sink->inputs[0];
        // The encoder's size is taken from the graph's output, which wins over the cropped size
        // set above.
        enc->width = link->w;
        enc->height = link->h;
        // A chain that scales or pads decides the pixel shape itself.
        if ((ost.Settings.HasVideoFilters && link->sample_aspect_ratio.num) || !enc->sample_aspect_ratio.num)
            enc->sample_aspect_ratio = link->sample_aspect_ratio;
    } else if (ost.Kind != MK_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }
    // Either pass flag needs the log file: pass 1 writes it and pass 2 reads it.
    if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) SetUpPassLog(ost);
}

// Two-pass statistics: the log file written in pass 1, read for pass 2.
void TTranscoder::SetUpPassLog(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
    std::string prefix = opt_.PassLogFileName.empty() ? "ffmpeg2pass" : opt_.PassLogFileName;
    // For example, with no name given, output stream 0 uses "ffmpeg2pass-0.log"; the name is cut
    // to 1023 characters.
    std::string name = Format("%s-%d.log", prefix.c_str(), ost.GlobalIndex).substr(0, 1023);
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        ost.PassLog = std::fopen(name.c_str(), "wb");
        if (!ost.PassLog)
            throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    } else {
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f)
            throw FFmpegException(
                Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
        std::string data;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        std::fclose(f);
        // PassStats owns the text; stats_in points into it, so PassStats must not change while the
        // encoder is open.
        ost.PassStats = std::move(data);
        enc->stats_in = ost.PassStats.data();
    }
}

// Opens one encoder under the shared codec lock, then publishes what it decided to the output
// stream. That covers the codec parameters, the coded side data, the time base, and for video the
// aspect ratio and frame rate. A missing encoder or a failed open is logged and thrown.
void TTranscoder::OpenEncoder(TOutputStream& ost) {
    AVCodecContext* enc = ost.Enc.get();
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
        const TInputStream& ist = state_.InStreams[ost.SourceIndex];
        enc->time_base = AV_TIME_BASE_Q;
        if (!enc->width) {
            enc->width = ist.St->codecpar->width;
            enc->height = ist.St->codecpar->height;
        }
        if (ist.St->codecpar->extradata_size && !enc->subtitle_header) {
            // One extra zeroed byte ends the header copy; if the allocation fails, the encoder
            // simply gets no header.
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
        // CodecLock serialises codec opening with the other places that open or free codecs under
        // it.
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
    ost.Opened = true;
    // Filled after the open, so the stream carries the values the encoder settled on, extradata
    // included.
    if (avcodec_parameters_from_context(ost.St->codecpar, enc) < 0) throw FFmpegException("Out of memory");
    // The muxers size their buffers from the encoder's rate-control figures.
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
        const AVPacketSideData& sd = enc->coded_side_data[i];
        uint8_t* dst = av_stream_new_side_data(ost.St, sd.type, sd.size);
        if (dst) std::memcpy(dst, sd.data, sd.size);
    }
    ost.St->time_base = enc->time_base;
    if (ost.Kind == MK_VIDEO) {
        ost.St->sample_aspect_ratio = enc->sample_aspect_ratio;
        ost.St->avg_frame_rate = av_inv_q(enc->time_base);
    }
    // Covers audio streams that SetUpEncoder never prepared.
    if (ost.Kind == MK_AUDIO && ost.SampleFifo == nullptr)
        ost.SampleFifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
}

// Creates and opens a decoder for an input stream, using a forced decoder when one is set. It
// applies the generic codec options, quality export for "sameq", and the burn palette for DVD
// subtitles. A missing decoder or a failed open is logged and thrown.
void TTranscoder::OpenDecoder(TInputStream& ist) {
    AVCodecParameters* par = ist.St->codecpar;
    const AVCodec* codec = ist.ForcedDecoder ? ist.ForcedDecoder : avcodec_find_decoder(par->codec_id);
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
    dec->pkt_timebase = ist.St->time_base;
    // A thread_count of 0 lets the library choose the number of threads.
    dec->thread_count = 0;
    // A video decoder that splits only slices runs whole on its own thread
    // ahead of the loop (DecodeVideo); its slice threads would only contend
    // with the encoder's. "threads" still overrides both.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) &&
        TDecodeAhead::Threaded())
        dec->thread_count = 1;
    // Any stream that is neither video nor audio takes the subtitle options.
    int kindIndex = par->codec_type == AVMEDIA_TYPE_VIDEO   ? MK_VIDEO
                    : par->codec_type == AVMEDIA_TYPE_AUDIO ? MK_AUDIO
                                                            : MK_SUBTITLE;
    CopyGenericCodecOptions(opt_, dec, kindIndex, false);
    if (ist.ExportQuality) dec->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (ist.Burn && !state_.BurnPalette.empty() && par->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
        av_opt_set(dec, "palette", state_.BurnPalette.c_str(), AV_OPT_SEARCH_CHILDREN);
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

// Decides once what a stream that appears during reading feeds. The stream can be an awaited
// subtitle track or, failing that, a picture subtitle to burn in, which is appended to InStreams
// and opened. The result, including -1 for "nothing", is cached in run.Late, so later packets of
// the same stream skip the search.
int TTranscoder::LateStream(int fileIndex, int streamIndex) {
    auto& run = state_.InputRuns[fileIndex];
    auto it = run.Late.find(streamIndex);
    if (it != run.Late.end()) return it->second;
    int result = -1;
    AVFormatContext* ic = state_.Inputs[fileIndex].Ctx.get();
    if (state_.SubtitleTracks && streamIndex < static_cast<int>(ic->nb_streams))
        result = AwaitedStream(fileIndex, ic->streams[streamIndex]);
    if (result < 0 && state_.BurnSubs && streamIndex < static_cast<int>(ic->nb_streams)) {
        TInputStream ist;
        ist.FileIndex = fileIndex;
        ist.St = ic->streams[streamIndex];
        if (BurnCandidate(ist)) {
            ist.Burn = true;
            ist.Available = false;
            ist.Decode = true;
            state_.InStreams.push_back(std::move(ist));
            result = static_cast<int>(state_.InStreams.size()) - 1;
            OpenDecoder(state_.InStreams[result]);
        }
    }
    run.Late[streamIndex] = result;
    return result;
}

} // namespace zarn
