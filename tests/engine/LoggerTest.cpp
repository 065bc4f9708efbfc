/*
 * Tests the logger's level handling and line delivery, the main-thread dispatcher, and the library
 * loader's sets and version checks. The LoggerTest fixture installs a handler that appends each
 * delivered line to a mutex-guarded vector, and Take drains that vector for checking. Lines come
 * either from FFLogger's own Log and LogFmt or from av_log, which only reaches the logger while
 * avutil is loaded. Partial library lines are held per thread until a newline completes them. In
 * the delivery tests, SetMainThreadDispatcher and SetTriggerEventInMainThread decide whether the
 * handler runs on the logging thread or later, when the test serves a TQueueDispatcher. The loader
 * tests use TFFLoader subclasses that override RuntimeVersion to fake a major-version mismatch.
 */
#include "engine/Dispatcher.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"

#include "common/TextUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zarn;

namespace {

struct Line {
    void* sender;
    uint32_t thread;
    TLogLevel level;
    std::string text;
    // Filled by Collector from CurrentThreadId() when the handler runs, so it differs from thread
    // exactly when a line was handed to the main thread instead of being delivered on the logging
    // thread.
    uint32_t deliveredOn;
};

// Collects what the logger delivers and puts the logger back afterwards.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here calls av_log or av_log_get_level directly, so avutil must be mapped
        // before the body runs.
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        FFLogger().SetLogLevel(llInfo);
        // With direct delivery the handler runs inside the logging call, so a Take right after it
        // already sees the line without serving any queue.
        FFLogger().SetTriggerEventInMainThread(false);
        FFLogger().SetOnLog(Collector());
    }
    // Returns a new handler each time, so a test that swapped the handler out can reinstall
    // collection. The lock is needed because worker threads may call it while the test thread runs
    // Take.
    TLogEvent Collector() {
        return [this](void* s, uint32_t t, TLogLevel l, const std::string& m) {
            std::lock_guard lock(mutex);
            lines.push_back({s, t, l, m, CurrentThreadId()});
        };
    }
    // The logger is a singleton, so its handler, delivery mode and level would leak into later
    // tests. The dispatcher pointer is cleared because a test's local TQueueDispatcher no longer
    // exists after the test.
    void TearDown() override {
        // Cleared first because the installed lambda captures this, which dies with the fixture.
        FFLogger().SetOnLog(nullptr);
        FFLogger().SetTriggerEventInMainThread(true);
        FFLogger().SetLogLevel(llInfo);
        SetMainThreadDispatcher(nullptr);
    }
    // Swaps in an empty vector under the lock, so each check sees only the lines delivered since
    // the previous Take.
    std::vector<Line> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<Line> lines;
};

// A context as the libraries see one: a pointer to its class first.
const char* TestItemName(void*) {
    return "tester";
}
// The item_name callback supplies the "tester" part of the "[tester @ ...]" prefix that the logger
// builds for a context with a class.
const AVClass testClass = {"Tester", &TestItemName, nullptr, LIBAVUTIL_VERSION_INT};
struct FakeContext {
    // Must stay the first member: av_log reads a context's first field as its AVClass pointer.
    const AVClass* cls = &testClass;
};

} // namespace

