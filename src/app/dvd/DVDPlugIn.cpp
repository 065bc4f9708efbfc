/*
 * Loads the DVD decoding shared library with dlopen, resolves each of its exported functions into
 * a table of function pointers, and forwards the program's calls through that table. Load must
 * succeed before any forwarding call, because every one goes through Api(), which throws
 * EDVDPlugInNotLoaded while no handle is held. The handle, the table and the library path are set
 * together, only once every symbol resolved and initialisation succeeded, and Unload clears them
 * together. Some calls pass the library's last message to OnLog afterwards, and DVDPlugIn() hands
 * out one function-local static instance.
 */
#include "app/dvd/DVDPlugIn.h"

#include "common/Paths.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

namespace zarn {

namespace {

std::string DlErrorText() {
    // dlerror returns null when no error is pending, so the fallback keeps every failure message
    // non-empty.
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// Replaces the first "%s" with a and the next with b, searching from the start each time; a
// pattern with fewer markers drops the surplus values. Example: ("Load library %s error: %s",
// "/opt/libdvddec.so", "not found") gives "Load library /opt/libdvddec.so error: not found".
std::string Format2(const char* pattern, const std::string& a, const std::string& b) {
    // The texts keep their printf form; fill the two %s in order.
    std::string out = pattern;
    for (const std::string* v : {&a, &b}) {
        const size_t at = out.find("%s");
        if (at == std::string::npos) break;
        out.replace(at, 2, *v);
    }
    return out;
}

} // namespace

TDVDPlugIn::~TDVDPlugIn() {
    // The instance from DVDPlugIn() is static, so this runs at process exit and releases the
    // library then.
    Unload();
}

void TDVDPlugIn::Unload() {
    // The table is cleared before dlclose so no pointer into the released library remains; calling
    // this while nothing is loaded only resets the fields.
    api_ = TApi{};
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    libraryPath_.clear();
}

bool TDVDPlugIn::Load(const std::string& folder) {
    // An already loaded library is kept and `folder` is ignored, so a later Load cannot switch to
    // another copy without Unload first.
    if (handle_) return true;
    const std::string dir = IncludeTrailingSlash(folder.empty() ? PlugInDir() : folder);
    const std::string path = dir + LibraryName;
    // The file in the folder wins; when it is missing, the bare name lets dlopen search the
    // system's paths, unless SearchSystemPath is false, in which case the missing path is tried
    // and fails. The message on failure always names `path`, even when the bare name was tried.
    const std::string loadName = FileExists(path) || !SearchSystemPath ? path : std::string(LibraryName);
    // Clears any stale error so DlErrorText reports this dlopen; RTLD_NOW resolves every symbol at
    // open, so a library with unresolved dependencies fails here rather than at a later call.
    dlerror();
    void* h = dlopen(loadName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        lastErrMsg_ = Format2("Load library %s error: %s", path, DlErrorText());
        return false;
    }
    TApi api;
    std::string failed;
    // Stops at the first missing symbol: once `failed` is set, later binds do nothing, so the
    // message names that first function. The cast takes its target type from the field, so each
    // field's declared signature decides how its symbol is called.
    auto bind = [&](auto& fn, const char* name) {
        if (!failed.empty()) return;
        dlerror();
        void* sym = dlsym(h, name);
        if (!sym) {
            failed = "Load function " + std::string(name) + "@" + LibraryName + " error: " + DlErrorText();
            return;
        }
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    bind(api.Initialize, "DVDInitialize");
    bind(api.EnumTitle, "DVDEnumTitle");
    bind(api.GetTitle, "DVDGetTitle");
    bind(api.SetParam, "DVDSetParam");
    bind(api.GetLibVersion, "DVDGetLibVersion");
    bind(api.SetChapterRange, "DVDSetChapterRange");
    bind(api.GetLastMessage, "DVDGetLastMessage");
    bind(api.OpenReader, "DVDOpenReader");
    bind(api.ReaderRead, "DVDReaderRead");
    bind(api.ReaderSeek, "DVDReaderSeek");
    bind(api.ReaderSize, "DVDReaderSize");
    bind(api.ReaderDuration, "DVDReaderDuration");
    bind(api.ReaderPalette, "DVDReaderPalette");
    bind(api.ReaderClose, "DVDReaderClose");
    bind(api.GetMainFeature, "DVDGetMainFeature");
    bind(api.ReaderChapters, "DVDReaderChapters");
    bind(api.ReaderSeekPoint, "DVDReaderSeekPoint");
    bind(api.ReaderReopen, "DVDReaderReopen");
    // Initialisation runs only when every function was bound; a return of zero counts as failure.
    if (failed.empty() && api.Initialize("") == 0)
        failed = "Initialize library " + loadName + " error: DVDInitialize failed";
    // On any failure the library is closed again and handle_ stays null, so Loaded() remains false
    // and api_ keeps its null pointers.
    if (!failed.empty()) {
        lastErrMsg_ = failed;
        dlclose(h);
        return false;
    }
    // Members change only after full success, so Loaded() is never true with a partly bound table.
    handle_ = h;
    api_ = api;
    libraryPath_ = loadName;
    lastErrMsg_.clear();
    return true;
}

const TDVDPlugIn::TApi& TDVDPlugIn::Api() const {
    // Every forwarding method goes through here, so calling one before Load is an exception rather
    // than a call through a null pointer.
    if (!handle_) throw EDVDPlugInNotLoaded();
    return api_;
}

void TDVDPlugIn::Log(const std::string& text) const {
    // Empty texts are dropped, so calls that leave no message produce no log line.
    if (OnLog && !text.empty()) OnLog(text);
}

int32_t TDVDPlugIn::DVDEnumTitle(const std::string& drivePath) {
    return Api().EnumTitle(drivePath.c_str());
}

bool TDVDPlugIn::DVDGetTitle(int32_t index, TDVDTitleRecord& title) {
    const TApi& api = Api();
    // Zeroed first so a failed call leaves an all-zero record rather than the caller's old data.
    title = TDVDTitleRecord{};
    const bool ok = api.GetTitle(index, title.Raw) != 0;
    // Failure reasons, and streams left out of a filled record.
    Log(api.GetLastMessage());
    return ok;
}

int32_t TDVDPlugIn::DVDGetMainFeature() {
    const TApi& api = Api();
    const int32_t index = api.GetMainFeature();
    Log(api.GetLastMessage());
    return index;
}

std::vector<int64_t> TDVDPlugIn::ReaderChapters(DVDReader* reader) {
    const TApi& api = Api();
    // The first call, with no buffer and size 0, yields the count; a negative count gives an empty
    // vector.
    std::vector<int64_t> starts(static_cast<size_t>(std::max(api.ReaderChapters(reader, nullptr, 0), 0)));
    // The count again: the reader's table does not change between the calls.
    const int n = api.ReaderChapters(reader, starts.data(), static_cast<int>(starts.size()));
    // Clamped to the buffer so a larger second count cannot grow past what was filled. Example: 12
    // slots, second call returns 10 → 10 starts kept; returns -1 → empty.
    starts.resize(static_cast<size_t>(std::clamp(n, 0, static_cast<int>(starts.size()))));
    return starts;
}

bool TDVDPlugIn::ReaderSeekPoint(DVDReader* reader, int64_t us, int64_t point[3]) {
    return Api().ReaderSeekPoint(reader, us, point) != 0;
}

DVDReader* TDVDPlugIn::ReaderReopen(DVDReader* reader) {
    // Called from workers: no log line (the caller says what failed).
    return Api().ReaderReopen(reader);
}

void TDVDPlugIn::DVDSetParam(const TDVDSelectRecord& selection) {
    // The seven fields go into one array in this fixed order; reordering them changes which value
    // the library sees in each slot.
    const int32_t values[7] = {selection.TitleIndex,    selection.Reserved,         selection.Mode,
                               selection.AudioStreamId, selection.SubtitleStreamId, selection.Value6,
                               selection.Value7};
    Api().SetParam(values);
}

int32_t TDVDPlugIn::DVDGetLibVersion() {
    return Api().GetLibVersion();
}

void TDVDPlugIn::DVDSetChapterRange(int32_t first, int32_t last) {
    Api().SetChapterRange(first, last);
}

DVDReader* TDVDPlugIn::OpenReader(const std::string& drivePath) {
    const TApi& api = Api();
    DVDReader* r = api.OpenReader(drivePath.c_str());
    if (!r) Log(api.GetLastMessage());
    return r;
}

int TDVDPlugIn::ReaderRead(DVDReader* reader, uint8_t* buf, int size) {
    return Api().ReaderRead(reader, buf, size);
}

int64_t TDVDPlugIn::ReaderSeek(DVDReader* reader, int64_t offset, int whence) {
    return Api().ReaderSeek(reader, offset, whence);
}

int64_t TDVDPlugIn::ReaderSize(DVDReader* reader) {
    return Api().ReaderSize(reader);
}

int64_t TDVDPlugIn::ReaderDuration(DVDReader* reader) {
    return Api().ReaderDuration(reader);
}

bool TDVDPlugIn::ReaderPalette(DVDReader* reader, uint32_t rgb[16]) {
    return Api().ReaderPalette(reader, rgb) != 0;
}

void TDVDPlugIn::ReaderClose(DVDReader* reader) {
    Api().ReaderClose(reader);
}

std::string TDVDPlugIn::LastPlugInMessage() {
    return Api().GetLastMessage();
}

TDVDPlugIn& DVDPlugIn() {
    // Built on the first call, with initialisation that is thread-safe under C++11; destroyed at
    // exit, which runs Unload.
    static TDVDPlugIn plugIn;
    return plugIn;
}

} // namespace zarn
