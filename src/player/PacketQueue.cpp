/*
 * Hands packets and markers from one producer to a decoder in order, all under one mutex. It keeps
 * a byte count of packet sizes plus EntryOverhead per entry, which Get and Flush undo. After
 * Abort, every later Get fails.
 */
#include "player/PacketQueue.h"

#include "engine/FFmpegHeaders.h"

namespace zarn {

void TPacketQueue::Put(AVPacket* pkt, int serial) {
    TQueuedPacket item;
    item.Packet.reset(av_packet_alloc());
    if (!item.Packet) throw std::bad_alloc();
    av_packet_move_ref(item.Packet.get(), pkt);
    item.Serial = serial;
    const int64_t size = item.Packet->size + EntryOverhead;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        bytes_ += size;
    }
    arrived_.notify_all();
}

void TPacketQueue::PutMarker(TQueuedKind kind, int serial, double seekTarget, bool dragging) {
    TQueuedPacket item;
    item.Kind = kind;
    item.Serial = serial;
    item.SeekTarget = seekTarget;
    item.Dragging = dragging;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        bytes_ += EntryOverhead;
    }
    arrived_.notify_all();
}

int TPacketQueue::Get(TQueuedPacket& out, bool block) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Abort wins even over entries that are still queued.
        if (aborted_) return -1;
        if (!items_.empty()) {
            out = std::move(items_.front());
            items_.pop_front();
            // Subtracts exactly what Put or PutMarker added: a marker has no packet, so only the
            // overhead comes off.
            bytes_ -= (out.Packet ? out.Packet->size : 0) + EntryOverhead;
            return 1;
        }
        if (!block) return 0;
        arrived_.wait(lock);
    }
}

void TPacketQueue::Flush() {
    // Declared before the lock, old is destroyed after the lock is released, so the packets are
    // freed outside the mutex.
    std::deque<TQueuedPacket> old;
    std::lock_guard lock(mutex_);
    old.swap(items_);
    bytes_ = 0;
}

void TPacketQueue::Abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    arrived_.notify_all();
}

int TPacketQueue::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

int64_t TPacketQueue::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

} // namespace zarn