TEST(LogLevels, MappingBothWays) {
    const struct {
        TLogLevel level;
        int number;
    } toLib[] = {{llQuiet, -8},   {llPanic, 0}, {llFatal, 8},    {llError, 16},
                 {llWarning, 24}, {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
    // Checks the exact libavutil AV_LOG_* values in both directions; the second table then tries
    // values between and outside them.
    for (const auto& c : toLib) {
        EXPECT_EQ(LogLevelToLib(c.level), c.number);
        EXPECT_EQ(LibToLogLevel(c.number), c.level) << c.number;
    }
    // Truncation toward zero, then clamping.
    const struct {
        int number;
        TLogLevel level;
    } fromLib[] = {{-100, llQuiet}, {-9, llQuiet}, {-1, llPanic}, {7, llPanic},
                   {15, llFatal},   {39, llInfo},  {56, llDebug}, {1000, llDebug}};
    // Values fall into steps of 8 after truncation toward zero. For example, -1 gives 0 (llPanic),
    // -9 gives -1 (llQuiet), 39 gives 4 (llInfo), and 56 or 1000 lie past llDebug and are clamped
    // to it.
    for (const auto& c : fromLib)
        EXPECT_EQ(LibToLogLevel(c.number), c.level) << c.number;
}

TEST_F(LoggerTest, LogLevelByName) {
    const struct {
        const char* name;
        TLogLevel level;
    } cases[] = {{"debug", llDebug}, {"DEBUG", llDebug}, {"Warning", llWarning}, {"quiet", llQuiet},
                 {"40", llVerbose},  {"-100", llQuiet},  {"-1", llPanic},        {"16", llError}};
    for (const auto& c : cases) {
        // The level is reset before each case, so a name that silently left the level unchanged
        // would fail every case except "Info".
        FFLogger().SetLogLevel(llInfo);
        FFLogger().SetLogLevelByName(c.name);
        EXPECT_EQ(FFLogger().LogLevel(), c.level) << c.name;
    }
    FFLogger().SetLogLevel(llWarning);
    // The rejected inputs are text, an empty string, a fraction and a value too large for int.
    // After each one, the level must still read llWarning.
    for (const char* bad : {"garbage", "", "4.5", "99999999999"}) {
        try {
            FFLogger().SetLogLevelByName(bad);
            ADD_FAILURE() << "no exception for '" << bad << "'";
        } catch (const FFmpegException& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
        }
        EXPECT_EQ(FFLogger().LogLevel(), llWarning);
    }
}

TEST_F(LoggerTest, LevelReachesTheLibraryOnlyOnceAvutilIsLoaded) {
    FFLogger().SetLogLevel(llError);
    // LogThreshold is the logger's threshold in library units; av_log_get_level confirms that the
    // value was also pushed into avutil.
    EXPECT_EQ(LogThreshold(), 16);
    EXPECT_EQ(av_log_get_level(), 16);

    FFLoader().UnloadLib(LibAVUtil);
    FFLogger().SetLogLevel(llDebug);
    // While avutil is unmapped, the request for llDebug does not change the threshold, which still
    // reads 16. LoadLibs then applies it, and both values read 48.
    EXPECT_EQ(LogThreshold(), 16);
    ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs));
    EXPECT_EQ(LogThreshold(), 48);
    EXPECT_EQ(av_log_get_level(), 48);
}

TEST_F(LoggerTest, OwnMessagesPassByLevel) {
    int sender = 0;
    const struct {
        TLogLevel current, message;
        bool passes;
    } cases[] = {{llWarning, llError, true},   {llWarning, llWarning, true}, {llWarning, llInfo, false},
                 {llWarning, llVerbose, true}, {llPanic, llVerbose, true},   {llQuiet, llVerbose, false},
                 {llQuiet, llError, false},    {llDebug, llDebug, true},     {llInfo, llDebug, false}};
    // By these cases, a message passes when its level is at or below the current level. llVerbose
    // messages also pass at llWarning and llPanic, but nothing passes at llQuiet.
    for (const auto& c : cases) {
        FFLogger().SetLogLevel(c.current);
        // LogFmt formats printf-style, so "n=%d" with 7 becomes the text "n=7".
        FFLogger().LogFmt(&sender, c.message, "n=%d", 7);
        auto got = Take();
        ASSERT_EQ(got.size(), c.passes ? 1u : 0u) << c.current << " " << c.message;
        if (c.passes) {
            EXPECT_EQ(got[0].sender, &sender);
            EXPECT_EQ(got[0].level, c.message);
            EXPECT_EQ(got[0].text, "n=7");
            EXPECT_EQ(got[0].thread, CurrentThreadId());
        }
    }
}

TEST_F(LoggerTest, LibraryLinesArePrefixedOnceAndBufferedPerThread) {
    FakeContext ctx;
    // The prefix holds the context address as 16 uppercase hex digits.
    const std::string prefix = Format("[tester @ %016lX]", reinterpret_cast<unsigned long>(&ctx));
    av_log(&ctx, AV_LOG_ERROR, "first %s", "half");
    EXPECT_TRUE(Take().empty());
    // Without a newline nothing is delivered; Pending shows the calling thread's unfinished text,
    // with the prefix already added.
    EXPECT_EQ(FFLogger().Lines().Pending(CurrentThreadId()), prefix + "first half");
    // The continuation gets no second prefix. Its two newlines complete "first half, second" and
    // "third", while "rest" stays pending.
    av_log(&ctx, AV_LOG_ERROR, ", second\nthird\nrest");
    auto got = Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, prefix + "first half, second");
    EXPECT_EQ(got[1].text, "third");
    EXPECT_EQ(got[0].level, llError);
    // Library lines carry the logger itself as sender.
    EXPECT_EQ(got[0].sender, &FFLogger());
    // A bare newline flushes the pending "rest", even though this call has a null context and a
    // different level.
    av_log(nullptr, AV_LOG_WARNING, "\n");
    got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "rest");

    // Above the threshold: dropped before buffering.
    av_log(&ctx, AV_LOG_DEBUG, "hidden\n");
    EXPECT_TRUE(Take().empty());
    // A null context has no class, so the line gets no prefix.
    av_log(nullptr, AV_LOG_INFO, "no prefix\n");
    got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "no prefix");
}

