/*
 * Turns the titles of a disc into queue rows and drives the DVD settings panel of the selected
 * row. ReadDiscTitles asks the title source to enumerate, fetches each title and the main feature,
 * and collects messages; AddDiscTitles shows those messages and replaces the queue only when at
 * least one title was read, then fills the panel from the first row. The panel handlers write
 * audio, subtitle, track and chapter choices into the current row's record and mirror them in
 * Panel. SelectTitle, TitleSelection and TrackOptionText turn a record into the plug-in's
 * selection, the source name and the track option text for a conversion.
 */
#include "app/dvd/DvdSources.h"

#include "app/dvd/Drives.h"
#include "app/dvd/DvdSource.h"
#include "common/TextUtils.h"

#include <algorithm>

namespace zarn {

namespace {

// Clamps the record's count to 0..Max, so loops over stream slots never index past the record even
// when its count field holds a larger or negative value.
int TitleCount(const TDVDTitleRecord& t, bool audio) {
    int n = audio ? t.AudioCount() : t.SubtitleCount();
    int max = audio ? TDVDTitleRecord::MaxAudio : TDVDTitleRecord::MaxSubtitles;
    return std::clamp(n, 0, max);
}

} // namespace

std::vector<std::string> TDVDSources::TitleCells(const TDVDTitleRecord& t) {
    // Five cells: the duration in the first two, then "width x height", the video format name and
    // an empty cell, each non-empty one indented by three blanks.
    std::string duration = "   " + FormatHMS(static_cast<int64_t>(t.Duration()));
    return {duration, duration, "   " + std::to_string(t.Width()) + " x " + std::to_string(t.Height()),
            std::string("   ") + VideoFormatName(t.VideoFormat()), ""};
}

std::vector<std::string> TDVDSources::AudioItems(const TDVDTitleRecord& t) {
    std::vector<std::string> items;
    for (int i = 0; i < TitleCount(t, true); ++i)
        items.push_back(std::to_string(t.AudioId(i)) + "  " + t.AudioDescription(i));
    return items;
}

std::vector<std::string> TDVDSources::SubtitleItems(const TDVDTitleRecord& t) {
    std::vector<std::string> items;
    for (int i = 0; i < TitleCount(t, false); ++i)
        items.push_back(std::to_string(t.SubtitleId(i)) + "  " + t.SubtitleDescription(i));
    // The last item, at index equal to the subtitle count, is "Default"; SubtitleChange maps it to
    // stream id 0.
    items.push_back("Default");
    return items;
}

void TDVDSources::FillPanel(const TDVDTitleRecord& t, int audioIndex, int subtitleIndex) {
    Panel.AudioItems = AudioItems(t);
    Panel.AudioEnabled = !Panel.AudioItems.empty();
    // -1 when there is no audio item; a negative stored index falls back to the first item.
    Panel.AudioItemIndex = Panel.AudioItems.empty() ? -1 : (audioIndex < 0 ? 0 : audioIndex);
    Panel.SubtitleItems = SubtitleItems(t);
    // Always enabled because the list always holds at least "Default".
    Panel.SubtitleEnabled = true;
    Panel.SubtitleItemIndex = subtitleIndex < 0 ? 0 : subtitleIndex;
}

namespace {

// The plug-in's reason on a line after the message.
std::string WithReason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + "\n" + reason;
}

} // namespace

