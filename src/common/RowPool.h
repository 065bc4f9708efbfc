// Splits row-wise picture work over the machine's cores. The workers live as
// long as the process and wait between calls, so a call per picture costs a
// wake-up, not a thread start. One call uses the workers at a time; a call
// that finds them busy (another conversion, the player) does its parts itself.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace zarn {

using TRowRange = std::pair<int, int>; // first row, row past the last

// The parts a picture of `height` rows is worked in: bounds are multiples of
// `align` (the last part takes the rest); one part for pictures under
// `minPixels` or when the machine has one core.
std::vector<TRowRange> SplitRows(int height, int width, int align, long minPixels = 100000);

// Runs work(i) for i in [0, n) side by side, part 0 on the calling thread, and
// returns when all have ended. An exception of a part is passed on then.
void RunParts(int n, const std::function<void(int)>& work);

// SplitRows + RunParts: work(y0, y1) for every part.
void ForRowParts(int height, int width, int align, const std::function<void(int, int)>& work,
                 long minPixels = 100000);

} // namespace zarn
