/*
 * Picks output file names of the form folder + source stem + "_(new)" or "_(new_i)" + extension,
 * cut to the file system's name limit, and manages those files on disk. Next only predicts a free
 * name. Reserve claims one by exclusively creating name + ".part", recording its device and inode
 * so later steps act only on that same file. Finish moves the temporary file to its final name, or
 * to the next free candidate, without replacing any entry; Release and Discard remove it instead.
 */
#include "app/OutputName.h"

#include "common/Paths.h"
#include "common/Settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

std::string EnsureOutputFolder(TSettings& settings, IAppUI& ui, TSettingsFolder which) {
    std::string folder = settings.Folder(which);
    if (!ForceDirectories(folder)) {
        std::string fallback = DefaultOutputDir();
        ui.ShowMessage("Cannot create output directory:" + folder + ".It will create default directory " +
                           fallback + "!",
                       "Warning", TMsgIcon::Warning);
        if (!ForceDirectories(fallback)) {
            ui.ShowMessage("Cannot create the output folder " + fallback + ".", "Warning", TMsgIcon::Warning);
            return {};
        }
        if (!settings.SetFolder(which, fallback))
            ui.ShowMessage("The settings file " + settings.FileName() +
                               " cannot be written: the output folder " + fallback +
                               " is used, but it is not stored.",
                           "Warning", TMsgIcon::Warning);
        folder = fallback;
    }
    return IncludeTrailingSlash(folder);
}

size_t MaxFileNameBytes(const std::string& folder) {
    errno = 0;
    long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both for no limit and for an error; any result of 0 or less falls back to
    // 255.
    return n > 0 ? static_cast<size_t>(n) : 255;
}

std::string FitFileName(const std::string& stem, const std::string& tail, size_t maxBytes) {
    if (stem.size() + tail.size() <= maxBytes) return stem + tail;
    // Example: maxBytes 10 and tail ".mp4" give keep 6; if stem byte 6 continues a multi-byte
    // character, keep backs off to that character's first byte. When the tail alone fills
    // maxBytes, keep is 0 and only the tail is returned.
    size_t keep = maxBytes > tail.size() ? maxBytes - tail.size() : 0;
    // Back off to the first byte of a character: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    return stem.substr(0, keep) + tail;
}

namespace {

// The source's file name without folder and extension.
std::string StemOf(const std::string& source) {
    std::string name = source;
    // The cut is after the last '/' or ':', then before the last '.': "/v/a.b.mp4" gives "a.b",
    // and ".mp4" alone gives an empty stem.
    auto cut = name.find_last_of("/:");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name;
}

// Any kind of entry counts, a dangling link too.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// More candidates than any folder holds: a loop that gets this far is stuck.
constexpr int kMaxCandidates = 1000000;

} // namespace

// Room kept in every name for the temporary suffix.
constexpr size_t kPartBytes = 5; // ".part"

std::string TOutputNamer::Candidate(const std::string& folder, const std::string& stem,
                                    const std::string& ext, int i) const {
    std::string suffix = i == 0 ? "_(new)" : "_(new_" + std::to_string(i) + ")";
    std::string dir = IncludeTrailingSlash(folder);
    const size_t max = MaxFileNameBytes(dir);
    // Five bytes are held back so that name + ".part" also fits: a 255-byte limit allows final
    // names of at most 250 bytes. A limit of 21 bytes or less is used whole.
    return dir + FitFileName(stem, suffix + ext, max > kPartBytes + 16 ? max - kPartBytes : max);
}

std::string TOutputNamer::Next(const std::string& folder, const std::string& source, const std::string& ext) {
    const std::string stem = StemOf(source);
    std::string candidate;
    for (int i = 0; i < kMaxCandidates; ++i) {
        candidate = Candidate(folder, stem, ext, i);
        // A candidate is free only when neither it nor its temporary file exists and this namer
        // has not handed it out.
        if (!taken_.count(candidate) && !EntryExists(candidate) && !EntryExists(PartName(candidate))) break;
    }
    taken_.insert(candidate);
    return candidate;
}

