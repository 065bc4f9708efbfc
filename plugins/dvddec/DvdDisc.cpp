/*
 * Opens a DVD-Video disc (a folder or an image) through libdvdread and turns its titles into
 * readable byte streams. TDisc::Open normalizes the path and has the checker program vet the IFO
 * files. If VIDEO_TS.IFO fails the check, it retries through a temporary folder where VIDEO_TS.BUP
 * stands in for it, and only then opens anything in-process. TDisc::Plan and PlanTitle turn a
 * title and chapter range into a TTitlePlan: cell spans, stream ids, palette and times, trimmed to
 * the VOBs that exist. TTitleReader, built from a plan (usually by TTitleReader::Open, which then
 * owns the TDisc), presents the chosen cells end to end as one seekable run of 2048-byte packs. It
 * filters each pack to the chosen audio and subtitle, cuts sound at the range's edges by time
 * stamp, and can put a carried-over subpicture in front.
 */
#include "DvdDisc.h"

#include "dvddec.h"

#include "model/DVDRecords.h"

#include <dvdread/ifo_types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::dvddec {

namespace {

// libdvdread prints to stdout unless it has a logger; the program's users do
// not want its chatter, only whether a call worked.
void QuietLog(void*, dvd_logger_level_t, const char*, va_list) {}
// Passed to DVDOpen2 in TDisc::Open, so every libdvdread message of this disc goes to QuietLog and
// is dropped.
const dvd_logger_cb kQuietLogger = {QuietLog};

// Packed BCD, one decimal digit per nibble: 0x59 gives 5 * 10 + 9 = 59. Nibbles above 9 are not
// rejected.
int Bcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0f);
}

// IFO play times are BCD with a frame count; NTSC times count 30-frame
// seconds, so 30 frames there last 1.001 s.
double PlaybackSeconds(const dvd_time_t& t) {
    // The rate sits in the top two bits of frame_u (3 for 30-frame, 1 for 25-frame), and the BCD
    // frame count sits in its low six bits.
    const int rate = (t.frame_u >> 6) & 3;
    const double frames = Bcd(t.frame_u & 0x3f);
    const double whole = Bcd(t.hour) * 3600.0 + Bcd(t.minute) * 60.0 + Bcd(t.second);
    // Example: 00:01:00 plus 15 frames at rate 3 gives (60 * 30 + 15) * 1001 / 30000 = 60.5605 s.
    if (rate == 3) return (whole * 30 + frames) * 1001.0 / 30000.0;
    // Example: 00:01:00 plus 15 frames at rate 1 gives 60 + 15 / 25 = 60.6 s.
    if (rate == 1) return whole + frames / 25.0;
    return whole; // no rate given: the frames cannot be weighed
}

// Looks up the English name of a two-letter code whose first letter is the high byte. Only
// lowercase pairs in the table match, and anything else gives nullptr.
const char* LanguageName(uint16_t code) {
    static const struct {
        char c[3];
        const char* name;
    } names[] = {
        {"en", "English"},  {"de", "German"},     {"fr", "French"},     {"es", "Spanish"},
        {"it", "Italian"},  {"nl", "Dutch"},      {"pt", "Portuguese"}, {"sv", "Swedish"},
        {"da", "Danish"},   {"no", "Norwegian"},  {"fi", "Finnish"},    {"pl", "Polish"},
        {"cs", "Czech"},    {"hu", "Hungarian"},  {"el", "Greek"},      {"tr", "Turkish"},
        {"ru", "Russian"},  {"uk", "Ukrainian"},  {"ja", "Japanese"},   {"zh", "Chinese"},
        {"ko", "Korean"},   {"ar", "Arabic"},     {"he", "Hebrew"},     {"hi", "Hindi"},
        {"th", "Thai"},     {"is", "Icelandic"},  {"ro", "Romanian"},   {"bg", "Bulgarian"},
        {"hr", "Croatian"}, {"sk", "Slovak"},     {"sl", "Slovenian"},  {"sr", "Serbian"},
        {"et", "Estonian"}, {"lv", "Latvian"},    {"lt", "Lithuanian"}, {"id", "Indonesian"},
        {"ms", "Malay"},    {"vi", "Vietnamese"}, {"ca", "Catalan"},    {"la", "Latin"},
    };
    // Example: 0x656e splits into 'e' and 'n' and finds "English".
    const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xff);
    for (const auto& n : names)
        if (n.c[0] == a && n.c[1] == b) return n.name;
    return nullptr;
}

// Gives the display name of a language. It is "Unknown" when the code is not marked as given, when
// it is 0 or 0xffff, or when it is not two lowercase letters. A lowercase pair missing from the
// table is shown as the letters themselves.
std::string LanguageText(bool given, uint16_t code) {
    if (!given || code == 0 || code == 0xffff) return "Unknown";
    if (const char* n = LanguageName(code)) return n;
    const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xff);
    if (a >= 'a' && a <= 'z' && b >= 'a' && b <= 'z') return std::string{a, b};
    return "Unknown";
}

// Turns a palette entry laid out as Y in bits 16-23, Cr in bits 8-15 and Cb in bits 0-7 (top byte
// ignored) into 0xRRGGBB. Example: Y 235 with Cr = Cb = 128 gives 1.164 * 219 ≈ 255 on every
// channel, so white. Y 16 gives black.
uint32_t YCrCbToRgb(uint32_t e) {
    const double y = (e >> 16) & 0xff, cr = ((e >> 8) & 0xff) - 128.0, cb = (e & 0xff) - 128.0;
    // Studio-range BT.601, as the DVD authoring tools store it.
    const double yy = 1.164 * (y - 16);
    // Rounds first, then limits the value to 0..255, so an out-of-gamut result cannot spill into
    // the neighbouring channel when shifted.
    auto clamp = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    const uint32_t r = clamp(yy + 1.596 * cr), g = clamp(yy - 0.813 * cr - 0.391 * cb),
                   b = clamp(yy + 2.018 * cb);
    return (r << 16) | (g << 8) | b;
}

// The two letters of an IFO language code, "" unless both are letters.
std::string LanguageCode(bool given, uint16_t code) {
    // Unlike LanguageText, this accepts uppercase letters and lowercases them. The empty result
    // makes FillTitleRecord leave the record's language field untouched.
    const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xff);
    if (!given || !std::isalpha(static_cast<unsigned char>(a)) ||
        !std::isalpha(static_cast<unsigned char>(b)))
        return {};
    return std::string{static_cast<char>(std::tolower(static_cast<unsigned char>(a))),
                       static_cast<char>(std::tolower(static_cast<unsigned char>(b)))};
}

// ASCII case-insensitive comparison, since the names of disc files and folders come in either
// case.
bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// Reduces whatever the user named to the folder libdvdread opens. Trailing slashes go first, with
// "/" kept alone. A path that cannot be stat'ed comes back only stripped, and Open then reports
// the stat error. Example: "disc/VIDEO_TS/" becomes "disc/VIDEO_TS", a folder named VIDEO_TS, so
// the result is "disc".
std::string NormalizeDrivePath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return p;
    const size_t slash = p.find_last_of('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // A bare name has "." as its parent, and a name right under the root has "/".
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    // VIDEO_TS.IFO: the folder holding it stands for the disc.
    if (S_ISREG(st.st_mode) && EqualsNoCase(name, "VIDEO_TS.IFO")) return NormalizeDrivePath(parent);
    // libdvdread wants the folder that holds VIDEO_TS.
    if (S_ISDIR(st.st_mode) && EqualsNoCase(name, "VIDEO_TS")) return parent;
    return p;
}