TEST_F(LoggerTest, InterleavedThreadsKeepTheirOwnPendingText) {
    // Two threads take turns by step number, so both are alive throughout.
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    // Each thread waits for its step number, so the calls run in the order a1, b1, a2, b2. Both
    // threads stay alive until the end, so their ids cannot be reused.
    auto waitStep = [&](int s) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == s; });
    };
    auto nextStep = [&] {
        std::lock_guard lock(m);
        ++step;
        cv.notify_all();
    };
    uint32_t idA = 0, idB = 0;
    std::thread a([&] {
        idA = CurrentThreadId();
        waitStep(0);
        av_log(nullptr, AV_LOG_INFO, "a1 ");
        nextStep();
        waitStep(2);
        av_log(nullptr, AV_LOG_INFO, "a2\n");
        nextStep();
    });
    std::thread b([&] {
        idB = CurrentThreadId();
        waitStep(1);
        av_log(nullptr, AV_LOG_INFO, "b1 ");
        nextStep();
        waitStep(3);
        av_log(nullptr, AV_LOG_INFO, "b2\n");
        nextStep();
    });
    a.join();
    b.join();
    auto got = Take();
    ASSERT_EQ(got.size(), 2u);
    // a's line comes first because its newline was logged at step 2, before b's. Each line holds
    // only its own thread's fragments.
    EXPECT_EQ(got[0].text, "a1 a2");
    EXPECT_EQ(got[0].thread, idA);
    EXPECT_EQ(got[1].text, "b1 b2");
    EXPECT_EQ(got[1].thread, idB);
}

// A worker's lines reach the handler on the main thread, in the order logged,
// and the worker never waits for that: it may hold a lock (CodecLock) that the
// main thread is waiting for.
TEST_F(LoggerTest, WorkerLinesArePostedToTheMainThreadWithoutWaiting) {
    TQueueDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    // Lines are now posted to a queue that only this test thread serves, and it serves that queue
    // by hand.
    FFLogger().SetTriggerEventInMainThread(true);
    int sender = 0;
    uint32_t worker = 0;
    std::promise<void> logged;
    std::future<void> loggedFuture = logged.get_future();
    std::thread t([&] {
        worker = CurrentThreadId();
        FFLogger().Log(&sender, llError, "from worker");
        av_log(nullptr, AV_LOG_ERROR, "library ");
        av_log(nullptr, AV_LOG_ERROR, "line\n");
        FFLogger().Log(&sender, llWarning, "last");
        logged.set_value();
    });
    // Nobody serves the queue yet: the worker must be through all the same.
    const bool returned = loggedFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the worker waited for the main thread";
    // Served only in the failing case, so that a blocked worker can finish and join returns.
    while (loggedFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        dispatcher.WaitAndProcess(10); // set a blocked worker free, so the test can end
    t.join();
    if (returned) {
        EXPECT_TRUE(Take().empty()) << "delivered before the main thread served";
    }
    // Runs the queued deliveries on this thread, in the order they were posted.
    dispatcher.ProcessPending();
    auto got = Take();
    if (returned) {
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].text, "from worker");
        EXPECT_EQ(got[0].sender, &sender);
        // The two av_log fragments arrive as one completed line.
        EXPECT_EQ(got[1].text, "library line");
        EXPECT_EQ(got[2].text, "last");
        EXPECT_EQ(got[2].level, llWarning);
        for (const auto& l : got) {
            EXPECT_EQ(l.deliveredOn, CurrentThreadId());
            EXPECT_EQ(l.thread, worker);
        }
    }

    // A handler removed on the main thread gets no lines that were still on their way.
    bool lateCall = false;
    FFLogger().SetOnLog([&](void*, uint32_t, TLogLevel, const std::string&) { lateCall = true; });
    // The join makes sure the line is queued before the handler is removed.
    std::thread([&] { FFLogger().Log(&sender, llError, "on its way"); }).join();
    FFLogger().SetOnLog(nullptr);
    // Serving the queue after the handler was cleared must not call the old handler.
    dispatcher.ProcessPending();
    EXPECT_FALSE(lateCall);
    FFLogger().SetOnLog(Collector());

    // Switched off, the worker calls the handler itself.
    FFLogger().SetTriggerEventInMainThread(false);
    // deliveredOn is the worker's id here, because no queue is involved.
    std::thread([&] { FFLogger().Log(&sender, llError, "direct"); }).join();
    got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].deliveredOn, CurrentThreadId());
}

