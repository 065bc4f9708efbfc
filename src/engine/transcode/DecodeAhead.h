// A video decoder on a thread of its own, a few packets ahead of the
// conversion loop: the loop hands packets in and takes the pictures that are
// ready, so that decoding goes on while the loop waits for an encoder. With
// one core it decodes each packet as it is handed in.
#pragma once

#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zarn {

class TDecodeAhead {
public:
    // The decoder is opened and stays the caller's; nobody else uses it
    // while this object lives.
    explicit TDecodeAhead(AVCodecContext* dec, bool threaded = Threaded());
    // Whether decoding gets a thread of its own: with a second core.
    static bool Threaded();
    // Stops after the packet being decoded; what was not taken is dropped.
    ~TDecodeAhead();
    TDecodeAhead(const TDecodeAhead&) = delete;
    TDecodeAhead& operator=(const TDecodeAhead&) = delete;

    // Queues a reference to `pkt`; nullptr drains the decoder (the end of
    // the stream). Waits while MaxPackets are queued. False when the packet
    // cannot be referenced.
    bool Send(const AVPacket* pkt);

    enum TResult { rPicture, rError, rNone };
    // The next result in decoding order: a picture moved into `frame`, a
    // packet the decoder refused, or none ready. With `wait` it waits for one,
    // and rNone means that everything sent has been decoded.
    TResult Receive(AVFrame* frame, bool wait);

    static constexpr size_t MaxPackets = 3;

private:
    void Main();
    // Sends one packet (null: drain) and queues what comes out: the pictures
    // and, after them, an error mark when the decoder refused or failed.
    void Decode(const AVPacket* pkt);
    // Under m_: nothing queued and nothing being decoded.
    bool Idle() const { return in_.empty() && !working_; }

    AVCodecContext* dec_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<AVPacketPtr> in_; // null: drain
    std::deque<AVFramePtr> out_; // null: an error
    bool working_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace zarn
