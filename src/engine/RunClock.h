// The time a task has been at work: from the start of its run, less the time
// its worker was held in the pause gate. The figures users read (frames per
// second, the time left) come from it, so that a pause does not make a run look
// slow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zarn {

class TRunClock {
public:
    // Microseconds of a monotonic clock.
    using TSource = std::function<int64_t()>;

    // An empty source is the steady clock. Set it before the run starts.
    void SetSource(TSource source) { source_ = std::move(source); }
    int64_t Now() const {
        if (source_) return source_();
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The rest is for the thread that runs the task.
    void Start() {
        start_ = Now();
        paused_ = 0;
        pausing_ = false;
    }
    void PauseBegan() {
        pauseBegan_ = Now();
        pausing_ = true;
    }
    void PauseEnded() {
        if (!pausing_) return;
        paused_ += Now() - pauseBegan_;
        pausing_ = false;
    }
    // Microseconds held in the pause gate since Start.
    int64_t Paused() const { return paused_; }
    // Microseconds since Start, paused time left out (a pause going on counts
    // up to now).
    int64_t Working() const {
        const int64_t now = Now();
        int64_t paused = paused_;
        if (pausing_) paused += now - pauseBegan_;
        return now - start_ - paused;
    }

private:
    TSource source_;
    int64_t start_ = 0;
    int64_t paused_ = 0;
    int64_t pauseBegan_ = 0;
    bool pausing_ = false;
};

} // namespace zarn
