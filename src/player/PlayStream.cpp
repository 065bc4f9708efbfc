// The stream's life and the controls the main thread uses.
#include "player/PlayStream.h"

#include "engine/FFUtils.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"
#include "player/SdlAudio.h"

#include <climits>
#include <cmath>

namespace zarn {

double PlayerNow() {
    return av_gettime_relative() / 1e6;
}

TPlayStream::TPlayStream(TStreamSettings settings)
    : settings_(std::move(settings)), videoPts_(NAN), videoDrift_(NAN), audioBase_(NAN), audioClockEnd_(NAN),
      audioSeekTarget_(NAN), lastCallback_(NAN) {
    const double now = PlayerNow();
    // Until the playback thread starts, the source counts as paused: the
    // time before it is moved out of the frame timer like any pause.
    pausedAt_ = now;
    timing_.FrameTimer = now;
    extTime_ = now;
    audioFrame_.reset(av_frame_alloc());
    if (!audioFrame_) throw std::bad_alloc();
}

TPlayStream::~TPlayStream() {
    Shutdown();
    // After an abandoned read this runs on the read thread, which leaves last.
    ReleaseSource();
    for (std::thread* t : {&playThread_, &eventThread_, &readThread_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void TPlayStream::Log(TLogLevel level, const std::string& text) const {
    FFLogger().Log(settings_.LogSender, level, text);
}

void TPlayStream::StartReading() {
    if (settings_.OpenTimeoutMs > 0) openDeadline_ = PlayerNow() + settings_.OpenTimeoutMs / 1000.0;
    // The thread holds the stream, so that an abandoned read finds it still there.
    readThread_ = std::thread([self = shared_from_this()] { self->ReadMain(); });
}

void TPlayStream::AbandonReading() {
    {
        std::lock_guard lock(openMutex_);
        readAbandoned_ = true;
    }
    Abort();
    if (readThread_.joinable()) readThread_.detach();
}

std::string TPlayStream::OpenError() const {
    std::lock_guard lock(openMutex_);
    return openError_;
}

void TPlayStream::StartPlayback(bool startPaused, std::function<void(const TPlayEvent&)> deliver) {
    deliver_ = std::move(deliver);
    startPaused_ = startPaused;
    // Set up here rather than in the playback thread, so that a Pause or a
    // Resume right after Open finds the state it expects.
    PostState(psPlay);
    if (!startPaused) {
        SetPaused(false);
    } else if (hasVideo_) {
        // Paused with a step: two pictures are decoded, the first one shown.
        {
            std::lock_guard lock(ctlMutex_);
            stepBudget_ = 2;
            stepReportsPause_ = true;
        }
        ctlCond_.notify_all();
    } else {
        PostState(psPause);
    }
    auto self = shared_from_this();
    eventThread_ = std::thread([self] { self->EventMain(); });
    try {
        playThread_ = std::thread([self] { self->PlayMain(); });
    } catch (...) {
        ring_.Post(TPlayEvent{pekQuit});
        eventThread_.join();
        throw;
    }
    playStarted_ = true;
}

void TPlayStream::RequestQuit() {
    {
        std::lock_guard lock(ctlMutex_);
        quit_ = true;
    }
    ctlCond_.notify_all();
}

void TPlayStream::Abort() {
    {
        std::lock_guard lock(ctlMutex_);
        abort_ = true;
        quit_ = true;
    }
    ctlCond_.notify_all();
    { std::lock_guard lock(pictMutex_); }
    pictCond_.notify_all();
    { std::lock_guard lock(subMutex_); }
    subCond_.notify_all();
    videoq_.Abort();
    audioq_.Abort();
    subq_.Abort();
}

void TPlayStream::Shutdown() {
    {
        std::lock_guard lock(shutdownMutex_);
        if (shutDown_) return;
        shutDown_ = true;
    }
    Abort();
    {
        // An abandoned read thread frees the source when it ends (the destructor).
        std::lock_guard lock(openMutex_);
        if (readAbandoned_) return;
    }
    // The read thread opens the device and starts the video thread, so it goes first.
    if (readThread_.joinable() && readThread_.get_id() != std::this_thread::get_id()) readThread_.join();
    ReleaseSource();
}

void TPlayStream::ReleaseSource() {
    if (const uint32_t dev = audioDevice_.exchange(0)) SdlAudio()->CloseAudioDevice(dev);
    for (std::thread* t : {&videoThread_, &subtitleThread_})
        if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
    {
        std::lock_guard lock(CodecLock());
        videoCtx_.reset();
        audioCtx_.reset();
        subtitleCtx_.reset();
    }
    CloseInputContext(&ic_);
}

void TPlayStream::JoinThreads(bool eventThread) {
    if (playThread_.joinable()) playThread_.join();
    if (eventThread && eventThread_.joinable()) eventThread_.join();
}

void TPlayStream::DetachThreads() {
    StopDelivering();
    Abort();
    if (playThread_.joinable()) playThread_.detach();
    if (eventThread_.joinable()) eventThread_.detach();
}

void TPlayStream::PostState(TPlayState state) {
    TPlayEvent e;
    e.Kind = pekState;
    e.State = state;
    ring_.Post(e);
}

// --- controls ---

void TPlayStream::SetPaused(bool paused) {
    {
        std::lock_guard lock(ctlMutex_);
        if (paused_ == paused) return;
        const double now = PlayerNow();
        if (paused) {
            std::lock_guard clock(clockMutex_);
            extClock_ = ExternalClockLocked(now);
            extTime_ = now;
            pausedAt_ = now;
            paused_ = true;
        } else {
            const double away = now - pausedAt_;
            {
                std::lock_guard pict(pictMutex_);
                timing_.FrameTimer += away;
                for (int i = 0; i < pictSize_; ++i)
                    slots_[(rindex_ + i) % 2].Target += away;
            }
            std::lock_guard clock(clockMutex_);
            audioBaseTime_ += away;
            if (!std::isnan(videoPts_)) videoDrift_ = videoPts_ - now;
            extTime_ = now;
            paused_ = false;
            soundGapReset_ = true;
            stepBudget_ = 0;
            stepReportsPause_ = false;
        }
    }
    ctlCond_.notify_all();
    if (const uint32_t dev = audioDevice_) SdlAudio()->PauseAudioDevice(dev, paused ? 1 : 0);
}

bool TPlayStream::RequestSeek(const TSeekRequest& request) {
    {
        std::lock_guard lock(ctlMutex_);
        // Scrubbing sends a seek per mouse move: the latest position wins.
        if ((seekPending_ && !seekRequest_.Dragging) || quit_) return false;
        seekRequest_ = request;
        ++seekRequestId_;
        seekPending_ = true;
        if (hasVideo_) {
            seekPicturePending_ = seekLandingPending_ = true;
            seekPictureSerial_ = INT_MAX; // known once the read thread has sought
        }
    }
    ctlCond_.notify_all();
    return true;
}

bool TPlayStream::SeekPending() const {
    std::lock_guard lock(ctlMutex_);
    return seekPending_;
}

bool TPlayStream::SeekPicturePending() const {
    std::lock_guard lock(ctlMutex_);
    return seekPicturePending_;
}

bool TPlayStream::SeekLandingPending() const {
    std::lock_guard lock(ctlMutex_);
    return seekLandingPending_;
}

double TPlayStream::MasterClock() {
    std::lock_guard lock(clockMutex_);
    return MasterClockLocked(PlayerNow());
}

int64_t TPlayStream::BytePosition() const {
    {
        std::lock_guard lock(shownMutex_);
        if (shownBytePos_ >= 0) return shownBytePos_;
    }
    return lastReadPos_.load();
}

TBgrPicture TPlayStream::CurrentPicture(int64_t& pts) const {
    std::lock_guard lock(shownMutex_);
    if (shown_.Empty()) {
        pts = -1;
        return TBgrPicture(frameWidth_, frameHeight_);
    }
    pts = shownPts_;
    return shown_;
}

TPlayStatistics TPlayStream::Statistics() const {
    std::lock_guard lock(pictMutex_);
    return stats_;
}

void TPlayStream::ResetStatistics() {
    std::lock_guard lock(pictMutex_);
    stats_ = TPlayStatistics();
}

void TPlayStream::SetAspectRatio(double aspect) {
    aspectRatio_ = aspect;
    redisplay_ = true;
    ctlCond_.notify_all();
}

// --- clocks ---

TPlayStream::TMaster TPlayStream::Master() const {
    switch (settings_.SyncMode) {
    case smVideoMaster:
        return hasVideo_ ? mVideo : mAudio;
    case smExternalClock:
        return mExternal;
    default:
        return hasAudio_ ? mAudio : mVideo;
    }
}

double TPlayStream::VideoClockLocked(double now) const {
    if (std::isnan(videoPts_)) return startSec_;
    if (paused_) return videoPts_;
    return videoDrift_ + now;
}

double TPlayStream::AudioClockLocked(double now) const {
    if (std::isnan(audioBase_)) return NAN;
    // The device plays what it got at the last callback in real time; it
    // cannot run past it.
    double elapsed = (paused_ ? pausedAt_ : now) - audioBaseTime_;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > audioCap_) elapsed = audioCap_;
    return audioBase_ + elapsed;
}

double TPlayStream::ExternalClockLocked(double now) const {
    if (paused_) return extClock_;
    return extClock_ + (now - extTime_);
}

double TPlayStream::MasterClockLocked(double now) const {
    switch (Master()) {
    case mAudio:
        return AudioClockLocked(now);
    case mExternal:
        return ExternalClockLocked(now);
    default:
        return VideoClockLocked(now);
    }
}

} // namespace zarn
