/*
 * Resolves the SDL audio entry points at run time with dlsym over the symbols already loaded. All
 * seven calls must be found before the table is cached. The lookup runs under a mutex and repeats
 * on each call until it succeeds, so callers get null until SDL is loaded.
 */
#include "player/SdlAudio.h"

#include <dlfcn.h>
#include <mutex>

namespace zarn {

namespace {

// RTLD_DEFAULT searches the objects loaded globally, which is why SDL has to be opened
// RTLD_GLOBAL.
template <typename F> bool Find(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    return fn != nullptr;
}

} // namespace

const TSdlAudio* SdlAudio() {
    static std::mutex m;
    static TSdlAudio calls{};
    static bool found = false;
    std::lock_guard<std::mutex> lock(m);
    // Looked up again until SDL is there: it is loaded when a player first opens.
    if (!found)
        found = Find(calls.InitSubSystem, "SDL_InitSubSystem") &&
                Find(calls.QuitSubSystem, "SDL_QuitSubSystem") && Find(calls.GetError, "SDL_GetError") &&
                Find(calls.GetCurrentAudioDriver, "SDL_GetCurrentAudioDriver") &&
                Find(calls.OpenAudioDevice, "SDL_OpenAudioDevice") &&
                Find(calls.PauseAudioDevice, "SDL_PauseAudioDevice") &&
                Find(calls.CloseAudioDevice, "SDL_CloseAudioDevice");
    return found ? &calls : nullptr;
}

} // namespace zarn