// Every failure returns nullptr with `error` set. The steps run in a fixed order: normalize, stat,
// size check, out-of-process check, backup fallback, then DVDOpen2 and the VMG. No IFO is parsed
// in this process before the checker has passed it.
std::unique_ptr<TDisc> TDisc::Open(const std::string& drivePath, std::string& error) {
    const std::string path = NormalizeDrivePath(drivePath);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        error = "Can't open " + drivePath + ": " + std::strerror(errno);
        return nullptr;
    }
    // A regular file under 16 * 2048 = 32768 bytes is refused before the checker is even started.
    if (S_ISREG(st.st_mode) && st.st_size < 16 * DVD_VIDEO_LB_LEN) {
        error = drivePath + " is no DVD image";
        return nullptr;
    }
    // libdvdread's IFO parser can crash on damaged files; the checker program
    // finds out at no risk to this process which of them it may open here.
    TDiscCheck check = CheckDisc(CheckerPath(), path, kCheckerQuietMs);
    // When the checker found no DVD-Video at all, no backup is tried.
    if (check.NoDisc) {
        error = "No DVD-Video title table on " + drivePath;
        return nullptr;
    }
    // The TDisc exists before the backup view is made, so the view's temporary files live as long
    // as the disc. An early return destroys `d`, and with it the view.
    std::unique_ptr<TDisc> d(new TDisc);
    std::string openPath = path;
    // Only folders get the backup fallback: an image file cannot be rewired with symlinks.
    if (!check.DiscSafe && S_ISDIR(st.st_mode)) {
        // VIDEO_TS.IFO crashes the reader: its backup, checked the same way.
        const std::string view = d->backup_.Make(path);
        // An empty view means it could not be built; Problem then keeps only the original reason.
        if (!view.empty()) {
            TDiscCheck backup = CheckDisc(CheckerPath(), view, kCheckerQuietMs);
            if (backup.DiscSafe) {
                // On success the backup's verdicts replace the first ones, so Plan judges each
                // title set as it was checked through the view.
                check = std::move(backup);
                openPath = view;
            } else {
                check.Problem += "; VIDEO_TS.BUP does not stand in: " +
                                 (backup.Problem.empty() ? std::string("no title table") : backup.Problem);
            }
        }
    }
    if (!check.DiscSafe) {
        error = "Can't read DVD " + drivePath + ": " + check.Problem;
        return nullptr;
    }
    // Kept so that Plan can refuse title sets the checker marked Damaged, NoVob or unchecked,
    // before ifoOpen touches them.
    d->check_ = std::move(check);
    d->dvd_.reset(DVDOpen2(nullptr, &kQuietLogger, openPath.c_str()));
    if (!d->dvd_) {
        error = "Can't open DVD " + drivePath;
        return nullptr;
    }
    d->vmg_.reset(ifoOpen(d->dvd_.get(), 0));
    // TitleCount and Plan dereference vmgi_mat, tt_srpt and its title array without checking, so
    // all of them must be present here, with at least one title.
    if (!d->vmg_ || !d->vmg_->vmgi_mat || !d->vmg_->tt_srpt || d->vmg_->tt_srpt->nr_of_srpts == 0 ||
        !d->vmg_->tt_srpt->title) {
        error = "No DVD-Video title table on " + drivePath;
        return nullptr;
    }
    return d;
}

// Removes in reverse order of creation: links first, then the VIDEO_TS view, then the temporary
// root. unlink fails on a directory, so rmdir is tried for those. Only what Make recorded is
// touched.
TDisc::TBackupView::~TBackupView() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
}

