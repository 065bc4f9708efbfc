/*
 * Finds the program's folders and files and offers small path-string helpers. Every lookup starts
 * from ExeDir, which asks the kernel for the running executable's path on each call and keeps
 * nothing. Shipped files and the plug-in folder are looked up beside the executable first, then in
 * the installed tree, and when none exists the path beside the executable is returned anyway. The
 * settings path goes to the executable's folder only for a writable portable install, else to the
 * per-user configuration folder, which is created on the way.
 */
#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZARN_DATA_DIR
// Both defaults can be replaced at build time by defining the macros.
#define ZARN_DATA_DIR "/usr/local/share/zarndvdripper"
#endif
// The installed folders as seen from the folder of the installed executables.
#ifndef ZARN_DATA_DIR_FROM_BIN
#define ZARN_DATA_DIR_FROM_BIN "../share/zarndvdripper"
#endif
#ifndef ZARN_PLUGIN_DIR_FROM_BIN
#define ZARN_PLUGIN_DIR_FROM_BIN "../lib/zarndvdripper/LibAV"
#endif

namespace zarn {

namespace fs = std::filesystem;

std::string IncludeTrailingSlash(const std::string& dir) {
    if (dir.empty() || dir.back() == '/') return dir;
    return dir + "/";
}

std::string ExeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, "./" makes later lookups relative to the current working
    // folder.
    if (ec) return "./";
    return IncludeTrailingSlash(exe.parent_path().string());
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    return IncludeTrailingSlash(home && *home ? home : "/");
}

std::string DefaultSettingsIniPath() {
    std::string dir = ExeDir();
    // An installed program never writes beside itself, even when it could (run
    // by root, or unpacked into a folder of the user's).
    if (FileExists(dir + "zarndvdformat.ini") && ::access(dir.c_str(), W_OK) == 0)
        return dir + "zarndvdripper.ini";
    // An empty XDG_CONFIG_HOME counts as unset, as for HOME below.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config = xdg && *xdg ? IncludeTrailingSlash(xdg) : HomeDir() + ".config/";
    config += "zarndvdripper/";
    ForceDirectories(config);
    return config + "zarndvdripper.ini";
}

std::string DefaultFormatIniPath() {
    return DataFilePath("zarndvdformat.ini");
}

std::string DataFilePath(const std::string& name) {
    std::string beside = ExeDir() + name;
    if (FileExists(beside)) return beside;
    // Search order: beside the executable, then the tree relative to its folder, then the
    // configured prefix; the first regular file found wins.
    for (const std::string& folder : {ExeDir() + ZARN_DATA_DIR_FROM_BIN, std::string(ZARN_DATA_DIR)}) {
        std::string installed = IncludeTrailingSlash(folder) + name;
        if (FileExists(installed)) return installed;
    }
    // When nothing exists the path beside the executable is still returned, so callers always get
    // a path and notice the absence only when opening it.
    return beside;
}

std::string PlugInDir() {
    std::string beside = ExeDir() + "LibAV/";
    if (DirectoryExists(beside)) return beside;
    std::string installed = IncludeTrailingSlash(ExeDir() + ZARN_PLUGIN_DIR_FROM_BIN);
    if (DirectoryExists(installed)) return installed;
    return beside;
}

// No trailing slash is added here and the folder is not created.
std::string DefaultOutputDir() {
    return HomeDir() + "videoconverter";
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, and only a regular file counts, so a folder of the same name is
    // not found.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Errors from create_directories are ignored; success is judged by the folder existing
    // afterwards, so an existing folder gives true.
    return DirectoryExists(path);
}

std::string ExtractFileName(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFilePath(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // A dot before the last "/" belongs to a folder: "a.d/file" gives "", while "a.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::string old = ExtractFileExt(path);
    // Only the last extension is replaced: "x/movie.vob" with ".mkv" gives "x/movie.mkv", and a
    // path without one just gets ext appended.
    return path.substr(0, path.size() - old.size()) + ext;
}

} // namespace zarn
