/*
 * Formats, filters, buffers and routes log text. Library messages enter through LibLogCallback.
 * They are dropped above logThreshold, cut at 2047 bytes and prefixed with the sending object's
 * name and address, and TLogList assembles them per thread until a line feed completes them. The
 * engine's own messages enter through Log and LogFmt as whole lines. Both paths end in Deliver,
 * which calls the OnLog handler directly or posts the line to the main thread. logThreshold
 * mirrors the level last pushed to the libraries, so the callback can filter without touching the
 * logger object.
 */
#include "engine/FFmpegLogger.h"

#include "common/TextUtils.h"
#include "engine/Dispatcher.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace zarn {

namespace {

// Read by the C callback on any thread. It holds 32 until PushLevel stores another number.
std::atomic<int> logThreshold{AV_LOG_INFO};
// Counts live TFFLogger objects so the constructor can refuse a second one.
std::atomic<int> loggerInstances{0};

// Formats into a stack buffer first. vsnprintf reports the full length, so a result of 2048 or
// more is formatted again into a string of exactly that size plus the terminator. The first pass
// works on a va_copy because a va_list can be walked only once; the second pass takes the
// original.
std::string VFormat(const char* fmt, va_list args) {
    char buf[2048];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    // A negative result is a formatting error and gives an empty message.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

} // namespace

int LogLevelToLib(TLogLevel level) {
    // Each level step is 8 library units: a level whose value is 5 gives (5 - 1) * 8 = 32.
    return (static_cast<int>(level) - 1) * 8;
}

TLogLevel LibToLogLevel(int number) {
    // -8 gives 0, 32 gives 5, and 20 gives 3, so a number between steps falls to the step below.
    // Because of truncation, -4 gives 1, the same as 0.
    int v = number / 8 + 1; // C++ division truncates toward zero
    if (v < llQuiet) v = llQuiet;
    if (v > llDebug) v = llDebug;
    return static_cast<TLogLevel>(v);
}

int LogLevelNumberByName(const std::string& name) {
    static const struct {
        const char* name;
        int number;
    } names[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                 {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    // "Info" matches "info" and gives 32.
    for (const auto& n : names)
        if (SameText(name, n.name)) return n.number;
    if (!IsIntegerText(name)) throw FFmpegException("'" + name + "' is not a valid integer value");
    return StrToIntDef(name, 0);
}

int LogThreshold() {
    return logThreshold.load();
}

TLogList::~TLogList() {
    while (head_) {
        TLogItem* next = head_->Next;
        delete head_;
        head_ = next;
    }
}

TLogItem* TLogList::Find(uint32_t threadId) const {
    for (TLogItem* i = head_; i; i = i->Next)
        if (i->ThreadID == threadId) return i;
    return nullptr;
}

// A thread that has never logged gets a new entry pushed at the front. The prefix is added only
// when nothing is pending, that is, at the start of a line. Example with prefix P: "abc" returns
// nothing and leaves "Pabc" pending; then "def\nxy" returns ["Pabcdef"] and leaves "xy" pending,
// which gets no prefix when it is continued.
std::vector<std::string> TLogList::Append(uint32_t threadId, const std::string& prefix,
                                          const std::string& text) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    TLogItem* item = Find(threadId);
    if (!item) {
        item = new TLogItem;
        item->ThreadID = threadId;
        item->Next = head_;
        head_ = item;
    }
    if (item->Pending.empty())
        item->Pending = prefix + text;
    else
        item->Pending += text;
    size_t lf;
    // Several line feeds in one text give several lines, in order; text after the last one stays
    // pending.
    while ((lf = item->Pending.find('\n')) != std::string::npos) {
        lines.push_back(item->Pending.substr(0, lf));
        item->Pending.erase(0, lf + 1);
    }
    return lines;
}

std::string TLogList::Pending(uint32_t threadId) const {
    std::lock_guard lock(mutex_);
    TLogItem* item = Find(threadId);
    return item ? item->Pending : std::string();
}

TFFLogger::TFFLogger() : logLevel_(LibToLogLevel(logThreshold.load())) {
    // The count is raised first and lowered again on the refusing path, so a rejected second
    // instance leaves it at one.
    if (loggerInstances.fetch_add(1) != 0) {
        loggerInstances.fetch_sub(1);
        throw std::logic_error("Allow creating only one instance of TFFLogger.");
    }
}

TFFLogger::~TFFLogger() {
    loggerInstances.fetch_sub(1);
}

void TFFLogger::PushLevel() {
    const int number = LogLevelToLib(logLevel_.load());
    // The threshold is stored before it is handed to the library, so the callback's own filter and
    // av_log_set_level agree.
    logThreshold.store(number);
    av_log_set_level(number);
}

void TFFLogger::SetLogLevel(TLogLevel level) {
    // exchange returns the old level, so an unchanged level skips the push. Before avutil is
    // loaded only the field changes; InstallLibraryHook pushes it later.
    if (logLevel_.exchange(level) == level) return;
    if (FFLoader().IsLibLoaded(LibAVUtil)) PushLevel();
}

void TFFLogger::SetLogLevelByName(const std::string& value) {
    SetLogLevel(LibToLogLevel(LogLevelNumberByName(value)));
}

TLogEvent TFFLogger::OnLog() const {
    std::lock_guard lock(handlerMutex_);
    // Returns a copy under the lock, so callers run the handler without holding handlerMutex_, and
    // a concurrent SetOnLog cannot destroy it mid-call.
    return onLog_;
}

void TFFLogger::SetOnLog(TLogEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onLog_ = std::move(handler);
}

void TFFLogger::Deliver(void* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
    TLogEvent handler = OnLog();
    if (!handler) return;
    IMainThreadDispatcher& dispatcher = MainThreadDispatcher();
    if (TriggerEventInMainThread() && !dispatcher.IsMainThread()) {
        // Never wait for the main thread here: lines come from inside CodecLock
        // and the component's locks, which the main thread may be waiting for.
        // The line travels as a copy; the handler is the one installed when it
        // arrives, so a handler removed on the main thread gets no late lines.
        dispatcher.Post([this, sender, threadId, level, line = msg] {
            if (TLogEvent current = OnLog()) current(sender, threadId, level, line);
        });
    } else {
        // On the main thread, or when posting is switched off, the handler runs at once on the
        // calling thread.
        handler(sender, threadId, level, msg);
    }
}

void TFFLogger::Log(void* sender, TLogLevel level, const std::string& msg) {
    const TLogLevel current = LogLevel();
    // The second clause lets progress lines through even when the level is set to llError.
    if (level <= current || (level == llVerbose && current != llQuiet))
        Deliver(sender, CurrentThreadId(), level, msg);
}

void TFFLogger::LogFmt(void* sender, TLogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Uses VFormat, so the program's own messages are not cut at 2047 bytes the way library
    // messages are.
    std::string msg = VFormat(fmt, args);
    va_end(args);
    Log(sender, level, msg);
}

void TFFLogger::InstallLibraryHook() {
    av_log_set_callback(&TFFLogger::LibLogCallback);
    PushLevel();
}

void TFFLogger::LibraryMessage(void* avcl, int level, const std::string& text) {
    std::string prefix;
    if (avcl) {
        // Library contexts begin with an AVClass pointer, so the first word behind avcl is read as
        // one. item_name, when the class has it, names the instance; otherwise the class name is
        // used.
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        if (cls) {
            const char* name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
            // The full address: sixteen upper-case hex digits on this 64-bit build.
            prefix = Format("[%s @ %016" PRIXPTR "]", name ? name : "", reinterpret_cast<uintptr_t>(avcl));
        }
    }
    // The same id keys the per-thread buffer and travels with each delivered line.
    const uint32_t tid = CurrentThreadId();
    for (const std::string& line : lines_.Append(tid, prefix, text))
        Deliver(this, tid, LibToLogLevel(level), line);
}

void TFFLogger::LibLogCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Filtering happens before formatting, so suppressed levels cost no formatting work.
    if (level > logThreshold.load()) return;
    // The buffer is zeroed, so it holds a terminated string even if vsnprintf fails.
    char buf[2048] = {};
    std::vsnprintf(buf, sizeof buf, fmt, args); // longer messages are cut to 2047 bytes
    try {
        FFLogger().LibraryMessage(avcl, level, buf);
    } catch (...) {
        // Nothing may unwind into the libraries' C code.
    }
}

TFFLogger& FFLogger() {
    // Never destroyed: library threads may still log while the process ends.
    static TFFLogger* logger = new TFFLogger();
    return *logger;
}

} // namespace zarn
