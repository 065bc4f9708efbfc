/*
 * Drives playback from the main thread. Open builds a TStreamSettings from the player's own
 * properties, starts the stream's read thread, waits for it to open the source, calls OnFileOpen,
 * and only then starts the playback and event threads. Controls forward to the current stream_ and
 * are also stored, so the next Open hands them to its new stream. Close asks the stream to quit;
 * when it waits, it escalates from waiting, to Abort, to leaving the threads behind. Every wait on
 * the main thread keeps serving the dispatcher, because the stream's threads may themselves
 * synchronize with the main thread.
 */
#include "player/PreviewPlayer.h"

#include "common/TextUtils.h"
#include "engine/Dispatcher.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "player/PlayStream.h"
#include "player/SdlAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace zarn {

namespace {

// The close ladder: reads and waits are cut short after 1 s, and after 2 s
// the threads are left to end on their own.
constexpr int CloseAbortMs = 1000;
constexpr int CloseGiveUpMs = 2000;
// Pause and Resume wait this long for a pending seek (and its picture).
constexpr int ToggleWaitMs = 250;
// Seek with Wait gives up on a source that stalls.
constexpr int SeekWaitMs = 5000;
// How much longer than OpenTimeout Open waits for a read thread that cannot
// be interrupted before it leaves it behind.
constexpr int OpenGraceMs = 1000;

} // namespace

const std::string& TCustomPlayer::Version() {
    static const std::string version = "2.3";
    return version;
}

TCustomPlayer::TCustomPlayer() = default;

// The handlers are cleared first, so reports still delivered while closing reach no host code.
// Streams that were closed from inside an event handler are finished here, this time with their
// event threads.
TCustomPlayer::~TCustomPlayer() {
    OnFileOpen = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    OnAudioBlock = nullptr;
    Close(true);
    for (auto& stream : closed_)
        FinishStream(stream, true);
    closed_.clear();
}

bool TCustomPlayer::AVLibLoaded() const {
    return FFLoader().LibsLoaded(PlayerLibs);
}

// On failure the loader's message is kept in lastErrMsg_.
bool TCustomPlayer::LoadAVLib(const std::string& Folder) {
    FFLoader().SetLibraryPath(Folder);
    if (FFLoader().LoadLibs(PlayerLibs)) return true;
    lastErrMsg_ = FFLoader().LastErrMsg();
    return false;
}

// Returns false so callers can write `return Fail(...)`.
bool TCustomPlayer::Fail(const std::string& message) {
    lastErrMsg_ = message;
    FFLogger().Log(this, llError, message);
    return false;
}

