// Turns the chosen format's stored profile and one queue entry into engine
// options: disc target, encoders and device presets, rates, frame size, the
// crop / scale / pad chain and the audio settings.
#pragma once

#include "engine/EngineTypes.h"
#include "model/FilesRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// What is known about a media file source, filled by the caller from the
// engine's probe (first video and audio stream). The builder reads HasVideo,
// Width, Height, the pixel shape and VideoBitRate; the rest is for callers and tests.
struct TSourceFacts {
    bool HasVideo = false;
    bool HasAudio = false;
    int32_t Width = 0; // first video stream
    int32_t Height = 0;
    // Pixel shape (sample aspect ratio) of the first video stream; 0 = unknown,
    // taken as square pixels.
    int32_t SarNum = 0;
    int32_t SarDen = 1;
    int64_t VideoBitRate = 0; // bit/s of the first video stream, 0 when unknown
    double FrameRate = 0.0;
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    std::string AudioCodec; // codec of the first audio stream ("ac3", "dts"), "" when unknown
    int64_t Duration = 0;   // microseconds
};

// Choices of one run that take the place of the stored profile's (the command
// line); never stored. The builder applies them only to formats that offer them.
struct TProfileOverrides {
    int32_t Quality = -1;   // < 0: the stored quality
    std::string Speed;      // "": the stored speed preset
    std::string AudioCodec; // "": the stored encoder; else "passthrough", "opus" or "aac"
};

// The one question the builder may ask.
class IOptionBuilderHost {
public:
    virtual ~IOptionBuilderHost() = default;
    // Yes/No message box with a question mark; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
};

class TOptionBuilder {
public:
    // `host` may be null: an unusable stored frame size then takes 320x240.
    TOptionBuilder(std::string settingsIniPath, std::string formatIniPath, IOptionBuilderHost* host);

    // A media file entry. `Entry` is the queue row's record (its ZoomMode is
    // refreshed when the profile had to be stored first). Besides the record
    // fields, Output.ExtOptions may get a "pix_fmt=" line for encoders that
    // need a particular picture format (NTSC DV, motion JPEG).
    void BuildFileOptions(TlvFilesRecord& Entry, int32_t FormatCode, TOutputOptions& Output,
                          TInputOptions& Input, const TSourceFacts& Source);
    // A DVD title entry; the source size and display aspect come from the
    // title record (a record without an aspect counts as 4:3).
    void BuildTitleOptions(TlvFilesRecord& Entry, int32_t FormatCode, TOutputOptions& Output,
                           const TDVDTitleRecord& Title, TInputOptions& Input);

    // What the builds found worth telling the user (a profile that could not
    // be stored); the caller shows and clears them.
    std::vector<std::string> Warnings;
    // Lines for the run's log (a passthrough that had to encode after all).
    std::vector<std::string> Notes;

    void SetOverrides(const TProfileOverrides& overrides) { overrides_ = overrides; }

    // The definitions the builds read from now on (a run's checked copy).
    void SetFormatIniPath(std::string path) { formatIniPath_ = std::move(path); }

private:
    void Build(TlvFilesRecord& entry, int32_t code, TOutputOptions& out, TInputOptions& in, bool isFile,
               const TSourceFacts& source);
    // Step 11: fits the picture into the W x H frame by the entry's zoom.
    // `frameAspect` is a disc's "4:3" or "16:9", empty for other frames.
    void Fit(const TlvFilesRecord& entry, TOutputOptions& out, bool isFile, const TSourceFacts& src,
             int32_t W, int32_t H, const std::string& frameAspect, std::string& filter,
             bool keepSourceShape = false);
    // The audio of a "passthrough" choice: the source's stream copied where the
    // container takes it, else encoded.
    void PassAudio(TOutputOptions& out, const std::string& ext, const std::string& sourceCodec);

    std::string settingsIniPath_, formatIniPath_;
    IOptionBuilderHost* host_;
    TProfileOverrides overrides_;
    std::string titleAudioCodec_; // the chosen DVD audio stream's codec during a title build
};

} // namespace zarn