// Returns with only DrivePath set when the plug-in cannot be loaded, adding no message of its own;
// an unready path gives a warning, no titles an information message with the plug-in's reason.
// Titles that fail are listed in Invalid with a warning each; the rest keep their zero-based
// index. MainFeature is read only after titles were found.
TDiscTitles ReadDiscTitles(IDVDTitles& dvd, const std::string& drivePath) {
    TDiscTitles disc;
    disc.DrivePath = drivePath;
    if (!dvd.EnsureLoaded()) return disc;
    if (!DrivePathReady(drivePath)) {
        disc.Messages.push_back({"Can't find a DVD Disk!\n" + drivePath, "Warning", TMsgIcon::Warning});
        return disc;
    }
    int count = dvd.EnumTitles(drivePath);
    if (count < 1) {
        disc.Messages.push_back(
            {WithReason("No DVD title(s) found. Maybe not a valid DVD.\n" + drivePath, dvd.LastMessage()),
             "Message", TMsgIcon::Information});
        return disc;
    }
    for (int t = 0; t < count; ++t) {
        TDVDTitleRecord title;
        if (!dvd.GetTitle(t, title)) {
            disc.Messages.push_back(
                {WithReason("Title #" + std::to_string(t + 1) + " is invalid", dvd.LastMessage()), "Warning",
                 TMsgIcon::Warning});
            disc.Invalid.push_back(t);
            continue;
        }
        disc.Titles.emplace_back(t, title);
    }
    disc.MainFeature = dvd.MainFeature();
    return disc;
}

bool TDVDSources::OpenDrive(const std::string& drivePath) {
    return AddDiscTitles(ReadDiscTitles(dvd_, drivePath));
}

bool TDVDSources::AddDiscTitles(const TDiscTitles& disc) {
    // Everything was read before the queue is replaced: a disc that cannot be
    // read leaves the queue (and the settings made in it) as it was.
    for (const TDiscTitles::TMessage& m : disc.Messages)
        ui_.ShowMessage(m.Text, m.Caption, m.Icon);
    // Replaced even when no title could be read.
    invalidTitles_ = disc.Invalid;
    if (disc.Titles.empty()) return false;
    queue_.Clear();
    drivePath_ = disc.DrivePath;
    // Each row starts with all chapters (1..ChapterCount), the title's first audio and subtitle
    // stream ids (0 when it has none) and the main-feature flag for the index the plug-in named.
    for (const auto& [t, title] : disc.Titles) {
        auto record = std::make_unique<TlvFilesRecord>();
        record->TitleIndex = t;
        record->Title = title;
        record->Duration = static_cast<int32_t>(title.Duration());
        record->ChapterFrom = 1;
        record->ChapterTo = title.ChapterCount();
        record->AudioStreamId = TitleCount(title, true) > 0 ? title.AudioId(0) : 0;
        record->SubtitleStreamId = TitleCount(title, false) > 0 ? title.SubtitleId(0) : 0;
        record->MainFeature = t == disc.MainFeature;
        queue_.AddRow(TQueueColumns::DVD, "DVD Title " + std::to_string(t + 1), TitleCells(title),
                      std::move(record), true);
    }
    // The panel shows the selected (first) row, not the last title added.
    queue_.SetCurrentRow(0);
    LoadDVDPanel();
    return true;
}

std::string SelectTitle(IDVDTitles& dvd, const TlvFilesRecord& entry, TTitlePurpose purpose,
                        const std::string& drivePath) {
    const int chapters = entry.Title.ChapterCount();
    // A preview passes the chapter count as Mode, every other purpose passes 1.
    TDVDSelectRecord sel = TitleSelection(entry, purpose == TTitlePurpose::Preview ? chapters : 1);
    // A conversion into tracks reads the streams it keeps.
    if (purpose == TTitlePurpose::Conversion)
        sel.Value7 = (entry.AllAudio ? TDVDSelectRecord::KeepAllAudio : 0) |
                     (entry.SubtitleTracks ? TDVDSelectRecord::KeepAllSubtitles : 0);
    dvd.SetParam(sel);
    // The whole title needs no range; otherwise only the chosen chapters are read.
    if (purpose == TTitlePurpose::Conversion && entry.ChapterFrom >= 1 &&
        entry.ChapterTo >= entry.ChapterFrom && (entry.ChapterFrom > 1 || entry.ChapterTo < chapters))
        dvd.SetChapterRange(entry.ChapterFrom, std::min(entry.ChapterTo, chapters));
    else
        dvd.SetChapterRange(0, 0);
    return DvdSourceName(drivePath);
}

