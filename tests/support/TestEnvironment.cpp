// Every test process runs without a display and without a sound card, however
// it is started (ctest, by hand, test discovery): windows are drawn offscreen
// and sound goes to SDL's dummy driver. Values already set are kept.
#include <cstdlib>

namespace {

const bool kEnvironmentSet = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();

} // namespace
