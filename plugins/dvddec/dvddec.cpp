// The DVD plug-in: IFO parsing into title records and the title reader.
// Plain C++ inside; only the functions of dvddec.h leave the library.
#include "dvddec.h"

#include "DvdDisc.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// Exports the plug-in's C functions over the disc and title-reader classes. DVDEnumTitle opens a
// disc into one process-wide state, which DVDGetTitle and DVDGetMainFeature then read. DVDSetParam
// and DVDSetChapterRange store a selection there, and DVDOpenReader copies it out under the same
// mutex. Each reader keeps its own disc, its title reader and the copied choice, so
// DVDReaderReopen rebuilds it whatever the selection is by then. Calls that catch std::exception
// put its text into a per-thread message and return their failure value instead.
#define ZARN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace zarn::dvddec;

// What DVDEnumTitle opened, and what the next reader reads.
struct PluginState {
    // Taken by every call that reads or writes the fields below, since enumeration and the
    // selection may come from different threads.
    std::mutex lock;
    // The disc of the last DVDEnumTitle; dropped at the start of each enumeration, so a failed one
    // leaves none.
    std::unique_ptr<TDisc> disc;
    // Copied from DVDSetParam's array: title from sel[0], audioId from sel[3], subtitleId from
    // sel[4], keep from sel[6].
    int32_t title = 0, audioId = 0, subtitleId = 0, keep = 0;
    // 0 and 0 mean the whole title; DVDSetParam puts them back there.
    int chapterFirst = 0, chapterLast = 0;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
PluginState& State() {
    static PluginState s;
    return s;
}

// LeakSanitizer's walk over the threads' dynamically allocated TLS blocks at
// exit trips over this library's (the tracer crashes); under the sanitizer
// the message lives in the static TLS block, which dlopen takes from glibc's
// reserve.
#if defined(__SANITIZE_ADDRESS__)
[[gnu::tls_model("initial-exec")]]
#endif
thread_local std::string lastMessage;

} // namespace

// What a reader was opened with, so that it can be opened again.
struct TReaderChoice {
    // The path is stored with the choice, so a reopen does not depend on the path the caller
    // passes next.
    std::string drivePath;
    int32_t title = 0, audio = 0, subtitle = 0, keep = 0;
    int first = 0, last = 0;
};

struct DVDReader {
    std::unique_ptr<TTitleReader> impl;
    TReaderChoice choice;
};

namespace {

// Returns null when either the disc or the title reader fails to open, with the reason left in
// lastMessage by those Open calls; the caller owns the result and frees it through DVDReaderClose.
DVDReader* OpenChosen(const TReaderChoice& c) {
    // A reader has a disc handle of its own: it may live in another thread
    // than the enumeration and outlast it.
    auto disc = TDisc::Open(c.drivePath, lastMessage);
    if (!disc) return nullptr;
    auto impl = TTitleReader::Open(std::move(disc), c.title, c.first, c.last, c.audio, c.subtitle,
                                   lastMessage, c.keep);
    if (!impl) return nullptr;
    auto* r = new DVDReader;
    r->impl = std::move(impl);
    r->choice = c;
    return r;
}

} // namespace

ZARN_EXPORT int DVDInitialize(const char*) {
    return 1;
}

ZARN_EXPORT int DVDEnumTitle(const char* drivePath) {
    // Cleared first, so DVDGetLastMessage reports only what this call had to say.
    lastMessage.clear();
    try {
        PluginState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        // Reset before the null check, so a null or failing path still drops the previous disc.
        s.disc.reset();
        if (!drivePath) return 0;
        auto disc = TDisc::Open(drivePath, lastMessage);
        if (!disc) return 0;
        // Counted before the move empties `disc`.
        const int n = disc->TitleCount();
        s.disc = std::move(disc);
        return n;
    } catch (const std::exception& e) {
        lastMessage = e.what();
        return 0;
    }
}

ZARN_EXPORT int DVDGetTitle(int index, void* record) {
    lastMessage.clear();
    try {
        PluginState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.disc || !record) return 0;
        TTitlePlan plan;
        if (!s.disc->Plan(index, 0, 0, plan, lastMessage)) return 0;
        // The record may gain notices in lastMessage (streams that did not fit) while the call
        // still returns 1.
        FillTitleRecord(plan, static_cast<uint8_t*>(record), lastMessage);
        return 1;
    } catch (const std::exception& e) {
        lastMessage = e.what();
        return 0;
    }
}

