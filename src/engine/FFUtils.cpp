#include "engine/FFUtils.h"

#include "common/TextUtils.h"
#include "engine/CustomSource.h"
#include "engine/FFmpegHeaders.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zarn {

std::string LibErrorCodeText(int code) {
    switch (code) {
    case AVERROR(ENOENT):
        return "No such file or directory";
    case AVERROR(EIO):
        return "I/O error";
    case AVERROR(ENOMEM):
        return "Not enough memory";
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
        return "Invalid data found when processing input";
    case AVERROR_EOF:
        return "End of file";
    case AVERROR(EDOM):
        return "Number syntax expected in filename";
    case AVERROR(EILSEQ):
    case AVERROR_DEMUXER_NOT_FOUND:
        return "Unknown format";
    case AVERROR(EPROTONOSUPPORT):
    case AVERROR_PROTOCOL_NOT_FOUND:
        return "Unsupported network protocol";
    case AVERROR_PATCHWELCOME:
        return "Not yet implemented in FFmpeg";
    default:
        // The number stays as it always read; a system error also says what
        // it is ("No space left on device"), which users can act on.
        if (code < 0 && code > -4096) {
            char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
            if (av_strerror(code, buf, sizeof buf) == 0 && buf[0])
                return Format("Error number %d occurred (%s)", code, buf);
        }
        return Format("Error number %d occurred", code);
    }
}

bool IsSystemWriteError(int code) {
    for (int e : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS, EACCES, EPERM, ENOENT, ENXIO, ENODEV, ESTALE})
        if (code == AVERROR(e)) return true;
    return false;
}

std::string OutputFormatOfName(const std::string& fileName) {
    const AVOutputFormat* fmt = av_guess_format(nullptr, fileName.c_str(), nullptr);
    return fmt ? fmt->name : std::string();
}

std::string LibErrorText(const std::string& text, int errorCode) {
    return text + ": " + LibErrorCodeText(errorCode);
}

std::string FileNameToLib(const std::string& fileName) {
    return fileName;
}

std::string LibToFileName(const std::string& name) {
    const std::string prefix = UnicodePrefix;
    if (name.size() >= prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0) {
        const size_t second = name.find(':', name.find(':') + 1);
        return name.substr(second + 1);
    }
    return name;
}

std::mutex& CodecLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// A plain file read by path: serves "unicode:utf8:" names.
class TPlainFileSource : public ICustomSource {
public:
    explicit TPlainFileSource(int fd) : fd_(fd) {}
    ~TPlainFileSource() override { ::close(fd_); }
    int Read(uint8_t* buf, int size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf, static_cast<size_t>(size));
            if (n >= 0) return static_cast<int>(n);
            if (errno != EINTR) return AVERROR(errno);
        }
    }
    int64_t Seek(int64_t offset, int whence) override {
        off_t r = ::lseek(fd_, offset, whence);
        return r < 0 ? AVERROR(errno) : r;
    }
    int64_t Size() override {
        struct stat st;
        return ::fstat(fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // The same file with a position of its own.
    std::unique_ptr<ICustomSource> Reopen() override {
        const int fd = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? nullptr : std::make_unique<TPlainFileSource>(fd);
    }

    static std::unique_ptr<ICustomSource> Open(const std::string& name, int& error) {
        const std::string path = LibToFileName(name);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = AVERROR(errno);
            return nullptr;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            error = AVERROR(errno);
            ::close(fd);
            return nullptr;
        }
        if (S_ISDIR(st.st_mode)) {
            error = AVERROR(EISDIR);
            ::close(fd);
            return nullptr;
        }
        error = 0;
        return std::make_unique<TPlainFileSource>(fd);
    }

private:
    int fd_;
};

