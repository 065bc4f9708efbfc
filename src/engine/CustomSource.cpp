/*
 * Keeps a process-wide list of prefix and factory pairs under one mutex, and turns a source's
 * chapter starts into marks. Registering lower-cases the prefix and replaces the factory of an
 * equal entry rather than adding a second one. Lookup lower-cases the name and returns a copy of
 * the factory with the longest prefix the name starts with.
 */
#include "engine/CustomSource.h"

#include "common/TextUtils.h"

#include <mutex>
#include <vector>

namespace zarn {

namespace {

struct TRegistered {
    std::string prefix; // lower case
    TCustomSourceFactory factory;
};

// Function-local statics exist from their first use, whatever order other files initialise in.
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

std::vector<TRegistered>& Registry() {
    static std::vector<TRegistered> r;
    return r;
}

} // namespace

std::vector<TChapterMark> ChapterMarks(const std::vector<int64_t>& startsUs, int64_t durationUs) {
    std::vector<TChapterMark> marks;
    for (int64_t start : startsUs) {
        // A first start at or past the end leaves no marks at all. For example, starts {5, 10, 10,
        // 40} with duration 30 give {0,10} and {10,30}: the 5 becomes 0, the second 10 is skipped
        // and 40 stops the loop.
        if (start >= durationUs) break;
        if (marks.empty())
            start = 0;
        else if (start <= marks.back().Start)
            continue;
        if (!marks.empty()) marks.back().End = start;
        marks.push_back({start, durationUs});
    }
    return marks;
}

void RegisterCustomSource(const std::string& prefix, TCustomSourceFactory factory) {
    // An empty prefix would match every name in FindCustomSource.
    if (prefix.empty()) return;
    std::lock_guard lock(RegistryMutex());
    const std::string key = LowerCase(prefix);
    for (auto& r : Registry())
        if (r.prefix == key) {
            r.factory = std::move(factory);
            return;
        }
    Registry().push_back({key, std::move(factory)});
}

void UnregisterCustomSource(const std::string& prefix) {
    std::lock_guard lock(RegistryMutex());
    const std::string key = LowerCase(prefix);
    auto& reg = Registry();
    for (auto it = reg.begin(); it != reg.end(); ++it)
        if (it->prefix == key) {
            reg.erase(it);
            return;
        }
}

TCustomSourceFactory FindCustomSource(const std::string& name) {
    std::lock_guard lock(RegistryMutex());
    // The longest matching prefix wins, so "opendvd:" and "opendvd:x" can coexist.
    const TRegistered* best = nullptr;
    const std::string lower = LowerCase(name);
    for (const auto& r : Registry())
        if (lower.compare(0, r.prefix.size(), r.prefix) == 0 &&
            (!best || r.prefix.size() > best->prefix.size()))
            best = &r;
    return best ? best->factory : TCustomSourceFactory();
}

} // namespace zarn