// Polls `done` every 10 ms and returns false once timeoutMs has passed. A negative timeout waits
// until `done` holds.
bool TCustomPlayer::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    const bool onMain = dispatcher.IsMainThread();
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (timeoutMs >= 0 && waited.count() >= timeoutMs) return false;
        // The threads we wait for may themselves wait for the main thread.
        if (onMain)
            dispatcher.ServeWhileWaiting(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs on the event thread. The event is copied into the lambda because Synchronize may run it
// later on the main thread. inHandler_ counts the handlers in progress so Close can tell it is
// called from one. TLeave decrements the count even when a handler throws. Exceptions are logged
// and never reach the event thread.
void TCustomPlayer::Deliver(const TPlayEvent& event) {
    auto call = [this, event] {
        ++inHandler_;
        struct TLeave {
            std::atomic<int>& depth;
            ~TLeave() { --depth; }
        } leave{inHandler_};
        if (event.Kind == pekPosition) {
            if (OnPosition) OnPosition(this, event.Position);
        } else if (event.Kind == pekState) {
            if (OnState) OnState(this, event.State);
        }
    };
    try {
        if (triggerInMain_)
            MainThreadDispatcher().Synchronize(call);
        else
            call();
    } catch (...) {
        FFLogger().Log(this, llError, CurrentExceptionText());
    }
}

// Close(true) resets the Wanted*Stream properties, so the values the host set for this source are
// saved first and restored into the settings below.
bool TCustomPlayer::Open(const std::string& FileName, IVideoSink* Sink, bool StartPaused) {
    if (!AVLibLoaded()) return Fail("libav or libsdl not loaded.");
    // The streams asked for this source, not the ones the close of the last forgets.
    const int32_t wantedAudio = WantedAudioStream, wantedVideo = WantedVideoStream,
                  wantedSubtitle = WantedSubtitleStream;
    const TSdlAudio* sdl = SdlAudio();
    if (!sdl) return Fail("libav or libsdl not loaded.");
    Close(true);
    // Each successful InitSubSystem bumps sdlRefs_. QuitSdl undoes exactly one of them.
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0)
        // There is no window handle here: pictures go to a sink.
        return Fail(Format("Could not initialize SDL with ScreenHandle(%u): %s", 0u, sdl->GetError()));
    ++sdlRefs_;
    const char* driver = sdl->GetCurrentAudioDriver();
    FFLogger().LogFmt(this, llInfo, "using audio driver: %s\n", driver ? driver : "");

    TStreamSettings settings;
    settings.FileName = FileName;
    settings.Sink = Sink;
    settings.DisableAudio = DisableAudio;
    settings.DisableVideo = DisableVideo || DisableDisplay;
    settings.DisableSubtitles = DisableSubtitles;
    settings.AudioDisplay = !DisableDisplay;
    settings.WantedAudioStream = WantedAudioStream = wantedAudio;
    settings.WantedVideoStream = WantedVideoStream = wantedVideo;
    settings.WantedSubtitleStream = WantedSubtitleStream = wantedSubtitle;
    settings.SubtitlePalette = SubtitlePalette;
    settings.FrameWidth = FrameWidth;
    settings.FrameHeight = FrameHeight;
    settings.SyncMode = SyncMode;
    // Whether a handler exists is fixed when the file opens. Assigning OnPosition or OnState later
    // does not make this stream post those reports.
    settings.WantPositions = static_cast<bool>(OnPosition);
    settings.WantStates = static_cast<bool>(OnState);
    // The lambdas capture copies of the handlers as they are now, so reassigning OnHook or
    // OnAudioBlock later does not change this stream.
    if (OnHook)
        settings.Hook = [this, hook = OnHook](TBgrPicture& picture, int64_t pts) {
            hook(this, picture, pts);
        };
    if (OnAudioBlock)
        settings.AudioTap = [this, tap = OnAudioBlock](const int16_t* samples, int frames, int channels,
                                                       int rate) {
            tap(this, samples, frames, channels, rate);
        };
    settings.LogSender = this;
    settings.Probe = &probe_;
    settings.OpenTimeoutMs = OpenTimeout;

    std::shared_ptr<TPlayStream> stream;
    // Undoes whatever part of the open has already happened, then records and logs the message.
    // The stream may still be null here.
    auto failOpen = [&](const std::string& message) {
        if (stream) stream->Shutdown();
        probe_.CloseFile();
        QuitSdl();
        return Fail(message);
    };
    try {
        stream = std::make_shared<TPlayStream>(std::move(settings));
    } catch (const std::bad_alloc&) {
        return failOpen("av_mallocz() failed.");
    }
    stream->SetVolume(volume_);
    stream->SetMute(mute_);
    stream->SetHookEnabled(hook_);
    stream->SetAspectRatio(aspectRatio_);
    try {
        stream->StartReading();
    } catch (const std::system_error&) {
        return failOpen("SDL_CreateThread() failed.");
    }
    // The read thread gives up by itself at the limit; one stuck in a call that
    // nothing interrupts is left behind a little later.
    const int limit = OpenTimeout > 0 ? OpenTimeout + OpenGraceMs : -1;
    if (!WaitFor([&] { return stream->OpenState() != 0; }, limit)) {
        // The abandoned read thread keeps its own reference to the stream, so dropping ours frees
        // nothing it still uses. failOpen therefore gets a null stream and skips Shutdown.
        stream->AbandonReading();
        stream.reset();
        return failOpen(Format("%s: the source gave nothing to play within %g s.", FileName.c_str(),
                               OpenTimeout / 1000.0));
    }
    if (stream->OpenState() < 0) return failOpen(stream->OpenError());

    fileName_ = FileName;
    durationUS_ = stream->DurationUS();
    startTimeUS_ = stream->StartTimeUS();
    int32_t screenWidth = ScreenWidth, screenHeight = ScreenHeight;
    if (OnFileOpen) {
        const int32_t w = stream->HasVideo() ? stream->FrameWidth() : -1;
        const int32_t h = stream->HasVideo() ? stream->FrameHeight() : -1;
        // Without video the handler gets -1 for the width and height. It receives the host's
        // display size, and whatever is left in screenWidth and screenHeight becomes ScreenWidth
        // and ScreenHeight.
        auto call = [&] { OnFileOpen(this, durationUS_, w, h, screenWidth, screenHeight); };
        try {
            if (triggerInMain_)
                MainThreadDispatcher().Synchronize(call);
            else
                call();
        } catch (...) {
            // After cleaning up, the host's own exception is rethrown to the caller of Open.
            failOpen(CurrentExceptionText());
            throw;
        }
    }
    ScreenWidth = screenWidth;
    ScreenHeight = screenHeight;
    stream->SetDisplaySize(ScreenWidth, ScreenHeight);
    try {
        stream->StartPlayback(StartPaused, [this](const TPlayEvent& e) { Deliver(e); });
    } catch (const std::system_error&) {
        return failOpen("SDL_CreateThread() failed.");
    }
    // stream_ is set only once playback has started, so Opened() stays false through every failing
    // path.
    stream_ = std::move(stream);
    return true;
}

