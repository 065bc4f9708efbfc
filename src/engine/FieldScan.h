// How the pictures of a source were scanned: progressive, interlaced (two
// fields taken at different instants in every frame) or telecined film
// (progressive film pictures spread over interlaced frames by 2:3 pulldown).
// Outputs that do not keep interlacing deinterlace or restore the film
// pictures according to it.
#pragma once

#include <string>

struct AVFormatContext;

namespace zarn {

enum class TSourceScan { Progressive, Interlaced, Telecined };

// Frames of a sample as the field detector judged them, one by one (each by
// its neighbours) and over its history, and which field repeats the one of
// the frame before.
struct TFieldCounts {
    int SingleTff = 0, SingleBff = 0, SingleProgressive = 0, SingleUndetermined = 0;
    int MultiTff = 0, MultiBff = 0, MultiProgressive = 0, MultiUndetermined = 0;
    int RepeatedNeither = 0, RepeatedTop = 0, RepeatedBottom = 0;
};

// The scan the counts point to. Pulldown only exists at NTSC's 30000/1001
// (or 30) frames a second, so other rates are never taken for telecined; too
// few judged frames leave the source as it is.
TSourceScan ClassifySourceScan(const TFieldCounts& counts, double frameRate);

// "progressive", "interlaced", "telecined": the values of the option
// "sourcescan" that say what the source is ("auto": the task looks itself).
const char* SourceScanName(TSourceScan scan);
bool ParseSourceScan(const std::string& text, TSourceScan& scan);

// Runs of consecutive pictures from a few points spread over the source
// through the field detector. False with `error` when no picture could be
// decoded; `frameRate` is the video stream's (0 when unknown). With `like`
// (a task's open input), the content it reads is opened again to be looked at.
bool CountSourceFields(const std::string& source, TFieldCounts& counts, double& frameRate, std::string& error,
                       const AVFormatContext* like = nullptr);

// Both steps: what the source was found to be (progressive when it cannot be looked at).
TSourceScan DetectSourceScan(const std::string& source, std::string& error,
                             const AVFormatContext* like = nullptr);

} // namespace zarn
