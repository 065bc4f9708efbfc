// Stand-ins for a broken plug-in: one that lacks functions (ZARN_STUB_MISSING)
// and one whose initialisation fails.
#include <cstdint>

// C linkage and default visibility export each function under its plain name, so it can be looked
// up in the loaded library.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// DVDInitialize is defined in both builds. With ZARN_STUB_MISSING defined, it is the only function
// exported.
STUB_EXPORT int DVDInitialize(const char*) {
    return 0;
}

#ifndef ZARN_STUB_MISSING
STUB_EXPORT int DVDEnumTitle(const char*) {
    return 0;
}
STUB_EXPORT int DVDGetTitle(int, void*) {
    return 0;
}
STUB_EXPORT void DVDSetParam(const int32_t*) {}
STUB_EXPORT void DVDSetChapterRange(int, int) {}
STUB_EXPORT int DVDGetLibVersion() {
    return 0;
}
STUB_EXPORT const char* DVDGetLastMessage() {
    return "";
}
// No reader is ever opened. The other reader calls give only zero, negative or null results.
STUB_EXPORT void* DVDOpenReader(const char*) {
    return nullptr;
}
STUB_EXPORT int DVDReaderRead(void*, uint8_t*, int) {
    return -5;
}
STUB_EXPORT int64_t DVDReaderSeek(void*, int64_t, int) {
    return -22;
}
STUB_EXPORT int64_t DVDReaderSize(void*) {
    return -22;
}
STUB_EXPORT int64_t DVDReaderDuration(void*) {
    return -1;
}
STUB_EXPORT int DVDReaderPalette(void*, uint32_t*) {
    return 0;
}
STUB_EXPORT void DVDReaderClose(void*) {}
STUB_EXPORT int DVDGetMainFeature() {
    return -1;
}
STUB_EXPORT int DVDReaderChapters(void*, int64_t*, int) {
    return 0;
}
STUB_EXPORT int DVDReaderSeekPoint(void*, int64_t, int64_t*) {
    return 0;
}
STUB_EXPORT void* DVDReaderReopen(void*) {
    return nullptr;
}
#endif