TEST(Dispatcher, QueueRunsCallsOnItsThreadAndPassesExceptionsBack) {
    TQueueDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.IsMainThread());
    int ranOn = 0;
    // On the dispatcher's own thread, Synchronize runs the call at once.
    dispatcher.Synchronize([&] { ranOn = static_cast<int>(CurrentThreadId()); });
    EXPECT_EQ(ranOn, static_cast<int>(CurrentThreadId()));

    std::atomic<int> finished{0};
    std::string caught;
    std::thread t([&] {
        EXPECT_FALSE(dispatcher.IsMainThread());
        // From another thread, Synchronize waits until the main thread serves the call. An
        // exception thrown by the call is rethrown here, in the caller.
        dispatcher.Synchronize([&] { ranOn = static_cast<int>(CurrentThreadId()); });
        try {
            dispatcher.Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        finished = 1;
    });
    // Without this serving loop, the worker's Synchronize calls would never return.
    while (!finished)
        dispatcher.WaitAndProcess(50);
    t.join();
    EXPECT_EQ(ranOn, static_cast<int>(CurrentThreadId()));
    EXPECT_EQ(caught, "boom");

    // Once shut down, callers from other threads return without running.
    dispatcher.Shutdown();
    bool ran = false;
    std::thread([&] {
        dispatcher.Synchronize([&] { ran = true; });
        dispatcher.Post([&] { ran = true; });
    }).join();
    // ProcessPending returns the number of calls it ran. Zero shows that neither Synchronize nor
    // Post queued anything after Shutdown.
    EXPECT_EQ(dispatcher.ProcessPending(), 0);
    EXPECT_FALSE(ran);
}

// Posted calls run on the main thread in the order they were made, between the
// same thread's synchronous calls; a failing one is dropped, the rest go on.
TEST(Dispatcher, PostedCallsKeepTheirPlaceAndNobodyWaitsForThem) {
    TQueueDispatcher dispatcher;
    std::vector<std::string> order; // touched on the main thread only
    std::vector<uint32_t> ranOn;
    auto note = [&](const char* what) {
        return [&order, &ranOn, what] {
            order.push_back(what);
            ranOn.push_back(CurrentThreadId());
        };
    };
    dispatcher.Post(note("main, at once"));
    // A Post from the dispatcher's thread runs before Post returns.
    EXPECT_EQ(order, std::vector<std::string>{"main, at once"});

    std::thread t([&] {
        dispatcher.Post(note("first"));
        // The throwing call is dropped, and it leaves no entry in order.
        dispatcher.Post([] { throw std::runtime_error("dropped"); });
        dispatcher.Synchronize(note("second")); // returns only after the main thread served it
        dispatcher.Post(note("third"));
    });
    // Three entries means the worker's Synchronize has been served. "third" is posted only after
    // that.
    while (order.size() < 3)
        dispatcher.WaitAndProcess(20);
    t.join();
    // "third" may still be queued after the join, so this runs it.
    dispatcher.ProcessPending();
    EXPECT_EQ(order, (std::vector<std::string>{"main, at once", "first", "second", "third"}));
    for (uint32_t id : ranOn)
        EXPECT_EQ(id, CurrentThreadId());
}

