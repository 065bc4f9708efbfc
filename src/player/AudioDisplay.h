// The picture a source with sound only shows: the sound as a waveform, one
// band per channel, from the samples the device is playing.
#pragma once

#include "common/BgrPicture.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace zarn {

// The latest sound handed to the device, kept for the display: the audio
// callback adds each block, the playback thread reads the part on air.
class TSampleRing {
public:
    // Forgets what it holds when the channel count changes.
    void Add(const int16_t* samples, int frames, int channels, int rate, double when);
    // The `count` frames (interleaved) up to what plays at `now`, reckoned
    // from the time the last block was handed over; silence where there is
    // none. False before any sound.
    bool Latest(int count, double now, std::vector<int16_t>& out, int& channels) const;

private:
    static constexpr int Capacity = 1 << 15; // frames
    mutable std::mutex mutex_;
    std::vector<int16_t> ring_;
    int channels_ = 0, rate_ = 0;
    int64_t written_ = 0; // frames added in all
    int lastBlock_ = 0;   // frames of the last block
    double lastTime_ = 0; // when it was handed over
};

// Draws `frames` interleaved frames of `channels` channels across the picture:
// black, each channel in a band of its own around the band's middle line,
// white, with a blue line between the bands.
void DrawWaveform(TBgrPicture& picture, const std::vector<int16_t>& frames, int channels);

} // namespace zarn
