// What the IFO checker adds to a scan of a disc: a whole scan through the
// plug-in's disc code (the check, opening the disc, planning every title)
// against the check alone, on the authored test discs. Prints figures; it does
// not pass or fail.
#include "DvdDisc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace zarn::dvddec;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main() {
    SetCheckerPath(std::string(BENCH_BIN_DIR) + "/LibAV/dvdifocheck");
    std::printf("%-10s %10s %10s %8s\n", "disc", "scan ms", "check ms", "share");
    for (const char* name : {"pal", "pal.iso", "ntsc", "crashvts"}) {
        const std::string path = std::string(BENCH_DVD_DIR) + "/" + name;
        // Side by side, best of each: the machine's other work only adds.
        double scan = 1e300, check = 1e300;
        for (int round = 0; round < 40; ++round) {
            auto t0 = Clock::now();
            std::string error;
            if (auto disc = TDisc::Open(path, error)) {
                for (int t = 0; t < disc->TitleCount(); ++t) {
                    TTitlePlan plan;
                    disc->Plan(t, 0, 0, plan, error);
                }
            }
            scan = std::min(scan, Ms(t0));
            t0 = Clock::now();
            CheckDisc(CheckerPath(), NormalizeDrivePath(path), kCheckerQuietMs);
            check = std::min(check, Ms(t0));
        }
        std::printf("%-10s %10.2f %10.2f %7.0f%%\n", name, scan, check, scan > 0 ? 100 * check / scan : 0);
    }
    return 0;
}
