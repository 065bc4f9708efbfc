/*
 * Keeps one status record per media library and turns a requested set of libraries into loaded
 * ones. LoadLibs walks the set in enum order and calls LoadOne for each library not yet loaded.
 * LoadOne first gets a handle (dlopen for SDL and avdevice, the address of a shared marker for
 * linked ones), then checks the run-time major version against the one built in, then runs the
 * one-time set-up and marks the entry bound. A library counts as loaded only when it has both a
 * handle and the bound flag. Every status read and write happens under one recursive mutex, so
 * LoadLibs can call IsLibLoaded and UnloadLibs while already holding it.
 */
#include "engine/FFmpegLoader.h"

#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"

#include <cassert>
#include <cstdlib>
#include <dlfcn.h>

namespace zarn {

namespace {

// Indexed by TLibrary: each entry sits at the position of its own enumerator, so Item(lib) is a
// plain array lookup, and reordering the enum means reordering this table too. LibMSVCRT and SDL
// carry -1, which makes LoadOne skip the version check for them.
const TLibraryItem libraryTable[LibraryCount] = {
    {LibAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR},
    {LibAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR},
    {LibAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR},
    {LibAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR},
    {LibAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR},
    {LibSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR},
    {LibMSVCRT, "c", -1},
    {LibSDL, "SDL2", -1},
};

// Marks a library that is part of the executable (no dlopen handle to keep).
char linkedMarker;

} // namespace

std::string TLibraryItem::FileName() const {
    // LibMSVCRT is never opened, because LoadOne only calls dlopen for SDL and avdevice, so its
    // name is only ever used in texts.
    if (Lib == LibMSVCRT) return "";
    if (Lib == LibSDL) return "libSDL2-2.0.so.0";
    // For the linked libraries this name only appears in error texts.
    return Format("lib%s.so.%d", BaseName, Version);
}

TFFLoader::TFFLoader() = default;
TFFLoader::~TFFLoader() = default;

const TLibraryItem& TFFLoader::Item(TLibrary lib) {
    return libraryTable[lib];
}

int TFFLoader::RuntimeVersion(TLibrary lib) const {
    switch (lib) {
    case LibAVCodec:
        // Each version function packs major << 16 | minor << 8 | micro, so shifting by 16 leaves
        // the major: 0x3B0A64 >> 16 = 59.
        return static_cast<int>(avcodec_version() >> 16);
    case LibAVDevice: {
        // avdevice is not linked, so its version function is looked up in the opened handle. With
        // no handle or no symbol the result is -1, which never equals a built-in major, so the
        // load fails.
        auto version = reinterpret_cast<unsigned (*)()>(
            status_[lib].Handle ? dlsym(status_[lib].Handle, "avdevice_version") : nullptr);
        return version ? static_cast<int>(version() >> 16) : -1;
    }
    case LibAVFilter:
        return static_cast<int>(avfilter_version() >> 16);
    case LibAVFormat:
        return static_cast<int>(avformat_version() >> 16);
    case LibAVUtil:
        return static_cast<int>(avutil_version() >> 16);
    case LibSwScale:
        return static_cast<int>(swscale_version() >> 16);
    default:
        return -1;
    }
}

void* TFFLoader::OpenShared(const TLibraryItem& item, const std::string& folder) {
    // A copy in the library folder wins over the system's.
    std::string path = item.FileName();
    // LoadOne passes the folder with a trailing slash, so plain concatenation makes the path.
    // Without a copy in the folder, the bare file name lets dlopen use the system search order.
    if (!folder.empty() && FileExists(folder + path)) path = folder + path;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    // On failure the dlerror text goes to lastErrMsg_ and nullptr comes back; LoadOne then leaves
    // the entry unset.
    if (!h) {
        const char* e = dlerror();
        lastErrMsg_ = Format("Load library %s error: %s", path.c_str(), e ? e : "unknown error");
    }
    return h;
}

// Runs only under LoadLibs's lock. Getting a handle and binding are separate stages: an entry that
// already has a handle but is not bound skips straight to the set-up.
bool TFFLoader::LoadOne(TLibrary lib) {
    TLibraryStatus& st = status_[lib];
    const TLibraryItem& item = Item(lib);
    const std::string folder = libraryPath_.empty() ? std::string() : IncludeTrailingSlash(libraryPath_);
    if (!st.Handle) {
        // SDL and avdevice are opened now; the others are linked.
        const bool opened = lib == LibSDL || lib == LibAVDevice;
        st.Handle = opened ? OpenShared(item, folder) : &linkedMarker;
        if (!st.Handle) return false;
        // When the major version does not match, an opened handle is closed (the linked marker
        // never is) and the entry is cleared, so the library counts as not loaded.
        if (lib != LibSDL && item.Version >= 0) {
            const int found = RuntimeVersion(lib);
            if (found != item.Version) {
                lastErrMsg_ =
                    Format("Load library %s error: %s", (folder + item.FileName()).c_str(),
                           Format("major version %d found, %d needed", found, item.Version).c_str());
                if (opened) dlclose(st.Handle);
                st.Handle = nullptr;
                return false;
            }
        }
    }
    if (!st.Bound) {
        // The one-time registration the libraries still need.
        if (lib == LibAVDevice) {
            auto registerAll = reinterpret_cast<void (*)()>(dlsym(st.Handle, "avdevice_register_all"));
            if (!registerAll) {
                lastErrMsg_ = Format("Load library %s error: avdevice_register_all not found",
                                     (folder + item.FileName()).c_str());
                return false;
            }
            registerAll();
        }
        // SVT-AV1 prints its own notices on stderr, past the libraries' log
        // callback, at every encoder it opens; its level comes from SVT_LOG
        // (1: errors only), read when an encoder opens. A level the user set
        // stays.
        if (lib == LibAVCodec) setenv("SVT_LOG", "1", 0);
        st.Bound = true;
    }
    // This runs each time avutil goes from not loaded to loaded, so a load after an unload
    // installs the callback again and pushes the current level again.
    if (lib == LibAVUtil && HookLog) FFLogger().InstallLibraryHook();
    return true;
}

bool TFFLoader::LoadLibs(TLibraries libs) {
    assert(libs != 0 && "LoadLibs with an empty set");
    // A recursive mutex is needed because IsLibLoaded, and UnloadLib through UnloadLibs, lock it
    // again on the same thread.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < LibraryCount; ++i) {
        const TLibrary lib = static_cast<TLibrary>(i);
        if (!(libs & LibBit(lib))) continue;
        if (IsLibLoaded(lib)) continue;
        if (!LoadOne(lib)) {
            // The rollback covers the whole requested set, including libraries that were already
            // loaded before this call.
            UnloadLibs(libs);
            return false;
        }
    }
    return true;
}

bool TFFLoader::LibsLoaded(TLibraries libs) const {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < LibraryCount; ++i)
        if ((libs & LibBit(static_cast<TLibrary>(i))) && !IsLibLoaded(static_cast<TLibrary>(i))) return false;
    return true;
}

bool TFFLoader::IsLibLoaded(TLibrary lib) const {
    std::lock_guard lock(mutex_);
    return status_[lib].Handle && status_[lib].Bound;
}

void TFFLoader::UnloadLib(TLibrary lib) {
    std::lock_guard lock(mutex_);
    TLibraryStatus& st = status_[lib];
    st.Bound = false;
    // Linked libraries only lose their flags; only real dlopen handles are closed.
    if (st.Handle && st.Handle != &linkedMarker) dlclose(st.Handle);
    st.Handle = nullptr;
}

void TFFLoader::UnloadLibs(TLibraries libs) {
    for (int i = 0; i < LibraryCount; ++i)
        if (libs & LibBit(static_cast<TLibrary>(i))) UnloadLib(static_cast<TLibrary>(i));
}

TFFLoader& FFLoader() {
    // Never destroyed: worker threads may still ask at process end.
    static TFFLoader* loader = new TFFLoader();
    return *loader;
}

} // namespace zarn
