/*
 * Finds optical drives and their volume labels, loads a DVD's titles into the conversion queue,
 * and keeps the DVD panel's audio, subtitle and chapter choices in step with the queue's current
 * record. OpenDrive reads every title from the plug-in before it clears the queue. The panel
 * handlers write the choice into the current TlvFilesRecord and mirror it into Panel, and they
 * return without change when there is no current record. TFileSources probes media files through
 * the engine for their duration and adds them as rows of the same queue.
 */
#include "app/Sources.h"

#include "common/Paths.h"
#include "common/TextUtils.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// A count above the record's maximum is cut to that maximum and a negative count becomes 0, so
// stream indexes never run past the record.
int TitleCount(const TDVDTitleRecord& t, bool audio) {
    int n = audio ? t.AudioCount() : t.SubtitleCount();
    int max = audio ? TDVDTitleRecord::MaxAudio : TDVDTitleRecord::MaxSubtitles;
    return std::clamp(n, 0, max);
}

bool IsBlockOrCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

} // namespace

// Gives "" when the device cannot be opened or read, or when the sector is not a primary volume
// descriptor (type 1, identifier "CD001" at bytes 1..5).
std::string ReadVolumeLabel(const std::string& path) {
    // The primary volume descriptor sits in sector 16; its identifier is 32
    // bytes at offset 40, padded with blanks.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    unsigned char pvd[2048];
    ssize_t n = ::pread(fd, pvd, sizeof pvd, 16 * 2048);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof pvd) || pvd[0] != 1 ||
        std::string(reinterpret_cast<char*>(pvd + 1), 5) != "CD001")
        return {};
    std::string label(reinterpret_cast<char*>(pvd + 40), 32);
    // Non-printable bytes become blanks, so Trim also removes them at the ends.
    for (char& c : label)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
    return Trim(label);
}

std::vector<TOpticalDrive> EnumerateOpticalDrives() {
    std::vector<TOpticalDrive> drives;
    DIR* dir = ::opendir("/dev");
    if (!dir) return drives;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Accepts "sr" followed by one or more digits, such as "sr0" or "sr12"; "sr" alone and
        // "sr0p1" are rejected.
        if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorted by number so that sr10 comes after sr2; a plain text sort would put it first. The
    // names hold only digits after "sr".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(2)) < std::stoi(b.substr(2));
    });
    for (const auto& n : names) {
        TOpticalDrive d;
        d.Path = "/dev/" + n;
        d.Label = ReadVolumeLabel(d.Path);
        drives.push_back(d);
    }
    return drives;
}

bool DrivePathReady(const std::string& path) {
    if (path.empty()) return false;
    // Devices are asked for their drive status; folders and files only need to exist.
    if (IsBlockOrCharDevice(path)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        ::close(fd);
        // Devices that are no CD-ROM (a loop device holding an image) answer
        // with an error: let the plug-in decide for them.
        return status < 0 || status == CDS_DISC_OK;
    }
    return DirectoryExists(path) || FileExists(path);
}

std::vector<std::string> TDVDSources::TitleCells(const TDVDTitleRecord& t) {
    // The duration fills two columns; the second is the one TTrimEditor::Ok later overwrites with
    // the trimmed length.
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
    // Always last, so the list is never empty and the item at index SubtitleCount stands for
    // "Default".
    items.push_back("Default");
    return items;
}

void TDVDSources::FillPanel(const TDVDTitleRecord& t, int audioIndex, int subtitleIndex) {
    Panel.AudioItems = AudioItems(t);
    Panel.AudioEnabled = !Panel.AudioItems.empty();
    // A negative stored index selects the first item; an empty audio list gives -1 and a disabled
    // box.
    Panel.AudioItemIndex = Panel.AudioItems.empty() ? -1 : (audioIndex < 0 ? 0 : audioIndex);
    Panel.SubtitleItems = SubtitleItems(t);
    Panel.SubtitleEnabled = true;
    Panel.SubtitleItemIndex = subtitleIndex < 0 ? 0 : subtitleIndex;
}

namespace {

// The plug-in's reason on a line after the message.
std::string WithReason(const std::string& text, const std::string& reason) {
    return reason.empty() ? text : text + "\n" + reason;
}

} // namespace

