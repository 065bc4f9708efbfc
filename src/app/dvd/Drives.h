// The optical drives of the machine and what a path offers as a disc.
#pragma once

#include <string>
#include <vector>

namespace zarn {

struct TOpticalDrive {
    std::string Path;  // /dev/sr0
    std::string Label; // volume identifier of the disc, empty without one
    std::string Caption() const { return Path + ":" + Label; }
};

// Optical drives in device order with the labels of their discs.
std::vector<TOpticalDrive> EnumerateOpticalDrives();
// Volume identifier of an ISO 9660 image or device; empty when none.
std::string ReadVolumeLabel(const std::string& path);
// True when the path can be read as a disc: a device with a disc in it, an
// existing folder or an existing image file.
bool DrivePathReady(const std::string& path);

} // namespace zarn