// Builds <tmp>/zarndvd-bup-XXXXXX/VIDEO_TS with a symlink per entry of the disc's VIDEO_TS, but
// VIDEO_TS.IFO points at VIDEO_TS.BUP. It returns the root (the folder holding VIDEO_TS, as
// libdvdread wants it), or "" on any failure. Whatever was already made stays in made_ for the
// destructor.
std::string TDisc::TBackupView::Make(const std::string& discFolder) {
    // The VIDEO_TS folder: the disc folder itself or the one it holds.
    std::string videoTs;
    const size_t slash = discFolder.find_last_of('/');
    if (EqualsNoCase(slash == std::string::npos ? discFolder : discFolder.substr(slash + 1), "VIDEO_TS"))
        videoTs = discFolder;
    std::vector<std::string> names;
    // Skips every name starting with '.', which also drops "." and "..". It returns false when the
    // folder cannot be opened.
    auto list = [&names](const std::string& folder) {
        names.clear();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return false;
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(dir);
        return true;
    };
    if (videoTs.empty()) {
        if (!list(discFolder)) return {};
        for (const std::string& n : names)
            if (EqualsNoCase(n, "VIDEO_TS")) videoTs = discFolder + "/" + n;
    }
    if (videoTs.empty() || !list(videoTs)) return {};
    std::string bup;
    for (const std::string& n : names)
        if (EqualsNoCase(n, "VIDEO_TS.BUP")) bup = videoTs + "/" + n;
    struct stat st {};
    // stat follows symlinks. The BUP must end up a non-empty regular file.
    if (bup.empty() || ::stat(bup.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};

    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, and /tmp otherwise.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarndvd-bup-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable copy that ends in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return {};
    root_ = buf.data();
    // Recorded at once, so the destructor removes the root even when a later step fails.
    made_.push_back(root_);
    const std::string view = root_ + "/VIDEO_TS";
    if (::mkdir(view.c_str(), 0700) != 0) return {};
    made_.push_back(view);
    for (const std::string& n : names) {
        const std::string link = view + "/" + n;
        // Link names keep their case on the disc. The VIDEO_TS.BUP entry gets its own link to the
        // real BUP as well.
        const std::string target = EqualsNoCase(n, "VIDEO_TS.IFO") ? bup : videoTs + "/" + n;
        if (::symlink(target.c_str(), link.c_str()) != 0) return {};
        made_.push_back(link);
    }
    return root_;
}

// Valid only on a TDisc that Open returned, which guarantees tt_srpt.
int TDisc::TitleCount() const {
    return vmg_->tt_srpt->nr_of_srpts;
}

// `index` is 0-based. `first`/`last` are 1-based chapters, with both ≤ 0 meaning the whole title.
// The checker's verdict is consulted before ifoOpen, so a title set that crashed the checker is
// never parsed here. The VOB size in blocks goes to PlanTitle, which does the planning.
bool TDisc::Plan(int index, int first, int last, TTitlePlan& plan, std::string& error) {
    plan = TTitlePlan{};
    auto fail = [&](const std::string& why) {
        error = "Title #" + std::to_string(index + 1) + ": " + why;
        return false;
    };
    if (index < 0 || index >= TitleCount()) return fail("no such title");
    const int set = vmg_->tt_srpt->title[index].title_set_nr;
    if (set < 1 || set > vmg_->vmgi_mat->vmg_nr_of_title_sets) return fail("bad title set number");
    // Unknown (a set number past those checked) and NoIfo both fall to the default branch.
    switch (check_.Set(set)) {
    case TIfoVerdict::Readable:
        break;
    case TIfoVerdict::NoVob:
        return fail("video files missing");
    case TIfoVerdict::Damaged:
        return fail(check_.SetProblem(set));
    default:
        return fail("title set " + std::to_string(set) + " information unreadable");
    }
    IfoPtr vts(ifoOpen(dvd_.get(), set));
    if (!vts) return fail("title set " + std::to_string(set) + " information unreadable");
    // The title's video must be there: a VOB set cut short cannot be read.
    FilePtr vob(DVDOpenFile(dvd_.get(), set, DVD_READ_TITLE_VOBS));
    if (!vob) return fail("video files missing");
    // DVDFileSize counts 2048-byte blocks and gives a negative value on failure, which PlanTitle
    // reports as unreadable video.
    const ssize_t blocks = DVDFileSize(vob.get());
    if (!PlanTitle(*vmg_, *vts, index, first, last, blocks, plan, error)) return false;
    return true;
}

// Plans every title whole. A title that fails stays Readable = false with no cells and drops out
// of the choice. Each cell key carries its title set, so equal sector ranges in different sets
// count as different cells.
int TDisc::MainFeature() {
    std::vector<TTitleSummary> titles(static_cast<size_t>(TitleCount()));
    for (int i = 0; i < TitleCount(); ++i) {
        TTitlePlan plan;
        std::string error;
        if (!Plan(i, 0, 0, plan, error)) continue;
        TTitleSummary& t = titles[static_cast<size_t>(i)];
        t.Readable = true;
        t.Duration = plan.Duration;
        t.Chapters = plan.Chapters;
        for (const TCellSpan& c : plan.Cells)
            t.Cells.push_back({plan.TitleSet, c.FirstSector, c.Sectors});
    }
    return ChooseMainFeature(titles);
}

// Picks the longest readable title. Durations less than 1 s apart count as equal, and then more
// chapters wins. Otherwise the earlier index keeps the place, since a later one must be strictly
// better. The first pass leaves out titles that only replay other titles' cells. The result is -1
// when no title is readable.
int ChooseMainFeature(const std::vector<TTitleSummary>& titles) {
    auto plays = [](const TTitleSummary& t, const TCellKey& c) {
        return std::find(t.Cells.begin(), t.Cells.end(), c) != t.Cells.end();
    };
    // Every cell plays elsewhere, and no single other title plays them all.
    auto repeatsOthers = [&](size_t i) {
        // Example: A = {1,2}, B = {1}, C = {2}. Each cell of A plays elsewhere and neither B nor C
        // holds both, so A is a repeat. Were B {1,2,3}, A would not count as one. A title without
        // cells never counts.
        const TTitleSummary& t = titles[i];
        if (t.Cells.empty()) return false;
        for (const TCellKey& c : t.Cells) {
            bool elsewhere = false;
            for (size_t j = 0; j < titles.size() && !elsewhere; ++j)
                elsewhere = j != i && titles[j].Readable && plays(titles[j], c);
            if (!elsewhere) return false;
        }
        for (size_t j = 0; j < titles.size(); ++j) {
            if (j == i || !titles[j].Readable) continue;
            if (std::all_of(t.Cells.begin(), t.Cells.end(),
                            [&](const TCellKey& c) { return plays(titles[j], c); }))
                return false;
        }
        return true;
    };
    auto choose = [&](bool skipRepeats) {
        int best = -1;
        for (size_t i = 0; i < titles.size(); ++i) {
            const TTitleSummary& t = titles[i];
            if (!t.Readable || (skipRepeats && repeatsOthers(i))) continue;
            if (best < 0) {
                best = static_cast<int>(i);
                continue;
            }
            const TTitleSummary& b = titles[static_cast<size_t>(best)];
            // Example: best 7200.4 s with 20 chapters, candidate 7199.8 s with 24, gives a tie,
            // and the candidate wins on chapters. Against 7201.5 s, the longer one simply wins.
            const bool tie = std::fabs(t.Duration - b.Duration) < 1.0;
            if ((!tie && t.Duration > b.Duration) || (tie && t.Chapters > b.Chapters))
                best = static_cast<int>(i);
        }
        return best;
    };
    // Titles that share their cells round in a ring all repeat one another:
    // then none is left out.
    const int best = choose(true);
    return best >= 0 ? best : choose(false);
}

// Works only on parsed IFOs and the VOB size, and checks each pointer and index it follows before
// using it. `plan` is reset first, so on failure it may hold a partial result. In order it fills
// video attributes, duration, streams and palette, then the chosen cells with their times and the
// range's edges, then trims to the VOBs and collects VOBU starts.
bool PlanTitle(const ifo_handle_t& vmg, const ifo_handle_t& vtsIfo, int index, int first, int last,
               int64_t vobBlocks, TTitlePlan& plan, std::string& error) {
    plan = TTitlePlan{};
    auto fail = [&](const std::string& why) {
        error = "Title #" + std::to_string(index + 1) + ": " + why;
        return false;
    };
    if (!vmg.vmgi_mat || !vmg.tt_srpt || !vmg.tt_srpt->title) return fail("no title table");
    if (index < 0 || index >= vmg.tt_srpt->nr_of_srpts) return fail("no such title");
    const title_info_t& ti = vmg.tt_srpt->title[index];
    if (ti.title_set_nr < 1 || ti.title_set_nr > vmg.vmgi_mat->vmg_nr_of_title_sets)
        return fail("bad title set number");
    const ifo_handle_t* vts = &vtsIfo;
    if (!vts->vtsi_mat || !vts->vts_ptt_srpt || !vts->vts_pgcit || !vts->vts_ptt_srpt->title)
        return fail("title set " + std::to_string(ti.title_set_nr) + " information unreadable");
    if (ti.vts_ttn < 1 || ti.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts)
        return fail("bad title number in its set");
    // The title's chapter list within its set: each entry names a program chain (pgcn) and a
    // program in it (pgn), both 1-based.
    const ttu_t& ttu = vts->vts_ptt_srpt->title[ti.vts_ttn - 1];
    if (ttu.nr_of_ptts < 1 || !ttu.ptt) return fail("no chapters");
    const pgcit_t& pgcit = *vts->vts_pgcit;
    // Returns the chapter's chain only when the chain number, the chain's tables and the program
    // number are all in range.
    auto pgcOf = [&](const ptt_info_t& ptt) -> const pgc_t* {
        if (ptt.pgcn < 1 || ptt.pgcn > pgcit.nr_of_pgci_srp || !pgcit.pgci_srp) return nullptr;
        const pgc_t* pgc = pgcit.pgci_srp[ptt.pgcn - 1].pgc;
        if (!pgc || !pgc->program_map || !pgc->cell_playback || pgc->nr_of_cells == 0) return nullptr;
        if (ptt.pgn < 1 || ptt.pgn > pgc->nr_of_programs) return nullptr;
        return pgc;
    };
    // Every chapter is checked here, so the later dereferences of pgcOf for chapters 1..Chapters
    // cannot meet nullptr.
    for (int c = 0; c < ttu.nr_of_ptts; ++c)
        if (!pgcOf(ttu.ptt[c])) return fail("chapter " + std::to_string(c + 1) + " points nowhere");
    // The first chapter's chain supplies the stream controls and the palette for the whole title.
    const pgc_t& pgc = *pgcOf(ttu.ptt[0]);
    const vtsi_mat_t& mat = *vts->vtsi_mat;

    plan.TitleSet = ti.title_set_nr;
    plan.Chapters = ttu.nr_of_ptts;
    plan.VideoFormat = mat.vts_video_attr.mpeg_version == 0 ? 1 : 2;
    static const int widths[4] = {720, 704, 352, 352};
    // Example: PAL (video_format 1) with picture_size 3 gives 352 x 288; picture_size 0 on NTSC
    // gives 720 x 480.
    plan.Width = widths[mat.vts_video_attr.picture_size & 3];
    const int fullHeight = mat.vts_video_attr.video_format == 1 ? 576 : 480;
    plan.Height = mat.vts_video_attr.picture_size == 3 ? fullHeight / 2 : fullHeight;
    // Other aspect codes leave the values TTitlePlan{} starts with.
    if (mat.vts_video_attr.display_aspect_ratio == 0)
        plan.AspectNum = 4, plan.AspectDen = 3;
    else if (mat.vts_video_attr.display_aspect_ratio == 3)
        plan.AspectNum = 16, plan.AspectDen = 9;

    // Every program chain of the title counts once towards its play time.
    std::vector<uint16_t> pgcs;
    // Example: chapters 1-3 in chain 1 and chapter 4 in chain 2 give Duration = time of chain 1 +
    // time of chain 2, each counted once.
    for (int c = 0; c < ttu.nr_of_ptts; ++c)
        if (std::find(pgcs.begin(), pgcs.end(), ttu.ptt[c].pgcn) == pgcs.end()) {
            pgcs.push_back(ttu.ptt[c].pgcn);
            plan.Duration += PlaybackSeconds(pgcit.pgci_srp[ttu.ptt[c].pgcn - 1].pgc->playback_time);
        }

    // Streams: the title set declares them, the program chain says which it
    // carries and under which physical number.
    bool anyAudioControl = false;
    // Bit 15 marks a stream the chain carries. When no slot has it set, every declared stream is
    // taken, with its index as physical number.
    for (int i = 0; i < 8; ++i)
        anyAudioControl |= (pgc.audio_control[i] & 0x8000) != 0;
    for (int i = 0; i < std::min<int>(mat.nr_of_vts_audio_streams, 8); ++i) {
        const uint16_t ctl = pgc.audio_control[i];
        if (anyAudioControl && !(ctl & 0x8000)) continue;
        // Bits 8-10 hold the physical number. Example: 0x8200 gives 2, so an AC3 stream gets id
        // 0x82.
        const int phys = anyAudioControl ? (ctl >> 8) & 7 : i;
        const audio_attr_t& a = mat.vts_audio_attr[i];
        int base;
        const char* fmt;
        // AC3, DTS and LPCM ids are private-stream-1 sub-stream numbers, while MPEG audio uses the
        // PES stream id 0xC0 + n. FilterPack compares against each kind where it sits.
        switch (a.audio_format) {
        case 0:
            base = 0x80;
            fmt = "AC3";
            break;
        case 2:
        case 3:
            base = 0xC0;
            fmt = "MPA";
            break;
        case 4:
            base = 0xA0;
            fmt = "LPCM";
            break;
        case 6:
            base = 0x88;
            fmt = "DTS";
            break;
        default:
            continue; // no stream id the media libraries could demultiplex
        }
        // Example: an English 6-channel AC3 stream (channels = 5) is described as "English AC3
        // 6ch".
        plan.Audio.push_back({base + phys,
                              LanguageText(a.lang_type == 1, a.lang_code) + " " + fmt + " " +
                                  std::to_string(a.channels + 1) + "ch",
                              LanguageCode(a.lang_type == 1, a.lang_code)});
    }
    // Bit 31 marks a subpicture stream the chain carries. On 16:9 titles the wide stream number
    // (bits 16-20) is used, otherwise the 4:3 one (bits 24-28). The id is 0x20 + that number.
    const bool wide = mat.vts_video_attr.display_aspect_ratio == 3;
    for (int i = 0; i < std::min<int>(mat.nr_of_vts_subp_streams, 32); ++i) {
        const uint32_t ctl = pgc.subp_control[i];
        if (!(ctl & 0x80000000u)) continue;
        const int phys = static_cast<int>(wide ? (ctl >> 16) & 0x1f : (ctl >> 24) & 0x1f);
        const subp_attr_t& s = mat.vts_subp_attr[i];
        // Code extension 9: forced captions, the subpictures meant to show
        // whatever the viewer chose (libdvdread's name for that byte is
        // code_extension).
        plan.Subtitles.push_back({0x20 + phys, LanguageText(s.type == 1, s.lang_code),
                                  LanguageCode(s.type == 1, s.lang_code), s.code_extension == 9});
    }
    for (int i = 0; i < 16; ++i)
        plan.Palette[i] = YCrCbToRgb(pgc.palette[i]);

    // Cells of the chosen chapters: the chapter's program runs to the next
    // program's first cell (or the chain's end); of an angle block only the
    // first angle plays.
    int a = first, b = last;
    // Both ≤ 0 means the whole title. Otherwise `first` is clamped to 1..Chapters and `last` to
    // first..Chapters. Example with 12 chapters: (3, 0) gives chapter 3 alone, and (0, 5) gives
    // chapters 1-5.
    const bool whole = a <= 0 && b <= 0;
    if (whole) a = 1, b = plan.Chapters;
    a = std::clamp(a, 1, static_cast<int>(plan.Chapters));
    b = std::clamp(b, a, static_cast<int>(plan.Chapters));
    double cellSeconds = 0;
    for (int c = a; c <= b; ++c) {
        // Chapter and cell starts count seconds from the range's start, summed over the cells
        // actually kept (first angle only).
        plan.ChapterStarts.push_back(cellSeconds);
        const ptt_info_t& ptt = ttu.ptt[c - 1];
        const pgc_t& p = *pgcOf(ptt);
        // program_map gives each program's first cell, 1-based. Example: map {1,4,7} with 9 cells
        // puts program 2 on cells 4-6 and program 3 on cells 7-9.
        const int from = p.program_map[ptt.pgn - 1];
        const int to = ptt.pgn < p.nr_of_programs ? p.program_map[ptt.pgn] - 1 : p.nr_of_cells;
        if (from < 1 || from > p.nr_of_cells || to < from || to > p.nr_of_cells)
            return fail("chapter " + std::to_string(c) + " has no cells");
        for (int cell = from; cell <= to; ++cell) {
            const cell_playback_t& cp = p.cell_playback[cell - 1];
            if (cp.block_type == BLOCK_TYPE_ANGLE_BLOCK && cp.block_mode != BLOCK_MODE_FIRST_CELL) continue;
            if (cp.last_sector < cp.first_sector) return fail("cell " + std::to_string(cell) + " is empty");
            // Sector bounds are inclusive, so Sectors = last - first + 1.
            plan.Cells.push_back({cp.first_sector, cp.last_sector - cp.first_sector + 1});
            plan.CellStarts.push_back(cellSeconds);
            cellSeconds += PlaybackSeconds(cp.playback_time);
        }
    }
    // Chapters made of other angles' cells only: nothing of the first angle to read.
    if (plan.Cells.empty())
        return fail("chapters " + std::to_string(a) + "-" + std::to_string(b) + " have no cells");
    // A whole title uses the chains' own play times; a range uses the summed cell times.
    plan.RangeDuration = whole ? plan.Duration : cellSeconds;
    {
        const pgc_t& firstPgc = *pgcOf(ttu.ptt[a - 1]);
        const pgc_t& lastPgc = *pgcOf(ttu.ptt[b - 1]);
        const ptt_info_t& lastPtt = ttu.ptt[b - 1];
        // The range's last cell, by the same rule as `to` above.
        const int lastCell =
            lastPtt.pgn < lastPgc.nr_of_programs ? lastPgc.program_map[lastPtt.pgn] - 1 : lastPgc.nr_of_cells;
        // The range starts the title when it is whole, or when it begins at chapter 1 and that
        // chapter begins at cell 1.
        plan.StartsTitle = whole || (a == 1 && firstPgc.program_map[ttu.ptt[0].pgn - 1] == 1);
        const int firstCell = firstPgc.program_map[ttu.ptt[a - 1].pgn - 1];
        // PrevCell is the nearest earlier first-angle cell in the first chapter's chain. An
        // inverted cell leaves it empty, but still ends the search. CarriedSubpicture looks for a
        // subpicture in its tail.
        for (int cell = firstCell - 1; !plan.StartsTitle && cell >= 1; --cell) {
            const cell_playback_t& prev = firstPgc.cell_playback[cell - 1];
            if (prev.block_type == BLOCK_TYPE_ANGLE_BLOCK && prev.block_mode != BLOCK_MODE_FIRST_CELL)
                continue;
            if (prev.last_sector >= prev.first_sector)
                plan.PrevCell = {prev.first_sector, prev.last_sector - prev.first_sector + 1};
            break;
        }
        plan.EndsTitle = whole || (b == plan.Chapters && lastCell == lastPgc.nr_of_cells);
        // Create reads the range's end time from this VOBU's navigation pack.
        plan.LastVobuSector = lastPgc.cell_playback[lastCell - 1].last_vobu_start_sector;
        if (!plan.EndsTitle && lastCell < lastPgc.nr_of_cells) {
            const cell_playback_t& next = lastPgc.cell_playback[lastCell];
            if (next.last_sector >= next.first_sector)
                plan.NextCell = {next.first_sector, next.last_sector - next.first_sector + 1, true};
        }
    }

    // The negative value of a failed DVDFileSize.
    if (vobBlocks < 0) return fail("video files unreadable");
    // A title whose VOBs end early (a copy broken off) is served as far as it
    // goes: the user gets that part, and the conversion reports it short.
    std::vector<TCellSpan> kept;
    std::vector<double> keptStarts;
    // Example: with 1000 VOB blocks, a cell at 900 of 200 sectors keeps 100, and a cell at 1200 is
    // dropped. Either sets CutShort. CellStarts is filtered in step with the cells; ChapterStarts
    // is not.
    for (size_t i = 0; i < plan.Cells.size(); ++i) {
        TCellSpan c = plan.Cells[i];
        if (c.FirstSector >= vobBlocks) {
            plan.CutShort = true;
            continue;
        }
        if (static_cast<int64_t>(c.FirstSector) + c.Sectors > vobBlocks) {
            c.Sectors = static_cast<uint32_t>(vobBlocks - c.FirstSector);
            plan.CutShort = true;
        }
        kept.push_back(c);
        keptStarts.push_back(plan.CellStarts[i]);
    }
    if (kept.empty()) return fail("video files cut short before the title starts");
    plan.Cells = std::move(kept);
    plan.CellStarts = std::move(keptStarts);
    // The VOBUs of the chosen cells, for seeking by time.
    if (const vobu_admap_t* map = vts->vts_vobu_admap; map && map->vobu_start_sectors) {
        const size_t count =
            map->last_byte + 1 >= VOBU_ADMAP_SIZE ? (map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4 : 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t sector = map->vobu_start_sectors[i];
            for (const TCellSpan& c : plan.Cells)
                if (sector >= c.FirstSector && sector - c.FirstSector < c.Sectors) {
                    plan.VobuStarts.push_back(sector);
                    break;
                }
        }
        // SeekPoint binary-searches this list, so it must be sorted and free of duplicates.
        std::sort(plan.VobuStarts.begin(), plan.VobuStarts.end());
        plan.VobuStarts.erase(std::unique(plan.VobuStarts.begin(), plan.VobuStarts.end()),
                              plan.VobuStarts.end());
    }
    // An empty span (0 sectors) never counts as beyond. A neighbouring cell that runs past the
    // VOBs is dropped whole rather than shortened.
    auto beyond = [vobBlocks](const TCellSpan& c) {
        return static_cast<int64_t>(c.FirstSector) + c.Sectors > vobBlocks;
    };
    if (beyond(plan.NextCell)) plan.NextCell = {};
    if (beyond(plan.PrevCell)) plan.PrevCell = {};
    return true;
}

// Writes the plan into the fixed layout described by TDVDTitleRecord. Each value is copied with
// memcpy at its offset, in its own type and the host's byte order, so no alignment is needed. Only
// description fields are zeroed first, and language fields are written only for two-letter codes.
// Streams beyond the record's capacity are named in `notice` instead.
void FillTitleRecord(const TTitlePlan& plan, uint8_t* record, std::string& notice) {
    using R = TDVDTitleRecord;
    // sizeof v follows the argument's type, so the plan's field types set the widths written,
    // except the counts, which are cast to int32_t.
    auto put = [record](size_t off, auto v) { std::memcpy(record + off, &v, sizeof v); };
    auto text = [record](size_t off, const std::string& s) {
        std::memset(record + off, 0, R::DescriptionSize);
        // Zero-filled and cut to DescriptionSize - 1 bytes, so the text always ends in NUL.
        std::memcpy(record + off, s.data(), std::min(s.size(), R::DescriptionSize - 1));
    };
    put(R::OffDuration, plan.Duration);
    put(R::OffVideoFormat, plan.VideoFormat);
    put(R::OffWidth, plan.Width);
    put(R::OffHeight, plan.Height);
    put(R::OffAspectNum, plan.AspectNum);
    put(R::OffAspectDen, plan.AspectDen);
    const int audio = std::min<int>(static_cast<int>(plan.Audio.size()), R::MaxAudio);
    put(R::OffAudioCount, static_cast<int32_t>(audio));
    auto language = [record](size_t off, const std::string& code) {
        if (code.size() == 2) std::memcpy(record + off, code.data(), 2);
    };
    for (int i = 0; i < audio; ++i) {
        // In an audio entry the id sits at the start and the description at +16. In a subtitle
        // entry the description is at +8.
        put(R::OffAudio + i * R::AudioEntrySize, plan.Audio[i].Id);
        text(R::OffAudio + i * R::AudioEntrySize + 16, plan.Audio[i].Description);
        language(R::OffAudio + i * R::AudioEntrySize + R::EntryLanguage, plan.Audio[i].Language);
    }
    const int subs = std::min<int>(static_cast<int>(plan.Subtitles.size()), R::MaxSubtitles);
    put(R::OffSubtitleCount, static_cast<int32_t>(subs));
    for (int i = 0; i < subs; ++i) {
        put(R::OffSubtitle + i * R::SubtitleEntrySize, plan.Subtitles[i].Id);
        text(R::OffSubtitle + i * R::SubtitleEntrySize + 8, plan.Subtitles[i].Description);
        language(R::OffSubtitle + i * R::SubtitleEntrySize + R::EntryLanguage, plan.Subtitles[i].Language);
        record[R::OffSubtitle + i * R::SubtitleEntrySize + R::SubtitleFlags] =
            plan.Subtitles[i].Forced ? R::SubtitleForced : 0;
    }
    put(R::OffChapterCount, plan.Chapters);
    notice.clear();
    for (size_t i = audio; i < plan.Audio.size(); ++i)
        notice += "Audio stream " + std::to_string(plan.Audio[i].Id) + " (" + plan.Audio[i].Description +
                  ") does not fit the title record and is left out. ";
    for (size_t i = subs; i < plan.Subtitles.size(); ++i)
        notice += "Subtitle stream " + std::to_string(plan.Subtitles[i].Id) + " (" +
                  plan.Subtitles[i].Description + ") does not fit the title record and is left out. ";
    if (plan.CutShort)
        notice += "The video files end before the title does: it is read as far as they go, and a "
                  "conversion of it comes out short. ";
    // Drops the space that ends the last sentence.
    if (!notice.empty()) notice.pop_back();
}

namespace {

// The presentation time stamp of a PES packet at `p` (MPEG-2 header), -1 when it has none.
int64_t PesPts(const uint8_t* pack, int p, int end) {
    // Needs the 14 bytes up to the end of the PTS, the MPEG-2 '10' marker bits, and the PTS flag.
    // MPEG-1 packets and unstamped ones give -1. The 33-bit value is put together from five bytes
    // without their marker bits.
    if (p + 14 > end || (pack[p + 6] & 0xC0) != 0x80 || !(pack[p + 7] & 0x80)) return -1;
    const uint8_t* t = pack + p + 9;
    return (static_cast<int64_t>(t[0] & 0x0E) << 29) | (t[1] << 22) | ((t[2] & 0xFE) << 14) | (t[3] << 7) |
           (t[4] >> 1);
}

// Keeps the packet when its time lies inside the window; unstamped packets
// follow the last decision for their kind.
bool InsideWindow(TPtsWindow& w, int64_t pts, bool subtitle) {
    // The drop state lives in TPtsWindow across packets and packs, and only a stamped packet
    // changes it; -1 leaves that side open. Example: Start 90000 drops pts 89000 and every
    // unstamped packet of that kind after it, until one stamped at 90000 or later.
    bool& drop = subtitle ? w.DropSubtitle : w.DropAudio;
    if (pts >= 0) drop = (w.Start >= 0 && pts < w.Start) || (w.End >= 0 && pts >= w.End);
    return !drop;
}

// vobu_s_ptm / vobu_e_ptm of the navigation pack at the start of a VOBU.
bool VobuTimes(IVobSource& vob, uint32_t sector, int64_t& start, int64_t& end) {
    // Returns the VOBU's start and end presentation times in 90 kHz ticks. The check finds the PCI
    // packet (private stream 2) right after the pack and system headers. 0x2D skips that packet's
    // 6-byte header and one byte more.
    uint8_t nav[DVD_VIDEO_LB_LEN];
    if (vob.ReadBlocks(sector, 1, nav) != 1) return false;
    // The PCI packet follows the pack and system headers at a fixed place.
    if (nav[0x26] != 0 || nav[0x27] != 0 || nav[0x28] != 1 || nav[0x29] != 0xBF) return false;
    const uint8_t* pci = nav + 0x2D;
    auto be32 = [](const uint8_t* b) {
        return static_cast<int64_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                                    b[3]);
    };
    start = be32(pci + 12); // pci_gi.vobu_s_ptm
    end = be32(pci + 16);   // pci_gi.vobu_e_ptm
    return true;
}

// Sectors of the VOBU starting at `sector`, from its DSI packet; 0 when unknown.
uint32_t VobuSectors(IVobSource& vob, uint32_t sector) {
    // The DSI packet sits at 0x400. Its end address counts from the VOBU's first sector, so a
    // value of 255 gives 256 sectors.
    uint8_t nav[DVD_VIDEO_LB_LEN];
    if (vob.ReadBlocks(sector, 1, nav) != 1) return 0;
    if (nav[0x400] != 0 || nav[0x401] != 0 || nav[0x402] != 1 || nav[0x403] != 0xBF) return 0;
    const uint8_t* ea = nav + 0x407 + 8; // dsi_gi.vobu_ea: last sector, relative
    return ((uint32_t(ea[0]) << 24) | (uint32_t(ea[1]) << 16) | (uint32_t(ea[2]) << 8) | ea[3]) + 1;
}

} // namespace

