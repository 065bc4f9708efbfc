// Synthetic clips for tests, made and analysed through the media libraries
// alone (no engine code), so the engine can be checked against them.
//
// The picture: a grey background (luma 100) with a white bar, 16 pixels wide,
// that moves 4 pixels to the right per frame starting at x = 16 (wrapping
// before the right edge; the left 16 columns always stay background), and along the bottom
// 16 rows the frame number (0-based) as 16 black/white blocks, most significant
// bit on the left, each block width/16 wide. The blocks survive lossy coding, so
// a decoded picture tells which source frame it is. Chroma carries a gentle
// horizontal gradient. Width must be at least 64 and a multiple of 16 reads best.
//
// With drawSquare the picture is instead a plain grey background (luma 100)
// with a white square (luma 235) in the middle, square as displayed: its
// stored width follows the sample aspect ratio. It has no bar and no frame
// number.
//
// The sound: a sine tone of toneHz at half full scale on every channel.
#pragma once

#include "common/BgrPicture.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zarn::testmedia {

struct TestClipSpec {
    std::string path;
    std::string format;           // muxer name; "" = guess from the path
    std::string vcodec = "mpeg4"; // "" = no video
    std::string acodec = "aac";   // "" = no audio
    int width = 320, height = 240;
    int fpsNum = 25, fpsDen = 1;
    int sarNum = 0, sarDen = 1; // sample aspect ratio written to the stream; 0 = unset
    bool drawSquare = false;    // the square picture described above
    // Black bars (luma 16, neutral chroma) painted over the picture: rows at
    // the top and at the bottom, columns at the left and at the right. Even
    // numbers keep the chroma of the bars black too.
    int barRows = 0, barColumns = 0;
    std::string pixFmt; // "" = yuv420p when the encoder takes it, else its first format
    int64_t videoBitRate = 400000;
    int qscale = 3; // fixed quantiser where the encoder takes one; 0 = rate control
    int gop = 12;   // frames per GOP
    bool closedGop = false;
    int maxBFrames = -1; // -1 = encoder default
    // The video encoder's own options ("preset", ...).
    std::map<std::string, std::string> videoOptions;
    int sampleRate = 44100;
    int channels = 2;
    int64_t audioBitRate = 96000;
    double seconds = 2.0;
    double toneHz = 440.0;
    // A/V sync marks: at each time (seconds) one picture is all white and the
    // sound beeps for 0.1 s; the sound is silent elsewhere when marks are set.
    std::vector<double> marks;
    // Sound packets that start in [audioGapFrom, audioGapTo) seconds are left out
    // (a damaged or seamless join); -1 = none.
    double audioGapFrom = -1, audioGapTo = -1;
    // At audioRepeatAt seconds the packet there is written audioRepeats extra
    // times, stamped one tick apart: more sound than time (an overlap).
    double audioRepeatAt = -1;
    int audioRepeats = 0;
    std::map<std::string, std::string> metadata;      // container metadata
    std::map<std::string, std::string> videoMetadata; // on the video stream ("language", ...)
    std::map<std::string, std::string> audioMetadata; // on the audio stream
};

// Writes the clip; false with *err set on failure.
bool MakeTestClip(const TestClipSpec& clipSpec, std::string* err);

// A clip shaped like a DVD title: MPEG-2 video and 48 kHz AC-3 in the dvd
// muxer's program stream, GOPs of 15 frames. Callers adjust what they need.
TestClipSpec DvdLikeClip(const std::string& path, double seconds, int width = 720, int height = 576);

// Paints test frame `frameNumber` into a 24-bit BGR picture (same pattern, for
// tests that feed pictures without coding them).
void PaintTestFrame(TBgrPicture& picture, int frameNumber);
// The frame number stored in a picture's bottom blocks; -1 when the blocks are
// not clearly black or white (not a test frame, or cropped away).
int ReadFrameNumber(const uint8_t* luma, int stride, int width, int height);
int ReadFrameNumber(const TBgrPicture& picture);

struct DecodeOptions {
    int probeX = 4, probeY = 8;  // top-left of the 8x8 area whose mean luma is kept per frame
                                 // (default: background that the bar never covers)
    double maxAudioSeconds = 10; // audio analysed at most (from the start)
    bool keepAudio = false;      // keep the analysed samples in ClipFacts::audio
    bool measureSquare = false;  // measure the bright square of the last picture
};

struct ClipFacts {
    std::string formatName;  // demuxer short name
    int64_t durationUS = -1; // container duration
    // Video (first video stream); times are microseconds from best-effort time stamps.
    bool hasVideo = false;
    std::string videoCodec;
    int width = 0, height = 0;
    int videoFrames = 0;
    // First and last known time stamps (INT64_MIN when none); videoPts keeps
    // INT64_MIN for frames without one.
    int64_t firstVideoPts = INT64_MIN, lastVideoPts = INT64_MIN;
    std::vector<int64_t> videoPts; // per decoded frame, microseconds
    std::vector<int> frameNumbers; // per decoded frame, from the picture (-1 unreadable)
    std::vector<double> pointLuma; // per decoded frame, mean luma of the probe area
    std::vector<double> meanLuma;  // per decoded frame, mean luma of the whole picture
    // Pixel shape of the last picture as a player takes it (the container's,
    // else the stream's own); 0/1 when neither says.
    int sarNum = 0, sarDen = 1;
    // DecodeOptions::measureSquare: size in stored pixels of the bright square
    // (luma well above the grey background) of the last picture, measured by
    // coverage across its middle rows and columns, so blurred edges count by
    // half; 0 when there is none.
    double squareWidth = 0, squareHeight = 0;
    // Audio (first audio stream).
    bool hasAudio = false;
    std::string audioCodec;
    int sampleRate = 0, channels = 0;
    int64_t audioSamples = 0; // decoded samples per channel
    int64_t firstAudioPts = INT64_MIN, lastAudioPts = INT64_MIN;
    double dominantHz = 0;    // strongest frequency of the first channel (analysed part)
    double audioRms = 0;      // RMS of the first channel (analysed part), full scale = 1
    std::vector<float> audio; // the analysed samples of the first channel (DecodeOptions::keepAudio)
};

// Decodes the whole file; false with *err set when it cannot be opened or has
// neither audio nor video.
bool DecodeClip(const std::string& path, ClipFacts* facts, std::string* err,
                const DecodeOptions& options = DecodeOptions());

// Power of one frequency in samples [from, from + count) (Goertzel).
double TonePower(const std::vector<float>& samples, size_t from, size_t count, int sampleRate, double hz);

// Strongest frequency between minHz and maxHz in mono samples (Goertzel scan,
// about 0.5 Hz resolution on the refined step).
double DominantFrequency(const std::vector<float>& samples, int sampleRate, double minHz = 40,
                         double maxHz = 8000);

} // namespace zarn::testmedia
