// The playing state of one open source and the threads that play it (the
// player's private part; TCustomPlayer drives it from the main thread).
//
// Threads, all owned here:
//  - read thread (ReadThread.cpp): opens the source, then demuxes packets
//    into the audio and video queues and performs seeks;
//  - video thread (VideoThread.cpp): decodes pictures, converts them to BGR,
//    runs the hook and queues them in two slots with their display times;
//  - subtitle thread (SubtitleThread.cpp): decodes bitmap subtitles into a
//    queue of 4, which the display blends into the pictures;
//  - SDL's audio thread (AudioOutput.cpp): the callback decodes sound and
//    hands it to the device;
//  - playback thread (Refresh.cpp): every few milliseconds shows the picture
//    that is due, reports the position and the end; it shuts the others down;
//  - event thread: hands position and state reports from the ring to the
//    player, which delivers them (on the main thread).
// The playback and event threads hold a reference to the state, so a close
// that gives up on them (a hook that never returns) leaves nothing dangling.
#pragma once

#include "common/BgrPicture.h"
#include "engine/AVProbe.h"
#include "engine/AVPtr.h"
#include "engine/BgrConverter.h"
#include "engine/EngineTypes.h"
#include "player/AudioDisplay.h"
#include "player/EventRing.h"
#include "player/PacketQueue.h"
#include "player/PlayRules.h"
#include "player/PlayerTypes.h"
#include "player/SubPicture.h"
#include "player/VideoSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;
struct AVFormatContext;
struct AVCodecContext;

namespace zarn {

// What a stream is opened with; fixed for its life.
struct TStreamSettings {
    std::string FileName;
    IVideoSink* Sink = nullptr;
    bool DisableAudio = false, DisableVideo = false, DisableSubtitles = false;
    // The streams asked for by index; -1 takes the best of each kind.
    int WantedAudioStream = -1, WantedVideoStream = -1, WantedSubtitleStream = -1;
    // The DVD subtitle colours ("rrggbb,..." x 16) when the source does not carry them.
    std::string SubtitlePalette;
    int FrameWidth = 0, FrameHeight = 0; // forced on raw input when both > 0
    TAVSyncMode SyncMode = smAudioMaster;
    // A source with sound only shows its waveform (in the sink).
    bool AudioDisplay = false;
    bool WantPositions = false; // position reports are posted only for a handler
    bool WantStates = false;    // without one, the end posts a plain quit
    std::function<void(TBgrPicture& picture, int64_t pts)> Hook;
    std::function<void(const int16_t* samples, int frames, int channels, int rate)> AudioTap;
    void* LogSender = nullptr;
    // Given a copy of the source's facts right after opening (may be null).
    TAVProbe* Probe = nullptr;
    // Opening gives up after this long (0: waits as long as the source takes).
    int OpenTimeoutMs = 0;
};

class TPlayStream : public std::enable_shared_from_this<TPlayStream> {
public:
    explicit TPlayStream(TStreamSettings settings);
    ~TPlayStream();
    TPlayStream(const TPlayStream&) = delete;
    TPlayStream& operator=(const TPlayStream&) = delete;

    // --- opening (main thread) ---
    // Starts the read thread, which opens the source (std::system_error when
    // no thread can be made).
    void StartReading();
    // 0 while opening, 1 opened, -1 failed (OpenError says why).
    int OpenState() const { return openState_.load(); }
    std::string OpenError() const;
    // For a read thread stuck in a call that nothing interrupts: it is left
    // to end on its own, holding the stream until then, and frees the source
    // itself. Shutdown no longer waits for it.
    void AbandonReading();
    // Valid once opened.
    int64_t DurationUS() const { return durationUS_; }
    int64_t StartTimeUS() const { return startTimeUS_; }
    int FrameWidth() const { return frameWidth_; }
    int FrameHeight() const { return frameHeight_; }
    bool HasVideo() const { return hasVideo_; }
    bool HasAudio() const { return hasAudio_; }
    bool HasSubtitles() const { return hasSubtitles_; }
    bool IsStillImage() const { return stillImage_; }
    int64_t BitRate() const { return bitRate_; }

    // --- playback ---
    // Starts the event and playback threads (std::system_error when they
    // cannot be made). `deliver` runs on the event thread for every report.
    void StartPlayback(bool startPaused, std::function<void(const TPlayEvent&)> deliver);
    // Asks the playback thread to end (lifting a pause first).
    void RequestQuit();
    bool QuitRequested() const { return quit_.load(); }
    // Makes every wait and read of the stream give up at once.
    void Abort();
    // Stops the other threads, closes the device, the decoders and the source.
    // Idempotent; the playback thread calls it when it ends.
    void Shutdown();
    bool PlaybackStarted() const { return playStarted_; }
    bool PlayThreadEnded() const { return !playStarted_ || playEnded_.load(); }
    bool EventThreadEnded() const { return !playStarted_ || eventEnded_.load(); }
    // Joins the playback and event threads (the event thread only when asked).
    void JoinThreads(bool eventThread);
    // Gives up on threads that did not end: they finish on their own.
    void DetachThreads();
    // Reports no longer reach the player.
    void StopDelivering() { deliverEnabled_ = false; }

