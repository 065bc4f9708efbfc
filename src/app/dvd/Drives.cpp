/*
 * Finds the machine's optical drives by listing /dev for "sr" names followed by digits, sorting
 * them by number and reading each disc's ISO 9660 volume label straight from the device, and
 * decides whether a path can be read as a disc. The label reader opens the path, reads one
 * 2048-byte sector and closes it again, so no descriptor stays open between calls.
 */
#include "app/dvd/Drives.h"

#include "common/Paths.h"
#include "common/TextUtils.h"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

bool IsBlockOrCharDevice(const std::string& path) {
    // stat follows symbolic links, so a link to a device also counts as a device.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

} // namespace

std::string ReadVolumeLabel(const std::string& path) {
    // The primary volume descriptor sits in sector 16; its identifier is 32
    // bytes at offset 40, padded with blanks.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    unsigned char pvd[2048];
    ssize_t n = ::pread(fd, pvd, sizeof pvd, 16 * 2048);
    ::close(fd);
    // A short read, a descriptor type other than 1 or a missing standard identifier all mean no
    // label.
    if (n != static_cast<ssize_t>(sizeof pvd) || pvd[0] != 1 ||
        std::string(reinterpret_cast<char*>(pvd + 1), 5) != "CD001")
        return {};
    std::string label(reinterpret_cast<char*>(pvd + 40), 32);
    // Control and non-ASCII bytes become blanks so Trim removes them at the ends. Example: "MOVIE"
    // followed by 27 blanks or zero bytes gives "MOVIE".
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
        // Needs at least one character after "sr", and only digits: "sr0" and "sr12" are kept,
        // "sr" and "srx" are not.
        if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(name);
    }
    ::closedir(dir);
    // Numeric order, so sr2 comes before sr10, which plain string order would reverse.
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
    if (IsBlockOrCharDevice(path)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // CDSL_CURRENT asks about the drive's current slot; only CDS_DISC_OK counts as ready, so
        // an open tray, an empty drive or a drive still reading the disc answer false.
        int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        ::close(fd);
        // Devices that are no CD-ROM (a loop device holding an image) answer
        // with an error: let the plug-in decide for them.
        return status < 0 || status == CDS_DISC_OK;
    }
    // Anything that is no device is accepted if it exists as a folder or a file; whether it holds
    // a DVD is left to the plug-in.
    return DirectoryExists(path) || FileExists(path);
}

} // namespace zarn
