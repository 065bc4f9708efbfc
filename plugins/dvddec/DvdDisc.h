// Inside the DVD plug-in: an opened disc, the plan of one title (its streams
// and the cells to read), and the reader that serves a plan as a program stream.
#pragma once

#include "DiscCheck.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn::dvddec {

struct DvdCloser {
    void operator()(dvd_reader_t* d) const { DVDClose(d); }
};
struct IfoCloser {
    void operator()(ifo_handle_t* i) const { ifoClose(i); }
};
struct FileCloser {
    void operator()(dvd_file_t* f) const { DVDCloseFile(f); }
};
using DvdPtr = std::unique_ptr<dvd_reader_t, DvdCloser>;
using IfoPtr = std::unique_ptr<ifo_handle_t, IfoCloser>;
using FilePtr = std::unique_ptr<dvd_file_t, FileCloser>;

struct TStreamEntry {
    int32_t Id = 0;
    std::string Description;
    std::string Language; // ISO 639-1, "" when the IFO gives none or garbage
    bool Forced = false;  // subpictures the IFO marks as forced captions
};

// A run of sectors in the title set's VOBs.
struct TCellSpan {
    uint32_t FirstSector = 0;
    uint32_t Sectors = 0;
    // Read for its sound only: the first VOBU after a chapter range holds the
    // sound of the range's last half second (discs send pictures ahead).
    bool SoundOnly = false;
};

struct TTitlePlan {
    int TitleSet = 0;
    double Duration = 0;      // seconds of the whole title (program chain play time)
    double RangeDuration = 0; // seconds of the chosen chapters
    int32_t VideoFormat = 0;  // 1 MPEG-1, 2 MPEG-2
    int32_t Width = 0, Height = 0;
    int32_t AspectNum = 0, AspectDen = 0; // display aspect; 0 when the IFO says neither 4:3 nor 16:9
    int32_t Chapters = 0;
    std::vector<TStreamEntry> Audio, Subtitles;
    std::vector<TCellSpan> Cells; // of the chosen chapters, in playing order
    // Sector of the last VOBU of the last chosen cell.
    uint32_t LastVobuSector = 0;
    // The cell that follows the range in its program chain (0 sectors: none).
    TCellSpan NextCell;
    // The cell that precedes the range in its program chain (0 sectors: none).
    TCellSpan PrevCell;
    bool StartsTitle = true; // the chosen chapters start at the title's first cell
    bool EndsTitle = true;   // ... and run to its last
    // The VOB files end before the IFO's cells do: the cells are cut to what is
    // there, while the durations stay the IFO's, so a conversion finds its
    // output short rather than complete.
    bool CutShort = false;
    uint32_t Palette[16] = {}; // 0x00RRGGBB
    // Seconds from the start of what is read to each chosen chapter, from the
    // cells' play times (the first is 0).
    std::vector<double> ChapterStarts;
    // The same for each chosen cell (Cells before any sound-only tail).
    std::vector<double> CellStarts;
    // First sectors of the VOBUs in the chosen cells, ascending, from the
    // title set's address map; empty when it has none.
    std::vector<uint32_t> VobuStarts;
};

// A cell by where it lies on the disc: titles that play the same cell name
// the same sectors of the same title set.
struct TCellKey {
    int TitleSet = 0;
    uint32_t FirstSector = 0, Sectors = 0;
    bool operator==(const TCellKey&) const = default;
};

// What the choice of the main feature looks at in a title.
struct TTitleSummary {
    bool Readable = false;
    double Duration = 0; // seconds
    int Chapters = 0;
    std::vector<TCellKey> Cells;
};

// The title (index into `titles`) most likely to be the film: the longest,
// leaving out titles that only repeat the cells of others (a "play all"
// title: each of its cells plays in another title, but no other title plays
// them all); durations less than a second apart tie, and then the title with
// more chapters wins, then the first. -1 when no title is readable.
int ChooseMainFeature(const std::vector<TTitleSummary>& titles);

// Title `index` (from 0) of the disc whose parsed VIDEO_TS.IFO is `vmg`, from
// the parsed IFO of its title set `vts`, restricted to chapters first..last
// (one-based; 0/0 the whole title); `vobBlocks` is the size of the title set's
// VOBs in sectors. Reads nothing but the structures, and trusts nothing in
// them beyond what libdvdread guarantees (arrays as long as their counts).
// False with `error` set when the title cannot be played. VOBs shorter than
// the cells play as far as they go (CutShort).
bool PlanTitle(const ifo_handle_t& vmg, const ifo_handle_t& vts, int index, int first, int last,
               int64_t vobBlocks, TTitlePlan& plan, std::string& error);

class TDisc {
public:
    // The disc at `drivePath` (device, image, VIDEO_TS folder or its parent,
    // VIDEO_TS.IFO); null with `error` set when it is no readable DVD-Video,
    // or when its VIDEO_TS.IFO is too damaged to be opened here (the checker
    // program tries every IFO file first).
    static std::unique_ptr<TDisc> Open(const std::string& drivePath, std::string& error);

    int TitleCount() const;
    // Title `index` (from 0) restricted to chapters first..last (one-based;
    // 0/0 the whole title). False with `error` set when the title is unreadable
    // (among others when its title set's IFO failed the check).
    bool Plan(int index, int first, int last, TTitlePlan& plan, std::string& error);
    // Index (from 0) of the disc's main feature, -1 when no title is readable.
    int MainFeature();
    dvd_reader_t* Handle() const { return dvd_.get(); }

private:
    // A VIDEO_TS folder whose VIDEO_TS.IFO is its VIDEO_TS.BUP (the other files
    // linked): libdvdread falls back on the backup only for an IFO it refuses,
    // not for one that crashes it.
    class TBackupView {
    public:
        TBackupView() = default;
        TBackupView(const TBackupView&) = delete;
        TBackupView& operator=(const TBackupView&) = delete;
        ~TBackupView();
        // The folder libdvdread opens, "" when `discFolder` has no backup to use.
        std::string Make(const std::string& discFolder);

