// The player's arithmetic, apart from its threads so that tests can hold it
// to the numbers: read-ahead limits, seek requests, the display delay of a
// picture, the audio drift correction and when a position is worth a report.
#pragma once

#include <cstdint>
#include <limits>

namespace zarn {

// --- read-ahead ---

// All queues together may hold 15 MiB; the read thread also rests once every
// open stream has enough: audio above 320 KiB, video and subtitles above 5 packets.
constexpr int64_t MaxQueueBytes = 15 * 1024 * 1024;
constexpr int64_t MinAudioQueueBytes = 20 * 16 * 1024;
constexpr int MinQueuedPackets = 5;

struct TQueueFill {
    bool AudioOpen = false, VideoOpen = false, SubtitleOpen = false;
    int64_t AudioBytes = 0, VideoBytes = 0, SubtitleBytes = 0;
    int VideoPackets = 0, SubtitlePackets = 0;
};

// True when the read thread should rest instead of reading.
bool ReadAheadFull(const TQueueFill& q);

// --- seeking ---

constexpr int64_t UnknownTime = std::numeric_limits<int64_t>::min();

struct TSeekRequest {
    int64_t Target = 0; // microseconds on the source's own clock, or a byte position
    int64_t Rel = 0;    // the distance the seek may stray towards (0: none given)
    int Flags = 0;      // the library's seek flags
    bool ByBytes = false;
    bool Dragging = false; // ends at the first key frame picture (SeekDragging)
};

// A seek by `flags` (the low 4 bits are the library's, SeekDragging above) to `position`:
// microseconds from the start of the source, clamped to 0..duration (the
// upper bound only when the duration is known, durationUS >= 0), plus the
// start time when known; or a byte position with the byte flag.
TSeekRequest MakeSeekRequest(uint8_t flags, int64_t position, int64_t durationUS, int64_t startTimeUS);
// The range a seek may land in: above target - rel + 2 when rel > 0, below
// target - rel - 2 when rel < 0. A time seek lands at or before its target
// otherwise, so that the pictures up to the target can be decoded.
void SeekRange(const TSeekRequest& request, int64_t& minTs, int64_t& maxTs);

// A picture of [pts, pts + duration) comes before a seek target: it is
// decoded but not shown (seconds).
bool BeforeSeekTarget(double pts, double duration, double target);

// What a picture decoded after a seek, while the seek has not landed, does.
enum TSeekPictureRole {
    sprHold,    // decoded, not shown
    sprPreview, // shown at once; decoding goes on to the target
    sprLanding, // shown; the seek is done
};
// Decoding from a key frame to the target takes long on long GOPs, so the
// first clean key frame before the target is shown at once; a seek made while
// the user still drags ends there. The picture that holds the target ends any
// seek. Every picture shown lies at or before the target.
TSeekPictureRole SeekPictureRole(bool beforeTarget, bool cleanKeyFrame, bool previewShown, bool dragging);

// --- picture timing ---

// The frame timer and what the delay rule remembers. Times in seconds.
struct TFrameTiming {
    double FrameTimer = 0;
    double LastPts = std::numeric_limits<double>::quiet_NaN();
    double LastDelay = 0;
};

// The display time of the next picture at `pts`: the delay is pts - the last
// picture's pts, or the last good delay when that is not in (0, 10) s; when
// `diff` (video clock - master clock; NaN when video leads) is under 10 s, a
// diff of -threshold or less drops the delay to 0 and +threshold or more
// doubles it, threshold = max(0.01, delay). The frame timer advances by it.
double NextFrameTarget(TFrameTiming& timing, double pts, double diff);

// --- audio drift ---

// Keeps the sound in step with another master clock by playing blocks a
// little shorter or longer: an average of the audio - master difference over
// about 20 blocks (coefficient exp(ln 0.01 / 20)); once 20 are in and the
// average passes 2 x 1024 / sample rate seconds, a block changes by
// diff x rate samples, at most 10 % either way. A difference of 10 s or
// more starts the average again.
class TAudioDriftCorrector {
public:
    // The number of samples (per channel) to play instead of `samples`.
    int WantedSamples(int samples, double diff, int sampleRate);
    void Reset();

private:
    double cum_ = 0;
    int count_ = 0;
};

// --- gaps in the sound ---

// Samples of silence (at `sampleRate`) to play before a block of sound that
// starts at `pts` when the sound so far ends at `expected` (seconds; NaN when
// unknown): the sound stays on the source's clock, as in the conversion.
// 20 ms or less is time stamp rounding; a jump of 10 s or more, like one
// back, is the source's clock starting anew (a DVD cell), not missing sound.
int64_t SoundGapSamples(double pts, double expected, int sampleRate);

// --- position reports ---

// Whether a position of `pos` us is reported after `lastPosted` (UnknownTime
// when none was): only moves of more than 10 000 us are.
bool PositionWorthReporting(int64_t pos, int64_t lastPosted);

} // namespace zarn
