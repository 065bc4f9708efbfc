/*
 * Decodes up to `count` pictures spread over a source and converts them to BGR. SamplePictures
 * seeks a TSampler to the middle of each of `count` equal parts and takes the next decodable
 * picture there. TSampler::Next feeds packets of the input's chosen stream to the decoder and
 * converts the first frame that comes out through TBgrConverter. When the duration is unknown it
 * reads on from the start instead, passing over 25 pictures between the ones it keeps.
 */
#include "engine/FrameSampler.h"

#include "engine/AVPtr.h"
#include "engine/BgrConverter.h"
#include "engine/FFmpegHeaders.h"
#include "engine/SampleInput.h"

namespace zarn {

namespace {

// Packets read for one picture before giving up on it (a damaged stretch).
constexpr int MaxPacketsPerPicture = 3000;

class TSampler {
public:
    bool Open(const std::string& source, std::string& error) { return in_.Open(source, error); }
    int64_t Duration() const { return in_.Duration(); }
    bool SeekTo(int64_t us) { return in_.SeekTo(us); }

    // The next decodable picture.
    bool Next(TBgrPicture& out) {
        AVPacketPtr pkt(av_packet_alloc());
        AVFramePtr frame(av_frame_alloc());
        if (!pkt || !frame) return false;
        // One packet per pass, and at most 3000 before this picture is given up on.
        for (int n = 0; n < MaxPacketsPerPicture; ++n) {
            if (avcodec_receive_frame(in_.Decoder(), frame.get()) >= 0)
                return converter_.ToBgr(frame.get(), out);
            int ret = av_read_frame(in_.Format(), pkt.get());
            // At the end of input the flushed decoder yields at most one more frame here.
            if (ret < 0) {
                // The end: what the decoder still holds.
                avcodec_send_packet(in_.Decoder(), nullptr);
                bool got = avcodec_receive_frame(in_.Decoder(), frame.get()) >= 0;
                return got && converter_.ToBgr(frame.get(), out);
            }
            if (pkt->stream_index == in_.Stream()) avcodec_send_packet(in_.Decoder(), pkt.get());
            av_packet_unref(pkt.get());
        }
        return false;
    }

private:
    TSampleInput in_;
    TBgrConverter converter_;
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
            // Middle of each part. Example: duration 1000, count 4 → 125, 375, 625, 875.
            const int64_t at = duration / count * i + duration / count / 2;
            if (!s.SeekTo(at) && i > 0) break; // unseekable: the first picture only
        }
        // The first picture that cannot be decoded ends the sampling; the pictures kept so far are
        // still returned.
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
