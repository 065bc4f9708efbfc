// The program's side of the DVD plug-in libdvddec.so: loading it from the
// LibAV folder (PlugInDir: beside the executable, or the installed one) or the
// system's search path, binding its functions, and calling them. One process-wide instance, DVDPlugIn().
#pragma once

#include "model/DVDRecords.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct DVDReader;

namespace zarn {

// A call that needs the plug-in while it is not loaded: a programming error,
// shown by the exception display.
class EDVDPlugInNotLoaded : public std::logic_error {
public:
    EDVDPlugInNotLoaded() : std::logic_error("DVD plug-in library is not loaded.") {}
};

class TDVDPlugIn {
public:
    static constexpr const char* LibraryName = "libdvddec.so";

    TDVDPlugIn() = default;
    ~TDVDPlugIn();
    TDVDPlugIn(const TDVDPlugIn&) = delete;
    TDVDPlugIn& operator=(const TDVDPlugIn&) = delete;

    // Loads the plug-in from `folder` (empty: PlugInDir(), the LibAV folder of the
    // install), or by bare name through the system's search path when the
    // file is not there, binds every function and initialises it once. True
    // when loaded (also when it already was); otherwise false with
    // LastErrMsg, the library released and every binding cleared.
    bool Load(const std::string& folder = std::string());
    bool Loaded() const { return handle_ != nullptr; }
    void Unload();
    const std::string& LastErrMsg() const { return lastErrMsg_; }
    // The path the library was loaded from (the bare name for the search path).
    const std::string& LibraryPath() const { return libraryPath_; }
    // False: only the folder given to Load counts (tests of a missing plug-in;
    // the executables' RPATH would find the build tree's copy otherwise).
    bool SearchSystemPath = true;

    // The plug-in's functions; every call below raises EDVDPlugInNotLoaded
    // while the plug-in is not loaded.
    int32_t DVDEnumTitle(const std::string& drivePath);
    // Zero-fills `title` first; true when the plug-in filled it.
    bool DVDGetTitle(int32_t index, TDVDTitleRecord& title);
    void DVDSetParam(const TDVDSelectRecord& selection);
    int32_t DVDGetLibVersion();
    // After DVDSetParam: read only chapters first..last (one-based); 0/0, the
    // default after every DVDSetParam, reads the whole title.
    void DVDSetChapterRange(int32_t first, int32_t last);
    // Index (from 0) of the main feature of the disc enumerated last; -1 when none.
    int32_t DVDGetMainFeature();

    // The title reader behind "opendvd:" sources (see plugins/dvddec/dvddec.h).
    DVDReader* OpenReader(const std::string& drivePath);
    int ReaderRead(DVDReader* reader, uint8_t* buf, int size);
    int64_t ReaderSeek(DVDReader* reader, int64_t offset, int whence);
    int64_t ReaderSize(DVDReader* reader);
    int64_t ReaderDuration(DVDReader* reader);
    bool ReaderPalette(DVDReader* reader, uint32_t rgb[16]);
    // Starts of the chapters the reader serves, in microseconds from its start.
    std::vector<int64_t> ReaderChapters(DVDReader* reader);
    // Where reading starts for `us` into what the reader serves: byte
    // position, time there (microseconds) and the packets' clock there
    // (90 kHz); false when the reader cannot tell.
    bool ReaderSeekPoint(DVDReader* reader, int64_t us, int64_t point[3]);
    // Another reader of what `reader` reads, at its start; null on failure.
    DVDReader* ReaderReopen(DVDReader* reader);
    void ReaderClose(DVDReader* reader);
    // The plug-in's text about its last call on this thread ("" when none).
    std::string LastPlugInMessage();

    // Notices worth a log line (streams that did not fit the title record, why
    // a reader could not open). Empty: not reported.
    std::function<void(const std::string&)> OnLog;

private:
    struct TApi {
        int (*Initialize)(const char*) = nullptr;
        int (*EnumTitle)(const char*) = nullptr;
        int (*GetTitle)(int, void*) = nullptr;
        void (*SetParam)(const int32_t*) = nullptr;
        int (*GetLibVersion)() = nullptr;
        void (*SetChapterRange)(int, int) = nullptr;
        const char* (*GetLastMessage)() = nullptr;
        DVDReader* (*OpenReader)(const char*) = nullptr;
        int (*ReaderRead)(DVDReader*, uint8_t*, int) = nullptr;
        int64_t (*ReaderSeek)(DVDReader*, int64_t, int) = nullptr;
        int64_t (*ReaderSize)(DVDReader*) = nullptr;
        int64_t (*ReaderDuration)(DVDReader*) = nullptr;
        int (*ReaderPalette)(DVDReader*, uint32_t*) = nullptr;
        int (*GetMainFeature)() = nullptr;
        int (*ReaderChapters)(DVDReader*, int64_t*, int) = nullptr;
        int (*ReaderSeekPoint)(DVDReader*, int64_t, int64_t*) = nullptr;
        DVDReader* (*ReaderReopen)(DVDReader*) = nullptr;
        void (*ReaderClose)(DVDReader*) = nullptr;
    };
    const TApi& Api() const;
    void Log(const std::string& text) const;

    void* handle_ = nullptr;
    TApi api_;
    std::string lastErrMsg_;
    std::string libraryPath_;
};

// The process-wide plug-in.
TDVDPlugIn& DVDPlugIn();

} // namespace zarn
