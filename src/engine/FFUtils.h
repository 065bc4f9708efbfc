// Small services every part of the engine (and the player) shares: error texts,
// file names for the libraries, the codec lock, and opening inputs whatever
// their kind of name.
#pragma once

#include <mutex>
#include <string>

struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;
struct AVIOInterruptCB;

namespace zarn {

// Text + ": " + the text of a library error code. The table keeps the old
// libraries' texts, found through today's codes:
//   AVERROR(ENOENT)                          "No such file or directory"
//   AVERROR(EIO)                             "I/O error"
//   AVERROR(ENOMEM)                          "Not enough memory"
//   AVERROR(EINVAL), AVERROR_INVALIDDATA     "Invalid data found when processing input"
//   AVERROR_EOF                              "End of file"
//   AVERROR(EDOM)                            "Number syntax expected in filename"
//   AVERROR(EILSEQ), AVERROR_DEMUXER_NOT_FOUND "Unknown format"
//   AVERROR(EPROTONOSUPPORT), AVERROR_PROTOCOL_NOT_FOUND "Unsupported network protocol"
//   AVERROR_PATCHWELCOME                     "Not yet implemented in FFmpeg"
//   anything else                            "Error number %d occurred"
std::string LibErrorText(const std::string& text, int errorCode);
// The table's text alone.
std::string LibErrorCodeText(int errorCode);
// True for the errors the system gives a write (a full disk, a removed
// drive, no permission): no fault of the codec or its parameters.
bool IsSystemWriteError(int errorCode);
// The muxer the libraries choose for a file name's extension ("" when none):
// outputs are written under a temporary name and take their muxer from the
// name they will have.
std::string OutputFormatOfName(const std::string& fileName);

// Whether the media libraries here have an encoder of that name.
bool EncoderAvailable(const std::string& name);

// The prefix of names read through a plain-file source.
constexpr const char* UnicodePrefix = "unicode:utf8:";

// The name to hand to the libraries. File names are UTF-8 bytes here, so every
// name passes unchanged; the function stays so that callers keep one road.
std::string FileNameToLib(const std::string& fileName);
// The reverse: a name of at least 14 characters beginning "unicode:utf8:" loses
// everything up to its second ":"; other names pass unchanged.
std::string LibToFileName(const std::string& name);

// The process-wide lock around opening and closing codecs and
// avformat_find_stream_info.
std::mutex& CodecLock();

// Opens an input of any name into *out; 0 or a negative AVERROR code (*out is
// then null). A name with a registered custom-source prefix (CustomSource.h)
// and a "unicode:utf8:" name are read through an AVIOContext over the source
// object; other names go to avformat_open_input. `fmt` and `opts` as for
// avformat_open_input. Close with CloseInputContext (or hold it in an
// AVFormatInputPtr). `interrupt`, when given, is asked before every read of
// the library's protocols and of our own sources; once it answers non-zero,
// reads (also a source's retries while it has no data yet) end with
// AVERROR_EXIT. With it, a named pipe is read through a source of our own
// too, since opening one by name waits for a writer beyond any callback.
int OpenInputContext(const std::string& name, const AVInputFormat* fmt, AVDictionary** opts,
                     AVFormatContext** out, const AVIOInterruptCB* interrupt = nullptr);
// Another context on the content `like` reads (opened as `name`), read on its
// own from the start: a custom source opens itself again (a DVD title: the
// very title, chapters and streams); other names are opened anew. An AVERROR
// code when the content cannot be had again (a pipe).
int ReopenInputContext(const AVFormatContext* like, const std::string& name, AVFormatContext** out);
// Closes a context from OpenInputContext with its custom I/O; *ctx becomes null.
void CloseInputContext(AVFormatContext** ctx);
// After avformat_find_stream_info: a custom source that knows the real length
// of its content (a DVD title) overrides the container's estimate. True when applied.
bool ApplyDurationHint(AVFormatContext* ctx);
// After ApplyDurationHint: the chapters a custom source knows (a DVD title's)
// become the context's chapters, on its own clock (from its start time). The
// number of chapters added.
int ApplyChapterHint(AVFormatContext* ctx);
// Seeks to `us` into the content by the map of a custom source that has one
// (a DVD title, whose cells may each restart the clock, so its time stamps
// cannot be searched). True when done; `shiftUs` is then what the packets'
// time stamps need added, beyond what the content's start takes away, to
// count the content's time.
bool SeekBySourceMap(AVFormatContext* ctx, int64_t us, int64_t& shiftUs);
// Whether the context reads through a custom source.
bool HasCustomSource(const AVFormatContext* ctx);

} // namespace zarn