// A named pipe (FIFO) read for a caller that can give up: opened without
// waiting for a writer, and "no data yet" until one writes, so that the
// reader's interrupt callback is asked between tries. The library's own file
// protocol would block in open() until a writer comes, beyond any callback.
class TPipeSource : public ICustomSource {
public:
    explicit TPipeSource(int fd) : fd_(fd) {}
    ~TPipeSource() override { ::close(fd_); }
    int Read(uint8_t* buf, int size) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0) return errno == EINTR ? AVERROR(EAGAIN) : AVERROR(errno);
        // Linux reports no hang-up before the first writer has come and gone.
        if (ready == 0) return AVERROR(EAGAIN);
        const ssize_t n = ::read(fd_, buf, static_cast<size_t>(size));
        if (n >= 0) return static_cast<int>(n); // 0: the writer has closed its end
        return errno == EAGAIN || errno == EINTR ? AVERROR(EAGAIN) : AVERROR(errno);
    }
    int64_t Seek(int64_t, int) override { return AVERROR(ESPIPE); }
    int64_t Size() override { return AVERROR(ENOSYS); }

    static bool IsPipe(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    static std::unique_ptr<ICustomSource> Open(const std::string& name, int& error) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = AVERROR(errno);
            return nullptr;
        }
        error = 0;
        return std::make_unique<TPipeSource>(fd);
    }

private:
    int fd_;
};

// Owns the source behind a custom AVIOContext; the context's opaque points here.
struct TSourceIO {
    // Marks our own contexts, so that CloseInputContext never mistakes another
    // custom I/O user's opaque for one of these.
    static constexpr uint32_t Magic = 0x5A52494F;
    uint32_t magic = Magic;
    std::unique_ptr<ICustomSource> source;
    AVIOInterruptCB interrupt{}; // the reader's "give up" question; empty when it has none

    bool Interrupted() const { return interrupt.callback && interrupt.callback(interrupt.opaque); }
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<TSourceIO*>(opaque);
    while (true) {
        if (io->Interrupted()) return AVERROR_EXIT;
        int n = io->source->Read(buf, size);
        // A source with no data yet (a drive that is not ready, a file still
        // arriving) is asked again for a reader that can give up.
        if (n == AVERROR(EAGAIN) && io->interrupt.callback) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Today's libraries want end of file spelled out.
        return n == 0 ? AVERROR_EOF : n;
    }
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<TSourceIO*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return io->source->Size();
    return io->source->Seek(offset, whence);
}

constexpr int IOBufferSize = 32768;

// A context reading through `io`'s source; on failure the source is freed.
int OpenOverSource(std::unique_ptr<TSourceIO> io, const std::string& name, const AVInputFormat* fmt,
                   AVDictionary** opts, AVFormatContext** out, bool pipe) {
    const AVIOInterruptCB* interrupt = io->interrupt.callback ? &io->interrupt : nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(IOBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    AVIOContext* pb =
        avio_alloc_context(buffer, IOBufferSize, 0, io.get(), &ReadPacket, nullptr, &SeekSource);
    if (!pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // As the library's own file protocol has it: a pipe is read straight through.
    if (pipe) pb->seekable = 0;
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return AVERROR(ENOMEM);
    }
    ic->pb = pb;
    ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (interrupt) ic->interrupt_callback = *interrupt;
    // On failure the library frees ic but leaves a caller's pb alone.
    int ret = avformat_open_input(&ic, name.c_str(), fmt, opts);
    if (ret < 0) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return ret;
    }
    io.release(); // owned by pb->opaque from here, freed in CloseInputContext
    *out = ic;
    return 0;
}

} // namespace