std::string Iso639Part2(const std::string& code) {
    // The bibliographic forms, which both Matroska and MP4 take.
    static const char* const table[][2] = {
        {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"es", "spa"}, {"it", "ita"}, {"nl", "dut"},
        {"pt", "por"}, {"sv", "swe"}, {"da", "dan"}, {"no", "nor"}, {"fi", "fin"}, {"pl", "pol"},
        {"cs", "cze"}, {"hu", "hun"}, {"el", "gre"}, {"tr", "tur"}, {"ru", "rus"}, {"uk", "ukr"},
        {"ja", "jpn"}, {"zh", "chi"}, {"ko", "kor"}, {"ar", "ara"}, {"he", "heb"}, {"hi", "hin"},
        {"th", "tha"}, {"is", "ice"}, {"ro", "rum"}, {"bg", "bul"}, {"hr", "hrv"}, {"sk", "slo"},
        {"sl", "slv"}, {"sr", "srp"}, {"et", "est"}, {"lv", "lav"}, {"lt", "lit"}, {"id", "ind"},
        {"ms", "may"}, {"vi", "vie"}, {"ca", "cat"}, {"la", "lat"},
    };
    // Empty gives "und"; codes not in the table, including three-letter ones, come back unchanged.
    if (code.empty()) return "und";
    for (const auto& row : table)
        if (code == row[0]) return row[1];
    return code;
}

bool TakesTracks(const std::string& extension) {
    // A leading dot is optional and case is ignored: ".MKV" and "mp4" both count.
    const std::string ext = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    return SameText(ext, "mkv") || SameText(ext, "mp4") || SameText(ext, "m4v") || SameText(ext, "mov");
}

std::string TrackOptionText(const TlvFilesRecord& entry, const std::string& palette) {
    // Empty when neither all audio nor subtitle tracks are wanted, so no option text is produced.
    if (!entry.AllAudio && !entry.SubtitleTracks) return {};
    const TDVDTitleRecord& t = entry.Title;
    std::vector<std::string> lines;
    if (entry.AllAudio) lines.push_back("alltracks=1");
    if (entry.SubtitleTracks) {
        lines.push_back("subtitletracks=1");
        if (!palette.empty()) lines.push_back("trackpalette=" + palette);
    }
    const int audio = std::clamp(t.AudioCount(), 0, TDVDTitleRecord::MaxAudio);
    // Whether the record's audio id is one of the title's streams; when it is not, the first
    // stream is marked default instead.
    bool chosenThere = false;
    for (int i = 0; i < audio; ++i)
        chosenThere = chosenThere || t.AudioId(i) == entry.AudioStreamId;
    for (int i = 0; i < audio; ++i) {
        // The program stream demuxer numbers MPEG audio 0x1C0.., the streams
        // of private stream 1 (AC-3, DTS, LPCM, subpictures) by their sub-id.
        const int id = t.AudioId(i);
        // Example: MPEG audio 0xC0 becomes 0x1C0 (448); an AC-3 id such as 0x80 stays 128.
        const int streamId = id >= 0xC0 && id <= 0xDF ? 0x100 | id : id;
        // The plug-in reads the title's first stream when the chosen one is not there.
        const bool chosen = chosenThere ? id == entry.AudioStreamId : i == 0;
        // Line form: "track=" stream id, language, flags ("d" marks the default), description,
        // separated by commas.
        lines.push_back("track=" + std::to_string(streamId) + "," + Iso639Part2(t.AudioLanguage(i)) + "," +
                        (chosen ? "d" : "") + "," + t.AudioDescription(i));
    }
    const int subtitles =
        entry.SubtitleTracks ? std::clamp(t.SubtitleCount(), 0, TDVDTitleRecord::MaxSubtitles) : 0;
    for (int i = 0; i < subtitles; ++i)
        lines.push_back("track=" + std::to_string(t.SubtitleId(i)) + "," +
                        Iso639Part2(t.SubtitleLanguage(i)) + "," + (t.SubtitleIsForced(i) ? "sf" : "s") +
                        "," + t.SubtitleDescription(i));
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "<CRLF>") + line;
    return text;
}

TDVDSelectRecord TitleSelection(const TlvFilesRecord& entry, int32_t mode) {
    TDVDSelectRecord sel;
    sel.TitleIndex = entry.TitleIndex;
    sel.Mode = mode;
    // Negative stream ids are sent as 0; Reserved, Value6 and Value7 keep the record's defaults.
    sel.AudioStreamId = std::max(0, entry.AudioStreamId);
    sel.SubtitleStreamId = std::max(0, entry.SubtitleStreamId);
    return sel;
}

