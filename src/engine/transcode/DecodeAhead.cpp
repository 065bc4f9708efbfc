/*
 * Decodes packets either on the caller's thread or on a worker, through two queues guarded by one
 * mutex and one condition variable. Send clones each packet into in_, waiting for room. Main takes
 * one packet at a time, marks working_, and decodes it outside the lock. Decode appends pictures
 * to out_, and a null entry on failure. Receive hands these out in order.
 */
#include "engine/transcode/DecodeAhead.h"

namespace zarn {

bool TDecodeAhead::Threaded() {
    return std::thread::hardware_concurrency() > 1;
}

TDecodeAhead::TDecodeAhead(AVCodecContext* dec, bool threaded) : dec_(dec) {
    // The thread starts in the body, after every member exists, because Main locks m_ right away.
    if (threaded) thread_ = std::thread([this] { Main(); });
}

TDecodeAhead::~TDecodeAhead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool TDecodeAhead::Send(const AVPacket* pkt) {
    // With no worker, the packet is decoded here, so its results are already in out_ when Receive
    // runs.
    if (!thread_.joinable()) {
        Decode(pkt);
        return true;
    }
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
    // With no worker, Idle is already true, so this never blocks.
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
        // Set before unlocking, so Receive cannot see Idle between the pop and the decode and
        // return rNone too early.
        working_ = true;
        lock.unlock();
        changed_.notify_all(); // room for the next packet

        Decode(pkt.get());
        lock.lock();
        working_ = false;
        changed_.notify_all();
    }
}

void TDecodeAhead::Decode(const AVPacket* pkt) {
    // A refused packet or a failed picture counts as one error; the end is none.
    int err = avcodec_send_packet(dec_, pkt);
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
            std::lock_guard<std::mutex> lock(m_);
            out_.push_back(std::move(f));
        }
        changed_.notify_all();
    }
    if (failed) {
        std::lock_guard<std::mutex> lock(m_);
        // The null entry comes after that packet's pictures; Receive reports it as rError.
        out_.emplace_back();
    }
}

} // namespace zarn
