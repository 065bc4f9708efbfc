/*
 * Keeps the newest sound handed to the audio device in a ring of frames and draws it as a
 * waveform. Add writes each block at written_ modulo the capacity and notes when it was handed
 * over. Latest reads back the frames ending at the point that `now` has reached inside that block,
 * and DrawWaveform clears the picture and draws those frames one band per channel. Both ring
 * methods lock the mutex because the adding and reading threads differ.
 */
#include "player/AudioDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

void TSampleRing::Add(const int16_t* samples, int frames, int channels, int rate, double when) {
    if (frames <= 0 || channels <= 0) return;
    std::lock_guard lock(mutex_);
    if (channels != channels_) {
        channels_ = channels;
        // A new channel count empties the ring, so frames of another layout are never read back.
        ring_.assign(static_cast<size_t>(Capacity) * channels, 0);
        written_ = 0;
    }
    rate_ = rate;
    for (int i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>((written_ + i) % Capacity) * channels;
        std::memcpy(&ring_[at], samples + static_cast<size_t>(i) * channels, sizeof(int16_t) * channels);
    }
    written_ += frames;
    // Capped because a larger block leaves only its last Capacity frames in the ring.
    lastBlock_ = std::min(frames, Capacity);
    lastTime_ = when;
}

bool TSampleRing::Latest(int count, double now, std::vector<int16_t>& out, int& channels) const {
    std::lock_guard lock(mutex_);
    if (channels_ <= 0 || written_ == 0 || count <= 0) return false;
    channels = channels_;
    // The last block plays from the time it was handed over.
    const double played = std::clamp((now - lastTime_) * rate_, 0.0, static_cast<double>(lastBlock_));
    // Example: written_ 10000, lastBlock_ 1024, and 0.01 s played at 48000 Hz gives 480 frames, so
    // end is 8976 + 480 = 9456; the frames read are end-count through 9455.
    const int64_t end = written_ - lastBlock_ + static_cast<int64_t>(played);
    count = std::min(count, Capacity);
    out.assign(static_cast<size_t>(count) * channels, 0);
    for (int i = 0; i < count; ++i) {
        const int64_t frame = end - count + i;
        // Frames never written, or already overwritten, stay zero (silence).
        if (frame < 0 || frame < written_ - Capacity) continue;
        std::memcpy(&out[static_cast<size_t>(i) * channels],
                    &ring_[static_cast<size_t>(frame % Capacity) * channels], sizeof(int16_t) * channels);
    }
    return true;
}

void DrawWaveform(TBgrPicture& picture, const std::vector<int16_t>& frames, int channels) {
    const int w = picture.Width(), h = picture.Height();
    for (int y = 0; y < h; ++y)
        std::memset(picture.Bits() + static_cast<size_t>(y) * picture.Stride(), 0,
                    static_cast<size_t>(w) * 3);
    if (channels <= 0 || w <= 0 || h <= 0) return;
    const int count = static_cast<int>(frames.size() / channels);
    const int band = h / channels;
    if (band <= 0 || count <= 0) return;
    auto put = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = picture.Bits() + static_cast<size_t>(y) * picture.Stride() + 3 * static_cast<size_t>(x);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    };
    for (int ch = 0; ch < channels; ++ch) {
        const int middle = ch * band + band / 2;
        const int half = std::max(1, band / 2 - 1);
        for (int x = 0; x < w; ++x) {
            // Columns sample frames proportionally: 1024 frames over 256 columns take every fourth
            // one.
            const int i = static_cast<int>(static_cast<int64_t>(x) * count / w);
            const int s = frames[static_cast<size_t>(i) * channels + ch];
            // Full scale reaches half a band from the middle and positive values go up. With a
            // band of 100, half is 49, so 16384 lands 24 rows above the middle.
            const int y = std::clamp(middle - s * half / 32768, ch * band, (ch + 1) * band - 1);
            for (int yy = std::min(y, middle); yy <= std::max(y, middle); ++yy)
                put(x, yy, 255, 255, 255);
        }
        if (ch > 0)
            for (int x = 0; x < w; ++x)
                put(x, ch * band, 255, 0, 0);
    }
}

} // namespace zarn
