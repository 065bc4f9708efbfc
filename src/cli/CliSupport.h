// The command-line program's argument parsing and output texts, apart from
// main() so that tests can drive them.
#pragma once

#include "app/Queue.h"
#include "app/SourcePaths.h"
#include "editing/BlackBars.h"
#include "engine/EngineTypes.h"
#include "model/FilesRecord.h"
#include "profiles/OptionBuilder.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

class TAVProbe;

// "--title main" among TConvertArgs::Titles.
constexpr int MainTitle = 0;

struct TConvertArgs {
    std::vector<std::string> Sources;
    int32_t FormatCode = 0;
    std::vector<int> Titles;     // 1-based; MainTitle: the disc's main feature
    int AudioId = -1;            // -1: keep the title's first
    int SubtitleId = -1;         // -1 or 0: none burnt in
    bool AllAudio = false;       // --all-audio: every audio track, the chosen one first
    bool SubtitleTracks = false; // --subtitles tracks: the subtitle streams as tracks
    int ChapterFrom = 0, ChapterTo = 0;
    int64_t TrimStart = -1; // microseconds
    int64_t TrimLength = 0; // microseconds
    bool HasCrop = false;
    std::array<int, 4> Crop{}; // top, bottom, left, right
    bool AutoCrop = false;     // --crop auto: the black bars of each entry
    int Brightness = 255, Contrast = 0, Saturation = 255, Exposure = 0;
    std::vector<TWmRec> WaterMarks;
    std::string OutputDir;
    // --quality, --speed, --audio-codec: checked against the format by CheckCodecChoices.
    TProfileOverrides Profile;
    // The DVD-only options given (--title, --audio, ...), for the warning on files.
    std::vector<std::string> DvdOnlyOptions;
    bool Json = false;
    bool Help = false;
};

// False with `error` for a bad argument (or with Help set for --help).
bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& out, std::string& error);
// "" when the format takes the --quality, --speed and --audio-codec given;
// otherwise why not (a format without such a choice, a quality outside the
// encoder's range, a preset or codec it does not have).
std::string CheckCodecChoices(const TConvertArgs& a, const std::string& formatIniPath);
// Applies the command line's per-entry settings to every checked row of the
// queue (`dvd`: its rows are DVD titles). Nothing is burnt in unless
// --subtitle named a stream. False with the reason when a title lacks a named
// stream or chapter.
bool ApplyEntrySettings(TConversionQueue& queue, const TConvertArgs& a, bool dvd, std::string& error);
// Stream id in decimal or 0x-hexadecimal.
bool ParseStreamId(const std::string& text, int& id);
// "TEXT@X,Y[,FROM-TO]" or "FILE@X,Y[,FROM-TO]".
bool ParseWatermark(const std::string& text, bool image, TWmRec& out, std::string& error);
// Measures the text items (TextWidth, TextHeight) with the renderer's own measuring.
bool ResolveWatermarkExtents(std::vector<TWmRec>& items, std::string& error);
// Whether any item is text: only text needs Qt's font system (and with it a GUI
// application object); pictures are blended by the renderer alone.
bool NeedsFontSystem(const std::vector<TWmRec>& items);

std::string JsonString(const std::string& s);
// `mainFeature`: the number (from 1) of the disc's main feature, 0 when none.
std::string ScanJson(const std::string& source, const std::string& label,
                     const std::vector<std::pair<int, TDVDTitleRecord>>& titles, int mainFeature = 0);
std::string TitleText(int number, const TDVDTitleRecord& title, bool mainFeature = false);
std::string FileScanJson(const std::string& source, TAVProbe& probe);
// The margins --crop auto found: "Crop: top,bottom,left,right" and its JSON line.
std::string CropLine(const TCropMargins& margins);
std::string CropJson(const std::string& entry, const TCropMargins& margins);
// percent/time/size/fps below 0 are left out of the object.
std::string ProgressJson(int task, int percent, int64_t timeUs, int64_t size, int fps);
std::string TaskJson(int task, const std::string& output, bool finished, const std::string& error);
// A line redrawn in place on a terminal: every text replaces the whole of the
// one shown before, however much shorter it is.
class TStatusLine {
public:
    // What to write to show `text` (cut to `columns` - 1 when that is above 0)
    // in place of the line shown now.
    std::string Redraw(std::string text, int columns = 0);
    // What to write to remove the line; "" when none is shown.
    std::string Clear();
    bool Shown() const { return shown_ > 0; }

private:
    size_t shown_ = 0;
};

// The terminal's progress line; the time left leaves out the time the task was paused.
std::string ProgressBarLine(const TProgressInfo& info, const struct TProgressLabels& labels, int tasks);

} // namespace zarn
