// Types the player shares with its hosts.
#pragma once

#include <cstdint>

namespace zarn {

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };

// Which clock the others follow. The audio clock by default; without audio
// the video clock leads whatever is chosen here.
enum TAVSyncMode { smAudioMaster, smVideoMaster, smExternalClock };

// The media library's seek flags, as Seek takes them in its low 4 bits.
constexpr uint8_t SeekBackward = 1;
constexpr uint8_t SeekByte = 2;
constexpr uint8_t SeekAny = 4;
constexpr uint8_t SeekFrame = 8;
// Ours, above the library's: the user still drags the position, so the seek
// shows the key frame at or before the position and decodes no further. A
// later seek replaces such a seek while it is still pending.
constexpr uint8_t SeekDragging = 0x10;

// What a host may want to see of a playback (the bench prints it).
struct TPlayStatistics {
    int64_t PicturesShown = 0;
    int64_t PicturesDropped = 0; // late at display
    int64_t PicturesSkipped = 0; // left out by the skip factor before conversion
    // Largest |picture time - audio clock| when a picture went to the sink,
    // seconds; only while the audio clock leads and runs.
    double LargestAVDifference = 0;
    // Their sum and number, for the mean.
    double AVDifferenceTotal = 0;
    int64_t AVDifferencesMeasured = 0;
    // Longest time between two calls for sound while the device played,
    // seconds. The audio clock runs on at most one block past a call, so a
    // late call holds it (and shows in the A/V difference).
    double LongestSoundGap = 0;
    // Seconds of silence played where the source had no sound.
    double SoundGapsFilled = 0;
};

} // namespace zarn
