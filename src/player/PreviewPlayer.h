// The preview player: plays one source (a file, an "opendvd:" title, a
// "unicode:utf8:" name) with sound through SDL and hands its pictures to a
// video sink, reporting the position and the state.
//
// Threads: the host calls the player from the main thread. OnFileOpen runs
// inside Open; OnPosition and OnState come from the player's event thread,
// through the main-thread dispatcher (Dispatcher.h) while
// TriggerEventInMainThread is true, else on the event thread itself. OnHook
// and OnAudioBlock run on the player's video and audio threads; the sink's
// calls on its playback thread. Whenever the main thread waits for the player
// (Open, Close, Seek with Wait, Pause) it serves the dispatcher meanwhile, so
// handlers that synchronise with it never dead-lock.
#pragma once

#include "common/BgrPicture.h"
#include "engine/AVProbe.h"
#include "player/EventRing.h"
#include "player/PlayRules.h"
#include "player/PlayerTypes.h"
#include "player/VideoSink.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

class TCustomPlayer;
class TPlayStream;

using TFileOpenEvent =
    std::function<void(TCustomPlayer* Sender, int64_t ADuration, int32_t AFrameWidth, int32_t AFrameHeight,
                       int32_t& AScreenWidth, int32_t& AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
using TStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
using THookEvent = std::function<void(TCustomPlayer* Sender, TBgrPicture& ABitmap, int64_t APTS)>;
// Every block handed to the sound device, after volume and mute: interleaved
// 16-bit samples.
using TAudioBlockEvent = std::function<void(TCustomPlayer* Sender, const int16_t* ASamples, int32_t AFrames,
                                            int32_t AChannels, int32_t ASampleRate)>;

class TCustomPlayer {
public:
    TCustomPlayer();
    // Clears the events and closes with Wait.
    virtual ~TCustomPlayer();
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;

    // --- properties ---
    std::string About;
    static const std::string& Version(); // "2.3"
    // Display aspect (width / height): above 0 forces it, 0 takes the
    // stream's, below 0 fills the display area. Applies at once.
    double AspectRatio() const { return aspectRatio_; }
    void SetAspectRatio(double value);
    // 0..128 (128 = full); 0 is silence.
    int AudioVolume() const { return volume_; }
    void SetAudioVolume(int value);
    bool Mute() const { return mute_; }
    void SetMute(bool value);
    // Taken at Open.
    bool DisableAudio = false, DisableVideo = false;
    bool DisableDisplay = false;   // implies DisableVideo
    bool DisableSubtitles = false; // no subtitles drawn into the pictures
    // The streams to play by their index in the source; -1 takes the best
    // stream of the kind (for subtitles: the one beside the chosen sound).
    // Taken at Open; closing an open source sets them back to -1.
    int32_t WantedAudioStream = -1, WantedVideoStream = -1, WantedSubtitleStream = -1;
    // The colours of DVD subtitles, which a title's stream does not carry:
    // 16 "rrggbb" separated by ","; empty leaves the decoder's own guess.
    std::string SubtitlePalette;
    int32_t FrameWidth = 0, FrameHeight = 0; // forced on raw input
    // The display area the host gave in OnFileOpen (0 when it left it to the sink).
    int32_t ScreenWidth = 0, ScreenHeight = 0;
    // Hand every picture to OnHook before it is shown; applies at once.
    bool Hook() const { return hook_; }
    void SetHook(bool value);
    bool TriggerEventInMainThread() const { return triggerInMain_; }
    void SetTriggerEventInMainThread(bool value) { triggerInMain_ = value; }
    // Which clock leads (taken at Open).
    TAVSyncMode SyncMode = smAudioMaster;
    // Milliseconds Open waits for a source that does not answer (a pipe
    // nobody writes to, a drive that does not read, a silent server) before
    // it fails; 0 or less waits as long as the source takes.
    int32_t OpenTimeout = 15000;

    // --- events (assign before Open; OnHook and OnAudioBlock are taken there) ---
    TFileOpenEvent OnFileOpen;
    TPositionEvent OnPosition;
    TStateEvent OnState;
    THookEvent OnHook;
    TAudioBlockEvent OnAudioBlock;

    // --- operations ---
    bool AVLibLoaded() const;
    bool LoadAVLib(const std::string& Folder);
    // Opens the source and starts playing into `Sink` (may be null). False
    // with LastErrMsg when it cannot be played. With StartPaused the first
    // picture is shown and playback waits for Resume.
    bool Open(const std::string& FileName, IVideoSink* Sink, bool StartPaused);
    // Stops playback and frees the source. With Wait it returns when the
    // playback has ended (at most about 2 s, whatever the threads do);
    // without, it only asks the playback to end.
    void Close(bool Wait);
    void Pause();
    void Resume();
    // True when no source is open or playback is paused.
    bool Paused() const;
    // Flags: the library's seek flags (SeekBackward, SeekByte, SeekAny,
    // SeekFrame), and SeekDragging. Position: microseconds from the start
    // (bytes with SeekByte), clamped to the duration when it is known.
    // A seek shows the key frame at or before the position at once, then the
    // picture at the position; with SeekDragging (the user still drags the
    // position) it stops at the key frame. With Wait it returns once the seek
    // is done and that last picture is queued (giving up after 5 s). A seek
    // asked while another is pending is ignored, unless that one was a
    // SeekDragging seek: the new one replaces it.
    void Seek(uint8_t Flags, bool Wait, int64_t Position);
    // By Seconds from the current position (with SeekByte: by Seconds x bit
    // rate / 8 bytes, or Seconds x 180 000 without a bit rate).
    void SeekRelative(uint8_t Flags, bool Wait, double Seconds);
    // Microseconds from the start, -1 before any.
    int64_t Position() const;
    // A copy of the picture on display and its time; an empty picture and -1
    // without video, a black one at the video's size before the first picture.
    TBgrPicture CurrentPicture(int64_t& PTS) const;
    // The open source's streams (a copy of its facts taken at opening).
    TAVProbe* AVProbe() { return &probe_; }
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    const std::string& FileName() const { return fileName_; }
    bool Opened() const;
    TPlayStatistics Statistics() const;
    void ResetStatistics();

private:
    bool Fail(const std::string& message);
    // Waits until `done` or `timeoutMs`, serving the dispatcher on the main thread.
    bool WaitFor(const std::function<bool()>& done, int timeoutMs);
    void Deliver(const TPlayEvent& event);
    // Waits for a closing stream's threads (the close ladder); false when it gave up.
    bool FinishStream(const std::shared_ptr<TPlayStream>& stream, bool eventThread);
    void ReapClosed();
    void SeekRequest(const TSeekRequest& request, bool Wait);
    void QuitSdl();

    std::shared_ptr<TPlayStream> stream_;
    // Streams closed from inside one of their own events: their event thread
    // ends after the handler returns.
    std::vector<std::shared_ptr<TPlayStream>> closed_;
    TAVProbe probe_;
    std::string lastErrMsg_, fileName_;
    int sdlRefs_ = 0; // SDL audio initialisations this player holds
    double aspectRatio_ = 0;
    int volume_ = 128;
    bool mute_ = false, hook_ = false;
    std::atomic<bool> triggerInMain_{true};
    std::atomic<int> inHandler_{0};
    int64_t durationUS_ = -1, startTimeUS_ = 0; // of the open source
};

class TPreviewPlayer : public TCustomPlayer {};

} // namespace zarn
