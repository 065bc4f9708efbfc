/*
 * Adapts the DVD plug-in's title reader to the engine's custom-source interface for names that
 * begin with "opendvd:". Registration installs a factory that strips the prefix, opens a reader
 * for the drive path and wraps it in TDvdSource, which forwards reads, seeks and queries to the
 * plug-in and closes its reader when destroyed. A separate helper opens a short-lived reader only
 * to read and format the subtitle palette.
 */
#include "app/dvd/DvdSource.h"

#include "app/dvd/DVDPlugIn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace zarn {

namespace {

// AVERROR(e) is -e on this platform; the app core does not include the media
// libraries' headers for it.
constexpr int AvError(int e) {
    // Example: AvError(ENOENT) is -ENOENT.
    return -e;
}

std::string DrivePathOf(const std::string& name) {
    const size_t n = std::strlen(DvdSourcePrefix);
    // The prefix is matched without regard to case; names without it pass unchanged. Example:
    // "OPENDVD:/dev/sr0" gives "/dev/sr0".
    if (name.size() < n || strncasecmp(name.c_str(), DvdSourcePrefix, n) != 0) return name;
    return name.substr(n);
}

// Owns one reader; copying is disabled so each reader is closed exactly once.
class TDvdSource : public ICustomSource {
public:
    TDvdSource(TDVDPlugIn& plugIn, DVDReader* reader) : plugIn_(plugIn), reader_(reader) {}
    ~TDvdSource() override {
        // Skipped once the plug-in is unloaded, because calling through it would then throw from a
        // destructor.
        if (reader_ && plugIn_.Loaded()) plugIn_.ReaderClose(reader_);
    }
    TDvdSource(const TDvdSource&) = delete;
    TDvdSource& operator=(const TDvdSource&) = delete;

    int Read(uint8_t* buf, int size) override { return plugIn_.ReaderRead(reader_, buf, size); }
    int64_t Seek(int64_t offset, int whence) override { return plugIn_.ReaderSeek(reader_, offset, whence); }
    int64_t Size() override { return plugIn_.ReaderSize(reader_); }
    int64_t DurationHint() override {
        const int64_t d = plugIn_.ReaderDuration(reader_);
        // Zero or negative durations become -1.
        return d > 0 ? d : -1;
    }
    std::vector<int64_t> ChapterStarts() override { return plugIn_.ReaderChapters(reader_); }
    std::optional<TSeekPoint> SeekPoint(int64_t us) override {
        int64_t p[3];
        if (!plugIn_.ReaderSeekPoint(reader_, us, p)) return std::nullopt;
        // The packets' clock in 90 kHz ticks becomes microseconds: ×100/9 equals
        // ×1,000,000/90,000, multiplied first to keep precision. Example: 90000 → 1000000.
        return TSeekPoint{p[0], p[1], p[2] * 100 / 9};
    }
    std::unique_ptr<ICustomSource> Reopen() override {
        DVDReader* again = plugIn_.ReaderReopen(reader_);
        // The new source owns the new reader; null when the plug-in could not open another one.
        return again ? std::make_unique<TDvdSource>(plugIn_, again) : nullptr;
    }

private:
    TDVDPlugIn& plugIn_;
    DVDReader* reader_;
};

} // namespace

std::string DvdSourceName(const std::string& drivePath) {
    return DvdSourcePrefix + drivePath;
}

// Error codes: -ENODEV when the plug-in is not loaded, -ENOENT when no reader opened, 0 on
// success.
std::unique_ptr<ICustomSource> OpenDvdSource(TDVDPlugIn& plugIn, const std::string& name, int& error) {
    if (!plugIn.Loaded()) {
        error = AvError(ENODEV);
        return nullptr;
    }
    DVDReader* r = plugIn.OpenReader(DrivePathOf(name));
    if (!r) {
        error = AvError(ENOENT);
        return nullptr;
    }
    error = 0;
    return std::make_unique<TDvdSource>(plugIn, r);
}

void RegisterDvdSource(TDVDPlugIn& plugIn) {
    // The factory keeps a pointer, not a copy, so it reaches whatever the plug-in object holds
    // when a source is opened.
    TDVDPlugIn* p = &plugIn;
    RegisterCustomSource(DvdSourcePrefix,
                         [p](const std::string& name, int& error) { return OpenDvdSource(*p, name, error); });
}

void UnregisterDvdSource() {
    UnregisterCustomSource(DvdSourcePrefix);
}

std::string DvdSubtitlePaletteText(TDVDPlugIn& plugIn, const std::string& drivePath) {
    if (!plugIn.Loaded()) return std::string();
    DVDReader* r = plugIn.OpenReader(DrivePathOf(drivePath));
    if (!r) return std::string();
    uint32_t rgb[16] = {};
    const bool ok = plugIn.ReaderPalette(r, rgb);
    // Closed before the result is checked, so the reader is released whether or not the palette
    // was read.
    plugIn.ReaderClose(r);
    if (!ok) return std::string();
    std::string text;
    char item[8];
    for (int i = 0; i < 16; ++i) {
        // Only the low 24 bits are kept, as six lowercase hex digits; item fits them plus the
        // terminator. Example: 0x00ff8000 → "ff8000".
        std::snprintf(item, sizeof item, "%06x", rgb[i] & 0xffffffu);
        if (i) text += ',';
        text += item;
    }
    return text;
}

} // namespace zarn
