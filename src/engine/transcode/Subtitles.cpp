// Subtitle streams: decoding, encoding into subtitle outputs, and choosing
// the stream whose pictures are burnt into the video.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

// A null packet is swapped for an empty allocated one so the decoder flushes. Returns false on
// allocation or decode failure, and true when nothing was decoded.
bool TTranscoder::DecodeSubtitle(int istIndex, AVPacket* pkt) {
    TInputStream& ist = state_.InStreams[istIndex];
    AVPacketPtr flushPkt;
    if (!pkt) {
        flushPkt.reset(av_packet_alloc());
        if (!flushPkt) return false;
        pkt = flushPkt.get();
    }
    AVSubtitle sub{};
    int got = 0;
    int err = avcodec_decode_subtitle2(ist.Dec.get(), &sub, &got, pkt);
    if (err < 0) return false;
    if (!got) return true;
    // ist.Pts is kept in microseconds and stays at its last value when a packet has no pts. It is
    // the burner's fallback time.
    if (pkt->pts != AV_NOPTS_VALUE) ist.Pts = av_rescale_q(pkt->pts, ist.St->time_base, AV_TIME_BASE_Q);
    if (ist.Burn) ist.Burner.Keep(sub, ist.Pts, ist.Dec->width, ist.Dec->height);
    for (int k : ist.Outputs) {
        TOutputStream& ost = *state_.OutStreams[k];
        if (!ost.Copy && ost.Kind == MK_SUBTITLE) DoSubtitleOut(ost, &sub);
    }
    // Freed only after every output and the burner have used it.
    avsubtitle_free(&sub);
    return true;
}

void TTranscoder::DoSubtitleOut(TOutputStream& ost, AVSubtitle* sub) {
    if (sub->pts == AV_NOPTS_VALUE) {
        if (opt_.ExitOnError) throw FFmpegException("Subtitle packets must have a pts");
        TaskLog(llError, "Subtitle packets must have a pts");
        return;
    }
    auto& of = state_.Outputs[ost.FileIndex];
    AVCodecContext* enc = ost.Enc.get();
    static constexpr int kBufSize = 1024 * 1024;
    std::vector<uint8_t> buf(kBufSize);
    bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB gets a second round with no rects, a packet that clears the screen when the subtitle
    // ends.
    int rounds = dvb ? 2 : 1;
    // Times are made relative to the output's start; subtitles before it are dropped.
    int64_t base = sub->pts - of.StartTime;
    if (base < 0) return;
    for (int i = 0; i < rounds; ++i) {
        AVSubtitle s = *sub;
        // Display times are milliseconds and pts is microseconds. With base 10 s, start 500 and
        // end 2500, pts is 10.5 s, the duration is 2 s, and DVB's clearing packet lands at 12.5 s.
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
        if (dvb)
            p->pts = p->dts =
                s.pts + (i == 0 ? 0 : int64_t(sub->end_display_time - sub->start_display_time) * 1000);
        p->duration = int64_t(s.end_display_time) * 1000;
        WritePacket(ost, p.get(), AV_TIME_BASE_Q);
    }
}

// Returns the input file of the first re-encoded video output, or -1 when video is only copied or
// absent.
int TTranscoder::VideoInputFile() const {
    for (auto* ost : state_.OutStreams)
        if (ost->Kind == MK_VIDEO && !ost->Copy) return state_.InStreams[ost->SourceIndex].FileIndex;
    return -1;
}

bool TTranscoder::BurnCandidate(const TInputStream& ist) const {
    int videoFile = VideoInputFile();
    // Only a bitmap subtitle stream from the encoded video's own file may be burned, and only
    // while no stream burns yet, so at most one is chosen.
    if (videoFile < 0 || ist.FileIndex != videoFile || !ist.Available) return false;
    if (ist.St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || ist.St->discard == AVDISCARD_ALL)
        return false;
    for (auto& other : state_.InStreams)
        if (other.Burn) return false;
    const AVCodecDescriptor* d = avcodec_descriptor_get(ist.St->codecpar->codec_id);
    return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

void TTranscoder::BurnSubtitles(AVFrame*& f, AVFramePtr& holder) {
    // The subtitle stream of this picture's input, when one is burned.
    for (auto& ist : state_.InStreams)
        if (ist.Burn) {
            ist.Burner.Draw(f, holder);
            return;
        }
}

} // namespace zarn