    void PostState(TPlayState state);

    // --- controls (main thread) ---
    bool Paused() const { return paused_.load(); }
    void SetPaused(bool paused);
    // False when a seek is still pending (the request is then ignored),
    // unless that one was made while dragging: the new one replaces it.
    bool RequestSeek(const TSeekRequest& request);
    bool SeekPending() const;
    // The first picture after the seek is not queued yet.
    bool SeekPicturePending() const;
    // The seek's own picture (the target's, or a dragging seek's key frame)
    // is not queued yet.
    bool SeekLandingPending() const;
    // Seconds on the source's clock; NaN when not yet known.
    double MasterClock();
    // The byte position of the picture on display, else of the last packet read.
    int64_t BytePosition() const;
    // Microseconds from the start; -1 before any.
    int64_t Position() const { return position_.load(); }
    // A copy of the picture on display (black at the video's size before the
    // first one); pts -1 before the first picture.
    TBgrPicture CurrentPicture(int64_t& pts) const;
    TPlayStatistics Statistics() const;
    void ResetStatistics();

    // The display area the host gave (0 when it left it to the sink); set
    // before the playback starts.
    void SetDisplaySize(int width, int height) {
        displayWidth_ = width;
        displayHeight_ = height;
    }
    void SetVolume(int volume) { volume_ = volume; }
    void SetMute(bool mute) { mute_ = mute; }
    void SetHookEnabled(bool on) { hookOn_ = on; }
    // Shows the current picture again at the new aspect.
    void SetAspectRatio(double aspect);

private:
    struct TPictureSlot {
        TBgrPicture Picture;
        double Pts = 0, Duration = 0, Target = 0; // seconds
        double Aspect = 0;                        // natural display aspect
        int64_t BytePos = -1;
        int Serial = 0;
        bool Forced = false; // a seek's picture: shown at once, even while paused
    };
    // What a queued picture is to a seek.
    enum TQueuedRole { qrPlay, qrSeekPreview, qrSeekLanding };

    // ReadThread.cpp
    static int InterruptRead(void* self);
    bool OpenTimedOut() const;
    void ReadMain();
    void OpenSource();
    void OpenVideo(int index);
    bool OpenAudio(int index);
    void OpenSubtitles(int index);
    void PerformSeek(const TSeekRequest& request, int64_t requestId);
    TQueueFill QueueFill() const;
    void ReadLoop();
    // VideoThread.cpp
    struct TVideoDecode;
    void VideoMain();
    void DecodeVideoLoop();
    void HandleVideoFrame(TVideoDecode& d, AVFrame* frame);
    void QueuePicture(AVFrame* frame, double pts, double duration, int serial, TQueuedRole role);
    bool ConvertPicture(const AVFrame* frame, TBgrPicture& picture);
    void PictureCommitted(int serial, bool landed);
    void VideoDrained(TVideoDecode& d);
    // SubtitleThread.cpp
    void SubtitleMain();
    void DecodeSubtitleLoop();
    // Drops the subtitles over at `pts` and blends the one showing into `picture`.
    void DrawSubtitles(TBgrPicture& picture, double pts, int serial);
    // AudioOutput.cpp
    static void AudioCallbackThunk(void* self, uint8_t* stream, int len);
    void AudioCallback(uint8_t* stream, int len);
    int DecodeAudio();
    int ConvertAudio(AVFrame* frame);
    // Refresh.cpp
    void PlayMain();
    void EventMain();
    double Refresh(); // seconds to wait before the next refresh
    void ShowWaveform();
    void ReportPosition();
    void CheckEnd();
    void Log(TLogLevel level, const std::string& text) const;
    // Closes the device, joins the decoding threads and frees the decoders
    // and the source; idempotent.
    void ReleaseSource();

    // Clocks (clockMutex_); seconds on the source's clock.
    double VideoClockLocked(double now) const;
    double AudioClockLocked(double now) const;
    double ExternalClockLocked(double now) const;
    double MasterClockLocked(double now) const;
    enum TMaster { mAudio, mVideo, mExternal };
    TMaster Master() const;

    TStreamSettings settings_;

    // Source, owned by the read thread once opened; freed in Shutdown.
    AVFormatContext* ic_ = nullptr;
    AVCodecContextPtr videoCtx_, audioCtx_, subtitleCtx_;
    int videoIndex_ = -1, audioIndex_ = -1, subtitleIndex_ = -1;
    double videoTimeBase_ = 0, audioTimeBase_ = 0; // seconds per tick
    double frameDuration_ = 0.04;                  // nominal, seconds
    int64_t durationUS_ = -1, startTimeUS_ = UnknownTime, bitRate_ = 0;
    double startSec_ = 0; // the start time in seconds, 0 when unknown
    int frameWidth_ = -1, frameHeight_ = -1;
    bool hasVideo_ = false, hasAudio_ = false, hasSubtitles_ = false, stillImage_ = false;
    std::atomic<int> openState_{0};
    double openDeadline_ = 0; // PlayerNow() time; 0 for none
    mutable std::mutex openMutex_;
    std::string openError_;
    bool readAbandoned_ = false; // openMutex_

