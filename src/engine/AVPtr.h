// Owning pointers for the media libraries' objects. The deleters are declared
// here without the libraries' headers, so any header may hold these pointers;
// their bodies (AVPtr.cpp) call the matching free function.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVDictionary;
struct AVIOContext;
struct AVFilterGraph;
struct AVBSFContext;
struct AVAudioFifo;
struct SwsContext;
struct AVBufferPool;
struct SwrContext;

namespace zarn {

// An input opened with OpenInputContext (FFUtils.h): closes the demuxer and
// frees any custom I/O behind it.
struct AVFormatInputDeleter {
    void operator()(AVFormatContext* p) const;
};
// An output context: closes its file (unless the format needs none) and frees it.
struct AVFormatOutputDeleter {
    void operator()(AVFormatContext* p) const;
};
struct AVCodecContextDeleter {
    void operator()(AVCodecContext* p) const;
};
struct AVFrameDeleter {
    void operator()(AVFrame* p) const;
};
struct AVPacketDeleter {
    void operator()(AVPacket* p) const;
};
struct AVDictionaryDeleter {
    void operator()(AVDictionary* p) const;
};
// A custom I/O context made with avio_alloc_context: frees its buffer too.
struct AVIOContextDeleter {
    void operator()(AVIOContext* p) const;
};
struct AVFilterGraphDeleter {
    void operator()(AVFilterGraph* p) const;
};
struct AVBSFContextDeleter {
    void operator()(AVBSFContext* p) const;
};
struct AVAudioFifoDeleter {
    void operator()(AVAudioFifo* p) const;
};
struct AVBufferPoolDeleter {
    void operator()(AVBufferPool* p) const;
};
struct SwsContextDeleter {
    void operator()(SwsContext* p) const;
};
struct SwrContextDeleter {
    void operator()(SwrContext* p) const;
};
// Memory from av_malloc.
struct AVMemDeleter {
    void operator()(void* p) const;
};

using AVFormatInputPtr = std::unique_ptr<AVFormatContext, AVFormatInputDeleter>;
using AVFormatOutputPtr = std::unique_ptr<AVFormatContext, AVFormatOutputDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using AVDictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryDeleter>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, AVFilterGraphDeleter>;
using AVBSFContextPtr = std::unique_ptr<AVBSFContext, AVBSFContextDeleter>;
using AVAudioFifoPtr = std::unique_ptr<AVAudioFifo, AVAudioFifoDeleter>;
using AVBufferPoolPtr = std::unique_ptr<AVBufferPool, AVBufferPoolDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
template <typename T> using AVMemPtr = std::unique_ptr<T, AVMemDeleter>;

} // namespace zarn
