// What the player tests share: a sink that records what it was shown, a
// fixture that serves the main thread and records the events, and a watchdog
// for calls that must not hang.
#pragma once

#include "engine/Dispatcher.h"
#include "engine/FFmpegLoader.h"
#include "player/PreviewPlayer.h"

#include "TestMedia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::playertest {

struct TShown {
    int Frame = -1; // the test frame number read from the picture
    int64_t Pts = 0;
    double Aspect = 0;
    int Width = 0, Height = 0;
};

class TRecordingSink : public IVideoSink {
public:
    void ShowPicture(const TBgrPicture& picture, double displayAspect, int64_t pts) override {
        TShown s{testmedia::ReadFrameNumber(picture), pts, displayAspect, picture.Width(), picture.Height()};
        std::lock_guard lock(mutex_);
        shown_.push_back(s);
    }
    void Clear() override {
        std::lock_guard lock(mutex_);
        ++clears_;
    }
    std::vector<TShown> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    size_t Count() const {
        std::lock_guard lock(mutex_);
        return shown_.size();
    }
    TShown Last() const {
        std::lock_guard lock(mutex_);
        return shown_.empty() ? TShown() : shown_.back();
    }
    int Clears() const {
        std::lock_guard lock(mutex_);
        return clears_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TShown> shown_;
    int clears_ = 0;
};

// Aborts the test program when a guarded call hangs far beyond what it may
// take: a hang fails the run instead of stalling it.
class TWatchdog {
public:
    explicit TWatchdog(const char* what, int seconds = 60) : what_(what) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
                std::fprintf(stderr, "watchdog: %s hangs\n", what_);
                std::abort();
            }
        });
    }
    ~TWatchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    const char* what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Events as the host sees them, in order, on the main thread.
struct TEventLog {
    struct TOpen {
        int64_t Duration;
        int32_t Width, Height;
    };
    std::vector<TOpen> Opens;
    std::vector<TPlayState> States;
    std::vector<int64_t> Positions;
    std::vector<char> Order; // 'o' open, 's' state, 'p' position

    int Count(TPlayState s) const {
        int n = 0;
        for (TPlayState x : States)
            n += x == s;
        return n;
    }
    bool Has(TPlayState s) const { return Count(s) > 0; }
};

class PlayerFixture : public ::testing::Test {
protected:
    static std::string Dir() { return std::string(ZARN_TEST_TMP) + "/player/"; }

    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(PlayerLibs)) << FFLoader().LastErrMsg();
        SetMainThreadDispatcher(&dispatcher);
        Attach(player, events);
    }
    void TearDown() override {
        {
            TWatchdog guard("Close in TearDown");
            player.Close(true);
        }
        SetMainThreadDispatcher(nullptr);
    }

    static void Attach(TCustomPlayer& p, TEventLog& log) {
        p.OnFileOpen = [&log](TCustomPlayer*, int64_t d, int32_t w, int32_t h, int32_t&, int32_t&) {
            log.Opens.push_back({d, w, h});
            log.Order.push_back('o');
        };
        p.OnState = [&log](TCustomPlayer*, TPlayState s) {
            log.States.push_back(s);
            log.Order.push_back('s');
        };
        p.OnPosition = [&log](TCustomPlayer*, int64_t pos) {
            log.Positions.push_back(pos);
            log.Order.push_back('p');
        };
    }

    // Serves the main thread until `done`; false when it has not happened
    // long after it should have (the test then fails on what it expected).
    bool ServeUntil(const std::function<bool()>& done, int limitSeconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            dispatcher.WaitAndProcess(5);
        }
        return true;
    }
    // Serves the main thread for a while (for things that must not happen).
    void ServeFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            dispatcher.WaitAndProcess(5);
    }

    TQueueDispatcher dispatcher;
    TEventLog events;
    TRecordingSink sink;
    TPreviewPlayer player;
};

// The frame number of the picture on display (-1 when none).
inline int FrameOnDisplay(const TCustomPlayer& player) {
    int64_t pts;
    const TBgrPicture picture = player.CurrentPicture(pts);
    return pts < 0 ? -1 : testmedia::ReadFrameNumber(picture);
}

} // namespace zarn::playertest
