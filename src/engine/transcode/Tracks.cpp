// Complete rips: every audio stream of the input in a track of its own, the
// picture subtitle streams copied into tracks, and the languages, titles and
// flags the caller gave for them.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cstring>

namespace zarn {

namespace {

// Matches the id together with the audio/subtitle kind; returns the first such entry, or nullptr.
const TCustomFFmpeg::TTaskState::TTrackInfo* FindTrack(const TCustomFFmpeg::TTaskState& state, int id,
                                                       bool subtitle) {
    for (const auto& t : state.Tracks)
        if (t.Id == id && t.Subtitle == subtitle) return &t;
    return nullptr;
}

// The idx-style header that players (and the dvdsub decoder) read a DVD
// subtitle track's size and colours from.
std::string SubtitleHeader(int width, int height, const std::string& palette) {
    // For example, 720x576 with palette "a,b" gives "size: 720x576\npalette: a, b\n".
    std::string text = Format("size: %dx%d\n", width, height);
    if (!palette.empty()) {
        std::string list = palette;
        // The next search starts at at+2, past the space just inserted.
        for (size_t at = list.find(','); at != std::string::npos; at = list.find(',', at + 2))
            list.replace(at, 1, ", ");
        text += "palette: " + list + "\n";
    }
    return text;
}

} // namespace

// A track of the same kind and settings as `model`, at the end of its file.
TOutputStream& TTranscoder::AddTrackLike(const TOutputStream& model) {
    // The model must belong to an output file. The caller still has to set SourceIndex and
    // SyncIndex, as the audio loop below does.
    auto& of = state_.Outputs[model.FileIndex];
    AVFormatContext* oc = of.Ctx.get();
    auto ost = std::make_unique<TOutputStream>();
    ost->FileIndex = model.FileIndex;
    // Read before avformat_new_stream adds the stream, so it equals the new stream's index.
    ost->Index = static_cast<int>(oc->nb_streams);
    ost->Kind = model.Kind;
    ost->Copy = model.Copy;
    ost->Codec = model.Codec;
    ost->Settings = model.Settings;
    ost->St = avformat_new_stream(oc, nullptr);
    if (!ost->St) throw FFmpegException("Could not alloc stream");
    ost->St->id = ost->Index;
    ost->Enc.reset(avcodec_alloc_context3(model.Codec));
    if (!ost->Enc) throw FFmpegException("Could not alloc stream");
    AVCodecContext* enc = ost->Enc.get();
    const AVCodecContext* from = model.Enc.get();
    // The generic and the encoder's private options, then what no option carries.
    if (av_opt_copy(enc, from) < 0) throw FFmpegException("Out of memory");
    if (enc->priv_data && from->priv_data && av_opt_copy(enc->priv_data, from->priv_data) < 0)
        throw FFmpegException("Out of memory");
    enc->codec_type = from->codec_type;
    enc->codec_id = from->codec_id;
    enc->codec_tag = from->codec_tag;
    enc->sample_rate = from->sample_rate;
    enc->sample_fmt = from->sample_fmt;
    enc->time_base = from->time_base;
    // The default layout is released before copying the model's one in.
    av_channel_layout_uninit(&enc->ch_layout);
    if (av_channel_layout_copy(&enc->ch_layout, &from->ch_layout) < 0) throw FFmpegException("Out of memory");
    // GlobalIndex is the stream's position in state_.OutStreams, the value kept in input Outputs
    // lists.
    ost->GlobalIndex = static_cast<int>(state_.OutStreams.size());
    TOutputStream& added = *ost;
    of.Streams.push_back(std::move(ost));
    state_.OutStreams.push_back(&added);
    return added;
}

// The first audio and the first video output of file 0 serve as models. Audio tracks are added
// only from the audio model's input file, and subtitle tracks only from the video's.
void TTranscoder::AddTrackStreams() {
    if (!state_.AllAudio && !state_.SubtitleTracks) return;
    TOutputStream* audio = nullptr;
    TOutputStream* video = nullptr;
    for (auto* ost : state_.OutStreams) {
        if (ost->FileIndex != 0) continue;
        if (ost->Kind == MK_AUDIO && !audio) audio = ost;
        if (ost->Kind == MK_VIDEO && !video) video = ost;
    }
    const AVOutputFormat* fmt = state_.Outputs[0].Ctx->oformat;
    if (state_.AllAudio && audio) {
        // The track the caller marked as the default one leads, whatever the
        // library rated best.
        const int file = state_.InStreams[audio->SourceIndex].FileIndex;
        const int first = state_.InputRuns[file].FirstInStream;
        const int count = state_.InputRuns[file].NbStreams;
        // k is the audio model's position in OutStreams, the entry that input Outputs lists refer
        // to.
        const int k = static_cast<int>(std::find(state_.OutStreams.begin(), state_.OutStreams.end(), audio) -
                                       state_.OutStreams.begin());
        for (int i = first; i < first + count; ++i) {
            TInputStream& ist = state_.InStreams[i];
            const auto* t = FindTrack(state_, ist.St->id, false);
            if (ist.St->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !t || !t->Default ||
                i == audio->SourceIndex || !ist.Available)
                continue;
            // The former source is freed and unlinked from k, so the next loop gives it a track of
            // its own.
            TInputStream& old = state_.InStreams[audio->SourceIndex];
            old.Available = true;
            old.Outputs.erase(std::remove(old.Outputs.begin(), old.Outputs.end(), k), old.Outputs.end());
            audio->SourceIndex = audio->SyncIndex = i;
            ist.Available = false;
            ist.Outputs.push_back(k);
            break;
        }
        // Every still-available, non-discarded audio stream of that file gets a track cloned from
        // the model.
        for (int i = first; i < first + count; ++i) {
            TInputStream& ist = state_.InStreams[i];
            if (ist.St->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !ist.Available ||
                ist.St->discard == AVDISCARD_ALL)
                continue;
            // A copied stream the container cannot hold stays out rather than
            // failing the whole file.
            if (audio->Copy &&
                avformat_query_codec(fmt, ist.St->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
                task_.AddNotice(Format("Audio stream #%d.%d (%s) cannot be copied into %s: left out", file,
                                       ist.St->index, avcodec_get_name(ist.St->codecpar->codec_id),
                                       fmt->name));
                continue;
            }
            TOutputStream& ost = AddTrackLike(*audio);
            ost.SourceIndex = ost.SyncIndex = i;
            ist.Available = false;
            // The new track is the last entry of OutStreams.
            ist.Outputs.push_back(static_cast<int>(state_.OutStreams.size()) - 1);
        }
    }
    if (state_.SubtitleTracks && video) {
        const int file = state_.InStreams[video->SourceIndex].FileIndex;
        const int first = state_.InputRuns[file].FirstInStream;
        const int count = state_.InputRuns[file].NbStreams;
        std::vector<int> present;
        // Builds a stream-copy subtitle track with an empty codec context. It is appended to
        // output 0 and OutStreams like AddTrackLike.
        auto addTrack = [&](int sourceIndex) -> TOutputStream& {
            auto& of = state_.Outputs[0];
            auto ost = std::make_unique<TOutputStream>();
            ost->FileIndex = 0;
            ost->Index = static_cast<int>(of.Ctx->nb_streams);
            ost->Kind = MK_SUBTITLE;
            ost->Copy = true;
            ost->St = avformat_new_stream(of.Ctx.get(), nullptr);
            if (!ost->St) throw FFmpegException("Could not alloc stream");
            ost->St->id = ost->Index;
            ost->Enc.reset(avcodec_alloc_context3(nullptr));
            if (!ost->Enc) throw FFmpegException("Could not alloc stream");
            ost->SourceIndex = ost->SyncIndex = sourceIndex;
            ost->GlobalIndex = static_cast<int>(state_.OutStreams.size());
            TOutputStream& added = *ost;
            of.Streams.push_back(std::move(ost));
            state_.OutStreams.push_back(&added);
            return added;
        };
        for (int i = first; i < first + count; ++i) {
            TInputStream& ist = state_.InStreams[i];
            // Only DVD subtitle streams the run has not already taken become tracks.
            if (ist.St->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE || !ist.Available) continue;
            present.push_back(ist.St->id);
            addTrack(i);
            ist.Available = false;
            ist.Outputs.push_back(static_cast<int>(state_.OutStreams.size()) - 1);
        }
        // Listed streams the input has not announced yet: their tracks wait
        // for them (until then they are kept on the video's clock).
        for (const auto& t : state_.Tracks)
            if (t.Subtitle && std::find(present.begin(), present.end(), t.Id) == present.end()) {
                // A nonzero AwaitedStreamId marks the placeholder. AwaitedStream later binds it to
                // the real stream.
                TOutputStream& ost = addTrack(video->SourceIndex);
                ost.Settings.AwaitedStreamId = t.Id;
                AVCodecParameters* par = ost.St->codecpar;
                par->codec_type = AVMEDIA_TYPE_SUBTITLE;
                par->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
                // DVD subtitle parameters and a 90 kHz time base are set by hand, since no input
                // stream supplies them yet.
                ost.St->time_base = AVRational{1, 90000};
            }
    }
}

// Sets language, title and flags of the tracks, the size and colours of the
// picture subtitle tracks. After the streams are set up, before the headers.
void TTranscoder::LabelTracks() {
    // Size for the subtitle header comes from the input of the first video output; it stays 0
    // without video, and then no header is made.
    if (!state_.AllAudio && !state_.SubtitleTracks && state_.Tracks.empty()) return;
    const std::string muxer = state_.Outputs[0].Ctx->oformat->name;
    const bool mp4 = muxer == "mp4" || muxer == "mov" || muxer == "ipod";
    int width = 0, height = 0;
    for (auto* ost : state_.OutStreams)
        if (ost->Kind == MK_VIDEO) {
            const AVCodecParameters* in = state_.InStreams[ost->SourceIndex].St->codecpar;
            width = in->width;
            height = in->height;
            break;
        }
    for (auto* ost : state_.OutStreams) {
        if (ost->Kind == MK_VIDEO) continue;
        const bool subtitle = ost->Kind == MK_SUBTITLE;
        // Waiting tracks are matched by the id they await, all others by their source stream's id.
        const int id = ost->Settings.AwaitedStreamId ? ost->Settings.AwaitedStreamId
                                                     : state_.InStreams[ost->SourceIndex].St->id;
        if (subtitle && ost->Copy) {
            AVCodecParameters* par = ost->St->codecpar;
            // Only copied DVD subtitle tracks without extradata get the header, so input-supplied
            // extradata is kept.
            if (par->codec_id == AV_CODEC_ID_DVD_SUBTITLE && par->extradata_size == 0 && width > 0) {
                const std::string header = SubtitleHeader(width, height, state_.TrackPalette);
                par->extradata =
                    static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!par->extradata) throw FFmpegException("Out of memory");
                std::memcpy(par->extradata, header.data(), header.size());
                par->extradata_size = static_cast<int>(header.size());
                par->width = width;
                par->height = height;
            }
        }
        const auto* t = FindTrack(state_, id, subtitle);
        int disposition = 0;
        if (t) {
            av_dict_set(&ost->St->metadata, "language", t->Language.empty() ? "und" : t->Language.c_str(), 0);
            if (!t->Title.empty()) {
                av_dict_set(&ost->St->metadata, "title", t->Title.c_str(), 0);
                // MP4 names a track in its handler box.
                if (mp4) av_dict_set(&ost->St->metadata, "handler_name", t->Title.c_str(), 0);
            }
            if (t->Default) disposition |= AV_DISPOSITION_DEFAULT;
            if (t->Forced) disposition |= AV_DISPOSITION_FORCED;
        } else if (subtitle || state_.AllAudio) {
            av_dict_set(&ost->St->metadata, "language", "und", 0);
        }
        // The disposition is overwritten for every non-video track, so flags not set here are
        // cleared.
        ost->St->disposition = disposition;
    }
}

// A subtitle track waiting for the input stream that just appeared, bound to
// it; the stream's entry, or -1 when no track waits for it.
int TTranscoder::AwaitedStream(int fileIndex, AVStream* st) {
    // Only the first matching waiting track is bound; its AwaitedStreamId is reset to 0, so it
    // matches no later stream.
    for (size_t k = 0; k < state_.OutStreams.size(); ++k) {
        TOutputStream& ost = *state_.OutStreams[k];
        if (ost.Settings.AwaitedStreamId != st->id || ost.Kind != MK_SUBTITLE ||
            st->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
            continue;
        TInputStream ist;
        ist.FileIndex = fileIndex;
        ist.St = st;
        // A new input entry is appended, already unavailable and linked to output k, so no other
        // selection takes the stream.
        ist.Available = false;
        ist.Outputs.push_back(static_cast<int>(k));
        state_.InStreams.push_back(std::move(ist));
        const int index = static_cast<int>(state_.InStreams.size()) - 1;
        ost.SourceIndex = ost.SyncIndex = index;
        ost.Settings.AwaitedStreamId = 0;
        return index;
    }
    return -1;
}

} // namespace zarn