void TCustomPlayer::QuitSdl() {
    if (sdlRefs_ > 0) {
        SdlAudio()->QuitSubSystem(SDL_INIT_AUDIO);
        --sdlRefs_;
    }
}

// Waits for the playback thread, and also the event thread when asked. After 1 s it calls Abort
// once; after 2 s it detaches the threads and returns false. On success it joins the threads and
// calls Shutdown.
bool TCustomPlayer::FinishStream(const std::shared_ptr<TPlayStream>& stream, bool eventThread) {
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    const bool onMain = dispatcher.IsMainThread();
    const auto start = std::chrono::steady_clock::now();
    bool aborted = false;
    while (!(stream->PlayThreadEnded() && (!eventThread || stream->EventThreadEnded()))) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited.count() >= CloseAbortMs && !aborted) {
            // A read that waits for its source, a decoder that waits for a slot.
            stream->Abort();
            aborted = true;
        }
        if (waited.count() >= CloseGiveUpMs) {
            FFLogger().Log(this, llError, "The playback did not end in time; it is left to end on its own.");
            stream->DetachThreads();
            return false;
        }
        // The event thread may be waiting for the main thread.
        if (onMain)
            dispatcher.ServeWhileWaiting(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stream->JoinThreads(eventThread);
    stream->Shutdown();
    return true;
}

// closed_ holds streams whose event thread was not waited for. Each one is joined and dropped once
// that thread has ended.
void TCustomPlayer::ReapClosed() {
    for (auto it = closed_.begin(); it != closed_.end();) {
        if ((*it)->EventThreadEnded()) {
            (*it)->JoinThreads(true);
            it = closed_.erase(it);
        } else {
            ++it;
        }
    }
}

// With Wait false, only the quit is requested. stream_ stays set while Opened() already reports
// false, and a later Close(true) or Open finishes it.
void TCustomPlayer::Close(bool Wait) {
    ReapClosed();
    if (!stream_) return;
    // The wanted streams belong to the source that closes.
    WantedAudioStream = WantedVideoStream = WantedSubtitleStream = -1;
    stream_->RequestQuit();
    if (!Wait) return;
    std::shared_ptr<TPlayStream> stream = std::move(stream_);
    stream_.reset();
    // From inside one of its own events the event thread cannot end before
    // the handler returns: it is joined later.
    const bool fromEvent = inHandler_ > 0;
    if (FinishStream(stream, !fromEvent) && fromEvent) closed_.push_back(stream);
    probe_.CloseFile();
    QuitSdl();
}

bool TCustomPlayer::Opened() const {
    return stream_ && !stream_->QuitRequested();
}

void TCustomPlayer::Pause() {
    if (!Opened() || stream_->Paused()) return;
    std::shared_ptr<TPlayStream> stream = stream_;
    // Each wait lasts at most 250 ms, so a pause right after a seek lands on the seek's picture.
    WaitFor([&] { return !stream->SeekPending(); }, ToggleWaitMs);
    if (stream->HasVideo()) WaitFor([&] { return !stream->SeekPicturePending(); }, ToggleWaitMs);
    // The waits may have served main-thread work that closed or reopened the player or toggled the
    // pause, so the state is checked again.
    if (stream != stream_ || stream->QuitRequested() || stream->Paused()) return;
    stream->SetPaused(true);
    stream->PostState(psPause);
}

