// The playback thread shows the picture that is due, reports the position
// and the end; the event thread hands the reports on.
#include "player/PlayStream.h"

#include "engine/FFmpegException.h"

#include <chrono>
#include <cmath>

namespace zarn {

// Calls Refresh and sleeps for the time it returns, woken early by quit_ or redisplay_. On
// quitting it shuts down, clears the sink and posts a final event so the event thread ends.
void TPlayStream::PlayMain() {
    try {
        std::unique_lock lock(ctlMutex_);
        while (!quit_) {
            lock.unlock();
            const double wait = Refresh();
            lock.lock();
            ctlCond_.wait_for(lock, std::chrono::duration<double>(wait),
                              [this] { return quit_ || redisplay_; });
        }
    } catch (...) {
        Log(llError, "PlayThread Exception: " + CurrentExceptionText());
    }
    Shutdown();
    if (settings_.Sink) {
        try {
            settings_.Sink->Clear();
        } catch (...) {
            Log(llError, "PlayThread Exception: " + CurrentExceptionText());
        }
    }
    // psStop both reports the stop and ends EventMain. Without state reports, pekQuit ends it
    // silently.
    if (settings_.WantStates)
        PostState(psStop);
    else
        ring_.Post(TPlayEvent{pekQuit});
    // Set last, after the final event has been queued.
    playEnded_ = true;
}

// Hands events on, taking each with a 100 ms timeout.
void TPlayStream::EventMain() {
    for (;;) {
        TPlayEvent e;
        if (!ring_.Take(e, std::chrono::milliseconds(100))) {
            // Once delivery is disabled, an empty ring ends the thread without waiting for psStop.
            if (!deliverEnabled_) break;
            continue;
        }
        if (e.Kind == pekQuit) break;
        if (deliverEnabled_ && deliver_) deliver_(e);
        if (e.Kind == pekState && e.State == psStop) break;
    }
    eventEnded_ = true;
}

// Walks the two-slot picture ring under pictMutex_. It drops pictures of an old serial, holds back
// early ones, drops late ones and shows at most one per call.
double TPlayStream::Refresh() {
    // The refresh runs at least every 5 ms, sooner when a picture is due.
    double wait = 0.005;
    if (hasVideo_) {
        const bool again = redisplay_.exchange(false);
        bool show = false, popped = false;
        {
            std::lock_guard lock(pictMutex_);
            while (pictSize_ > 0) {
                TPictureSlot& vp = slots_[rindex_];
                auto pop = [&] {
                    rindex_ = (rindex_ + 1) % 2;
                    --pictSize_;
                    popped = true;
                };
                // Leftovers from before a seek are discarded unseen.
                if (vp.Serial != serial_) {
                    pop();
                    continue;
                }
                // The first picture after a seek or an open, and a seek's own
                // pictures, are shown even while paused.
                const bool forced = displayPending_ || vp.Forced;
                if (paused_ && !forced) break;
                const double now = PlayerNow();
                // A picture not yet due shortens the wait to the time left. For example, due in 3
                // ms gives wait 0.003.
                if (!forced && now < vp.Target) {
                    wait = std::min(wait, vp.Target - now);
                    break;
                }
                {
                    std::lock_guard clock(clockMutex_);
                    videoPts_ = vp.Pts;
                    videoDrift_ = vp.Pts - now;
                }
                // The deadline is the next slot's target, or this picture's own end when it is
                // alone.
                const double nextTarget =
                    pictSize_ > 1 ? slots_[(rindex_ + 1) % 2].Target : vp.Target + vp.Duration;
                // A late picture raises skipFactor_ by 5%. It is dropped only if another picture
                // waits or it is over 0.5 s late. For example, a lone picture 0.2 s late is still
                // shown.
                if (!forced && now > nextTarget) {
                    skipFactor_ *= 1.05;
                    if (pictSize_ > 1 || now > nextTarget + 0.5) {
                        ++stats_.PicturesDropped;
                        pop();
                        continue;
                    }
                }
                // A/V differences are measured only for pictures shown on time with audio leading.
                if (!forced && Master() == mAudio) {
                    std::lock_guard clock(clockMutex_);
                    const double audio = AudioClockLocked(now);
                    if (!std::isnan(audio)) {
                        const double off = std::fabs(vp.Pts - audio);
                        stats_.LargestAVDifference = std::max(stats_.LargestAVDifference, off);
                        stats_.AVDifferenceTotal += off;
                        ++stats_.AVDifferencesMeasured;
                    }
                }
                // Subtitles go into the picture just before it is shown.
                if (hasSubtitles_) DrawSubtitles(vp.Picture, vp.Pts, vp.Serial);
                {
                    std::lock_guard shown(shownMutex_);
                    // The swap hands the slot the previously shown buffer to reuse, instead of
                    // copying.
                    std::swap(shown_, vp.Picture);
                    // For example, Pts 11.4 with startSec_ 1.4 gives shownPts_ 10000000.
                    shownPts_ = std::llround((vp.Pts - startSec_) * 1e6);
                    shownBytePos_ = vp.BytePos;
                    shownAspect_ = vp.Aspect;
                }
                pop();
                displayPending_ = false;
                ++stats_.PicturesShown;
                show = true;
                break;
            }
        }
        // Wakes anyone waiting for a free slot.
        if (popped) pictCond_.notify_all();
        // shown_ changes only on this thread, so it is read here without the lock.
        if ((show || again) && settings_.Sink && !shown_.Empty()) {
            const double forced = aspectRatio_.load();
            // A forced positive aspect wins, a negative one passes -1 (fill the area), and 0 takes
            // the picture's own aspect.
            const double aspect = forced > 0 ? forced : (forced < 0 ? -1 : shownAspect_);
            settings_.Sink->ShowPicture(shown_, aspect, shownPts_);
        }
    }
    // Audio-only playback with an audio display draws a waveform instead.
    if (!hasVideo_ && hasAudio_ && settings_.AudioDisplay && settings_.Sink) {
        ShowWaveform();
        // The waveform is drawn every 20 ms.
        wait = 0.02;
    }
    ReportPosition();
    CheckEnd();
    // The 0.5 ms floor keeps the loop from spinning with a zero wait.
    return std::max(wait, 0.0005);
}

// Draws the latest samples as a waveform sized to the display area.
void TPlayStream::ShowWaveform() {
    const bool again = redisplay_.exchange(false);
    // A paused sound's waveform stands still: it is drawn once more when asked.
    if (paused_ && waveShown_ && !again) return;
    // Capped at 1920x1080; 640x360 is used while the display size is unknown.
    const int width = displayWidth_ > 0 ? std::min(displayWidth_, 1920) : 640;
    const int height = displayHeight_ > 0 ? std::min(displayHeight_, 1080) : 360;
    std::vector<int16_t> frames;
    int channels = 0;
    // Before any sound arrives, a blank one-channel display is drawn once; after that, the last
    // waveform stays.
    if (!sampleRing_.Latest(width, PlayerNow(), frames, channels)) {
        if (waveShown_) return;
        channels = 1; // a blank display until the sound starts
    }
    if (wavePicture_.Width() != width || wavePicture_.Height() != height) wavePicture_.SetSize(width, height);
    DrawWaveform(wavePicture_, frames, channels);
    waveShown_ = true;
    settings_.Sink->ShowPicture(wavePicture_, static_cast<double>(width) / height,
                                std::max<int64_t>(position_, 0));
}

void TPlayStream::ReportPosition() {
    if (stillImage_) return;
    double clock;
    {
        std::lock_guard lock(clockMutex_);
        const double now = PlayerNow();
        clock = hasVideo_ ? VideoClockLocked(now) : AudioClockLocked(now);
    }
    if (std::isnan(clock)) return;
    int64_t pos = std::llround((clock - startSec_) * 1e6);
    if (pos < 0) pos = 0;
    if (durationUS_ >= 0 && pos > durationUS_) pos = durationUS_;
    position_ = pos;
    // PositionWorthReporting decides against the last posted value, so not every refresh posts.
    if (settings_.WantPositions && PositionWorthReporting(pos, lastPosted_)) {
        lastPosted_ = pos;
        TPlayEvent e;
        e.Kind = pekPosition;
        e.Position = pos;
        ring_.Post(e);
    }
}

// The end is posted once reading has ended, the sound has drained, and the picture ring is empty
// with the video drained.
void TPlayStream::CheckEnd() {
    if (!eof_) return;
    if (hasAudio_ && !audioDrained_) return;
    {
        std::lock_guard lock(pictMutex_);
        if (hasVideo_ && (pictSize_ > 0 || !videoDrained_)) return;
        // endReported_ is checked and set under pictMutex_, and PerformSeek clears it, so psEnd is
        // posted at most once per end.
        if (endReported_) return;
        endReported_ = true;
    }
    PostState(psEnd);
}

} // namespace zarn
