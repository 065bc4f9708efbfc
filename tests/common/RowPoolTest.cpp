/*
 * Checks the row-splitting pool. SplitRows turns a picture's height and width into row bands, and
 * ForRowParts runs a callback on each band. The tests require every row to be worked exactly once,
 * each band to start on the alignment, and small pictures to stay in one band. They also require a
 * part's exception to surface only after every part has run, and nested and concurrent calls to
 * finish.
 */
#include "common/RowPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zarn;

// Every row is worked exactly once, bands start on multiples of the alignment,
// and small pictures stay in one band.
TEST(RowPool, PartsCoverEveryRowOnceOnAlignedBounds) {
    const struct {
        int height, width, align;
        long minPixels;
    } cases[] = {{576, 720, 2, 100000}, {577, 721, 2, 100000}, {1080, 1920, 1, 100000}, {7, 100000, 2, 1},
                 {3, 100000, 2, 1},     {1, 1, 1, 1},          {576, 10, 2, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows, align " + std::to_string(c.align));
        const std::vector<TRowRange> parts = SplitRows(c.height, c.width, c.align, c.minPixels);
        ASSERT_FALSE(parts.empty());
        // The product is taken in 64 bits so that wide cases cannot overflow int.
        if (int64_t(c.width) * c.height < c.minPixels) {
            EXPECT_EQ(parts.size(), 1u);
        }
        // The counters are atomic because bands may run on several threads at once.
        std::vector<std::atomic<int>> seen(c.height);
        ForRowParts(
            c.height, c.width, c.align,
            [&](int y0, int y1) {
                EXPECT_EQ(y0 % c.align, 0);
                for (int y = y0; y < y1; ++y)
                    ++seen[y];
            },
            c.minPixels);
        for (int y = 0; y < c.height; ++y)
            EXPECT_EQ(seen[y], 1) << "row " << y;
    }
    // A picture of zero rows gets no bands at all.
    EXPECT_TRUE(SplitRows(0, 100, 1).empty());
}

// A part's exception reaches the caller after all parts ended; calls from
// several threads at once, and calls from inside a part, all complete.
TEST(RowPool, ExceptionsAndConcurrentCalls) {
    std::atomic<int> ran{0};
    EXPECT_THROW(ForRowParts(
                     1000, 1000, 1,
                     [&](int y0, int) {
                         ++ran;
                         if (y0 == 0) throw std::runtime_error("part failed");
                     },
                     1),
                 std::runtime_error);
    // Every part ran even though part 0 threw. The count must match the number of bands SplitRows
    // gives for the same arguments.
    EXPECT_EQ(ran, static_cast<int>(SplitRows(1000, 1000, 1, 1).size()));

    std::atomic<long> rows{0};
    std::vector<std::thread> callers;
    // There are four threads of 50 calls each over 100 rows, so 4 × 50 × 100 = 20000 rows in
    // total.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                ForRowParts(
                    100, 10000, 2,
                    [&](int y0, int y1) {
                        // Each band starts another ForRowParts on its own rows. All rows still
                        // being counted shows that calls from inside a part complete.
                        ForRowParts(
                            y1 - y0, 10000, 1, [&](int a, int b) { rows += b - a; }, 1);
                    },
                    1);
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(rows, 4L * 50 * 100);
}