int OpenInputContext(const std::string& name, const AVInputFormat* fmt, AVDictionary** opts,
                     AVFormatContext** out, const AVIOInterruptCB* interrupt) {
    *out = nullptr;
    TCustomSourceFactory factory = FindCustomSource(name);
    const std::string prefix = UnicodePrefix;
    if (!factory && name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        factory = &TPlainFileSource::Open;
    const bool pipe = !factory && interrupt && TPipeSource::IsPipe(name);
    if (pipe) factory = &TPipeSource::Open;
    if (!factory) {
        AVFormatContext* ic = avformat_alloc_context();
        if (!ic) return AVERROR(ENOMEM);
        if (interrupt) ic->interrupt_callback = *interrupt;
        // On failure the library frees ic.
        int ret = avformat_open_input(&ic, name.c_str(), fmt, opts);
        if (ret < 0) return ret;
        *out = ic;
        return 0;
    }

    auto io = std::make_unique<TSourceIO>();
    if (interrupt) io->interrupt = *interrupt;
    int error = AVERROR(ENOENT);
    io->source = factory(name, error);
    if (!io->source) return error < 0 ? error : AVERROR(ENOENT);
    return OpenOverSource(std::move(io), name, fmt, opts, out, pipe);
}

int ReopenInputContext(const AVFormatContext* like, const std::string& name, AVFormatContext** out) {
    *out = nullptr;
    if (!HasCustomSource(like)) return OpenInputContext(name, nullptr, nullptr, out);
    auto io = std::make_unique<TSourceIO>();
    io->source = static_cast<const TSourceIO*>(like->pb->opaque)->source->Reopen();
    // A pipe's data, or a disc's title chosen before another was, cannot be
    // had again by name.
    if (!io->source) return AVERROR(ENOSYS);
    return OpenOverSource(std::move(io), name, nullptr, nullptr, out, false);
}

bool HasCustomSource(const AVFormatContext* ctx) {
    if (!ctx || !(ctx->flags & AVFMT_FLAG_CUSTOM_IO) || !ctx->pb || !ctx->pb->opaque) return false;
    if (ctx->pb->read_packet != &ReadPacket) return false;
    return static_cast<const TSourceIO*>(ctx->pb->opaque)->magic == TSourceIO::Magic;
}

void CloseInputContext(AVFormatContext** ctx) {
    if (!ctx || !*ctx) return;
    AVFormatContext* ic = *ctx;
    AVIOContext* pb = nullptr;
    TSourceIO* io = nullptr;
    if (HasCustomSource(ic)) {
        pb = ic->pb;
        io = static_cast<TSourceIO*>(pb->opaque);
    }
    avformat_close_input(ctx);
    if (pb) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
    delete io;
}

bool ApplyDurationHint(AVFormatContext* ctx) {
    if (!HasCustomSource(ctx)) return false;
    const int64_t hint = static_cast<TSourceIO*>(ctx->pb->opaque)->source->DurationHint();
    if (hint < 0) return false;
    ctx->duration = hint;
    // The source knows its length (a title's IFO): no guess from the bit rate.
    ctx->duration_estimation_method = AVFMT_DURATION_FROM_STREAM;
    return true;
}

int ApplyChapterHint(AVFormatContext* ctx) {
    if (!HasCustomSource(ctx) || ctx->duration == AV_NOPTS_VALUE || ctx->nb_chapters > 0) return 0;
    ICustomSource& source = *static_cast<TSourceIO*>(ctx->pb->opaque)->source;
    const int64_t origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    int added = 0;
    for (const TChapterMark& m : ChapterMarks(source.ChapterStarts(), ctx->duration)) {
        // The context frees its chapters (and their arrays) when it is closed.
        AVChapter* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!ch) return added;
        void* grown = av_realloc_array(ctx->chapters, ctx->nb_chapters + 1, sizeof(AVChapter*));
        if (!grown) {
            av_free(ch);
            return added;
        }
        ctx->chapters = static_cast<AVChapter**>(grown);
        ctx->chapters[ctx->nb_chapters++] = ch;
        ch->id = ++added;
        ch->time_base = AV_TIME_BASE_Q;
        ch->start = origin + m.Start;
        ch->end = origin + m.End;
    }
    return added;
}

bool SeekBySourceMap(AVFormatContext* ctx, int64_t us, int64_t& shiftUs) {
    if (!HasCustomSource(ctx)) return false;
    ICustomSource& source = *static_cast<TSourceIO*>(ctx->pb->opaque)->source;
    // The content's start is where its time stamps count from.
    const std::optional<TSeekPoint> origin = source.SeekPoint(0);
    const std::optional<TSeekPoint> point = source.SeekPoint(us);
    if (!origin || !point) return false;
    if (av_seek_frame(ctx, -1, point->Byte, AVSEEK_FLAG_BYTE) < 0) return false;
    shiftUs = (point->TimeUs - point->ClockUs) - (origin->TimeUs - origin->ClockUs);
    return true;
}

bool EncoderAvailable(const std::string& name) {
    return !name.empty() && avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

} // namespace zarn
