/*
 * Pure functions of their arguments, apart from two that keep state. NextFrameTarget updates the
 * TFrameTiming it is handed, and TAudioDriftCorrector keeps a running average across blocks until
 * Reset.
 */
#include "player/PlayRules.h"

#include "player/PlayerTypes.h"

#include <algorithm>
#include <cmath>

namespace zarn {

bool ReadAheadFull(const TQueueFill& q) {
    // The total cap applies even while some open stream is still below its minimum.
    if (q.AudioBytes + q.VideoBytes + q.SubtitleBytes > MaxQueueBytes) return true;
    return (!q.AudioOpen || q.AudioBytes > MinAudioQueueBytes) &&
           (!q.VideoOpen || q.VideoPackets > MinQueuedPackets) &&
           (!q.SubtitleOpen || q.SubtitlePackets > MinQueuedPackets);
}

TSeekRequest MakeSeekRequest(uint8_t flags, int64_t position, int64_t durationUS, int64_t startTimeUS) {
    TSeekRequest r;
    r.Flags = flags & 0x0F;
    r.Dragging = (flags & SeekDragging) != 0;
    // Bit 2 marks a byte seek, which ignores the duration and the start time.
    r.ByBytes = (r.Flags & 2) != 0;
    if (r.ByBytes) {
        r.Target = std::max<int64_t>(position, 0);
        return r;
    }
    r.Rel = position <= 0 ? 1 : 0;
    int64_t target = std::max<int64_t>(position, 0);
    if (durationUS >= 0) target = std::min(target, durationUS);
    // Example: position 5000000 us with duration 3000000 clamps to 3000000, and a start of 1000000
    // makes the target 4000000.
    if (startTimeUS != UnknownTime) target += startTimeUS;
    r.Target = target;
    return r;
}

void SeekRange(const TSeekRequest& request, int64_t& minTs, int64_t& maxTs) {
    // With Rel 0, a time seek gets minTs at the lowest int64 and maxTs at Target; a byte seek gets
    // the whole int64 range.
    minTs = request.Rel > 0 ? request.Target - request.Rel + 2 : std::numeric_limits<int64_t>::min();
    if (request.Rel < 0)
        maxTs = request.Target - request.Rel - 2;
    else
        maxTs = request.ByBytes ? std::numeric_limits<int64_t>::max() : request.Target;
}

// Example: pts 9.96 with duration 0.04 against target 10.0 gives 10.0 <= 10.0005, so the picture
// is skipped.
bool BeforeSeekTarget(double pts, double duration, double target) {
    // Half a millisecond of slack for time bases that do not add up exactly.
    return pts + duration <= target + 0.0005;
}

TSeekPictureRole SeekPictureRole(bool beforeTarget, bool cleanKeyFrame, bool previewShown, bool dragging) {
    // The test order matters: a picture at or past the target lands whatever its key frame or
    // preview state.
    if (!beforeTarget) return sprLanding;
    if (!cleanKeyFrame || previewShown) return sprHold;
    return dragging ? sprLanding : sprPreview;
}

double NextFrameTarget(TFrameTiming& timing, double pts, double diff) {
    double delay = pts - timing.LastPts;
    // The negated test also catches a NaN LastPts on the first picture, which keeps the stored
    // delay.
    if (!(delay > 0 && delay < 10.0))
        delay = timing.LastDelay;
    else
        timing.LastDelay = delay;
    timing.LastPts = pts;
    if (!std::isnan(diff) && std::fabs(diff) < 10.0) {
        // Example: with a delay of 0.04 s, diff -0.05 gives 0 (show now), +0.05 gives 0.08, and
        // 0.02 leaves 0.04.
        const double threshold = std::max(0.01, delay);
        if (diff <= -threshold)
            delay = 0;
        else if (diff >= threshold)
            delay = 2 * delay;
    }
    timing.FrameTimer += delay;
    return timing.FrameTimer;
}

namespace {
// About 0.794, so a block's weight in cum_ falls to 1 % after 20 further blocks.
const double driftCoef = std::exp(std::log(0.01) / 20);
constexpr int driftBlocks = 20;
constexpr int maxCorrectionPercent = 10;
} // namespace

int TAudioDriftCorrector::WantedSamples(int samples, double diff, int sampleRate) {
    if (std::isnan(diff) || sampleRate <= 0) return samples;
    if (std::fabs(diff) >= 10.0) {
        Reset();
        return samples;
    }
    cum_ = diff + driftCoef * cum_;
    if (count_ < driftBlocks) {
        ++count_;
        return samples;
    }
    // Multiplying by 1 - coef turns the weighted sum into a weighted average of diff.
    const double average = cum_ * (1.0 - driftCoef);
    // At 48000 Hz this is 2048 / 48000, about 0.043 s.
    const double threshold = 2.0 * 1024 / sampleRate;
    if (std::fabs(average) < threshold) return samples;
    // The step uses the latest diff, not the average. Example: 1024 samples and diff 0.005 s at
    // 48000 Hz give 1264, clamped to 1126; the floor would be 921.
    int wanted = samples + static_cast<int>(diff * sampleRate);
    const int least = samples * (100 - maxCorrectionPercent) / 100;
    const int most = samples * (100 + maxCorrectionPercent) / 100;
    return std::clamp(wanted, least, most);
}

void TAudioDriftCorrector::Reset() {
    cum_ = 0;
    count_ = 0;
}

int64_t SoundGapSamples(double pts, double expected, int sampleRate) {
    const double gap = pts - expected;
    // NaN compares false: nothing to fill.
    if (!(gap > 0.02 && gap < 10.0) || sampleRate <= 0) return 0;
    return std::llround(gap * sampleRate);
}

bool PositionWorthReporting(int64_t pos, int64_t lastPosted) {
    if (lastPosted == UnknownTime) return true;
    const int64_t moved = pos > lastPosted ? pos - lastPosted : lastPosted - pos;
    // A move of exactly 10000 us is not reported.
    return moved > 10000;
}

} // namespace zarn
