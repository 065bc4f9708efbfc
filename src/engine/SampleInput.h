// A source opened for a look at some of its pictures (black bars, fields):
// the input and its video decoder, read without playing.
#pragma once

#include "engine/AVPtr.h"

#include <cstdint>
#include <string>

namespace zarn {

class TSampleInput {
public:
    // False with `error` when the source cannot be opened or has no picture to
    // decode. With `like`, the content that context reads is opened again
    // (ReopenInputContext), so a task's source is looked at as the task reads it.
    bool Open(const std::string& source, std::string& error, const AVFormatContext* like = nullptr);
    // Microseconds; not positive when unknown.
    int64_t Duration() const;
    // Pictures a second as the container gives them; 0 when unknown.
    double FrameRate() const;
    // Seeks near `us` from the start and flushes the decoder; false when the source cannot.
    bool SeekTo(int64_t us);

    AVFormatContext* Format() const { return ic_.get(); }
    AVCodecContext* Decoder() const { return dec_.get(); }
    int Stream() const { return stream_; }

private:
    AVFormatInputPtr ic_;
    AVCodecContextPtr dec_;
    int stream_ = -1;
};

} // namespace zarn
