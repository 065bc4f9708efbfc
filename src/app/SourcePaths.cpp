/*
 * Classifies paths offered as conversion sources and checks whether output can go to a folder.
 * stat tells regular files, block devices and folders apart; a folder counts as a source only when
 * IsDiscSource finds a DVD layout in it. CheckOutputFolder creates the folder and proves it
 * writable by creating and deleting a probe file. The mount check parses mount-table text, and the
 * one-argument overload feeds it /proc/self/mounts.
 */
#include "app/SourcePaths.h"

#include "common/Paths.h"
#include "common/TextUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn {

bool CheckSourcePath(const std::string& path, std::string& error) {
    struct stat st {};
    // stat follows symbolic links, so a link is judged by what it points to.
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        if (IsDiscSource(path)) return true;
        error = path + ": not a DVD: no VIDEO_TS folder or IFO file";
        return false;
    }
    if (S_ISFIFO(st.st_mode))
        error = path + ": a FIFO (named pipe), not a media file or a disc";
    else if (S_ISCHR(st.st_mode))
        error = path + ": a character device, not a disc drive or a media file";
    else if (S_ISSOCK(st.st_mode))
        error = path + ": a socket, not a media file or a disc";
    else
        error = path + ": not a media file or a disc";
    return false;
}

bool CheckOutputFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    // The error code is not checked on its own; what counts is whether the directory exists
    // afterwards, so an existing folder passes. ec only adds detail to the message.
    std::filesystem::create_directories(folder, ec);
    if (!DirectoryExists(folder)) {
        error = "the output folder " + folder + " cannot be created" + (ec ? ": " + ec.message() : "");
        return false;
    }
    // Permissions alone do not tell (root, read-only mounts, virtual file systems): try.
    std::string probe = IncludeTrailingSlash(folder) + ".zarndvdripper-XXXXXX";
    // mkstemp replaces XXXXXX in place, which is why the probe is a writable string; it creates a
    // new file, so no existing file is touched.
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        error = "the output folder " + folder + " cannot hold files: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool IsDevicePath(const std::string& path) {
    // Optical drives are block devices; character devices (/dev/zero) are no discs.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool IsDiscSource(const std::string& path) {
    if (IsDevicePath(path)) return true;
    // Only the spellings "VIDEO_TS" and "video_ts" are tried as subfolders.
    if (DirectoryExists(path))
        return SameText(ExtractFileName(path), "VIDEO_TS") ||
               DirectoryExists(IncludeTrailingSlash(path) + "VIDEO_TS") ||
               DirectoryExists(IncludeTrailingSlash(path) + "video_ts");
    std::string name = LowerCase(ExtractFileName(path));
    // For example, "VIDEO_TS.IFO" lowercases to "video_ts.ifo" and "Movie.ISO" has extension
    // ".iso"; both count as discs.
    return name == "video_ts.ifo" || LowerCase(ExtractFileExt(path)) == ".iso";
}

std::string DiscImagePath(const std::string& path) {
    // Folders and IFO files give "".
    if (IsDevicePath(path) || LowerCase(ExtractFileExt(path)) == ".iso") return path;
    return {};
}

bool OnOpticalOrReadOnlyMount(const std::string& folder, const std::string& mounts) {
    std::string path = IncludeTrailingSlash(folder);
    size_t best = 0;
    bool refused = false;
    // Each line holds device, mount point, type and options separated by spaces; lines with fewer
    // than four fields are skipped. With trailing slashes added, "/mnt/a/" does not match a folder
    // under "/mnt/ab/".
    for (const std::string& line : SplitText(mounts, '\n')) {
        std::vector<std::string> f = SplitText(line, ' ');
        if (f.size() < 4) continue;
        std::string point = IncludeTrailingSlash(f[1]);
        // An equal-length point does not skip the line, so a later line for the same point
        // overrides earlier ones. Example: with "/" ext4 rw and "/media/dvd" iso9660, the folder
        // /media/dvd/x resolves to /media/dvd/ and gives true.
        if (path.compare(0, point.size(), point) != 0 || point.size() < best) continue;
        best = point.size();
        const std::string& device = f[0];
        const std::string& type = f[2];
        bool readOnly = false;
        // Only an exact "ro" option counts.
        for (const std::string& opt : SplitText(f[3], ','))
            readOnly = readOnly || opt == "ro";
        refused = readOnly || type == "iso9660" || type == "udf" || device.rfind("/dev/sr", 0) == 0;
    }
    return refused;
}

bool OnOpticalOrReadOnlyMount(const std::string& folder) {
    // An unreadable table gives empty text, and therefore false.
    std::ifstream in("/proc/self/mounts");
    std::stringstream text;
    text << in.rdbuf();
    return OnOpticalOrReadOnlyMount(folder, text.str());
}

} // namespace zarn
