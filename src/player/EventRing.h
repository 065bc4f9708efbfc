// The road of position and state reports from the playback threads to the
// event thread: a ring of 10 slots, at most 9 pending. A report of the same
// kind as the newest pending one replaces it (a host wants the latest
// position, not a backlog); when the ring is full the oldest is dropped.
#pragma once

#include "player/PlayerTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zarn {

enum TPlayEventKind { pekPosition, pekState, pekQuit };

struct TPlayEvent {
    TPlayEventKind Kind = pekQuit;
    int64_t Position = 0;      // pekPosition
    TPlayState State = psPlay; // pekState
};

class TEventRing {
public:
    static constexpr int Slots = 10;

    void Post(const TPlayEvent& event);
    // Takes the oldest pending event; false when none arrived within timeout.
    bool Take(TPlayEvent& event, std::chrono::milliseconds timeout);
    int Pending() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable signal_; // "not empty"
    TPlayEvent slots_[Slots];
    int head_ = 0; // oldest pending
    int count_ = 0;
};

} // namespace zarn