void TDVDSources::LoadDVDPanel() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    // Without a current row the panel keeps what it showed.
    if (!r) return;
    FillPanel(r->Title, r->AudioIndex, r->SubtitleIndex);
    Panel.ChapterFrom = std::to_string(r->ChapterFrom);
    Panel.ChapterTo = std::to_string(r->ChapterTo);
    Panel.Caption = queue_.Row(queue_.CurrentRow()).ShownCaption();
    Panel.AllAudio = r->AllAudio;
    Panel.SubtitleTracks = r->SubtitleTracks;
}

void TDVDSources::AllAudioChange(bool on) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    // Uses the title's raw audio count, not the clamped one, to decide whether the option applies.
    if (!r || r->Title.AudioCount() < 1) return;
    r->AllAudio = on;
    Panel.AllAudio = on;
}

void TDVDSources::SubtitleTracksChange(bool on) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r || TitleCount(r->Title, false) < 1) return;
    r->SubtitleTracks = on;
    Panel.SubtitleTracks = on;
}

void TDVDSources::AudioChange(int itemIndex) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r || TitleCount(r->Title, true) < 1) return;
    // The index must lie within the clamped audio count; both the stream id and the item index are
    // stored.
    if (itemIndex < 0 || itemIndex >= TitleCount(r->Title, true)) return;
    r->AudioStreamId = r->Title.AudioId(itemIndex);
    r->AudioIndex = itemIndex;
    Panel.AudioItemIndex = itemIndex;
}

void TDVDSources::SubtitleChange(int itemIndex) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r) return;
    int n = TitleCount(r->Title, false);
    // Needs at least one subtitle; index n, the "Default" item, is allowed and stores stream id 0.
    if (n < 1 || itemIndex < 0 || itemIndex > n) return;
    r->SubtitleIndex = itemIndex;
    r->SubtitleStreamId = itemIndex < n ? r->Title.SubtitleId(itemIndex) : 0; // the last line is "Default"
    Panel.SubtitleItemIndex = itemIndex;
}

void TDVDSources::StoreChapters(int from, int to) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r) return;
    r->ChapterFrom = from;
    r->ChapterTo = to;
    Panel.ChapterFrom = std::to_string(from);
    Panel.ChapterTo = std::to_string(to);
}

void TDVDSources::ChapterFromUp() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    // Works from the panel's text; text that is no number reads as 0 and the call does nothing.
    int n = StrToIntDef(Panel.ChapterFrom, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    if (n < c) ++n;
    int to = StrToIntDef(Panel.ChapterTo, 0);
    // "To" is raised to keep from ≤ to. Example: 10 chapters, from 5, to 5 → from 6, to 6; from 10
    // stays 10.
    StoreChapters(n, to < n ? n : to);
}

void TDVDSources::ChapterFromDown() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    int n = StrToIntDef(Panel.ChapterFrom, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    // Lowered only while above 1 and not past the chapter count. Example: from 4, to 7 → from 3,
    // to 7.
    if (1 < n && n <= c) --n;
    int to = StrToIntDef(Panel.ChapterTo, 0);
    StoreChapters(n, to < n ? n : to);
}

void TDVDSources::ChapterToUp() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    int n = StrToIntDef(Panel.ChapterTo, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    if (n < c) ++n;
    int from = StrToIntDef(Panel.ChapterFrom, 0);
    // "From" is lowered when it would exceed "to". Example: 12 chapters, from 3, to 12 → stays
    // 3..12.
    StoreChapters(n < from ? n : from, n);
}

void TDVDSources::ChapterToDown() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    int n = StrToIntDef(Panel.ChapterTo, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    // Example: from 5, to 5 → to 4 and from 4.
    if (1 < n && n <= c) --n;
    int from = StrToIntDef(Panel.ChapterFrom, 0);
    StoreChapters(n < from ? n : from, n);
}

} // namespace zarn
