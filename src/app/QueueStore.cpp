/*
 * Stores the conversion queue in a line-based INI-style text file and reads it back. CaptureQueue
 * copies each row's source and user settings into a TStoredQueue, SaveQueueFile writes it into a
 * temporary file that is renamed over the target, and LoadQueueFile parses the sections and
 * rebuilds the rows, leaving out damaged ones. LeaveOutMissingSources then drops rows whose file
 * or disc is gone, and ApplyStoredSettings lays a stored row's settings over a freshly opened
 * record. The field tables drive writing, reading and copying alike.
 */
#include "app/QueueStore.h"

#include "app/dvd/Drives.h"
#include "app/dvd/DvdSources.h"
#include "common/Paths.h"
#include "common/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>

namespace zarn {

namespace {

// LoadQueueFile refuses a higher Version and treats anything below 1 as not a queue.
constexpr int FormatVersion = 1;
// Far beyond any real queue; keeps a stray huge file out of memory.
constexpr size_t MaxFileSize = 64u << 20;

// The fields the user sets, one list for writing, reading and copying, so the
// three never disagree.
template <class R> struct TIntField {
    // Min and Max apply only when reading, where a value outside them is clamped; writing puts the
    // value as it is.
    const char* Key;
    int32_t R::*Member;
    int32_t Min, Max;
};
template <class R> struct TColourField {
    const char* Key;
    uint32_t R::*Member;
};
template <class R> struct TBoolField {
    const char* Key;
    bool R::*Member;
    // A key added after the first version of the file: a queue written
    // before it lacks the key and keeps the default (false).
    bool Later = false;
};
template <class R> struct TTextField {
    const char* Key;
    std::string R::*Member;
};

// The full int32 range, so such fields are never clamped.
constexpr int32_t Any = INT32_MIN, Most = INT32_MAX;

const TIntField<TlvFilesRecord> RowInts[] = {
    {"CropTop", &TlvFilesRecord::CropTop, 0, Most},
    {"CropLeft", &TlvFilesRecord::CropLeft, 0, Most},
    {"CropBottom", &TlvFilesRecord::CropBottom, 0, Most},
    {"CropRight", &TlvFilesRecord::CropRight, 0, Most},
    {"CropUpShown", &TlvFilesRecord::CropUpShown, 0, Most},
    {"CropLeftShown", &TlvFilesRecord::CropLeftShown, 0, Most},
    {"CropDownShown", &TlvFilesRecord::CropDownShown, 0, Most},
    {"CropRightShown", &TlvFilesRecord::CropRightShown, 0, Most},
    {"AudioIndex", &TlvFilesRecord::AudioIndex, 0, TDVDTitleRecord::MaxAudio - 1},
    // One past the streams is "Default".
    {"SubtitleIndex", &TlvFilesRecord::SubtitleIndex, 0, TDVDTitleRecord::MaxSubtitles},
    {"AudioStreamId", &TlvFilesRecord::AudioStreamId, 0, Most},
    {"SubtitleStreamId", &TlvFilesRecord::SubtitleStreamId, 0, Most},
    {"ChapterFrom", &TlvFilesRecord::ChapterFrom, 0, Most},
    {"ChapterTo", &TlvFilesRecord::ChapterTo, 0, Most},
    {"Brightness", &TlvFilesRecord::Brightness, Any, Most},
    {"Contrast", &TlvFilesRecord::Contrast, Any, Most},
    {"Saturation", &TlvFilesRecord::Saturation, Any, Most},
    {"Exposure", &TlvFilesRecord::Exposure, Any, Most},
};
// AllAudio and SubtitleTracks are marked Later: a file without them reads them as false instead of
// counting the row as damaged.
const TBoolField<TlvFilesRecord> RowBools[] = {
    {"ProcessText", &TlvFilesRecord::ProcessText},
    {"ProcessImage", &TlvFilesRecord::ProcessImage},
    {"AllAudio", &TlvFilesRecord::AllAudio, true},
    {"SubtitleTracks", &TlvFilesRecord::SubtitleTracks, true},
};
// Microseconds, never negative.
const std::pair<const char*, int64_t TlvFilesRecord::*> RowTimes[] = {
    {"TrimStart", &TlvFilesRecord::TrimStart},
    {"TrimLength", &TlvFilesRecord::TrimLength},
};

const TIntField<TWmRec> WmInts[] = {
    {"TextLeft", &TWmRec::TextLeft, Any, Most},
    {"TextTop", &TWmRec::TextTop, Any, Most},
    {"TextWidth", &TWmRec::TextWidth, 0, Most},
    {"TextHeight", &TWmRec::TextHeight, 0, Most},
    {"TextAlpha", &TWmRec::TextAlpha, 0, 255},
    {"ImageLeft", &TWmRec::ImageLeft, Any, Most},
    {"ImageTop", &TWmRec::ImageTop, Any, Most},
    {"ImageWidth", &TWmRec::ImageWidth, 0, Most},
    {"ImageHeight", &TWmRec::ImageHeight, 0, Most},
    {"ImageAlpha", &TWmRec::ImageAlpha, 0, 255},
    {"Kind", &TWmRec::Kind, 0, 1},
    {"StartSec", &TWmRec::StartSec, 0, Most},
    {"EndSec", &TWmRec::EndSec, 0, Most},
};
const TColourField<TWmRec> WmColours[] = {{"BackColor", &TWmRec::BackColor}};
const TBoolField<TWmRec> WmBools[] = {{"UseBackColor", &TWmRec::UseBackColor}};
const TTextField<TWmRec> WmTexts[] = {{"Text", &TWmRec::Text}, {"ImageFile", &TWmRec::ImageFile}};

const TIntField<TFontSpec> FontInts[] = {{"FontSize", &TFontSpec::Size, 1, 1000}};
const TColourField<TFontSpec> FontColours[] = {{"FontColor", &TFontSpec::Color}};
const TBoolField<TFontSpec> FontBools[] = {
    {"FontBold", &TFontSpec::Bold},
    {"FontItalic", &TFontSpec::Italic},
    {"FontUnderline", &TFontSpec::Underline},
    {"FontStrikeOut", &TFontSpec::StrikeOut},
};
const TTextField<TFontSpec> FontTexts[] = {{"FontName", &TFontSpec::Name}};

// The only ZoomMode values kept on reading.
const char* const ZoomModes[] = {"full", "lbox", "pan", "center"};

// Values are kept to printable ASCII, so any byte (file names that are not
// UTF-8, line breaks in watermark texts) survives the line format and editors.
std::string Escape(const std::string& s) {
    // Hex digits are upper case. "a%b" is written as "a%25b", a tab as "%09", and a leading or
    // trailing space as "%20".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Blanks at either end would be trimmed on reading.
        bool edgeBlank = c == ' ' && (i == 0 || i + 1 == s.size());
        if (c < 0x20 || c >= 0x7F || c == '%' || edgeBlank) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Either case is accepted, so hand-edited lower-case escapes read back as well.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Characters other than '%' pass through unchanged.
bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A '%' needs two more characters: "%4" at the end fails, "%41" gives "A".
        if (i + 2 >= s.size()) return false;
        int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Decimal, or hexadecimal after "0x"; the whole text or nothing.
bool ParseNumber(const std::string& text, int64_t& value) {
    const char* p = text.data();
    const char* end = p + text.size();
    // from_chars into an unsigned value takes no sign, so the minus is handled here. "-0x1F" gives
    // -31.
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    int base = 10;
    // At least one digit must follow "0x", so a bare "0x" is read as decimal and fails at the 'x'.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Rejects a second sign such as "--5", "-+5" or "0x-5".
    if (p == end || *p == '-' || *p == '+') return false;
    uint64_t magnitude;
    auto [stop, ec] = std::from_chars(p, end, magnitude, base);
    // A magnitude above INT64_MAX fails, which also rules out INT64_MIN itself.
    if (ec != std::errc() || stop != end || magnitude > uint64_t(INT64_MAX)) return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string ColourText(uint32_t c) {
    // Eight hex digits after "0x", read back as hexadecimal by ParseNumber.
    return Format("0x%08X", c);
}

// ---- writing

class TWriter {
public:
    // Every section after the first starts with a blank line.
    void Section(const std::string& name) { text_ += (text_.empty() ? "[" : "\n[") + name + "]\n"; }
    void Put(const char* key, const std::string& value) { text_ += std::string(key) + "=" + value + "\n"; }
    void Put(const char* key, int64_t value) { Put(key, std::to_string(value)); }
    void PutText(const char* key, const std::string& value) { Put(key, Escape(value)); }

    // Writes texts first, then integers, colours and booleans, the booleans as 1 or 0;
    // TReader::Fields reads the same tables.
    template <class R, size_t A, size_t B, size_t C, size_t D>
    void Fields(const R& r, const TIntField<R> (&ints)[A], const TColourField<R> (&colours)[B],
                const TBoolField<R> (&bools)[C], const TTextField<R> (&texts)[D]) {
        for (const auto& f : texts)
            PutText(f.Key, r.*f.Member);
        for (const auto& f : ints)
            Put(f.Key, r.*f.Member);
        for (const auto& f : colours)
            Put(f.Key, ColourText(r.*f.Member));
        for (const auto& f : bools)
            Put(f.Key, r.*f.Member ? 1 : 0);
    }

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A row goes in section "rowN" and its watermark M in "rowN.wmM"; the WaterMarks count tells the
// reader how many of those to look for. A file row stores its source and a title row only its
// index.
void WriteRow(TWriter& w, int index, const TStoredRow& row) {
    std::string name = "row" + std::to_string(index);
    const TlvFilesRecord& s = row.Settings;
    w.Section(name);
    w.Put("Kind", row.IsFile ? "file" : "title");
    if (row.IsFile)
        w.PutText("Source", row.Source);
    else
        w.Put("TitleIndex", row.TitleIndex);
    w.Put("Checked", row.Checked ? 1 : 0);
    for (const auto& [key, member] : RowTimes)
        w.Put(key, s.*member);
    w.PutText("ZoomMode", s.ZoomMode);
    for (const auto& f : RowInts)
        w.Put(f.Key, s.*f.Member);
    for (const auto& f : RowBools)
        w.Put(f.Key, s.*f.Member ? 1 : 0);
    w.Put("WaterMarks", static_cast<int64_t>(s.WaterMarks.size()));
    for (size_t m = 0; m < s.WaterMarks.size(); ++m) {
        const TWmRec& wm = s.WaterMarks[m];
        w.Section(name + ".wm" + std::to_string(m));
        w.Fields(wm, WmInts, WmColours, WmBools, WmTexts);
        w.Fields(wm.Font, FontInts, FontColours, FontBools, FontTexts);
    }
}

// ---- reading

using TSection = std::map<std::string, std::string>;
using TSections = std::map<std::string, TSection>;

// Only spaces and tabs count as blanks.
std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Lines that are neither a section, a key nor a comment are passed over: what
// matters is whether each row finds all its keys. Every line we write ends in
// a line break, so a last line without one was cut off and is passed over too
// (its value might be cut short).
TSections ParseSections(const std::string& data) {
    TSections sections;
    TSection* current = nullptr;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        // A last line without a line break is dropped.
        if (eol == std::string::npos) break;
        std::string line = TrimBlanks(data.substr(pos, eol - pos));
        pos = eol + 1;
        // A Windows line end leaves '\r' after the first trim, so it is cut and the rest is
        // trimmed again.
        if (!line.empty() && line.back() == '\r') line = TrimBlanks(line.substr(0, line.size() - 1));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            // The name runs to the last ']'. A '[' line without one sets no section, so the keys
            // after it are dropped until the next section. A repeated section name merges into the
            // first.
            current = close == std::string::npos ? nullptr : &sections[TrimBlanks(line.substr(1, close - 1))];
            continue;
        }
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;
        (*current)[TrimBlanks(line.substr(0, eq))] = TrimBlanks(line.substr(eq + 1));
    }
    return sections;
}

// Reads the keys of one section; a missing or malformed key marks it damaged,
// a number out of range is clamped.
class TReader {
public:
    // Holds a reference, so the section must outlive the reader.
    explicit TReader(const TSection& s) : s_(s) {}
    bool Ok() const { return ok_; }
    bool Has(const std::string& key) const { return s_.count(key) != 0; }

    // A missing or unparsable key returns `min` and marks the section damaged. A stored TextAlpha
    // of 300 reads as 255 without damage.
    int64_t Number(const std::string& key, int64_t min, int64_t max) {
        auto it = s_.find(key);
        int64_t v = 0;
        if (it == s_.end() || !ParseNumber(it->second, v)) {
            ok_ = false;
            return min;
        }
        return std::clamp(v, min, max);
    }
    std::string Text(const std::string& key) {
        auto it = s_.find(key);
        std::string v;
        if (it == s_.end() || !Unescape(it->second, v)) ok_ = false;
        return v;
    }

    // Any non-zero number reads as true.
    template <class R, size_t A, size_t B, size_t C, size_t D>
    void Fields(R& r, const TIntField<R> (&ints)[A], const TColourField<R> (&colours)[B],
                const TBoolField<R> (&bools)[C], const TTextField<R> (&texts)[D]) {
        for (const auto& f : texts)
            r.*f.Member = Text(f.Key);
        for (const auto& f : ints)
            r.*f.Member = static_cast<int32_t>(Number(f.Key, f.Min, f.Max));
        for (const auto& f : colours)
            r.*f.Member = static_cast<uint32_t>(Number(f.Key, 0, UINT32_MAX));
        for (const auto& f : bools)
            r.*f.Member = Number(f.Key, INT64_MIN, INT64_MAX) != 0;
    }

private:
    const TSection& s_;
    bool ok_ = true;
};

// False when the row is damaged: a key missing or unreadable, a title without
// a disc, a watermark section missing.
bool ReadRow(const TSections& sections, const std::string& name, bool haveDisc, TStoredRow& row) {
    auto found = sections.find(name);
    if (found == sections.end()) return false;
    TReader r(found->second);
    std::string kind = r.Text("Kind");
    row.IsFile = kind == "file";
    // Any kind other than "file" or "title" makes the row damaged.
    if (!row.IsFile && kind != "title") return false;
    if (row.IsFile) {
        row.Source = r.Text("Source");
        if (row.Source.empty()) return false;
    } else {
        // A negative stored index clamps to -1 and fails the check below. Title rows also need the
        // queue's disc, since LoadQueueFile passes whether Disc is set.
        row.TitleIndex = static_cast<int32_t>(r.Number("TitleIndex", -1, Most));
        if (row.TitleIndex < 0 || !haveDisc) return false;
    }
    row.Checked = r.Number("Checked", INT64_MIN, INT64_MAX) != 0;
    TlvFilesRecord& s = row.Settings;
    for (const auto& [key, member] : RowTimes)
        s.*member = r.Number(key, 0, INT64_MAX);
    s.ZoomMode = r.Text("ZoomMode");
    // An unknown mode counts as not set: the fresh row's own stays.
    if (std::none_of(std::begin(ZoomModes), std::end(ZoomModes),
                     [&](const char* z) { return s.ZoomMode == z; }))
        s.ZoomMode.clear();
    for (const auto& f : RowInts)
        s.*f.Member = static_cast<int32_t>(r.Number(f.Key, f.Min, f.Max));
    // A missing Later key short-circuits to false before Number can mark the row damaged.
    for (const auto& f : RowBools)
        s.*f.Member = (!f.Later || r.Has(f.Key)) && r.Number(f.Key, INT64_MIN, INT64_MAX) != 0;
    int64_t marks = r.Number("WaterMarks", 0, INT64_MAX);
    // Every row key is checked before any watermark section is looked at.
    if (!r.Ok()) return false;
    // Each watermark's section must be there, so a huge count ends at the first gap.
    for (int64_t m = 0; m < marks; ++m) {
        auto wmSection = sections.find(name + ".wm" + std::to_string(m));
        if (wmSection == sections.end()) return false;
        TReader wr(wmSection->second);
        TWmRec wm;
        wr.Fields(wm, WmInts, WmColours, WmBools, WmTexts);
        wr.Fields(wm.Font, FontInts, FontColours, FontBools, FontTexts);
        if (!wr.Ok()) return false;
        s.WaterMarks.push_back(std::move(wm));
    }
    return true;
}

// The stored current row after rows were left out: the first kept row at or
// after it, else the last kept one.
int RemapCurrent(int current, const std::vector<int>& keptFrom) {
    // With kept rows {0, 2, 5}: current 3 maps to position 2 (old row 5), current 2 to position 1,
    // and current 6, past them all, to the last, position 2.
    if (current < 0 || keptFrom.empty()) return -1;
    auto it = std::lower_bound(keptFrom.begin(), keptFrom.end(), current);
    if (it == keptFrom.end()) return static_cast<int>(keptFrom.size()) - 1;
    return static_cast<int>(it - keptFrom.begin());
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A temporary file beside the target that is renamed over it once complete;
// removed again when anything fails on the way.
class TReplacement {
public:
    // mkstemp fills the X's of name_ in place. The file sits in the target's folder, so rename
    // replaces the target in one step and the old file stays whole until then.
    explicit TReplacement(const std::string& target) : name_(target + ".tmpXXXXXX") {
        fd_ = ::mkstemp(name_.data());
        if (fd_ < 0) Fail();
        created_ = fd_ >= 0;
    }
    // Anything not committed is removed, whichever step failed.
    ~TReplacement() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !committed_) ::unlink(name_.c_str());
    }
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;

    bool Write(const std::string& data) {
        const char* p = data.data();
        size_t left = data.size();
        // Partial writes continue from where they stopped, and an interrupted call is retried.
        while (fd_ >= 0 && left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail();
            p += n;
            left -= static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    bool Commit(const std::string& target) {
        if (fd_ < 0) return false;
        // fsync comes before the rename, so the data is on disk before the target name points at
        // it.
        if (::fsync(fd_) != 0) return Fail();
        int fd = fd_;
        // fd_ is cleared before close, so the destructor never closes it a second time, even when
        // close fails.
        fd_ = -1;
        if (::close(fd) != 0 || std::rename(name_.c_str(), target.c_str()) != 0) return Fail();
        committed_ = true;
        return true;
    }
    const std::string& Error() const { return error_; }

private:
    bool Fail() {
        // Only the first failure's errno text is kept.
        if (error_.empty()) error_ = std::strerror(errno);
        return false;
    }

    std::string name_;
    int fd_ = -1;
    bool created_ = false, committed_ = false;
    std::string error_;
};

// Every field the user sets, as it stands.
void CopyUserSettings(const TlvFilesRecord& from, TlvFilesRecord& to) {
    // Source, TitleIndex and Checked are not among these; the callers handle them separately.
    for (const auto& [key, member] : RowTimes)
        to.*member = from.*member;
    to.ZoomMode = from.ZoomMode;
    for (const auto& f : RowInts)
        to.*f.Member = from.*f.Member;
    for (const auto& f : RowBools)
        to.*f.Member = from.*f.Member;
    to.WaterMarks = from.WaterMarks;
}

} // namespace

TStoredQueue CaptureQueue(const TConversionQueue& queue, const std::string& discPath) {
    TStoredQueue q;
    bool titles = false;
    for (int i = 0; i < queue.Count(); ++i) {
        const TQueueRow& row = queue.Row(i);
        TStoredRow s;
        s.IsFile = row.IsFile();
        s.Checked = row.Checked;
        // A row without a record is stored with default settings and an empty source.
        if (row.Record) {
            if (s.IsFile)
                s.Source = row.Record->SourceFile;
            else
                s.TitleIndex = row.Record->TitleIndex;
            CopyUserSettings(*row.Record, s.Settings);
        }
        titles = titles || !s.IsFile;
        q.Rows.push_back(std::move(s));
    }
    // The disc only matters to title rows; without them no drive is asked for at start.
    q.Disc = titles ? discPath : std::string();
    q.CurrentRow = queue.CurrentRow();
    return q;
}

bool SaveQueueFile(const std::string& path, const TStoredQueue& q, std::string& error) {
    error.clear();
    // An empty queue removes the file instead of writing one; a file that is already missing
    // counts as success.
    if (q.Rows.empty()) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        error = "Can't remove the stored queue " + path + ": " + std::strerror(errno);
        return false;
    }
    TWriter w;
    w.Section("queue");
    w.Put("Version", FormatVersion);
    w.PutText("Disc", q.Disc);
    w.Put("Count", static_cast<int64_t>(q.Rows.size()));
    w.Put("Current", q.CurrentRow);
    for (size_t i = 0; i < q.Rows.size(); ++i)
        WriteRow(w, static_cast<int>(i), q.Rows[i]);

    std::string folder = ExtractFilePath(path);
    // The folder is created first, since mkstemp cannot create a file in a missing folder.
    if (!folder.empty() && !ForceDirectories(folder)) {
        error = "Can't create the folder " + folder + " for the stored queue";
        return false;
    }
    TReplacement file(path);
    if (!file.Write(w.Text()) || !file.Commit(path)) {
        error = "Can't store the queue in " + path + ": " + file.Error();
        return false;
    }
    return true;
}

bool LoadQueueFile(const std::string& path, TStoredQueue& q, std::string& error) {
    q = TStoredQueue{};
    error.clear();
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        // No file is an empty queue, not an error.
        if (errno == ENOENT) return true;
        error = "Can't read the stored queue " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[65536];
    size_t n;
    // Reading stops once the data passes the limit, so at most MaxFileSize plus one buffer is
    // held.
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && data.size() <= MaxFileSize)
        data.append(buf, n);
    if (std::ferror(f.get())) {
        error = "Can't read the stored queue " + path + ": " + std::strerror(errno);
        return false;
    }
    if (data.size() > MaxFileSize) {
        error = path + " is too large to be a stored queue";
        return false;
    }

