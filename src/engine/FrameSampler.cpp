#include "engine/FrameSampler.h"

#include "engine/AVPtr.h"
#include "engine/BgrConverter.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"

#include <mutex>

namespace zarn {

namespace {

// Packets read for one picture before giving up on it (a damaged stretch).
constexpr int MaxPacketsPerPicture = 3000;

class TSampler {
public:
    bool Open(const std::string& source, std::string& error) {
        AVFormatContext* ic = nullptr;
        int ret = OpenInputContext(FileNameToLib(source), nullptr, nullptr, &ic);
        if (ret < 0) {
            error = LibErrorText(source, ret);
            return false;
        }
        ic_.reset(ic);
        {
            std::lock_guard lock(CodecLock());
            ret = avformat_find_stream_info(ic, nullptr);
        }
        if (ret < 0) {
            error = source + ": could not find codec parameters";
            return false;
        }
        ApplyDurationHint(ic);
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec) {
            error = source + ": no picture to look at";
            return false;
        }
        dec_.reset(avcodec_alloc_context3(codec));
        if (!dec_ || avcodec_parameters_to_context(dec_.get(), ic->streams[stream_]->codecpar) < 0) {
            error = source + ": the video decoder cannot be set up";
            return false;
        }
        {
            std::lock_guard lock(CodecLock());
            ret = avcodec_open2(dec_.get(), codec, nullptr);
        }
        if (ret < 0) {
            error = source + ": the video decoder cannot be opened";
            return false;
        }
        return true;
    }

    int64_t Duration() const { return ic_->duration; }

    // Seeks near `us` from the start; false when the source cannot.
    bool SeekTo(int64_t us) {
        int64_t target = us;
        if (ic_->start_time != AV_NOPTS_VALUE) target += ic_->start_time;
        if (av_seek_frame(ic_.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(dec_.get());
        return true;
    }

    // The next decodable picture.
    bool Next(TBgrPicture& out) {
        AVPacketPtr pkt(av_packet_alloc());
        AVFramePtr frame(av_frame_alloc());
        if (!pkt || !frame) return false;
        for (int n = 0; n < MaxPacketsPerPicture; ++n) {
            if (avcodec_receive_frame(dec_.get(), frame.get()) >= 0)
                return converter_.ToBgr(frame.get(), out);
            int ret = av_read_frame(ic_.get(), pkt.get());
            if (ret < 0) {
                // The end: what the decoder still holds.
                avcodec_send_packet(dec_.get(), nullptr);
                bool got = avcodec_receive_frame(dec_.get(), frame.get()) >= 0;
                return got && converter_.ToBgr(frame.get(), out);
            }
            if (pkt->stream_index == stream_) avcodec_send_packet(dec_.get(), pkt.get());
            av_packet_unref(pkt.get());
        }
        return false;
    }

private:
    AVFormatInputPtr ic_;
    AVCodecContextPtr dec_;
    TBgrConverter converter_;
    int stream_ = -1;
};

} // namespace

bool SamplePictures(const std::string& source, int count, std::vector<TBgrPicture>& pictures,
                    std::string& error) {
    pictures.clear();
    TSampler s;
    if (!s.Open(source, error)) return false;
    const int64_t duration = s.Duration();
    for (int i = 0; i < count; ++i) {
        TBgrPicture p;
        if (duration > 0) {
            const int64_t at = duration / count * i + duration / count / 2;
            if (!s.SeekTo(at) && i > 0) break; // unseekable: the first picture only
        }
        if (!s.Next(p)) break;
        pictures.push_back(std::move(p));
        // Without a length, pictures a second or so apart.
        if (duration <= 0)
            for (int skip = 0; skip < 25; ++skip)
                if (!s.Next(p)) break;
    }
    if (pictures.empty()) {
        error = source + ": no picture could be decoded";
        return false;
    }
    return true;
}

} // namespace zarn