void TCustomPlayer::Resume() {
    if (!Opened() || !stream_->Paused()) return;
    std::shared_ptr<TPlayStream> stream = stream_;
    WaitFor([&] { return !stream->SeekPending(); }, ToggleWaitMs);
    if (stream != stream_ || stream->QuitRequested() || !stream->Paused()) return;
    stream->SetPaused(false);
    stream->PostState(psResume);
}

bool TCustomPlayer::Paused() const {
    return !Opened() || stream_->Paused();
}

// stream_ is not checked for null here; both callers check Opened() first. A rejected request
// returns at once, without waiting.
void TCustomPlayer::SeekRequest(const TSeekRequest& request, bool Wait) {
    std::shared_ptr<TPlayStream> stream = stream_;
    if (!stream->RequestSeek(request)) return;
    if (Wait)
        WaitFor(
            [&] {
                // The wait ends when the seek, its first picture and its landing picture are all
                // done, when the stream quits, or after 5 s.
                return stream->QuitRequested() || (!stream->SeekPending() && !stream->SeekPicturePending() &&
                                                   !stream->SeekLandingPending());
            },
            SeekWaitMs);
}

void TCustomPlayer::Seek(uint8_t Flags, bool Wait, int64_t Position) {
    if (!Opened()) return;
    SeekRequest(MakeSeekRequest(Flags, Position, durationUS_, startTimeUS_), Wait);
}

void TCustomPlayer::SeekRelative(uint8_t Flags, bool Wait, double Seconds) {
    if (!Opened()) return;
    // For a byte seek, the offset is Seconds times the bit rate in bytes. For example, 10 s at
    // 800000 bit/s moves by 1000000 bytes; without a bit rate, 180000 bytes stand for each second.
    // Duration and start are left out because the position is in bytes.
    if (Flags & SeekByte) {
        const int64_t from = std::max<int64_t>(stream_->BytePosition(), 0);
        const double bitRate = static_cast<double>(stream_->BitRate());
        const int64_t by = std::llround(bitRate > 0 ? Seconds * bitRate / 8 : Seconds * 180000);
        TSeekRequest request = MakeSeekRequest(Flags, from + by, -1, UnknownTime);
        request.Rel = by;
        SeekRequest(request, Wait);
        return;
    }
    // The target is measured from the source's start. For example, with a start of 1.0 s, a clock
    // of 11.5 and Seconds -5, the target is 5500000 µs. When the clock is not known yet, the last
    // reported position is used instead.
    const double start = startTimeUS_ != UnknownTime ? startTimeUS_ / 1e6 : 0;
    double clock = stream_->MasterClock();
    if (std::isnan(clock)) clock = start + std::max<int64_t>(stream_->Position(), 0) / 1e6;
    TSeekRequest request =
        MakeSeekRequest(Flags, std::llround((clock - start + Seconds) * 1e6), durationUS_, startTimeUS_);
    request.Rel = std::llround(Seconds * 1e6);
    SeekRequest(request, Wait);
}

int64_t TCustomPlayer::Position() const {
    return stream_ ? stream_->Position() : -1;
}

// A player with no stream, or a source without video, gives an empty picture and a PTS of -1.
TBgrPicture TCustomPlayer::CurrentPicture(int64_t& PTS) const {
    if (!stream_ || !stream_->HasVideo()) {
        PTS = -1;
        return TBgrPicture();
    }
    return stream_->CurrentPicture(PTS);
}

TPlayStatistics TCustomPlayer::Statistics() const {
    return stream_ ? stream_->Statistics() : TPlayStatistics();
}

void TCustomPlayer::ResetStatistics() {
    if (stream_) stream_->ResetStatistics();
}

void TCustomPlayer::SetAspectRatio(double value) {
    aspectRatio_ = value;
    if (stream_) stream_->SetAspectRatio(value);
}

void TCustomPlayer::SetAudioVolume(int value) {
    // The volume is clamped to 0..128 and stored, so the next Open applies it too.
    volume_ = std::clamp(value, 0, 128);
    if (stream_) stream_->SetVolume(volume_);
}

void TCustomPlayer::SetMute(bool value) {
    mute_ = value;
    if (stream_) stream_->SetMute(value);
}

void TCustomPlayer::SetHook(bool value) {
    hook_ = value;
    if (stream_) stream_->SetHookEnabled(value);
}

} // namespace zarn