ZARN_EXPORT void DVDSetParam(const int32_t* sel) {
    lastMessage.clear();
    if (!sel) return;
    PluginState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.title = sel[0];
    s.audioId = sel[3];
    s.subtitleId = sel[4];
    // sel[1], sel[2] and sel[5] are not read. For example, {4, 0, m, 0x81, 0x21, 2, 1} stores
    // title 4, audio 0x81, subtitle 0x21 and keep 1.
    s.keep = sel[6];
    // A range chosen for the previous title must not carry over to this one.
    s.chapterFirst = s.chapterLast = 0;
}

ZARN_EXPORT void DVDSetChapterRange(int first, int last) {
    lastMessage.clear();
    PluginState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // Stored as given; any clamping to the title happens when a reader opens.
    s.chapterFirst = first;
    s.chapterLast = last;
}

ZARN_EXPORT int DVDGetMainFeature(void) {
    lastMessage.clear();
    try {
        PluginState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        return s.disc ? s.disc->MainFeature() : -1;
    } catch (const std::exception& e) {
        lastMessage = e.what();
        return -1;
    }
}

ZARN_EXPORT int DVDGetLibVersion(void) {
    // Read as 0xMMmmpp, this is 1.0.0.
    return 0x010000;
}

ZARN_EXPORT const char* DVDGetLastMessage(void) {
    // lastMessage is thread_local, so the pointer refers to the calling thread's string and stays
    // valid until that thread's next call clears or assigns it.
    return lastMessage.c_str();
}

ZARN_EXPORT DVDReader* DVDOpenReader(const char* drivePath) {
    lastMessage.clear();
    try {
        if (!drivePath) return nullptr;
        TReaderChoice c;
        c.drivePath = drivePath;
        {
            PluginState& s = State();
            std::lock_guard<std::mutex> g(s.lock);
            c.title = s.title;
            c.audio = s.audioId;
            c.subtitle = s.subtitleId;
            c.keep = s.keep;
            c.first = s.chapterFirst;
            c.last = s.chapterLast;
        }
        return OpenChosen(c);
    } catch (const std::exception& e) {
        lastMessage = e.what();
        return nullptr;
    }
}

ZARN_EXPORT DVDReader* DVDReaderReopen(DVDReader* r) {
    lastMessage.clear();
    if (!r) return nullptr;
    try {
        // `r` stays open and unchanged; the caller now owns two readers and closes each one.
        return OpenChosen(r->choice);
    } catch (const std::exception& e) {
        lastMessage = e.what();
        return nullptr;
    }
}

ZARN_EXPORT int DVDReaderRead(DVDReader* r, uint8_t* buf, int size) {
    // Failures come back as negative errno values, so they are never confused with a byte count or
    // the 0 returned at the end.
    if (!r || !buf || size < 0) return -EINVAL;
    try {
        return r->impl->Read(buf, size);
    } catch (const std::exception&) {
        // Any std::exception from reading becomes -EIO.
        return -EIO;
    }
}

ZARN_EXPORT int64_t DVDReaderSeek(DVDReader* r, int64_t offset, int whence) {
    if (!r) return -EINVAL;
    return r->impl->Seek(offset, whence);
}

ZARN_EXPORT int64_t DVDReaderSize(DVDReader* r) {
    return r ? r->impl->Size() : -EINVAL;
}

ZARN_EXPORT int64_t DVDReaderDuration(DVDReader* r) {
    return r ? r->impl->DurationUs() : -1;
}

ZARN_EXPORT int DVDReaderPalette(DVDReader* r, uint32_t* rgb16) {
    if (!r || !rgb16) return 0;
    r->impl->Palette(rgb16);
    return 1;
}

ZARN_EXPORT int DVDReaderChapters(DVDReader* r, int64_t* startsUs, int max) {
    if (!r) return 0;
    const std::vector<double>& starts = r->impl->ChapterStarts();
    // Copies min(max, chapters) starts, rounding seconds to microseconds: 12.3456789 s becomes
    // 12345679. The full count is returned even when fewer were copied, and a null `startsUs` only
    // counts.
    for (int i = 0; startsUs && i < max && i < static_cast<int>(starts.size()); ++i)
        startsUs[i] = static_cast<int64_t>(std::llround(starts[static_cast<size_t>(i)] * 1e6));
    return static_cast<int>(starts.size());
}

ZARN_EXPORT int DVDReaderSeekPoint(DVDReader* r, int64_t us, int64_t* point3) {
    if (!r || !point3) return 0;
    try {
        TTitleReader::TSeekPoint p;
        if (!r->impl->SeekPoint(us, p)) return 0;
        point3[0] = p.Byte;
        point3[1] = p.TimeUs;
        point3[2] = p.Clock;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

ZARN_EXPORT void DVDReaderClose(DVDReader* r) {
    // Deleting the reader frees its title reader and, with it, the disc handle it owns.
    delete r;
}
