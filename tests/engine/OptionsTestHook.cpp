// A frame hook library for the "vhook" tests: counts what it is asked to do.
#include <cstdint>
#include <cstring>

extern "C" {

int ConfiguredArgc[8];
int ConfiguredCount = 0;
int ReleaseCount = 0;

int Configure(void** ctxp, int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "fail") == 0) return -1;
    ConfiguredArgc[ConfiguredCount++ % 8] = argc;
    *ctxp = &ReleaseCount;
    return 0;
}

void Process(void*, void*, int, int, int, int64_t) {}

void Release(void* ctx) {
    ++*static_cast<int*>(ctx);
}
}
