#include "engine/AVPtr.h"

#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"

#include <cstring>

namespace zarn {

void AVFormatInputDeleter::operator()(AVFormatContext* p) const {
    if (p) CloseInputContext(&p);
}

void AVFormatOutputDeleter::operator()(AVFormatContext* p) const {
    if (!p) return;
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) avio_closep(&p->pb);
    avformat_free_context(p);
}

namespace {

// SVT-AV1 (1.4) waits for ever in its close until it has seen the end of the
// stream, and waits for ever on that end when it has had no picture before it.
// An encoder left open on a failure (a header the muxer refused, a stop before
// the first picture) gets one black picture, when it had none, and the end:
// what it makes of them is never read. False when that could not be done: the
// encoder is then left open rather than hang its thread.
bool EndSvtStream(AVCodecContext* enc) {
    if (enc->frame_number == 0) {
        AVFramePtr blank(av_frame_alloc());
        if (!blank) return false;
        blank->format = enc->pix_fmt;
        blank->width = enc->width;
        blank->height = enc->height;
        if (av_frame_get_buffer(blank.get(), 0) < 0) return false;
        ptrdiff_t lines[4];
        for (int i = 0; i < 4; ++i)
            lines[i] = blank->linesize[i];
        if (av_image_fill_black(blank->data, lines, enc->pix_fmt, enc->color_range, enc->width, enc->height) <
            0)
            return false;
        blank->pts = 0;
        int err = avcodec_send_frame(enc, blank.get());
        // Refused for good: the stream had already ended.
        if (err < 0 && err != AVERROR_EOF) return false;
    }
    int err = avcodec_send_frame(enc, nullptr);
    return err >= 0 || err == AVERROR_EOF;
}

} // namespace

void AVCodecContextDeleter::operator()(AVCodecContext* p) const {
    if (!p) return;
    if (avcodec_is_open(p) && av_codec_is_encoder(p->codec) &&
        std::strcmp(p->codec->name, "libsvtav1") == 0 && !EndSvtStream(p))
        return;
    avcodec_free_context(&p);
}

void AVFrameDeleter::operator()(AVFrame* p) const {
    if (p) av_frame_free(&p);
}

void AVPacketDeleter::operator()(AVPacket* p) const {
    if (p) av_packet_free(&p);
}

void AVDictionaryDeleter::operator()(AVDictionary* p) const {
    if (p) av_dict_free(&p);
}

void AVIOContextDeleter::operator()(AVIOContext* p) const {
    if (!p) return;
    av_freep(&p->buffer);
    avio_context_free(&p);
}

void AVFilterGraphDeleter::operator()(AVFilterGraph* p) const {
    if (p) avfilter_graph_free(&p);
}

void AVBSFContextDeleter::operator()(AVBSFContext* p) const {
    if (p) av_bsf_free(&p);
}

void AVAudioFifoDeleter::operator()(AVAudioFifo* p) const {
    if (p) av_audio_fifo_free(p);
}

void AVBufferPoolDeleter::operator()(AVBufferPool* p) const {
    // Buffers still out stay valid; the pool goes when the last one returns.
    if (p) av_buffer_pool_uninit(&p);
}

void SwsContextDeleter::operator()(SwsContext* p) const {
    sws_freeContext(p);
}

void SwrContextDeleter::operator()(SwrContext* p) const {
    if (p) swr_free(&p);
}

void AVMemDeleter::operator()(void* p) const {
    av_free(p);
}

} // namespace zarn