    TPacketQueue videoq_, audioq_, subq_;

    // Control (ctlMutex_): pause, steps, seeks, quit.
    mutable std::mutex ctlMutex_;
    std::condition_variable ctlCond_;
    std::atomic<bool> paused_{true}; // until the playback thread starts
    bool startPaused_ = false;
    int stepBudget_ = 0; // pictures to decode while paused
    bool stepReportsPause_ = false;
    bool seekPending_ = false;
    TSeekRequest seekRequest_;
    int64_t seekRequestId_ = 0; // a replaced request is told apart by this
    bool seekPicturePending_ = false, seekLandingPending_ = false;
    int seekPictureSerial_ = 0; // the first picture of this serial ends the wait
    std::atomic<bool> quit_{false}, abort_{false}, redisplay_{false};

    // Pictures (pictMutex_).
    mutable std::mutex pictMutex_;
    std::condition_variable pictCond_;
    TPictureSlot slots_[2];
    int rindex_ = 0, windex_ = 0, pictSize_ = 0;
    int serial_ = 0;
    TFrameTiming timing_;
    double skipFactor_ = 1.0;
    bool displayPending_ = true; // show the next picture even while paused
    bool endReported_ = false;
    TPlayStatistics stats_;

    // Clocks (clockMutex_).
    mutable std::mutex clockMutex_;
    double pausedAt_ = 0;
    double videoPts_, videoDrift_;         // NaN before the first picture
    double audioBase_, audioBaseTime_ = 0; // audio clock at the last callback
    double audioCap_ = 0;                  // how far it may run on from there
    double extClock_ = 0, extTime_ = 0;

    // Subtitle pictures (subMutex_; taken after pictMutex_ when both are).
    static constexpr size_t SubPictureQueueSize = 4;
    std::mutex subMutex_;
    std::condition_variable subCond_;
    std::deque<TSubPicture> subpq_;
    std::thread subtitleThread_;

    // Video thread only.
    std::thread videoThread_;
    TBgrConverter toBgr_; // row bands side by side on large pictures
    double skipIndex_ = 0;
    double predictedPts_ = 0;
    std::atomic<bool> videoDrained_{false};

    // Audio callback only (after opening).
    std::atomic<uint32_t> audioDevice_{0}; // closed by the playback thread, paused by the main thread
    int outRate_ = 0, outChannels_ = 0, hwBufBytes_ = 0;
    SwrContextPtr swr_;
    int swrFormat_ = -1, swrRate_ = 0, swrChannels_ = 0;
    AVFramePtr audioFrame_;
    std::vector<int16_t> audioBuf_;
    int bufSize_ = 0, bufIndex_ = 0; // bytes
    bool bufSilent_ = false;         // the buffer is silence standing in for a bad block
    double audioClockEnd_;           // source time after the decoded sound, NaN unknown
    double audioSeekTarget_;         // NaN for none
    bool audioDecoderEof_ = false;
    TAudioDriftCorrector drift_;
    std::atomic<bool> audioDrained_{false};
    double lastCallback_;                    // NaN before the first call after a pause
    std::atomic<bool> soundGapReset_{false}; // set on resuming: the pause was no gap
    std::atomic<int> volume_{128};
    std::atomic<bool> mute_{false}, hookOn_{false};
    std::atomic<double> aspectRatio_{0};

    // The waveform of a source with sound only: samples from the audio
    // callback, the picture on the playback thread.
    TSampleRing sampleRing_;
    TBgrPicture wavePicture_;
    int displayWidth_ = 0, displayHeight_ = 0;
    bool waveShown_ = false;

    // Read thread.
    std::thread readThread_;
    std::atomic<bool> eof_{false};
    std::atomic<int64_t> lastReadPos_{-1};

    // Playback and events.
    std::thread playThread_, eventThread_;
    bool playStarted_ = false;
    std::atomic<bool> playEnded_{false}, eventEnded_{false};
    std::atomic<bool> deliverEnabled_{true};
    std::function<void(const TPlayEvent&)> deliver_;
    TEventRing ring_;
    std::atomic<int64_t> position_{-1};
    int64_t lastPosted_ = UnknownTime;

    // The picture on display: written by the playback thread under
    // shownMutex_, copied by CurrentPicture under it.
    mutable std::mutex shownMutex_;
    TBgrPicture shown_;
    int64_t shownPts_ = -1, shownBytePos_ = -1;
    double shownAspect_ = 0;

    std::mutex shutdownMutex_;
    bool shutDown_ = false;
};

// Seconds on a monotonic clock.
double PlayerNow();

} // namespace zarn
