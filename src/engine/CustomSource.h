// Sources the media libraries cannot open by name: "opendvd:" titles served by
// the DVD plug-in, and "unicode:utf8:" names. The probe, the engine and the
// player open every input through OpenInputContext (FFUtils), which consults
// this registry and, for a registered prefix, reads through an AVIOContext
// whose calls go to the source object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// Where to start reading for a time into the content: a byte position at or
// before it, the content's time there and the time stamp its packets carry
// there (microseconds both).
struct TSeekPoint {
    int64_t Byte = 0, TimeUs = 0, ClockUs = 0;
};

class ICustomSource {
public:
    virtual ~ICustomSource() = default;
    // Bytes read, 0 at the end, negative on error (an AVERROR code).
    virtual int Read(uint8_t* buf, int size) = 0;
    // whence: SEEK_SET, SEEK_CUR, SEEK_END; the new position or a negative AVERROR.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // Total size in bytes, negative when unknown.
    virtual int64_t Size() = 0;
    // Real duration of the content in microseconds, or -1 when the container's
    // own estimate should stand (a DVD title knows its length better than the
    // time stamps that restart between cells).
    virtual int64_t DurationHint() { return -1; }
    // Starts of the content's chapters in microseconds from its start (a DVD
    // title's, from its IFO); empty when it has none of its own.
    virtual std::vector<int64_t> ChapterStarts() { return {}; }
    // Where reading starts for `us` microseconds into the content, when the
    // source knows better than a search of the time stamps (a DVD title whose
    // cells restart the clock); none when the time stamps can be searched.
    virtual std::optional<TSeekPoint> SeekPoint(int64_t /*us*/) { return std::nullopt; }
    // Another source of the same content, read on its own from its start
    // (whatever was selected since this one opened); null when there is none.
    virtual std::unique_ptr<ICustomSource> Reopen() { return nullptr; }
};

// A chapter of the content, in microseconds from its start.
struct TChapterMark {
    int64_t Start = 0, End = 0;
    bool operator==(const TChapterMark&) const = default;
};
// The chapter marks of content `durationUs` long whose chapters start at
// `startsUs`: the first starts at 0, each ends where the next starts and the
// last at the end. A table that points past the end is cut there, and starts
// that do not follow their predecessor (a damaged table) are left out.
std::vector<TChapterMark> ChapterMarks(const std::vector<int64_t>& startsUs, int64_t durationUs);

// Makes a source for a name that starts with the registered prefix; null
// with `error` set (an AVERROR code) when it cannot be opened.
using TCustomSourceFactory =
    std::function<std::unique_ptr<ICustomSource>(const std::string& name, int& error)>;

// Process-wide. Prefixes compare case-insensitively ("opendvd:").
void RegisterCustomSource(const std::string& prefix, TCustomSourceFactory factory);
void UnregisterCustomSource(const std::string& prefix);
// Null factory when no registered prefix matches.
TCustomSourceFactory FindCustomSource(const std::string& name);

} // namespace zarn
