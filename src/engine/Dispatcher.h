// Calls into the main thread, waiting (Synchronize) or not (Post). The engine
// knows no window system: whoever owns the main thread implements this
// interface (the GUI with queued calls, the command-line program and the tests
// with TQueueDispatcher) and installs it with SetMainThreadDispatcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zarn {

// The calling thread's system thread id (what log events carry).
uint32_t CurrentThreadId();
// The process's initial thread.
uint32_t MainThreadId();

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    virtual bool IsMainThread() const = 0;
    // Runs `call` on the main thread; the caller waits until it has run. On the
    // main thread itself the call runs at once. An exception thrown by the call
    // is raised again in the caller's thread.
    virtual void Synchronize(const std::function<void()>& call) = 0;
    // Hands `call` to the main thread and returns at once; on the main thread
    // itself it runs at once. Calls one thread hands over run in the order it
    // made them, Synchronize calls included. An exception thrown by a posted
    // call is dropped. For work a thread must never wait for: it may hold
    // CodecLock or another lock the main thread takes meanwhile.
    virtual void Post(std::function<void()> call) = 0;
    // Main thread, while it waits for workers: runs the calls they are blocked
    // in, waiting up to timeoutMs for one (the GUI processes its events here).
    virtual void ServeWhileWaiting(int timeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
};

// The dispatcher in use. Until one is installed: a TQueueDispatcher whose main
// thread is the process's initial thread.
IMainThreadDispatcher& MainThreadDispatcher();
// Null restores the default. The caller keeps ownership and must not destroy an
// installed dispatcher while other threads may still call it.
void SetMainThreadDispatcher(IMainThreadDispatcher* dispatcher);

// Calls from other threads wait in a queue until the main thread serves them;
// their callers wait with them, unless they posted.
class TQueueDispatcher : public IMainThreadDispatcher {
public:
    // The main thread is the one that constructs the dispatcher.
    TQueueDispatcher();
    explicit TQueueDispatcher(uint32_t mainThreadId);
    // Releases every waiting caller without running its call.
    ~TQueueDispatcher() override;

    bool IsMainThread() const override;
    void Synchronize(const std::function<void()>& call) override;
    void Post(std::function<void()> call) override;

    // Main thread: runs every queued call; returns how many ran.
    int ProcessPending();
    // Main thread: waits up to timeoutMs for a call to arrive, then runs what is
    // queued; returns how many ran.
    int WaitAndProcess(int timeoutMs);
    void ServeWhileWaiting(int timeoutMs) override { WaitAndProcess(timeoutMs); }
    // From now on calls from other threads return at once without running, and
    // the queued ones are dropped (used when the main thread stops serving).
    void Shutdown();
    // Called on the calling thread each time a call is queued, with the queue
    // locked, so that an event loop can schedule ProcessPending; it must not
    // wait for the main thread. Set before other threads call.
    std::function<void()> OnQueued;

private:
    struct TCall {
        std::function<void()> call;
        bool posted = false; // nobody waits for it
        bool done = false;
        std::exception_ptr error;
    };
    uint32_t mainThreadId_;
    mutable std::mutex mutex_;
    std::condition_variable queued_, served_;
    std::deque<std::shared_ptr<TCall>> queue_;
    bool shutdown_ = false;
};

} // namespace zarn