    private:
        std::string root_;
        std::vector<std::string> made_; // links and folders, removed in reverse
    };

    TBackupView backup_;
    DvdPtr dvd_;
    IfoPtr vmg_;
    TDiscCheck check_;
};

// Writes the plan into a zero-filled 3960-byte title record; entries beyond
// the record's room are left out and named in `notice`.
void FillTitleRecord(const TTitlePlan& plan, uint8_t* record, std::string& notice);

// The path libdvdread should open for what the user named.
std::string NormalizeDrivePath(const std::string& path);

// Sound and subtitle packets around a chapter range: the disc multiplexes
// sound up to half a second ahead of the pictures, so the first VOBU of a
// chapter carries the end of the previous chapter's sound, and its last VOBU
// the start of the next one's. Packets outside [Start, End) (90 kHz time
// stamps; -1 = open) are dropped; packets without a time stamp follow the
// decision for their stream's last stamped packet.
struct TPtsWindow {
    int64_t Start = -1, End = -1;
    bool DropAudio = false, DropSubtitle = false;
};

// Turns every packet of the 2048-byte pack that is not video, `audioId` or
// `subtitleId` into padding of the same length (and, with a window, the sound
// and subtitle packets outside it).
// `keepAll` (TDVDSelectRecord's KeepAllAudio, KeepAllSubtitles) keeps every
// stream of a kind.
void FilterPack(uint8_t* pack, int audioId, int subtitleId, TPtsWindow* window = nullptr,
                bool soundOnly = false, int keepAll = 0);

// Sectors of a title set's VOBs as the reader takes them.
class IVobSource {
public:
    virtual ~IVobSource() = default;
    // Reads `count` sectors from `sector` on into `out`: the number read, or
    // 0 or less on failure.
    virtual int64_t ReadBlocks(uint32_t sector, uint32_t count, uint8_t* out) = 0;
};

// The VOBs of one title set of an opened disc.
class TDvdVobs : public IVobSource {
public:
    explicit TDvdVobs(FilePtr vob) : vob_(std::move(vob)) {}
    int64_t ReadBlocks(uint32_t sector, uint32_t count, uint8_t* out) override;

private:
    FilePtr vob_;
};

// A chapter range that starts while a subpicture is showing: that subpicture
// was sent before the range's first picture (at the end of the cell ahead of
// the range, `before`, or early in the range's `first` cell, stamped before
// the range). Finds the last subpicture of stream `subtitleId` that starts
// before `rangeStart` (90 kHz), and when it still shows then, gives it
// restamped to `rangeStart`, its display times shortened by the time passed,
// as whole packs with everything else turned into padding. Empty when there is
// none. (The reader's window drops the original.)
std::vector<uint8_t> CarriedSubpicture(IVobSource& vob, const TCellSpan& before, const TCellSpan& first,
                                       int subtitleId, int64_t rangeStart);

class TTitleReader {
public:
    static std::unique_ptr<TTitleReader> Open(std::unique_ptr<TDisc> disc, int title, int first, int last,
                                              int audioId, int subtitleId, std::string& error, int keep = 0);
    // A reader of `plan` over `vobs`; null with `error` set when the plan has
    // nothing to read.
    static std::unique_ptr<TTitleReader> Create(TTitlePlan plan, std::unique_ptr<IVobSource> vobs,
                                                int audioId, int subtitleId, std::string& error,
                                                int keep = 0);
    int Read(uint8_t* buf, int size);
    int64_t Seek(int64_t offset, int whence);
    // Where reading starts for `us` microseconds into what is read: the
    // stream position of the last VOBU that starts at or before it, the time
    // there (from the cells' play times, so it counts on across cells that
    // restart the clock) and the packets' clock there (90 kHz, as in their
    // time stamps). False when the cell's navigation cannot be read.
    struct TSeekPoint {
        int64_t Byte = 0, TimeUs = 0, Clock = 0;
    };
    bool SeekPoint(int64_t us, TSeekPoint& point);
    int64_t Size() const { return totalBlocks_ * DVD_VIDEO_LB_LEN; }
    int64_t DurationUs() const { return durationUs_; }
    void Palette(uint32_t* rgb16) const;
    const std::vector<double>& ChapterStarts() const { return plan_.ChapterStarts; }

private:
    bool Fill(int64_t block);

    std::unique_ptr<TDisc> disc_; // kept open while its VOBs are read
    std::unique_ptr<IVobSource> vobs_;
    TTitlePlan plan_;
    std::vector<uint8_t> prefix_; // packs served ahead of the cells (a carried subpicture)
    int64_t prefixBlocks_ = 0;
    std::vector<int64_t> spanStart_; // first stream block of each cell span
    int64_t totalBlocks_ = 0;
    int64_t durationUs_ = 0;
    int64_t pos_ = 0;
    int audioId_ = 0, subtitleId_ = 0;
    int keep_ = 0; // streams kept besides the chosen ones (FilterPack)
    TPtsWindow window_;
    int64_t rangeStart_ = -1, rangeEnd_ = -1; // 90 kHz on the clocks of the first and the last cell
    size_t lastChosenSpan_ = 0;               // the spans after it carry sound only
    std::vector<uint8_t> cache_;
    int64_t cacheFirst_ = -1;
    int64_t cacheBlocks_ = 0;
};

} // namespace zarn::dvddec
