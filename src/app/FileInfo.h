// The texts of the file information window, from a probe that has the file open.
#pragma once

#include <string>

namespace zarn {

class TAVProbe;

struct TFileInfoTexts {
    std::string FileName, Duration;
    std::string VideoFormat, Resolution, VideoBitRate, FrameRate, TotalFrames;
    std::string AudioFormat, AudioBitRate, SampleRate, Channel;
};

// `sourceName` is the name shown (the row's source).
TFileInfoTexts MakeFileInfo(TAVProbe& probe, const std::string& sourceName);
// Names longer than 45 characters: the first 40, "..", the extension and two blanks.
std::string FileInfoNameLabel(const std::string& name);
// "83.456 Second"; empty for an unknown (negative) duration.
std::string FileInfoDuration(int64_t microseconds);
// The codec of the audio line of a probe's description: the text 7 characters
// after "Audio:" up to the next ","; empty when there is no "Audio:".
std::string AudioFormatOfDescription(const std::string& description);

} // namespace zarn