std::string TOutputNamer::Reserve(const std::string& folder, const std::string& source,
                                  const std::string& ext, std::string& error) {
    const std::string stem = StemOf(source);
    for (int i = 0; i < kMaxCandidates; ++i) {
        std::string candidate = Candidate(folder, stem, ext, i);
        // A name whose final file exists is skipped without trying; a name held by another run's
        // temporary file is skipped through EEXIST below.
        if (taken_.count(candidate) || EntryExists(candidate)) continue;
        const std::string part = PartName(candidate);
        // O_EXCL fails on any existing entry, a link included, dangling or not.
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = "cannot create " + part + ": " + std::strerror(errno);
            return {};
        }
        struct stat st {};
        // The device and inode identify the created file. If fstat fails, the name is still marked
        // taken but gets no reservation, so Finish, Release and Discard ignore it.
        bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        taken_.insert(candidate);
        if (known) reserved_[candidate] = {st.st_dev, st.st_ino, folder, stem, ext};
        return candidate;
    }
    error = "no free output name in " + folder;
    return {};
}

bool TOutputNamer::OwnPart(const std::string& name, const TReserved& r, off_t* size) const {
    struct stat st {};
    // lstat is used, so a link put in place of the temporary file never counts as it, and neither
    // does a regular file with another inode.
    if (::lstat(PartName(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != r.Dev ||
        st.st_ino != r.Ino)
        return false;
    if (size) *size = st.st_size;
    return true;
}

std::string TOutputNamer::Finish(const std::string& name, std::string& error) {
    auto it = reserved_.find(name);
    if (it == reserved_.end()) {
        error = name + " was not reserved by this run";
        return {};
    }
    const TReserved r = it->second;
    // The reservation is dropped before any check, so whatever the outcome, later Finish, Release
    // or Discard calls on this name find nothing.
    reserved_.erase(it);
    if (!OwnPart(name, r, nullptr)) {
        error = "the output file " + PartName(name) + " is gone";
        return {};
    }
    const std::string part = PartName(name);
    for (int i = 0; i < kMaxCandidates; ++i) {
        const std::string target = i == 0 ? name : Candidate(r.Folder, r.Stem, r.Ext, i);
        // Candidate 0 is the reserved name itself, already in taken_. Other candidates are skipped
        // if they were handed out or if another run's temporary file sits there.
        if (i > 0 && (taken_.count(target) || EntryExists(PartName(target)))) continue;
        // A hard link never replaces an entry; the temporary name goes after it.
        if (::link(part.c_str(), target.c_str()) == 0) {
            ::unlink(part.c_str());
            taken_.insert(target);
            return target;
        }
        if (errno == EEXIST) continue;
        // These errors mean hard links are not available there; any other errno stops the search
        // with an error.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) {
            // File systems without hard links: a rename that refuses to replace.
            if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                taken_.insert(target);
                return target;
            }
            if (errno == EEXIST) continue;
        }
        error = "cannot name the output " + target + ": " + std::strerror(errno);
        return {};
    }
    error = "no free output name in " + r.Folder;
    return {};
}

void TOutputNamer::Release(const std::string& name) {
    auto it = reserved_.find(name);
    if (it == reserved_.end()) return;
    off_t size = -1;
    // Only an empty file is removed, so a temporary file the engine has written into stays.
    if (OwnPart(name, it->second, &size) && size == 0) ::unlink(PartName(name).c_str());
    reserved_.erase(it);
}

void TOutputNamer::Discard(const std::string& name) {
    auto it = reserved_.find(name);
    if (it == reserved_.end()) return;
    if (OwnPart(name, it->second, nullptr)) ::unlink(PartName(name).c_str());
    reserved_.erase(it);
}

void TOutputNamer::Reset() {
    taken_.clear();
    reserved_.clear();
}

} // namespace zarn