bool TDVDSources::OpenDrive(const std::string& drivePath) {
    // Everything is read before the queue is replaced: a disc that cannot be
    // read leaves the queue (and the settings made in it) as it was.
    invalidTitles_.clear();
    // When the plug-in cannot be loaded, this returns false without a message.
    if (!dvd_.EnsureLoaded()) return false;
    if (!DrivePathReady(drivePath)) {
        ui_.ShowMessage("Can't find a DVD Disk!\n" + drivePath, "Warning", TMsgIcon::Warning);
        return false;
    }
    int count = dvd_.EnumTitles(drivePath);
    if (count < 1) {
        ui_.ShowMessage(
            WithReason("No DVD title(s) found. Maybe not a valid DVD.\n" + drivePath, dvd_.LastMessage()),
            "Message", TMsgIcon::Information);
        return false;
    }
    std::vector<std::pair<int, TDVDTitleRecord>> titles;
    for (int t = 0; t < count; ++t) {
        TDVDTitleRecord title;
        // A title that cannot be read is reported by its number counted from 1 and remembered by
        // its zero-based index; the rest still load.
        if (!dvd_.GetTitle(t, title)) {
            ui_.ShowMessage(WithReason("Title #" + std::to_string(t + 1) + " is invalid", dvd_.LastMessage()),
                            "Warning", TMsgIcon::Warning);
            invalidTitles_.push_back(t);
            continue;
        }
        titles.emplace_back(t, title);
    }
    // When every title failed, the queue keeps its rows.
    if (titles.empty()) return false;
    queue_.Clear();
    drivePath_ = drivePath;
    // Each record starts with all chapters and with the first audio and subtitle streams, or 0
    // when the title has none.
    for (const auto& [t, title] : titles) {
        auto record = std::make_unique<TlvFilesRecord>();
        record->TitleIndex = t;
        record->Title = title;
        record->Duration = static_cast<int32_t>(title.Duration());
        record->ChapterFrom = 1;
        record->ChapterTo = title.ChapterCount();
        record->AudioStreamId = TitleCount(title, true) > 0 ? title.AudioId(0) : 0;
        record->SubtitleStreamId = TitleCount(title, false) > 0 ? title.SubtitleId(0) : 0;
        // The caption counts from 1 while TitleIndex keeps the zero-based index.
        queue_.AddRow(TQueueColumns::DVD, "DVD Title " + std::to_string(t + 1), TitleCells(title),
                      std::move(record), true);
    }
    // The panel shows the selected (first) row, not the last title added.
    queue_.SetCurrentRow(0);
    LoadDVDPanel();
    return true;
}

// Negative stream ids become 0 in the selection.
TDVDSelectRecord TitleSelection(const TlvFilesRecord& entry, int32_t mode) {
    TDVDSelectRecord sel;
    sel.TitleIndex = entry.TitleIndex;
    sel.Mode = mode;
    sel.AudioStreamId = std::max(0, entry.AudioStreamId);
    sel.SubtitleStreamId = std::max(0, entry.SubtitleStreamId);
    return sel;
}

void TDVDSources::LoadDVDPanel() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r) return;
    FillPanel(r->Title, r->AudioIndex, r->SubtitleIndex);
    Panel.ChapterFrom = std::to_string(r->ChapterFrom);
    Panel.ChapterTo = std::to_string(r->ChapterTo);
    Panel.Caption = queue_.Row(queue_.CurrentRow()).Caption;
}

void TDVDSources::AudioChange(int itemIndex) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r || TitleCount(r->Title, true) < 1) return;
    // The item index doubles as the stream index, since AudioItems lists the streams in order.
    if (itemIndex < 0 || itemIndex >= TitleCount(r->Title, true)) return;
    r->AudioStreamId = r->Title.AudioId(itemIndex);
    r->AudioIndex = itemIndex;
    Panel.AudioItemIndex = itemIndex;
}

void TDVDSources::SubtitleChange(int itemIndex) {
    TlvFilesRecord* r = queue_.CurrentRecord();
    if (!r) return;
    int n = TitleCount(r->Title, false);
    // Index n selects "Default" and stream id 0. For example, with n = 2, items 0 and 1 are
    // streams and 2 is Default. A title without subtitles returns here unchanged.
    if (n < 1 || itemIndex < 0 || itemIndex > n) return;
    r->SubtitleIndex = itemIndex;
    r->SubtitleStreamId = itemIndex < n ? r->Title.SubtitleId(itemIndex) : 0; // the last line is "Default"
    Panel.SubtitleItemIndex = itemIndex;
}

// Record and panel are written together so that the panel text always matches what the record
// holds.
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
    // Reads the panel text, not the record; text that is not a number or is below 1 stops here.
    int n = StrToIntDef(Panel.ChapterFrom, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    if (n < c) ++n;
    int to = StrToIntDef(Panel.ChapterTo, 0);
    // To is pushed up so that from never passes it: from 3 and to 3 in a 5-chapter title give 4
    // and 4.
    StoreChapters(n, to < n ? n : to);
}

