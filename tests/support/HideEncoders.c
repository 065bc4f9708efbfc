// Preloaded (LD_PRELOAD) into a program under test: the encoders named in
// ZARN_HIDE_ENCODERS (separated by commas) are missing from the media
// libraries, as on a machine whose libraries were built without them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

struct AVCodec;

static int Hidden(const char* name) {
    const char* list = getenv("ZARN_HIDE_ENCODERS");
    const size_t length = strlen(name);
    while (list && *list) {
        const char* end = strchr(list, ',');
        const size_t n = end ? (size_t)(end - list) : strlen(list);
        if (n == length && strncmp(list, name, n) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

const struct AVCodec* avcodec_find_encoder_by_name(const char* name) {
    typedef const struct AVCodec* (*TFind)(const char*);
    static TFind real;
    if (!real) real = (TFind)dlsym(RTLD_NEXT, "avcodec_find_encoder_by_name");
    if (!name || Hidden(name) || !real) return NULL;
    return real(name);
}