TEST(Logger, OnlyOneInstance) {
    FFLogger();
    try {
        // FFLogger() above made sure the singleton exists, so this constructor must throw
        // std::logic_error.
        TFFLogger second;
        FAIL() << "a second logger was created";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
}

namespace {

// Plays a library of the wrong major version.
class WrongVersionLoader : public TFFLoader {
protected:
    int RuntimeVersion(TLibrary lib) const override {
        // Only avformat reports one major version below the one compiled in, so the check fails
        // after earlier libraries were loaded.
        return lib == LibAVFormat ? Item(lib).Version - 1 : TFFLoader::RuntimeVersion(lib);
    }
};

class WrongDeviceVersionLoader : public TFFLoader {
protected:
    int RuntimeVersion(TLibrary lib) const override {
        int v = TFFLoader::RuntimeVersion(lib);
        // Only a nonnegative result is bumped; a negative one passes through unchanged.
        return lib == LibAVDevice && v >= 0 ? v + 1 : v;
    }
};

bool DeviceLibraryInProcess() {
    // RTLD_NOLOAD returns a handle only if the library is already mapped, and never maps it.
    // dlclose drops the reference that the handle added.
    void* h = dlopen(TFFLoader::Item(LibAVDevice).FileName().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

} // namespace

// libavdevice is not part of a conversion: it is mapped only when asked for,
// and then registers the device inputs. A wrong version is refused like a
// linked library's.
TEST(Loader, DeviceLibraryOpensOnlyWhenAskedFor) {
    TFFLoader loader;
    loader.HookLog = false;
    ASSERT_TRUE(loader.LoadLibs(EngineLibs)) << loader.LastErrMsg();
    EXPECT_FALSE(DeviceLibraryInProcess());
    // lavfi is a device input, so it is found only after the device library has registered its
    // inputs.
    EXPECT_EQ(av_find_input_format("lavfi"), nullptr);

    WrongDeviceVersionLoader bad;
    bad.HookLog = false;
    EXPECT_FALSE(bad.LoadLibs(LibBit(LibAVDevice)));
    EXPECT_EQ(bad.LastErrMsg(),
              Format("Load library libavdevice.so.%d error: major version %d found, %d needed",
                     LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_MAJOR + 1, LIBAVDEVICE_VERSION_MAJOR));
    EXPECT_FALSE(bad.IsLibLoaded(LibAVDevice));
    // The refused load registered nothing.
    EXPECT_EQ(av_find_input_format("lavfi"), nullptr);

    ASSERT_TRUE(loader.LoadLibs(LibBit(LibAVDevice))) << loader.LastErrMsg();
    EXPECT_TRUE(loader.IsLibLoaded(LibAVDevice));
    EXPECT_TRUE(DeviceLibraryInProcess());
    EXPECT_NE(av_find_input_format("lavfi"), nullptr);
}

TEST(Loader, SetsAndVersionCheck) {
    // Pins the set masks at compile time, so a change to the library numbering breaks the build.
    static_assert(EngineLibs == 0x7D && PlayerLibs == 0xFD);
    EXPECT_EQ(TFFLoader::Item(LibAVCodec).FileName(), Format("libavcodec.so.%d", LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(TFFLoader::Item(LibSwScale).FileName(), Format("libswscale.so.%d", LIBSWSCALE_VERSION_MAJOR));

    TFFLoader good;
    good.HookLog = false;
    EXPECT_FALSE(good.LibsLoaded(EngineLibs));
    ASSERT_TRUE(good.LoadLibs(EngineLibs)) << good.LastErrMsg();
    EXPECT_TRUE(good.LibsLoaded(EngineLibs));
    EXPECT_FALSE(good.IsLibLoaded(LibAVDevice));
    EXPECT_TRUE(good.IsLibLoaded(LibMSVCRT));
    good.UnloadLib(LibAVFilter);
    // Unloading one member makes the whole set report as not loaded.
    EXPECT_FALSE(good.LibsLoaded(EngineLibs));

    WrongVersionLoader bad;
    bad.HookLog = false;
    // The set path appears in front of the file name in the error message checked below.
    bad.SetLibraryPath("/opt/zarn/LibAV");
    EXPECT_FALSE(bad.LoadLibs(EngineLibs));
    EXPECT_EQ(
        bad.LastErrMsg(),
        Format("Load library /opt/zarn/LibAV/libavformat.so.%d error: major version %d found, %d needed",
               LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MAJOR - 1, LIBAVFORMAT_VERSION_MAJOR));
    // What loaded before the failure is unloaded again.
    EXPECT_FALSE(bad.IsLibLoaded(LibAVCodec));
    EXPECT_FALSE(bad.IsLibLoaded(LibAVFilter));
    // Only avformat's version is faked, so loading avcodec alone succeeds after the rollback.
    EXPECT_TRUE(bad.LoadLibs(LibBit(LibAVCodec)));
}
