// The titles of a DVD in the queue: the plug-in as the sources and the run use
// it, opening a disc into the queue, and the DVD panel's state (audio and
// subtitle choice, chapter range).
#pragma once

#include "app/AppUI.h"
#include "app/Queue.h"
#include "model/FilesRecord.h"

#include <string>
#include <vector>

namespace zarn {

// The DVD plug-in as the sources and the run use it.
class IDVDTitles {
public:
    virtual ~IDVDTitles() = default;
    // Loads and initialises the plug-in when needed; false leaves the reason
    // in the plug-in's last-error text.
    virtual bool EnsureLoaded() = 0;
    virtual int EnumTitles(const std::string& drivePath) = 0;
    virtual bool GetTitle(int index, TDVDTitleRecord& record) = 0;
    virtual void SetParam(const TDVDSelectRecord& select) = 0;
    // First and last chapter (one-based, inclusive) of the next open; 0, 0 = all.
    virtual void SetChapterRange(int first, int last) = 0;
    // The subtitle colours of the selected title ("rrggbb,..." x 16); "" when unknown.
    virtual std::string SubtitlePalette(const std::string& drivePath) { return {}; }
    // Why the last EnumTitles or GetTitle failed (a damaged file, ...); "" when unknown.
    virtual std::string LastMessage() { return {}; }
    // Index (from 0) of the main feature of the disc enumerated last; -1 when none.
    virtual int MainFeature() { return -1; }
};

// The plug-in's selection of an entry's title with its audio and subtitle
// choice; `mode` is 1 for a conversion, the chapter count for a preview.
TDVDSelectRecord TitleSelection(const TlvFilesRecord& entry, int32_t mode);

// What a DVD title is opened for: each reads it a little differently.
enum class TTitlePurpose {
    Preview,    // the whole title, in the plug-in's preview mode
    FileInfo,   // the whole title, as a conversion reads it
    Conversion, // the entry's chapter range
};

// Selects the entry's title (with its streams, and for a conversion its
// chapter range) in the plug-in for the next open of the disc at `drivePath`,
// and returns the source name that opens it.
std::string SelectTitle(IDVDTitles& dvd, const TlvFilesRecord& entry, TTitlePurpose purpose,
                        const std::string& drivePath);

// A complete rip of the entry's title (every audio track, subtitles as
// tracks) asks the engine for it through these option lines ("<CRLF>"
// between them): the tracks, each stream's language (ISO 639-2, "und" when
// the disc gives none), its description as the track's title, the chosen
// audio stream as the default track, forced subtitles marked, and the
// subtitles' colours `palette` ("rrggbb,..."). Empty for an entry that asks
// for neither.
std::string TrackOptionText(const TlvFilesRecord& entry, const std::string& palette);

// The ISO 639-2 code of a two-letter ISO 639-1 code; other codes as they are,
// "und" for none.
std::string Iso639Part2(const std::string& code);

// Whether a container of the file extension `ext` (with or without the dot) takes
// several audio tracks and DVD subtitle tracks.
bool TakesTracks(const std::string& ext);

struct TDvdPanelState {
    std::string Caption;
    std::vector<std::string> AudioItems;
    bool AudioEnabled = false;
    int AudioItemIndex = -1;
    std::vector<std::string> SubtitleItems;
    bool SubtitleEnabled = false;
    int SubtitleItemIndex = -1;
    std::string ChapterFrom, ChapterTo;
    // Complete rips (MKV and MP4 formats): every audio track; the subtitle
    // streams as switchable tracks instead of the chosen one burnt in.
    bool AllAudio = false;
    bool SubtitleTracks = false;

    void Clear() { *this = TDvdPanelState{}; }
};

// What reading a disc found: its readable titles, the ones it could not read,
// and what to tell the user. Made without touching the queue, so that a slow
// disc can be read off the main thread.
struct TDiscTitles {
    struct TMessage {
        std::string Text, Caption;
        TMsgIcon Icon = TMsgIcon::Warning;
    };
    std::string DrivePath;
    std::vector<std::pair<int, TDVDTitleRecord>> Titles; // index from 0, record
    std::vector<int> Invalid;
    std::vector<TMessage> Messages;
    int MainFeature = -1; // index from 0 of the title most likely the film
};
// Reads the titles of the disc at `drivePath` through the plug-in (one read
// at a time: the plug-in is not reentrant).
TDiscTitles ReadDiscTitles(IDVDTitles& dvd, const std::string& drivePath);

class TDVDSources {
public:
    TDVDSources(TConversionQueue& queue, IDVDTitles& dvd, IAppUI& ui) : queue_(queue), dvd_(dvd), ui_(ui) {}

    // "Open drive": replaces the queue with the disc's titles. False when
    // nothing was added (the reason shown, or silent when the plug-in failed).
    // The plug-in's reason for a disc or title it cannot read follows the
    // message on a line of its own.
    bool OpenDrive(const std::string& drivePath);
    // The second half of OpenDrive, on the main thread: shows what the read
    // has to say and replaces the queue with the titles it found.
    bool AddDiscTitles(const TDiscTitles& disc);
    // Title indexes (from 0) the last OpenDrive could not read.
    const std::vector<int>& InvalidTitles() const { return invalidTitles_; }
    const std::string& DVDDrivePath() const { return drivePath_; }
    void ClearDrivePath() { drivePath_.clear(); }

    // Shows the current row's choices in the panel.
    void LoadDVDPanel();
    void AudioChange(int itemIndex);
    void SubtitleChange(int itemIndex);
    void AllAudioChange(bool on);
    void SubtitleTracksChange(bool on);
    void ChapterFromUp();
    void ChapterFromDown();
    void ChapterToUp();
    void ChapterToDown();

    TDvdPanelState Panel;

    // Cell texts and record of a DVD title row.
    static std::vector<std::string> TitleCells(const TDVDTitleRecord& title);
    static std::vector<std::string> AudioItems(const TDVDTitleRecord& title);
    static std::vector<std::string> SubtitleItems(const TDVDTitleRecord& title);

private:
    void FillPanel(const TDVDTitleRecord& title, int audioIndex, int subtitleIndex);
    void StoreChapters(int from, int to);

    TConversionQueue& queue_;
    IDVDTitles& dvd_;
    IAppUI& ui_;
    std::string drivePath_;
    std::vector<int> invalidTitles_;
};

} // namespace zarn
