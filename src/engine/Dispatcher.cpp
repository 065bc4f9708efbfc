/*
 * Hands calls from other threads to the main thread through a locked queue. A Synchronize caller
 * blocks on served_ until the main thread has run its item and marked it done. A Post caller
 * returns as soon as its call is queued. ProcessPending takes one item at a time under the lock
 * and runs it unlocked, keeping any exception for the waiting caller. Shutdown sets a flag that
 * makes later calls return without running, drops the queue and wakes every waiter. The default
 * dispatcher is built on first use for the initial thread, and an installed one is read atomically
 * on every call.
 */
#include "engine/Dispatcher.h"

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarn {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// On Linux the initial thread's id is the process id.
uint32_t MainThreadId() {
    return static_cast<uint32_t>(getpid());
}

namespace {

// Atomic, so a worker reading it while the main thread installs a dispatcher gets either the old
// pointer or the new one.
std::atomic<IMainThreadDispatcher*> installed{nullptr};

TQueueDispatcher& DefaultDispatcher() {
    static TQueueDispatcher dispatcher(MainThreadId());
    return dispatcher;
}

} // namespace

IMainThreadDispatcher& MainThreadDispatcher() {
    IMainThreadDispatcher* d = installed.load();
    return d ? *d : DefaultDispatcher();
}

void SetMainThreadDispatcher(IMainThreadDispatcher* dispatcher) {
    installed.store(dispatcher);
}

TQueueDispatcher::TQueueDispatcher() : mainThreadId_(CurrentThreadId()) {}

TQueueDispatcher::TQueueDispatcher(uint32_t mainThreadId) : mainThreadId_(mainThreadId) {}

TQueueDispatcher::~TQueueDispatcher() {
    Shutdown();
}

bool TQueueDispatcher::IsMainThread() const {
    return CurrentThreadId() == mainThreadId_;
}

void TQueueDispatcher::Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    auto item = std::make_shared<TCall>();
    item->call = call;
    std::unique_lock lock(mutex_);
    // After Shutdown the call is dropped and the caller returns as if it had run.
    if (shutdown_) return;
    queue_.push_back(item);
    queued_.notify_all();
    if (OnQueued) OnQueued();
    // Shutdown also ends the wait, with done still false, so nothing is rethrown. The shared item
    // outlives the cleared queue.
    served_.wait(lock, [&] { return item->done || shutdown_; });
    if (item->done && item->error) std::rethrow_exception(item->error);
}

void TQueueDispatcher::Post(std::function<void()> call) {
    if (IsMainThread()) {
        try {
            call();
        } catch (...) {
            // Nobody waits for a posted call, so nobody could hear of its failure.
        }
        return;
    }
    auto item = std::make_shared<TCall>();
    item->call = std::move(call);
    item->posted = true;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return;
        queue_.push_back(std::move(item));
        // Under the lock, like Synchronize: after it the call may run and the
        // main thread go on to shut the dispatcher down.
        if (OnQueued) OnQueued();
    }
    queued_.notify_all();
}

int TQueueDispatcher::ProcessPending() {
    int count = 0;
    for (;;) {
        std::shared_ptr<TCall> item;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            item = queue_.front();
            queue_.pop_front();
        }
        // The call runs unlocked: it may itself log or dispatch.
        try {
            item->call();
        } catch (...) {
            item->error = std::current_exception();
        }
        // Posted items are never marked done and nobody is woken, so an error they stored goes
        // nowhere.
        if (item->posted) {
            ++count;
            continue;
        }
        {
            // Set under the mutex so the waiter's predicate cannot miss it between its check and
            // its wait.
            std::lock_guard lock(mutex_);
            item->done = true;
        }
        served_.notify_all();
        ++count;
    }
    return count;
}

int TQueueDispatcher::WaitAndProcess(int timeoutMs) {
    {
        std::unique_lock lock(mutex_);
        // A negative timeout becomes 0, which only polls. A queue that is already non-empty
        // returns at once.
        queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [&] { return !queue_.empty() || shutdown_; });
    }
    return ProcessPending();
}

void TQueueDispatcher::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        queue_.clear();
    }
    served_.notify_all();
    queued_.notify_all();
}

} // namespace zarn
