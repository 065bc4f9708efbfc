// A queue of demuxed packets between the read thread and one decoder. Besides
// packets it carries two markers: a flush (a seek happened: drop what the
// decoder holds) and a drain (the source ended: hand out the last frames).
#pragma once

#include "engine/AVPtr.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

struct AVPacket;

namespace zarn {

enum TQueuedKind { qkPacket, qkFlush, qkDrain };

struct TQueuedPacket {
    TQueuedKind Kind = qkPacket;
    AVPacketPtr Packet; // qkPacket only
    int Serial = 0;     // the seek generation it belongs to
    // qkFlush: the time the seek asked for (seconds on the source's clock);
    // what decodes before it is not played. NaN for a seek by bytes.
    double SeekTarget = std::numeric_limits<double>::quiet_NaN();
    bool Dragging = false; // qkFlush: the seek ends at its first key frame picture
};

class TPacketQueue {
public:
    // What every entry counts beside its data, as the read-ahead limits expect.
    static constexpr int64_t EntryOverhead = 72;

    // Takes over the packet's data reference (pkt is left blank).
    void Put(AVPacket* pkt, int serial);
    void PutMarker(TQueuedKind kind, int serial, double seekTarget = std::numeric_limits<double>::quiet_NaN(),
                   bool dragging = false);
    // 1: got one; 0: none (only without block); -1: aborted.
    int Get(TQueuedPacket& out, bool block);
    // Empties the queue.
    void Flush();
    // Wakes every reader; gets fail from now on.
    void Abort();

    int Count() const;
    int64_t Bytes() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<TQueuedPacket> items_;
    int64_t bytes_ = 0;
    bool aborted_ = false;
};

} // namespace zarn
