#include "engine/transcode/DecodeAhead.h"

namespace zarn {

TDecodeAhead::TDecodeAhead(AVCodecContext* dec) : dec_(dec) {
    thread_ = std::thread([this] { Main(); });
}

TDecodeAhead::~TDecodeAhead() {
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool TDecodeAhead::Send(const AVPacket* pkt) {
    AVPacketPtr p;
    if (pkt) {
        p.reset(av_packet_clone(pkt));
        if (!p) return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [this] { return in_.size() < MaxPackets; });
    in_.push_back(std::move(p));
    lock.unlock();
    changed_.notify_all();
    return true;
}

TDecodeAhead::TResult TDecodeAhead::Receive(AVFrame* frame, bool wait) {
    std::unique_lock<std::mutex> lock(m_);
    if (wait) changed_.wait(lock, [this] { return !out_.empty() || Idle(); });
    if (out_.empty()) return rNone;
    AVFramePtr f = std::move(out_.front());
    out_.pop_front();
    lock.unlock();
    if (!f) return rError;
    av_frame_move_ref(frame, f.get());
    return rPicture;
}

void TDecodeAhead::Main() {
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        changed_.wait(lock, [this] { return quit_ || !in_.empty(); });
        if (quit_) return;
        AVPacketPtr pkt = std::move(in_.front());
        in_.pop_front();
        working_ = true;
        lock.unlock();
        changed_.notify_all(); // room for the next packet

        // The same rules as decoding in the loop itself: a refused packet
        // or a failed picture counts as one error, the end is no error.
        int err = avcodec_send_packet(dec_, pkt.get());
        bool failed = err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF;
        while (true) {
            AVFramePtr f(av_frame_alloc());
            if (!f) {
                failed = true;
                break;
            }
            err = avcodec_receive_frame(dec_, f.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
            if (err < 0) {
                failed = true;
                break;
            }
            {
                std::lock_guard<std::mutex> g(m_);
                out_.push_back(std::move(f));
            }
            changed_.notify_all();
        }
        lock.lock();
        if (failed) out_.emplace_back();
        working_ = false;
        changed_.notify_all();
    }
}

} // namespace zarn
