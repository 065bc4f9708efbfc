// Cost of the per-picture colour work against a plain copy of the same frame:
// ApplyColorAdjust + ApplyExposure on PAL and 1080p BGR frames. Prints figures;
// it does not pass or fail.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/BgrPicture.h"
#include "editing/PixelOps.h"

using namespace zarn;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `f` `rounds` times and returns the shortest single run in nanoseconds, so one round slowed
// by preemption or a cold cache does not raise the figure.
template <class F> double BestNs(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        best = ns < best ? ns : best;
    }
    return best;
}

// Written after the timings with a byte of the copied frame, so the result of the timed memcpy is
// read and the copy is not dead code.
volatile uint8_t sink;

} // namespace

int main() {
    std::printf("%-10s %12s %12s %12s %12s %12s %8s %8s\n", "frame", "adjust ns/px", "expose ns/px",
                "both ns/px", "fused ns/px", "memcpy ns/px", "ratio", "fused");
    // A PAL SD frame and a 1080p frame, so the per-pixel cost can be compared across sizes.
    for (auto [w, h] : {std::pair{720, 576}, std::pair{1920, 1080}}) {
        TBgrPicture frame(w, h), copy(w, h);
        // Fills every BGR byte with a pattern that wraps to 8 bits, so the colour work sees varied
        // values, e.g. x = 40, y = 1 gives 280 + 13 = 293, stored as 37.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x)
                frame.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
        // Uses the stride rather than w * 3, so any row padding is copied too and memcpy moves the
        // whole buffer.
        const size_t bytes = static_cast<size_t>(frame.Stride()) * h;
        const double px = double(w) * h;
        // Fewer rounds for 1080p (20 against 50) keep the run short; the result is the minimum
        // either way.
        const int rounds = w > 1000 ? 20 : 50;

        // Each round works in place on the same frame, so later rounds adjust pictures that
        // earlier rounds already changed.
        const double adjust = BestNs(rounds, [&] { ApplyColorAdjust(frame, 300, 50, 180); });
        const double expose = BestNs(rounds, [&] { ApplyExposure(frame, 100.0f); });
        const double both = BestNs(rounds, [&] {
            ApplyColorAdjust(frame, 300, 50, 180);
            ApplyExposure(frame, 100.0f);
        });
        const double fused = BestNs(rounds, [&] { ApplyEffects(frame, true, 300, 50, 180, true, 100.0f); });
        const double copyNs = BestNs(rounds, [&] { std::memcpy(copy.Bits(), frame.Bits(), bytes); });
        sink = copy.Bits()[bytes / 2];

        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", w, h);
        // Every time is divided by the pixel count to give ns per pixel; the two ratios divide by
        // the memcpy time, so 1.0 would mean as cheap as a copy.
        std::printf("%-10s %12.2f %12.2f %12.2f %12.2f %12.3f %8.1f %8.1f\n", name, adjust / px, expose / px,
                    both / px, fused / px, copyNs / px, both / copyNs, fused / copyNs);
    }
    std::printf(
        "ratio = (ApplyColorAdjust + ApplyExposure) / memcpy of the same frame;\n"
        "fused = ApplyEffects (both in one pass, row halves side by side) / memcpy (goal: at most 3)\n");
    return 0;
}