    TSections sections = ParseSections(data);
    auto head = sections.find("queue");
    int64_t version = 0;
    // A missing or unparsable Version means the file is not a queue.
    if (head == sections.end() || !head->second.count("Version") ||
        !ParseNumber(head->second.at("Version"), version) || version < 1) {
        error = path + " is not a stored queue";
        return false;
    }
    if (version > FormatVersion) {
        error = path + " was stored by a newer version of the program";
        return false;
    }
    TReader r(head->second);
    q.Disc = r.Text("Disc");
    int64_t count = r.Number("Count", 0, INT64_MAX);
    // Disc and Count must both read; otherwise no rows are taken and the queue is returned empty.
    if (!r.Ok()) {
        error = path + " is damaged: its queue section cannot be read";
        q = TStoredQueue{};
        return false;
    }
    auto current = head->second.find("Current");
    int64_t stored = -1;
    // Current is optional. When missing or unreadable it stays -1; otherwise it is clamped to
    // -1..count-1.
    if (current != head->second.end() && ParseNumber(current->second, stored))
        stored = std::clamp<int64_t>(stored, -1, count - 1);

    // No more rows than sections: a damaged count costs no time.
    int64_t present = std::min<int64_t>(count, static_cast<int64_t>(sections.size()));
    std::vector<int> keptFrom;
    for (int64_t i = 0; i < present; ++i) {
        TStoredRow row;
        if (!ReadRow(sections, "row" + std::to_string(i), !q.Disc.empty(), row)) continue;
        q.Rows.push_back(std::move(row));
        keptFrom.push_back(static_cast<int>(i));
    }
    q.CurrentRow = RemapCurrent(static_cast<int>(std::min<int64_t>(stored, INT_MAX)), keptFrom);
    // Lost rows still return true; `error` then carries the warning for the user.
    int64_t lost = count - static_cast<int64_t>(q.Rows.size());
    if (lost > 0)
        error = std::to_string(lost) + " of the " + std::to_string(count) + " rows stored in " + path +
                " are damaged and were left out";
    return true;
}

std::vector<std::string> LeaveOutMissingSources(TStoredQueue& q) {
    std::vector<std::string> gone;
    // The drive is asked once for all title rows.
    bool discReady = q.Disc.empty() || DrivePathReady(q.Disc);
    std::vector<TStoredRow> kept;
    std::vector<int> keptFrom;
    for (size_t i = 0; i < q.Rows.size(); ++i) {
        TStoredRow& row = q.Rows[i];
        bool there = row.IsFile ? FileExists(row.Source) : discReady;
        if (!there) {
            const std::string& name = row.IsFile ? row.Source : q.Disc;
            // Each missing file or disc is named once, however many rows it had.
            if (std::find(gone.begin(), gone.end(), name) == gone.end()) gone.push_back(name);
            continue;
        }
        kept.push_back(std::move(row));
        keptFrom.push_back(static_cast<int>(i));
    }
    q.Rows = std::move(kept);
    q.CurrentRow = RemapCurrent(q.CurrentRow, keptFrom);
    // With the disc gone every title row was dropped, so the disc is cleared too.
    if (!discReady) q.Disc.clear();
    return gone;
}

void ApplyStoredSettings(const TlvFilesRecord& stored, TlvFilesRecord& target) {
    // The fresh record is copied before the stored settings overwrite it, so its own values can be
    // put back.
    const TlvFilesRecord fresh = target;
    CopyUserSettings(stored, target);
    // An empty stored mode, which an unknown mode also becomes on reading, keeps the fresh row's
    // mode.
    if (stored.ZoomMode.empty()) target.ZoomMode = fresh.ZoomMode;
    // File rows keep every stored value as it is.
    if (!target.SourceFile.empty()) return;

    // A title's stream and chapter choices hold only where the fresh title has them.
    target.AudioIndex = fresh.AudioIndex;
    target.AudioStreamId = fresh.AudioStreamId;
    target.SubtitleIndex = fresh.SubtitleIndex;
    target.SubtitleStreamId = fresh.SubtitleStreamId;
    target.ChapterFrom = fresh.ChapterFrom;
    target.ChapterTo = fresh.ChapterTo;
    const TDVDTitleRecord& t = target.Title;
    int audio = std::clamp(t.AudioCount(), 0, TDVDTitleRecord::MaxAudio);
    for (int i = 0; i < audio; ++i)
        if (t.AudioId(i) == stored.AudioStreamId) {
            target.AudioIndex = i;
            target.AudioStreamId = stored.AudioStreamId;
            break;
        }
    int subtitles = std::clamp(t.SubtitleCount(), 0, TDVDTitleRecord::MaxSubtitles);
    if (stored.SubtitleStreamId == 0) {
        // Id 0 is the "Default" line, one past the title's streams.
        target.SubtitleIndex = subtitles;
        target.SubtitleStreamId = 0;
    }
    for (int i = 0; i < subtitles && stored.SubtitleStreamId != 0; ++i)
        if (t.SubtitleId(i) == stored.SubtitleStreamId) {
            target.SubtitleIndex = i;
            target.SubtitleStreamId = stored.SubtitleStreamId;
            break;
        }
    // Stored chapters hold only as a range from 1 to the title's chapter count with From not after
    // To.
    if (1 <= stored.ChapterFrom && stored.ChapterFrom <= stored.ChapterTo &&
        stored.ChapterTo <= t.ChapterCount()) {
        target.ChapterFrom = stored.ChapterFrom;
        target.ChapterTo = stored.ChapterTo;
    }
}

std::string QueueFilePath(const std::string& settingsIniPath) {
    // The queue file sits in the settings file's folder.
    return ExtractFilePath(settingsIniPath) + "zarndvdripper-queue.ini";
}

} // namespace zarn
