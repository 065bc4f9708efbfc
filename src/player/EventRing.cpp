/*
 * Bounds and merges reports passed between threads. Post writes into the ring under the mutex and
 * wakes any waiting taker. Take waits up to its timeout and hands out the oldest report.
 */
#include "player/EventRing.h"

namespace zarn {

void TEventRing::Post(const TPlayEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            TPlayEvent& newest = slots_[(head_ + count_ - 1) % Slots];
            if (newest.Kind == event.Kind) {
                newest = event;
                signal_.notify_all();
                return;
            }
        }
        // One slot always stays free, so the report that would be a tenth pending one pushes out
        // the oldest of the nine.
        if (count_ == Slots - 1) {
            head_ = (head_ + 1) % Slots;
            --count_;
        }
        slots_[(head_ + count_) % Slots] = event;
        ++count_;
    }
    signal_.notify_all();
}

bool TEventRing::Take(TPlayEvent& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; false means the wait timed out with the ring
    // still empty.
    if (!signal_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
    event = slots_[head_];
    head_ = (head_ + 1) % Slots;
    --count_;
    return true;
}

int TEventRing::Pending() const {
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace zarn
