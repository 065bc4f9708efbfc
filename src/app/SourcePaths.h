// What a path names as a source (a disc or a media file) and whether a folder
// can take the outputs.
#pragma once

#include <string>

namespace zarn {

// A source the converter can read: a regular file, a disc drive, or a folder
// that holds a DVD. Otherwise false with a message that says what it is.
bool CheckSourcePath(const std::string& path, std::string& error);
// Creates the output folder when needed and makes sure a file can be created
// in it; false with the reason otherwise.
bool CheckOutputFolder(const std::string& folder, std::string& error);

bool IsDevicePath(const std::string& path);
// A disc: a device, a VIDEO_TS folder or the folder holding one, a VIDEO_TS.IFO file, an ISO image.
bool IsDiscSource(const std::string& path);
// The image or device a label can be read from ("" for folders).
std::string DiscImagePath(const std::string& path);

// Whether a folder lies on an optical disc or on a file system mounted read
// only: no output can go there. `mounts` is a mount table in the form of
// /proc/self/mounts; the folder's mount is the longest mount point it lies in.
bool OnOpticalOrReadOnlyMount(const std::string& folder, const std::string& mounts);
// The same with the system's own mount table.
bool OnOpticalOrReadOnlyMount(const std::string& folder);

} // namespace zarn
