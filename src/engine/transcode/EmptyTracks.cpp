// Tracks whose stream never came. A DVD title's IFO may list a subtitle
// stream whose pictures its VOBs never hold; its track was made up front (see
// AddTrackStreams) and stays empty, yet players would offer its language.
// MKV and MP4 write their track lists before the data, so such a track is left
// out once the file is complete: the file is written again without it, every
// other track copied packet by packet with what the run gave the muxer.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

// A file descriptor, closed when it goes.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    friend void swap(TFd& a, TFd& b) noexcept { std::swap(a.fd_, b.fd_); }
    // Closes it now; the error of the close, 0 when none.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// A file of the rewrite's own beside the output, removed when it goes.
class TScratchFile {
public:
    TScratchFile() = default;
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    ~TScratchFile() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    // Created exclusively in `folder` under a name no other file has; false
    // with errno set when the folder does not take it.
    bool Create(const std::string& folder) {
        std::string name = folder + "zarn-rewrite-XXXXXX.part";
        TFd fd(::mkostemps(name.data(), 5, O_CLOEXEC));
        if (fd.Get() < 0) return false;
        swap(fd_, fd);
        name_ = name;
        return true;
    }
    int Fd() const { return fd_.Get(); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    TFd fd_;
};

// The muxer writes through these into the scratch file's descriptor.
int WriteToFd(void* opaque, uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// The rewritten file's muxer on its custom I/O; the context never closes that
// I/O itself (its deleter would take it for a file of its own).
struct TRewriteOutput {
    int Fd = -1;
    AVIOContextPtr Io;
    AVFormatOutputPtr Ctx;
    TRewriteOutput() = default;
    TRewriteOutput(const TRewriteOutput&) = delete;
    TRewriteOutput& operator=(const TRewriteOutput&) = delete;
    ~TRewriteOutput() {
        if (Ctx) Ctx->pb = nullptr;
    }
};

// Why the rewrite stopped; the original file is still whole then.
struct TRewriteFailed {
    std::string Reason;
};

[[noreturn]] void Fail(const std::string& what, int err) {
    throw TRewriteFailed{LibErrorText(what, err)};
}

// Copies `size` bytes of `from` over the start of `to` and cuts `to` there.
// The errno of the first failure, 0 when done.
int CopyOver(int from, int to, int64_t size) {
    loff_t in = 0, out = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (in < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(size - in, 1 << 24));
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n > 0) continue;
            if (n == 0) return EIO; // the scratch file shrank under us
            if (errno == EINTR) continue;
            // File systems and kernels that cannot: the same through a buffer.
            if (in == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                buffer.resize(1 << 20);
                continue;
            }
            return errno;
        }
        const ssize_t got = ::pread(from, buffer.data(), std::min(want, buffer.size()), in);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0 ? EIO : errno;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), out + done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            done += put;
        }
        in += got;
        out += got;
    }
    while (::ftruncate(to, static_cast<off_t>(size)) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// An H.264 or H.265 header of parameter sets behind start codes.
bool StartCodeHeader(const AVCodecParameters* par) {
    if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) return false;
    const uint8_t* p = par->extradata;
    const int n = par->extradata_size;
    return p && ((n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
                 (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1));
}

// More pictures than any encoder holds back for reordering.
constexpr size_t kMaxHeld = 32;

// The folder of a path, with its trailing slash ("" for the working folder).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

void TTranscoder::LeaveOutEmptyTracks() {
    for (auto& of : state_.Outputs) {
        if (!of.HeaderWritten || !of.TrailerWritten) continue;
        std::vector<bool> leftOut(of.Ctx->nb_streams, false);
        std::vector<std::string> streams; // as the log names them
        for (auto& ost : of.Streams) {
            const int id = ost->Settings.AwaitedStreamId;
            if (!id || ost->Index >= static_cast<int>(leftOut.size())) continue;
            std::string name = Format("Subtitle stream 0x%X", id);
            for (const auto& t : state_.Tracks)
                if (t.Subtitle && t.Id == id && !t.Language.empty()) name += " (" + t.Language + ")";
            streams.push_back(name);
            leftOut[ost->Index] = true;
        }
        if (streams.empty()) continue;
        std::string outcome = "its track is left out";
        try {
            RewriteWithout(of, leftOut);
        } catch (const TRewriteFailed& e) {
            // The file is whole: better an empty track in it than no file.
            outcome =
                "its empty track stays in the file, which could not be written again without it: " + e.Reason;
        }
        for (const auto& name : streams)
            task_.AddNotice(name +
                            " is listed by the disc, but the title holds none of its pictures: " + outcome);
    }
}

// Writes `of` again without the streams `leftOut` marks, into a scratch file
// beside it with the same muxer and its options, streams, metadata and
// chapters, then copies that over the output. The output file keeps its
// identity (whoever named it may check it is still the file it created).
// Throws TRewriteFailed while the output is untouched, FFmpegException when
// copying over it failed (the output is emptied then).
void TTranscoder::RewriteWithout(TOutputFile& of, const std::vector<bool>& leftOut) {
    AVFormatContext* oc = of.Ctx.get();
    if ((oc->oformat->flags & AVFMT_NOFILE) || !oc->pb) throw TRewriteFailed{"the output is no file"};
    const std::string path = LibToFileName(of.Name);

    TFd target(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (target.Get() < 0) Fail("Could not open " + path, AVERROR(errno));
    struct stat before {};
    if (::fstat(target.Get(), &before) != 0) Fail("Could not open " + path, AVERROR(errno));
    if (!S_ISREG(before.st_mode)) Fail("Could not open " + path, AVERROR(EINVAL));

    // The file as written, read back. Matroska stores presentation times
    // alone: the reader learns from the first pictures how far they are
    // reordered, to give them decoding times.
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, oc->url, nullptr, nullptr);
    if (err < 0) Fail("Could not read " + path, err);
    AVFormatInputPtr ic(raw);
    err = avformat_find_stream_info(ic.get(), nullptr);
    if (err < 0) Fail("Could not read " + path, err);

    // Which stream read back each stream of the run became. MP4 numbers its
    // tracks from 1 in the muxer's order, and its reader skips tracks without
    // samples (the empty one among them); Matroska's reader gives every
    // track, in order, without numbers.
    std::vector<int> source(oc->nb_streams, -1);
    bool numbered = ic->nb_streams > 0;
    for (unsigned j = 0; j < ic->nb_streams; ++j) {
        if (ic->streams[j]->id <= 0) numbered = false;
        for (unsigned k = 0; k < j; ++k)
            if (ic->streams[j]->id == ic->streams[k]->id) numbered = false;
    }
    if (numbered) {
        for (unsigned j = 0; j < ic->nb_streams; ++j) {
            const int id = ic->streams[j]->id;
            if (id <= static_cast<int>(oc->nb_streams)) source[id - 1] = static_cast<int>(j);
        }
    } else if (ic->nb_streams == oc->nb_streams) {
        for (unsigned i = 0; i < oc->nb_streams; ++i)
            source[i] = static_cast<int>(i);
    }
    for (unsigned i = 0; i < oc->nb_streams; ++i)
        if (!leftOut[i] && (source[i] < 0 || ic->streams[source[i]]->codecpar->codec_type !=
                                                 oc->streams[i]->codecpar->codec_type))
            Fail("Could not match the tracks read back from " + path, AVERROR_INVALIDDATA);

    TScratchFile scratch;
    const std::string folder = FolderOf(path);
    if (!scratch.Create(folder))
        Fail("Could not create a file in " + (folder.empty() ? "." : folder), AVERROR(errno));

    TRewriteOutput out;
    out.Fd = scratch.Fd();
    raw = nullptr;
    if (avformat_alloc_output_context2(&raw, oc->oformat, nullptr, scratch.Name().c_str()) < 0 || !raw)
        Fail(scratch.Name(), AVERROR(ENOMEM));
    out.Ctx.reset(raw);
    AVFormatContext* nc = out.Ctx.get();
    const int ioSize = 1 << 16;
    AVMemPtr<unsigned char> ioBuffer(static_cast<unsigned char*>(av_malloc(ioSize)));
    if (!ioBuffer) Fail(scratch.Name(), AVERROR(ENOMEM));
    out.Io.reset(avio_alloc_context(ioBuffer.get(), ioSize, 1, &out.Fd, nullptr, WriteToFd, SeekFd));
    if (!out.Io) Fail(scratch.Name(), AVERROR(ENOMEM));
    ioBuffer.release(); // the I/O context's now

    // The muxer's options as the run set them before its header (MP4 flags,
    // Matroska's cluster and cue settings, the interleaving delay), the
    // file's metadata and chapters.
    if (!of.MuxerOptions.empty() && (err = av_set_options_string(nc, of.MuxerOptions.c_str(), "=", ":")) < 0)
        Fail("Could not set the options of " + scratch.Name(), err);
    if (!of.MuxerPrivateOptions.empty() && nc->priv_data &&
        (err = av_set_options_string(nc->priv_data, of.MuxerPrivateOptions.c_str(), "=", ":")) < 0)
        Fail("Could not set the options of " + scratch.Name(), err);
    nc->pb = out.Io.get();
    nc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (av_dict_copy(&nc->metadata, oc->metadata, 0) < 0) Fail(scratch.Name(), AVERROR(ENOMEM));
    for (unsigned c = 0; c < oc->nb_chapters; ++c) {
        const AVChapter* from = oc->chapters[c];
        AVChapter* ch = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!ch) Fail(scratch.Name(), AVERROR(ENOMEM));
        void* grown = av_realloc_array(nc->chapters, nc->nb_chapters + 1, sizeof(AVChapter*));
        if (!grown) {
            av_free(ch);
            Fail(scratch.Name(), AVERROR(ENOMEM));
        }
        nc->chapters = static_cast<AVChapter**>(grown);
        nc->chapters[nc->nb_chapters++] = ch;
        ch->id = from->id;
        ch->time_base = from->time_base;
        ch->start = from->start;
        ch->end = from->end;
        if (av_dict_copy(&ch->metadata, from->metadata, 0) < 0) Fail(scratch.Name(), AVERROR(ENOMEM));
    }

    // Every other stream with the parameters, codec header and tag, metadata,
    // flags and time base the run gave it.
    std::vector<int> map(ic->nb_streams, -1);
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
        if (leftOut[i]) continue;
        const AVStream* from = oc->streams[i];
        const AVCodecParameters* stored = ic->streams[source[i]]->codecpar;
        AVStream* st = avformat_new_stream(nc, nullptr);
        if (!st) Fail(scratch.Name(), AVERROR(ENOMEM));
        AVCodecParameters* par = st->codecpar;
        if (avcodec_parameters_copy(par, from->codecpar) < 0 ||
            av_dict_copy(&st->metadata, from->metadata, 0) < 0)
            Fail(scratch.Name(), AVERROR(ENOMEM));
        // H.264 and H.265 from the encoder came with start codes, which the
        // muxer turned into length prefixes: the packets read back are in that
        // form, and the header that says so is the one in the file.
        if (StartCodeHeader(par) && stored->extradata_size > 0) {
            av_freep(&par->extradata);
            par->extradata_size = 0;
            par->extradata = static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(stored->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) Fail(scratch.Name(), AVERROR(ENOMEM));
            std::memcpy(par->extradata, stored->extradata, static_cast<size_t>(stored->extradata_size));
            par->extradata_size = stored->extradata_size;
        }
        st->id = st->index;
        st->time_base = from->time_base;
        st->disposition = from->disposition;
        st->sample_aspect_ratio = from->sample_aspect_ratio;
        st->avg_frame_rate = from->avg_frame_rate;
        st->r_frame_rate = from->r_frame_rate;
        map[source[i]] = st->index;
    }

    err = avformat_write_header(nc, nullptr);
    if (err < 0) Fail("Could not write the header of " + scratch.Name(), err);
    AVPacketPtr pkt(av_packet_alloc());
    if (!pkt) Fail(scratch.Name(), AVERROR(ENOMEM));
    auto write = [&](AVPacket* p) {
        const int put = av_interleaved_write_frame(nc, p);
        if (put < 0) Fail("Could not write to " + scratch.Name(), put);
    };
    // Reordered pictures without a decoding time (the reader gives them one
    // once it has seen as many as the reordering holds back) wait for the
    // first known time and take the times before it, a picture apart, as
    // the encoder gave them.
    std::vector<std::vector<AVPacketPtr>> waiting(nc->nb_streams);
    std::vector<bool> timed(nc->nb_streams, false);
    while ((err = av_read_frame(ic.get(), pkt.get())) >= 0) {
        if (task_.StopRequested) throw TRewriteFailed{"the task was stopped"};
        const int to = pkt->stream_index < static_cast<int>(map.size()) ? map[pkt->stream_index] : -1;
        if (to < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        av_packet_rescale_ts(pkt.get(), ic->streams[pkt->stream_index]->time_base,
                             nc->streams[to]->time_base);
        pkt->stream_index = to;
        pkt->pos = -1;
        auto& held = waiting[to];
        if (!timed[to] && pkt->dts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE) {
            if (held.size() >= kMaxHeld) Fail("Could not read " + path, AVERROR_INVALIDDATA);
            held.emplace_back(av_packet_alloc());
            if (!held.back()) Fail(scratch.Name(), AVERROR(ENOMEM));
            av_packet_move_ref(held.back().get(), pkt.get());
            continue;
        }
        if (pkt->dts != AV_NOPTS_VALUE) timed[to] = true;
        const int64_t step = std::max<int64_t>(pkt->duration, 1);
        for (size_t k = 0; k < held.size(); ++k) {
            AVPacket* p = held[k].get();
            if (pkt->dts != AV_NOPTS_VALUE)
                p->dts = std::min(p->pts, pkt->dts - static_cast<int64_t>(held.size() - k) * step);
            write(p);
        }
        held.clear();
        write(pkt.get());
    }
    if (err != AVERROR_EOF) Fail("Could not read " + path, err);
    // A stream too short for any known time: each picture's time is the
    // earliest presentation from it on, kept apart by one tick.
    for (auto& held : waiting) {
        for (size_t k = 0; k < held.size(); ++k) {
            int64_t earliest = held[k]->pts;
            for (size_t j = k + 1; j < held.size(); ++j)
                earliest = std::min(earliest, held[j]->pts);
            held[k]->dts = earliest - static_cast<int64_t>(held.size() - k);
        }
        for (auto& p : held)
            write(p.get());
    }
    err = av_write_trailer(nc);
    if (err < 0) Fail("Could not finish " + scratch.Name(), err);
    avio_flush(nc->pb);
    if (nc->pb->error < 0) Fail("Could not finish " + scratch.Name(), nc->pb->error);
    struct stat written {};
    if (::fstat(scratch.Fd(), &written) != 0) Fail("Could not finish " + scratch.Name(), AVERROR(errno));

    // From here on the output is being replaced. A failure would leave it
    // neither the old file nor the new one: it is emptied, so that nothing
    // takes it for a result, and the run fails with the reason.
    const int copyErr = CopyOver(scratch.Fd(), target.Get(), written.st_size);
    if (copyErr && ::ftruncate(target.Get(), 0) != 0) {
        // Nothing more to do: the error below says the file is broken.
    }
    const int closeErr = target.Close();
    if (copyErr || closeErr) {
        std::string msg = LibErrorText(
            Format("Could not write %s again without its empty track (it is emptied)", path.c_str()),
            AVERROR(copyErr ? copyErr : closeErr));
        TaskLog(llError, msg);
        throw FFmpegException(msg);
    }
}

} // namespace zarn
