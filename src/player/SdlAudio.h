// The SDL audio calls the player makes, looked up in the SDL library that
// the loader opens for it (FFLoader, LibSDL, opened RTLD_GLOBAL). The player
// does not link SDL: a program that never plays (the command-line converter)
// then maps neither SDL nor the display libraries behind it.
#pragma once

#include <SDL2/SDL.h>

namespace zarn {

struct TSdlAudio {
    int (*InitSubSystem)(Uint32 flags);
    void (*QuitSubSystem)(Uint32 flags);
    const char* (*GetError)();
    const char* (*GetCurrentAudioDriver)();
    SDL_AudioDeviceID (*OpenAudioDevice)(const char* device, int isCapture, const SDL_AudioSpec* desired,
                                         SDL_AudioSpec* obtained, int allowedChanges);
    void (*PauseAudioDevice)(SDL_AudioDeviceID dev, int pauseOn);
    void (*CloseAudioDevice)(SDL_AudioDeviceID dev);
};

// The calls, or null while SDL is not loaded (or lacks one of them).
const TSdlAudio* SdlAudio();

} // namespace zarn