namespace {

// A packet of a subpicture: where its payload lies in the packs read.
struct TSpuPart {
    // Index into the packs that CarriedSubpicture read.
    size_t Pack = 0; // index of the pack
    int Packet = 0;  // offset of the PES packet in the pack
    int Payload = 0; // offset of its subpicture bytes (after the sub-stream number)
    int End = 0;     // end of the packet
    int64_t Pts = -1;
};

// Sets the PTS of the MPEG-2 PES packet at `p` (which has one).
void SetPesPts(uint8_t* pack, int p, int64_t pts) {
    // The reverse of PesPts. It keeps the prefix nibble and the first marker bit of t[0], and sets
    // the markers in t[2] and t[4] to 1.
    uint8_t* t = pack + p + 9;
    t[0] = static_cast<uint8_t>((t[0] & 0xF1) | ((pts >> 29) & 0x0E));
    t[1] = static_cast<uint8_t>(pts >> 22);
    t[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    t[3] = static_cast<uint8_t>(pts >> 7);
    t[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// Moves the display control dates of a whole subpicture `spu` back by `units`
// (1024/90000 s each). False when it stops showing by then.
bool ShiftSpuDates(std::vector<uint8_t>& spu, int units) {
    // The layout is a subpicture unit: bytes 0-1 give its size, and bytes 2-3 the offset of its
    // first control sequence. Each sequence holds a 2-byte date, a 2-byte offset of the next, and
    // commands up to 0xFF. Dates drop by `units`, but not below 0. Example: units 100 turns start
    // 50 and stop 300 into 0 and 200, and a stop at 80 gives false. The walk ends after 64
    // sequences, on an offset that does not move forward, or past the data.
    auto be16 = [&spu](size_t at) { return (spu[at] << 8) | spu[at + 1]; };
    if (spu.size() < 4) return false;
    size_t at = static_cast<size_t>(be16(2));
    for (int guard = 0; guard < 64 && at + 4 <= spu.size(); ++guard) {
        const int date = be16(at);
        const size_t next = static_cast<size_t>(be16(at + 2));
        // The commands of this sequence: does it stop the display?
        bool stops = false;
        for (size_t c = at + 4; c < spu.size() && spu[c] != 0xFF;) {
            // Argument bytes per command 0-6. Command 7 carries its own length, and any other
            // command ends the scan of that sequence.
            static const int argBytes[] = {0, 0, 0, 2, 2, 6, 4};
            const uint8_t cmd = spu[c];
            if (cmd == 0x02) stops = true;
            if (cmd <= 6)
                c += 1 + argBytes[cmd];
            else if (cmd == 0x07 && c + 3 <= spu.size())
                c += 1 + ((spu[c + 1] << 8) | spu[c + 2]);
            else
                break;
        }
        if (stops && date <= units) return false;
        const int shifted = std::max(0, date - units);
        spu[at] = static_cast<uint8_t>(shifted >> 8);
        spu[at + 1] = static_cast<uint8_t>(shifted);
        if (next == at || next < at) break;
        at = next;
    }
    return true;
}

} // namespace

// Returns what DVDReadBlocks returns: blocks read, or negative on failure.
int64_t TDvdVobs::ReadBlocks(uint32_t sector, uint32_t count, uint8_t* out) {
    // libdvdread takes the sector as an int: a sector past that is past any disc.
    if (sector > static_cast<uint32_t>(INT32_MAX)) return -1;
    return DVDReadBlocks(vob_.get(), static_cast<int>(sector), count, out);
}

// Finds the subpicture already on screen when the range starts. It reads up to 4096 sectors from
// the tail of `before` and up to 1024 from the head of `first`. It collects every packet of
// `subtitleId` and takes the last complete subpicture stamped before `rangeStart`, with its dates
// shifted by the time already passed. It returns copies of its packs with all other packets made
// padding and the first stamped at `rangeStart`. It returns empty when there is no subtitle or
// start, nothing was read, none was found, or it has stopped showing.
std::vector<uint8_t> CarriedSubpicture(IVobSource& vob, const TCellSpan& before, const TCellSpan& first,
                                       int subtitleId, int64_t rangeStart) {
    const int n = DVD_VIDEO_LB_LEN;
    if (subtitleId < 0 || rangeStart < 0) return {};
    // A subpicture is sent around the time it shows, and pictures are sent
    // ahead of theirs: it lies in the last sectors of the cell before the range
    // or in the first ones of the range.
    const uint32_t tail = std::min<uint32_t>(before.Sectors, 4096);
    const uint32_t head = std::min<uint32_t>(first.Sectors, 1024);
    std::vector<uint8_t> packs(static_cast<size_t>(tail + head) * n);
    int64_t got = 0;
    if (tail > 0) {
        got = vob.ReadBlocks(before.FirstSector + before.Sectors - tail, tail, packs.data());
        // A short tail read is thrown away whole, so the head packs start at offset 0.
        if (got != static_cast<int64_t>(tail)) got = 0; // a gap would join unrelated packets
    }
    if (head > 0) {
        const int64_t more =
            vob.ReadBlocks(first.FirstSector, head, packs.data() + static_cast<size_t>(got) * n);
        if (more > 0) got += more;
    }
    if (got <= 0) return {};
    // Every packet of the stream, in order.
    std::vector<TSpuPart> parts;
    for (int64_t i = 0; i < got; ++i) {
        const uint8_t* pack = packs.data() + i * n;
        // Only MPEG-2 packs are scanned; the low three bits of byte 13 count the pack header's
        // stuffing.
        if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA || (pack[4] & 0xC0) != 0x40)
            continue;
        int p = 14 + (pack[13] & 7);
        while (p + 9 <= n) {
            // Stops at the program end code or wherever a start code is missing.
            if (pack[p] != 0 || pack[p + 1] != 0 || pack[p + 2] != 1 || pack[p + 3] == 0xB9) break;
            const int end = p + 6 + ((pack[p + 4] << 8) | pack[p + 5]);
            if (end > n) break;
            // Private stream 1 with an MPEG-2 PES header: the sub-stream byte follows the header
            // data whose length is at p + 8.
            if (pack[p + 3] == 0xBD && (pack[p + 6] & 0xC0) == 0x80) {
                const int at = p + 9 + pack[p + 8];
                if (at < end && pack[at] == subtitleId)
                    parts.push_back({static_cast<size_t>(i), p, at + 1, end, PesPts(pack, p, end)});
            }
            p = end;
        }
    }
    // The last whole subpicture that starts before the range.
    std::vector<uint8_t> spu;
    std::vector<TSpuPart> spuParts;
    for (size_t k = 0; k < parts.size(); ++k) {
        // A subpicture begins at a stamped packet. Later candidates replace earlier ones, so the
        // last complete one before the range wins.
        if (parts[k].Pts < 0 || parts[k].Pts >= rangeStart) continue;
        std::vector<uint8_t> bytes;
        std::vector<TSpuPart> used;
        // Unstamped packets that follow are taken as its continuation until the size given in its
        // first two bytes is reached.
        for (size_t j = k; j < parts.size() && (j == k || parts[j].Pts < 0); ++j) {
            const uint8_t* pack = packs.data() + parts[j].Pack * n;
            bytes.insert(bytes.end(), pack + parts[j].Payload, pack + parts[j].End);
            used.push_back(parts[j]);
            if (bytes.size() >= 2 && bytes.size() >= static_cast<size_t>((bytes[0] << 8) | bytes[1])) break;
        }
        // The bytes may run past the declared size (the packet's tail). Fewer than the declared
        // size means the subpicture was cut off by the read, and it is not used.
        if (bytes.size() >= 4 && bytes.size() >= static_cast<size_t>((bytes[0] << 8) | bytes[1])) {
            spu = std::move(bytes);
            spuParts = std::move(used);
        }
    }
    if (spu.empty()) return {};
    // Ticks of 90 kHz; the control dates count 1024 ticks each. Example: 92160 ticks passed gives
    // 90 units. The shift is capped at 0xFFFF because dates are 16 bits.
    const int64_t passed = rangeStart - spuParts.front().Pts;
    if (!ShiftSpuDates(spu, static_cast<int>(std::min<int64_t>(passed / 1024, 0xFFFF)))) return {};
    // Its packs, holding nothing else; the changed bytes go back where they came from.
    std::vector<uint8_t> out;
    size_t offset = 0;
    for (size_t k = 0; k < spuParts.size(); ++k) {
        const TSpuPart& part = spuParts[k];
        // Each pack is copied once, when its first part is met. Packets of other streams in it
        // become padding (id 0xBE, 0xFF bytes) of the same length, so the layout stays intact.
        if (k == 0 || part.Pack != spuParts[k - 1].Pack) {
            out.insert(out.end(), packs.begin() + part.Pack * n, packs.begin() + (part.Pack + 1) * n);
            uint8_t* pack = out.data() + out.size() - n;
            int p = 14 + (pack[13] & 7);
            while (p + 6 <= n) {
                if (pack[p] != 0 || pack[p + 1] != 0 || pack[p + 2] != 1 || pack[p + 3] == 0xB9) break;
                const int len = (pack[p + 4] << 8) | pack[p + 5];
                if (p + 6 + len > n) break;
                const bool ours = std::any_of(spuParts.begin(), spuParts.end(), [&](const TSpuPart& q) {
                    return q.Pack == part.Pack && q.Packet == p;
                });
                if (!ours) {
                    pack[p + 3] = 0xBE;
                    std::memset(pack + p + 6, 0xFF, len);
                }
                p += 6 + len;
            }
        }
        uint8_t* pack = out.data() + out.size() - n;
        // ShiftSpuDates edits in place without changing the size, so the bytes fit back into the
        // same payload slots in order.
        const size_t len = std::min(spu.size() - offset, static_cast<size_t>(part.End - part.Payload));
        std::memcpy(pack + part.Payload, spu.data() + offset, len);
        offset += len;
        // Stamping the first packet with the range's start shows the subpicture at once. The
        // shifted dates keep only the part of its display time still left.
        if (k == 0) SetPesPts(pack, part.Packet, rangeStart);
    }
    return out;
}

// Edits one 2048-byte pack in place, walking its PES packets. An unwanted packet becomes padding
// of the same length, so sizes and offsets never change. Video stays unless `soundOnly`. MPEG
// audio and private-stream-1 sub-streams are kept by id or by the keep-all flags, navigation
// packets go, and other streams stay. Blocks that are not packs are left alone, and so is
// everything from a malformed packet on.
void FilterPack(uint8_t* pack, int audioId, int subtitleId, TPtsWindow* window, bool soundOnly, int keepAll) {
    const bool allAudio = keepAll & TDVDSelectRecord::KeepAllAudio;
    const bool allSubtitles = keepAll & TDVDSelectRecord::KeepAllSubtitles;
    const int n = DVD_VIDEO_LB_LEN;
    if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) return;
    // An MPEG-2 pack header is 14 bytes plus stuffing, an MPEG-1 one 12.
    int p = (pack[4] & 0xC0) == 0x40 ? 14 + (pack[13] & 7) : 12; // MPEG-2 or MPEG-1 pack header
    while (p + 6 <= n) {
        if (pack[p] != 0 || pack[p + 1] != 0 || pack[p + 2] != 1) return;
        const uint8_t id = pack[p + 3];
        if (id == 0xB9) return;
        const int len = (pack[p + 4] << 8) | pack[p + 5];
        const int end = p + 6 + len;
        if (end > n) return; // a packet running past its pack: leave it to the demuxer
        bool keep = true;
        bool subtitle = false;
        if (id >= 0xC0 && id <= 0xDF) {
            keep = allAudio || id == audioId;
        } else if (id == 0xBD) {
            // Private stream 1: the sub-stream number follows the PES header.
            int sub = -1;
            if (len >= 3) {
                const int at = p + 9 + ((pack[p + 6] & 0xC0) == 0x80 ? pack[p + 8] : 0);
                if (at < end) sub = pack[at];
            }
            // A sub-stream byte that cannot be found (too short, or header data past the packet)
            // drops the packet.
            if (sub < 0)
                keep = false;
            else if (sub >= 0x20 && sub <= 0x3F)
                keep = allSubtitles || sub == subtitleId, subtitle = true;
            else
                keep = sub == audioId || (allAudio && sub >= 0x80 && sub <= 0xAF);
        } else if (id == 0xBF) {
            keep = false; // navigation data: nothing the engine decodes
        }
        if (soundOnly && id >= 0xE0 && id <= 0xEF) keep = false;
        if (soundOnly && subtitle) keep = false;
        // The window only ever removes packets already kept. The subtitle flag picks which drop
        // state applies.
        if (keep && window && ((id >= 0xC0 && id <= 0xDF) || id == 0xBD))
            keep = InsideWindow(*window, PesPts(pack, p, end), subtitle);
        if (!keep) {
            pack[p + 3] = 0xBE;
            std::memset(pack + p + 6, 0xFF, len);
        }
        p = end;
    }
}

// Plans the title, opens its set's VOBs and builds the reader. The reader takes over the disc only
// on success; on any failure the disc is destroyed when this returns.
std::unique_ptr<TTitleReader> TTitleReader::Open(std::unique_ptr<TDisc> disc, int title, int first, int last,
                                                 int audioId, int subtitleId, std::string& error, int keep) {
    TTitlePlan plan;
    if (!disc->Plan(title, first, last, plan, error)) return nullptr;
    FilePtr vob(DVDOpenFile(disc->Handle(), plan.TitleSet, DVD_READ_TITLE_VOBS));
    if (!vob) {
        error = "Can't open the video files of title #" + std::to_string(title + 1);
        return nullptr;
    }
    auto r =
        Create(std::move(plan), std::make_unique<TDvdVobs>(std::move(vob)), audioId, subtitleId, error, keep);
    if (r) r->disc_ = std::move(disc);
    return r;
}

// Also takes any IVobSource, so a plan can be read without a disc. The cells are laid end to end:
// spanStart_ holds each cell's first block in the reader's stream. The requested audio is used
// when the plan has it, else the first stream, else -1 (none). A subtitle is used only when a
// nonzero id is requested and present.
std::unique_ptr<TTitleReader> TTitleReader::Create(TTitlePlan plan, std::unique_ptr<IVobSource> vobs,
                                                   int audioId, int subtitleId, std::string& error,
                                                   int keep) {
    if (plan.Cells.empty()) {
        error = "The chosen chapters have nothing to read";
        return nullptr;
    }
    std::unique_ptr<TTitleReader> r(new TTitleReader);
    r->plan_ = std::move(plan);
    r->vobs_ = std::move(vobs);
    IVobSource& vob = *r->vobs_;
    for (const TCellSpan& s : r->plan_.Cells) {
        r->spanStart_.push_back(r->totalBlocks_);
        r->totalBlocks_ += s.Sectors;
    }
    r->durationUs_ = std::llround(r->plan_.RangeDuration * 1e6);
    const auto& audio = r->plan_.Audio;
    auto hasId = [](const std::vector<TStreamEntry>& v, int id) {
        return std::any_of(v.begin(), v.end(), [id](const TStreamEntry& e) { return e.Id == id; });
    };
    // Example: a request for 0x83 on a title with only 0x80 and 0x81 plays 0x80.
    r->audioId_ = hasId(audio, audioId) ? audioId : (audio.empty() ? -1 : audio.front().Id);
    r->subtitleId_ = subtitleId != 0 && hasId(r->plan_.Subtitles, subtitleId) ? subtitleId : -1;
    r->keep_ = keep;
    // A chapter range cuts the sound where its pictures start and end.
    int64_t s0, e0;
    // Cells may each restart the clock (a title made of several clips): the
    // range's start cuts in its first cell only, its end in its last.
    r->lastChosenSpan_ = r->plan_.Cells.size() - 1;
    if (!r->plan_.StartsTitle && VobuTimes(vob, r->plan_.Cells.front().FirstSector, s0, e0)) {
        r->rangeStart_ = s0;
        // The subpicture showing where the range starts comes first.
        r->prefix_ = CarriedSubpicture(vob, r->plan_.PrevCell, r->plan_.Cells.front(), r->subtitleId_, s0);
        // The prefix moves every span, and the total, by its own whole number of blocks.
        r->prefixBlocks_ = static_cast<int64_t>(r->prefix_.size() / DVD_VIDEO_LB_LEN);
        for (int64_t& start : r->spanStart_)
            start += r->prefixBlocks_;
        r->totalBlocks_ += r->prefixBlocks_;
    }
    if (!r->plan_.EndsTitle && VobuTimes(vob, r->plan_.LastVobuSector, s0, e0)) {
        r->rangeEnd_ = e0;
        // The range's last sound lies in the next cell's first VOBU, when that
        // cell goes on with the range's clock.
        TCellSpan tail = r->plan_.NextCell;
        int64_t ts, te;
        // The appended cell must go on with the range's clock: its start within 3600 ticks (40 ms)
        // of the range end. Example: end 900000, next start 901800, gives a difference of 1800, so
        // it is appended.
        if (tail.Sectors > 0 && VobuTimes(vob, tail.FirstSector, ts, te) && std::llabs(ts - e0) <= 3600) {
            const uint32_t vobu = VobuSectors(vob, tail.FirstSector);
            // Only the next cell's first VOBU is appended, or at most 256 sectors when its size is
            // unknown.
            tail.Sectors = std::min(tail.Sectors, vobu > 0 ? vobu : 256u);
            r->plan_.Cells.push_back(tail);
            r->spanStart_.push_back(r->totalBlocks_);
            r->totalBlocks_ += tail.Sectors;
        }
    }
    return r;
}

// Loads the cache with the block asked for. Prefix blocks come from prefix_ as a whole. Otherwise
// up to 64 blocks are read, never past the end of the span holding the block, and filtered. The
// window's drop states carry over between calls. A failed read leaves the cache empty (cacheFirst_
// -1).
bool TTitleReader::Fill(int64_t block) {
    if (block < prefixBlocks_) {
        cache_ = prefix_;
        cacheFirst_ = 0;
        cacheBlocks_ = prefixBlocks_;
        return true;
    }
    // The cell span holding the block, read up to 64 blocks ahead within it.
    const auto it = std::upper_bound(spanStart_.begin(), spanStart_.end(), block);
    // The last span starting at or before `block`. spanStart_[0] equals prefixBlocks_, so a block
    // past the prefix always finds one. Example: starts {0,500,1200} and block 700 give span 1,
    // 200 blocks in.
    const size_t span = static_cast<size_t>(it - spanStart_.begin()) - 1;
    const int64_t into = block - spanStart_[span];
    const int64_t count = std::min<int64_t>(64, plan_.Cells[span].Sectors - into);
    cache_.resize(static_cast<size_t>(count) * DVD_VIDEO_LB_LEN);
    const int64_t got = vobs_->ReadBlocks(static_cast<uint32_t>(plan_.Cells[span].FirstSector + into),
                                          static_cast<uint32_t>(count), cache_.data());
    if (got <= 0) {
        cacheFirst_ = -1;
        return false;
    }
    // The start window applies only in the first cell and the end window only from the last chosen
    // cell on, since each cell may restart the clock.
    window_.Start = span == 0 ? rangeStart_ : -1;
    window_.End = span >= lastChosenSpan_ ? rangeEnd_ : -1;
    const bool windowed = window_.Start >= 0 || window_.End >= 0;
    for (int64_t i = 0; i < got; ++i)
        FilterPack(cache_.data() + i * DVD_VIDEO_LB_LEN, audioId_, subtitleId_, windowed ? &window_ : nullptr,
                   plan_.Cells[span].SoundOnly, keep_);
    cacheFirst_ = block;
    cacheBlocks_ = got;
    return true;
}

// Copies from the cache, refilling it whenever pos_ leaves it. A failed refill ends the call
// short, or with -EIO if nothing was copied yet. At or past the end it returns 0. A short read
// leaves a smaller cache, and the next miss reads on from there.
int TTitleReader::Read(uint8_t* buf, int size) {
    const int64_t total = Size();
    int done = 0;
    while (done < size && pos_ < total) {
        const int64_t block = pos_ / DVD_VIDEO_LB_LEN;
        if (cacheFirst_ < 0 || block < cacheFirst_ || block >= cacheFirst_ + cacheBlocks_) {
            if (!Fill(block)) return done > 0 ? done : -EIO;
        }
        const int64_t off = pos_ - cacheFirst_ * DVD_VIDEO_LB_LEN;
        const int64_t avail = cacheBlocks_ * DVD_VIDEO_LB_LEN - off;
        const int n = static_cast<int>(std::min<int64_t>(avail, size - done));
        std::memcpy(buf + done, cache_.data() + off, static_cast<size_t>(n));
        done += n;
        pos_ += n;
    }
    return done;
}

int64_t TTitleReader::Seek(int64_t offset, int whence) {
    // The size flag returns the size without moving. The low 16 bits give the usual whence.
    if (whence & DVD_READER_SEEK_SIZE) return Size();
    int64_t target;
    switch (whence & 0xffff) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = pos_ + offset;
        break;
    case SEEK_END:
        target = Size() + offset;
        break;
    default:
        return -EINVAL;
    }
    // A negative target is refused, and pos_ stays where it was.
    if (target < 0) return -EINVAL;
    pos_ = target; // beyond the end reads give 0, as with a file
    return pos_;
}

