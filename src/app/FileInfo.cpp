/*
 * Turns a probe's stream data into the texts of a file information display. MakeFileInfo fills
 * them after the probe has opened the source; the helpers shorten the name, format the duration
 * and pick the audio codec from the probe's description. A probe with no streams gives all texts
 * empty.
 */
#include "app/FileInfo.h"

#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/AVProbe.h"

#include <cmath>

namespace zarn {

std::string FileInfoNameLabel(const std::string& name) {
    // Names of 46 characters or more keep their first 40, then "..", the extension and two spaces.
    if (name.size() < 46) return name;
    return name.substr(0, 40) + ".." + ExtractFileExt(name) + "  ";
}

std::string FileInfoDuration(int64_t us) {
    if (us < 0) return {};
    // E.g. 83456789 µs gives "83.456 Second"; %.3d pads the milliseconds to three digits.
    return Format("%d.%.3d", static_cast<int>(us / 1000000), static_cast<int>((us / 1000) % 1000)) +
           " Second";
}

std::string AudioFormatOfDescription(const std::string& description) {
    size_t at = description.find("Audio:");
    if (at == std::string::npos) return {};
    // Skips "Audio:" and the character after it; e.g. "Audio: aac (LC), 48000 Hz" gives "aac
    // (LC)".
    size_t start = at + 7;
    if (start >= description.size()) return {};
    size_t comma = description.find(',', start);
    std::string codec =
        description.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The codec also ends at a line break when no comma comes first on that line.
    size_t eol = codec.find('\n');
    return eol == std::string::npos ? codec : codec.substr(0, eol);
}

TFileInfoTexts MakeFileInfo(TAVProbe& probe, const std::string& sourceName) {
    TFileInfoTexts t;
    if (probe.StreamCount() <= 0) return t;
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    t.FileName = FileInfoNameLabel(sourceName);
    t.Duration = FileInfoDuration(file.Duration);
    t.VideoFormat = probe.DetectedFormatName();
    if (probe.VideoStreamCount() > 0) {
        TVideoStreamInfo v;
        probe.GetVideoStreamInfo(-1, v);
        t.Resolution = std::to_string(v.Width) + "x" + std::to_string(v.Height);
        if (v.BitRate > 0) t.VideoBitRate = std::to_string(v.BitRate);
        double fps = v.FrameRateDen > 0 && v.FrameRateNum > 0 ? double(v.FrameRateNum) / v.FrameRateDen : 0;
        // The frame rate is truncated for display; e.g. 30000/1001 shows "29".
        if (fps > 0) t.FrameRate = std::to_string(static_cast<int>(fps));
        int64_t duration = v.DurationUS > 0 ? v.DurationUS : file.Duration;
        // The video stream's duration is preferred; e.g. 10 s at 29.97 fps rounds to 300 frames.
        if (fps > 0 && duration > 0)
            t.TotalFrames = std::to_string(static_cast<int64_t>(std::llround(duration / 1e6 * fps)));
    }
    if (probe.AudioStreamCount() > 0) {
        TAudioStreamInfo a;
        probe.GetAudioStreamInfo(-1, a);
        if (a.BitRate > 0) t.AudioBitRate = std::to_string(a.BitRate);
        if (a.SampleRate > 0) t.SampleRate = std::to_string(a.SampleRate);
        if (a.Channels > 0) t.Channel = std::to_string(a.Channels);
        t.AudioFormat = AudioFormatOfDescription(probe.FileInfoText());
    }
    return t;
}

} // namespace zarn
