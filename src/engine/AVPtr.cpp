#include "engine/AVPtr.h"

#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"

namespace zarn {

void AVFormatInputDeleter::operator()(AVFormatContext* p) const {
    if (p) CloseInputContext(&p);
}

void AVFormatOutputDeleter::operator()(AVFormatContext* p) const {
    if (!p) return;
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && p->pb) avio_closep(&p->pb);
    avformat_free_context(p);
}

void AVCodecContextDeleter::operator()(AVCodecContext* p) const {
    if (p) avcodec_free_context(&p);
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