void TDVDSources::ChapterFromDown() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    int n = StrToIntDef(Panel.ChapterFrom, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    // Stops at 1; a value above the chapter count is left as it is.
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
    // From is pulled down to keep from ≤ to: ChapterToDown on from 4 and to 4 gives 3 and 3.
    StoreChapters(n < from ? n : from, n);
}

void TDVDSources::ChapterToDown() {
    TlvFilesRecord* r = queue_.CurrentRecord();
    int n = StrToIntDef(Panel.ChapterTo, 0);
    if (!r || n < 1) return;
    int c = r->Title.ChapterCount();
    if (1 < n && n <= c) --n;
    int from = StrToIntDef(Panel.ChapterFrom, 0);
    StoreChapters(n < from ? n : from, n);
}

} // namespace zarn

#include "app/OutputName.h"
#include "common/IniFile.h"
#include "engine/MediaConverter.h"

namespace zarn {

// The AV library is loaded on first use from "LibAV" in the program's folder, and the call returns
// 0 when that fails. Files that are folders, already queued or rejected by the engine are skipped
// with a reason in Skipped; the rest are added and counted.
int TFileSources::AddFiles(const std::vector<std::string>& files) {
    Skipped.clear();
    if (!engine_.AVLibLoaded() && !engine_.LoadAVLib(ExeDir() + "LibAV")) return 0;
    engine_.ClearTasks();
    TIniFile settings(settingsIniPath_);
    TIniFile formats(formatIniPath_);
    int32_t code = settings.ReadInteger("settings", "FormatCode", 1);
    // For example, format code 3 reads section "formatInfo3"; with no entries the output extension
    // is "mp4" and the zoom "lbox".
    std::string section = "formatInfo" + std::to_string(code);
    std::string ext = formats.ReadString(section, "FileExt", "mp4");
    std::string zoom = settings.ReadString(section, "parazoom", "lbox");
    TIniFile rw(settingsIniPath_);
    std::string folder =
        OutputDirOverride.empty() ? EnsureOutputFolder(rw, ui_) : IncludeTrailingSlash(OutputDirOverride);
    if (folder.empty()) return 0; // no output folder at all: EnsureOutputFolder said why
    TOutputNamer namer;
    int added = 0;
    for (size_t p = 0; p < files.size(); ++p) {
        const std::string& file = files[p];
        if (DirectoryExists(file)) {
            Skipped.push_back(file + ": is a folder");
            continue;
        }
        bool duplicate = false;
        // Compared against row captions, which for file rows are the file path.
        for (int r = 0; r < queue_.Count(); ++r)
            duplicate = duplicate || queue_.Row(r).Caption == file;
        if (duplicate) {
            Skipped.push_back(file + ": already in the queue");
            continue;
        }
        // The suffix is "_ipod." plus the extension, so "mp4" gives "_ipod.mp4".
        std::string dest = namer.Next(folder, file, "_ipod." + ext);
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = file;
        int task = engine_.AddTask(file, &in);
        if (task < 0) {
            Skipped.push_back(engine_.LastErrMsg());
            continue;
        }
        int64_t duration = 0;
        if (TAVProbe* probe = engine_.AVProbes(task, 0)) {
            TFileStreamInfo info;
            probe->GetFileStreamInfo(info);
            // The probe's duration is divided by 1,000,000: 5,400,000,000 becomes 5400, the
            // seconds that the record and FormatHMS receive.
            duration = info.Duration > 0 ? info.Duration / 1000000 : 0;
        }
        // The task serves only for probing and is dropped right away, leaving the engine without
        // tasks.
        engine_.RemoveTask(task);
        engine_.ClearTasks();
        auto record = std::make_unique<TlvFilesRecord>();
        // The position in the list passed in, skipped files included.
        record->TitleIndex = static_cast<int32_t>(p);
        record->SourceFile = file;
        record->DestFile = dest;
        record->Duration = static_cast<int32_t>(duration);
        record->ZoomMode = zoom;
        // Files added to a queue of DVD titles fill the DVD columns.
        std::vector<std::string> cells;
        // A DVD queue has five columns (two durations, size, kind, and one more); a file queue has
        // four, the third being the output name.
        if (queue_.ColumnKind() == TQueueColumns::DVD)
            cells = {"   " + FormatHMS(duration), "   " + FormatHMS(duration), "", "   file", ""};
        else
            cells = {std::to_string(duration), std::to_string(duration), ExtractFileName(dest), ""};
        queue_.AddRow(TQueueColumns::File, file, std::move(cells), std::move(record), true);
        ++added;
    }
    // Selects the first row only when no row is selected yet.
    if (!queue_.Empty() && queue_.CurrentRow() < 0) queue_.SetCurrentRow(0);
    return added;
}

} // namespace zarn