// Maps a time in microseconds from the range's start to a VOBU start. It finds the cell by
// CellStarts and reads that cell's first VOBU time. It then binary-searches the cell's VOBUs for
// the last one that starts by the wanted time. It assumes VOBU times rise within a cell; a VOBU
// whose navigation pack cannot be read counts as too late.
bool TTitleReader::SeekPoint(int64_t us, TSeekPoint& point) {
    const std::vector<double>& starts = plan_.CellStarts;
    // The appended next cell has no start time, so CellStarts may be shorter than Cells, never
    // longer.
    if (starts.empty() || starts.size() > plan_.Cells.size()) return false;
    const double seconds = std::max<int64_t>(us, 0) / 1e6;
    // Times before the first start, and negative ones, map to the first cell.
    const size_t k = static_cast<size_t>(std::max<std::ptrdiff_t>(
        std::upper_bound(starts.begin(), starts.end(), seconds) - starts.begin() - 1, 0));
    const TCellSpan& cell = plan_.Cells[k];
    int64_t cellClock, end;
    if (!VobuTimes(*vobs_, cell.FirstSector, cellClock, end)) return false;
    // The clock runs on within a cell: the last VOBU that starts by then.
    const int64_t wanted = cellClock + std::llround((seconds - starts[k]) * 90000);
    uint32_t sector = cell.FirstSector;
    int64_t clock = cellClock;
    const std::vector<uint32_t>& vobus = plan_.VobuStarts;
    // upper_bound leaves out the cell's first sector, which is already the fallback.
    auto lo = std::upper_bound(vobus.begin(), vobus.end(), cell.FirstSector);
    auto hi = std::lower_bound(vobus.begin(), vobus.end(), cell.FirstSector + cell.Sectors);
    while (lo < hi) {
        const auto mid = lo + (hi - lo) / 2;
        int64_t s, e;
        if (VobuTimes(*vobs_, *mid, s, e) && s >= clock && s <= wanted) {
            sector = *mid;
            clock = s;
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // From the very start, a subpicture carried over the range's start comes along.
    point.Byte = k == 0 && sector == cell.FirstSector
                     ? 0
                     : (spanStart_[k] + (sector - cell.FirstSector)) * DVD_VIDEO_LB_LEN;
    // Ticks become microseconds by * 100 / 9: 45000 ticks give 500000 µs.
    point.TimeUs = std::llround(starts[k] * 1e6) + (clock - cellClock) * 100 / 9;
    point.Clock = clock;
    return true;
}

// The buffer must hold all 16 RGB entries the plan keeps.
void TTitleReader::Palette(uint32_t* rgb16) const {
    std::memcpy(rgb16, plan_.Palette, sizeof plan_.Palette);
}

} // namespace zarn::dvddec
