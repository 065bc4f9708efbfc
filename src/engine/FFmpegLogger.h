// The process-wide log sink. It receives the media libraries' own messages
// (through the callback installed when avutil loads) and the engine's, the
// probe's and the player's messages (Log, LogFmt), and hands complete lines to
// the OnLog handler, on the main thread unless told otherwise. Lines from other
// threads are posted to the main thread without waiting for it, in the order
// each thread logged them.
#pragma once

#include "engine/EngineTypes.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

using TLogEvent =
    std::function<void(void* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

// The libraries' numbers: quiet -8, panic 0, fatal 8, error 16, warning 24,
// info 32, verbose 40, debug 48.
int LogLevelToLib(TLogLevel level);
// number / 8 (toward zero) + 1, clamped to llQuiet..llDebug.
TLogLevel LibToLogLevel(int number);
// "quiet" ... "debug" (any case) or a decimal number; raises FFmpegException
// with a conversion error for anything else.
int LogLevelNumberByName(const std::string& name);

// The level last handed to av_log_set_level (initially 32): library messages
// above it are dropped.
int LogThreshold();

// One thread's library line begun but not yet ended by a line feed.
struct TLogItem {
    uint32_t ThreadID = 0;
    std::string Pending;
    TLogItem* Next = nullptr;
};

// Pending library text per thread, under its own lock. Entries live as long as
// the list.
class TLogList {
public:
    TLogList() = default;
    ~TLogList();
    TLogList(const TLogList&) = delete;
    TLogList& operator=(const TLogList&) = delete;

    // Adds `text` to the thread's pending text (`prefix` first when a new line
    // begins) and returns the lines it completes, without their line feeds.
    std::vector<std::string> Append(uint32_t threadId, const std::string& prefix, const std::string& text);
    // The thread's pending text ("" when none).
    std::string Pending(uint32_t threadId) const;

private:
    TLogItem* Find(uint32_t threadId) const;

    mutable std::mutex mutex_;
    TLogItem* head_ = nullptr;
};

class TFFLogger {
public:
    // Only one may exist: a second raises std::logic_error
    // "Allow creating only one instance of TFFLogger.".
    TFFLogger();
    ~TFFLogger();
    TFFLogger(const TFFLogger&) = delete;
    TFFLogger& operator=(const TFFLogger&) = delete;

    TLogLevel LogLevel() const { return logLevel_.load(); }
    // Stores the level and, once avutil is loaded, hands it to the library.
    void SetLogLevel(TLogLevel level);
    void SetLogLevelByName(const std::string& value);

    bool TriggerEventInMainThread() const { return triggerInMain_.load(); }
    void SetTriggerEventInMainThread(bool value) { triggerInMain_.store(value); }

    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent handler);

    // The program's own messages. They pass when level <= LogLevel; llVerbose
    // lines (progress status) pass at every level but llQuiet.
    void Log(void* sender, TLogLevel level, const std::string& msg);
    void LogFmt(void* sender, TLogLevel level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

    // Installs LibLogCallback with av_log_set_callback and pushes LogLevel
    // (called by the loader when avutil loads).
    void InstallLibraryHook();
    // The callback itself (any thread).
    static void LibLogCallback(void* avcl, int level, const char* fmt, va_list args);

    // Library text after formatting: buffers per thread and delivers whole lines.
    void LibraryMessage(void* avcl, int level, const std::string& text);
    const TLogList& Lines() const { return lines_; }

private:
    void Deliver(void* sender, uint32_t threadId, TLogLevel level, const std::string& msg);
    void PushLevel();

    std::atomic<TLogLevel> logLevel_;
    std::atomic<bool> triggerInMain_{true};
    mutable std::mutex handlerMutex_;
    TLogEvent onLog_;
    TLogList lines_;
};

// The one logger, created on first use.
TFFLogger& FFLogger();

} // namespace zarn
