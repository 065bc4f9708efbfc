// Where the program's files live on this platform.
#pragma once

#include <string>

namespace zarn {

// Folder of the running executable, with a trailing "/".
std::string ExeDir();
// $HOME with a trailing "/" ("/" when unknown).
std::string HomeDir();
// The settings file: beside the executable in a portable install (the format
// file lies there too) whose folder is writable, else
// $XDG_CONFIG_HOME/zarndvdripper/ (~/.config/zarndvdripper/).
std::string DefaultSettingsIniPath();
// The format definition file: beside the executable, else the installed data folder.
std::string DefaultFormatIniPath();
// A file the program ships (the format file, skin/ pictures, the manual):
// beside the executable, else in the installed data folder, found from the
// executable's folder (bin/../share/zarndvdripper/, so that an installed tree
// works wherever it was unpacked) or at the prefix the build was configured for.
std::string DataFilePath(const std::string& name);
// The folder of the DVD plug-in (and of bundled media libraries), with a
// trailing "/": LibAV beside the executable in a portable install, else the
// installed bin/../lib/zarndvdripper/LibAV/.
std::string PlugInDir();
// "~/videoconverter" spelled out: the default output and snapshot folder.
std::string DefaultOutputDir();

std::string IncludeTrailingSlash(const std::string& dir);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and its parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// File name after the last "/".
std::string ExtractFileName(const std::string& path);
// Folder part including the last "/".
std::string ExtractFilePath(const std::string& path);
// Extension including the dot, "" when none.
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);

} // namespace zarn
