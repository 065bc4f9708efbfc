// The process-wide media library loader. The FFmpeg libraries are linked at
// build time; "loading" one checks that the library found at run time has the
// major version the program was built with, and runs its one-time set-up
// (the log hook). SDL is opened with dlopen for the player, and so is
// libavdevice, which only device inputs need: linked, it and the libraries
// behind it (X11, GL, SDL, PulseAudio, ...) would be mapped into every run,
// about 6 MB of resident memory and a slower start for nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

namespace zarn {

// Order is the load order.
enum TLibrary { LibAVCodec, LibAVDevice, LibAVFilter, LibAVFormat, LibAVUtil, LibSwScale, LibMSVCRT, LibSDL };
constexpr int LibraryCount = 8;

// A set of libraries: bit n stands for enumerator n.
using TLibraries = uint8_t;
constexpr TLibraries LibBit(TLibrary lib) {
    return static_cast<TLibraries>(1u << lib);
}
constexpr TLibraries LibSet(std::initializer_list<TLibrary> libs) {
    TLibraries set = 0;
    for (TLibrary l : libs)
        set |= LibBit(l);
    return set;
}

// What the engine and the probe need (0x7D), and the player (0xFD).
constexpr TLibraries EngineLibs =
    LibSet({LibAVCodec, LibAVFilter, LibAVFormat, LibAVUtil, LibSwScale, LibMSVCRT});
constexpr TLibraries PlayerLibs = EngineLibs | LibBit(LibSDL);
static_assert(EngineLibs == 0x7D && PlayerLibs == 0xFD);

struct TLibraryItem {
    TLibrary Lib;
    const char* BaseName; // "avcodec", ...
    int Version;          // major version built against; -1 for none
    // The shared object's name: "libavcodec.so.59", "libSDL2-2.0.so.0"; "" for
    // the C run time, which is always present.
    std::string FileName() const;
};

struct TLibraryStatus {
    void* Handle = nullptr; // dlopen handle, or a non-null marker for linked libraries
    bool Bound = false;
};

class TFFLoader {
public:
    TFFLoader();
    virtual ~TFFLoader(); // never unloads: the libraries stay for the process

    TFFLoader(const TFFLoader&) = delete;
    TFFLoader& operator=(const TFFLoader&) = delete;

    static const TLibraryItem& Item(TLibrary lib);

    // Loads every library of the set in order; on the first failure unloads the
    // whole set again and returns false with LastErrMsg. The set must not be empty.
    bool LoadLibs(TLibraries libs);
    bool LibsLoaded(TLibraries libs) const;
    bool IsLibLoaded(TLibrary lib) const;
    void UnloadLib(TLibrary lib);
    void UnloadLibs(TLibraries libs);

    // Folder to look in for libraries that are opened at run time (SDL, avdevice); empty:
    // the system's search order.
    const std::string& LibraryPath() const { return libraryPath_; }
    void SetLibraryPath(const std::string& path) { libraryPath_ = path; }
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    // True: loading avutil installs the logger's callback and pushes its level.
    bool HookLog = true;

protected:
    // Run-time major version of a library (of an opened one for avdevice);
    // virtual so a test can play a mismatched library.
    virtual int RuntimeVersion(TLibrary lib) const;

private:
    bool LoadOne(TLibrary lib);
    // dlopen of a library of the folder (when it has a copy) or of the system.
    void* OpenShared(const TLibraryItem& item, const std::string& folder);

    // Loading happens on the main thread, but any thread may ask what is loaded.
    mutable std::recursive_mutex mutex_;
    std::string libraryPath_;
    std::string lastErrMsg_;
    TLibraryStatus status_[LibraryCount];
};

// The process-wide loader.
TFFLoader& FFLoader();

} // namespace zarn
