#include "common/RowPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace zarn {

namespace {

// At most four parts: past that, the memory bus, not the cores, limits
// table passes and colour conversions of one picture.
constexpr unsigned MaxParts = 4;

// A picture's row work comes in short bursts (to BGR, the effects, back to
// YUV): a worker that has just finished, and a caller whose helpers are about
// to finish, look again for this long before they sleep. A wake-up through
// the kernel costs as much as a quarter of a PAL picture's table pass.
constexpr auto SpinTime = std::chrono::microseconds(40);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once `ready()` holds, false when SpinTime passed first.
template <class F> bool SpinFor(F&& ready) {
    const auto end = std::chrono::steady_clock::now() + SpinTime;
    for (int i = 0;; ++i) {
        if (ready()) return true;
        CpuRelax();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= end) return false;
    }
}

class TRowPool {
public:
    TRowPool() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        parts_ = static_cast<int>(std::min(cores, MaxParts));
        for (int i = 1; i < parts_; ++i)
            workers_.emplace_back([this, i] { Serve(i); });
    }

    ~TRowPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_)
            t.join();
    }

    int Parts() const { return parts_; }

    // False when another call holds the workers.
    bool TryRun(int n, const std::function<void(int)>& work) {
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        {
            std::lock_guard<std::mutex> lock(m_);
            work_ = &work;
            n_ = n;
            pending_ = parts_ - 1;
            errors_.assign(parts_, nullptr);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        RunPart(0);
        SpinFor([this] { return pending_.load(std::memory_order_acquire) == 0; });
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return pending_.load(std::memory_order_relaxed) == 0; });
        work_ = nullptr;
        for (auto& e : errors_)
            if (e) std::rethrow_exception(e);
        return true;
    }

private:
    void RunPart(int i) {
        if (i >= n_) return;
        try {
            (*work_)(i);
        } catch (...) {
            errors_[i] = std::current_exception();
        }
    }

    void Serve(int i) {
        uint64_t seen = 0;
        auto called = [&] { return generation_.load(std::memory_order_acquire) != seen; };
        std::unique_lock<std::mutex> lock(m_);
        while (true) {
            wake_.wait(lock, [&] { return quit_ || called(); });
            if (quit_) return;
            seen = generation_.load(std::memory_order_relaxed);
            lock.unlock();
            RunPart(i);
            lock.lock();
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.notify_one();
            lock.unlock();
            SpinFor(called);
            lock.lock();
        }
    }

    int parts_ = 1;
    std::vector<std::thread> workers_;
    std::mutex busy_; // held by the call that uses the workers
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* work_ = nullptr;
    int n_ = 0;
    std::atomic<int> pending_{0};
    std::atomic<uint64_t> generation_{0};
    bool quit_ = false;
    std::vector<std::exception_ptr> errors_;
};

TRowPool& Pool() {
    static TRowPool pool;
    return pool;
}

} // namespace

std::vector<TRowRange> SplitRows(int height, int width, int align, long minPixels) {
    if (height <= 0) return {};
    align = std::max(1, align);
    const int parts = Pool().Parts();
    if (parts < 2 || static_cast<int64_t>(width) * height < minPixels || height < 2 * align)
        return {{0, height}};
    // Equal shares rounded down to `align`; the last part takes the rest.
    const int64_t share = height / parts;
    const int step = static_cast<int>(std::max<int64_t>(align, share - share % align));
    std::vector<TRowRange> r;
    for (int y = 0; y < height; y += step) {
        if (static_cast<int>(r.size()) == parts - 1 || height - y < step) {
            r.emplace_back(y, height);
            break;
        }
        r.emplace_back(y, y + step);
    }
    return r;
}

void RunParts(int n, const std::function<void(int)>& work) {
    if (n <= 0) return;
    if (n == 1 || n > Pool().Parts() || !Pool().TryRun(n, work)) {
        for (int i = 0; i < n; ++i)
            work(i);
    }
}

void ForRowParts(int height, int width, int align, const std::function<void(int, int)>& work,
                 long minPixels) {
    const std::vector<TRowRange> parts = SplitRows(height, width, align, minPixels);
    RunParts(static_cast<int>(parts.size()), [&](int i) { work(parts[i].first, parts[i].second); });
}

} // namespace zarn
