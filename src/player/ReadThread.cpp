// The read thread: opens the source, its decoders and the sound device, then
// keeps the packet queues filled within the read-ahead limits and performs
// the seeks the main thread asks for.
#include "player/PlayStream.h"

#include "common/TextUtils.h"
#include "engine/FFUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "player/SdlAudio.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zarn {

// Interrupt callback that the format library polls during blocking opens and reads. Returning 1
// makes the pending call give up, which happens once the stream is aborted or opening has run past
// its deadline.
int TPlayStream::InterruptRead(void* self) {
    const auto* stream = static_cast<const TPlayStream*>(self);
    return stream->abort_ || stream->OpenTimedOut() ? 1 : 0;
}

// True only while opening is still under way (openState_ 0) and a deadline is set. With a deadline
// of 0 or less, a slow source is never cut off here.
bool TPlayStream::OpenTimedOut() const {
    return openState_ == 0 && openDeadline_ > 0 && PlayerNow() > openDeadline_;
}

// Thread body. It opens the source and publishes the outcome in openState_: -1 on failure, 1 once
// opened, 0 while still opening. It then reads until abort. No open failure escapes the thread;
// each is turned into text in openError_.
void TPlayStream::ReadMain() {
    std::string error;
    try {
        OpenSource();
    } catch (const std::bad_alloc&) {
        // Allocation failures land here, including the bad_alloc that OpenDecoder throws when it
        // cannot allocate a context.
        error = "av_mallocz() failed.";
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when it cannot start a decoder thread; that is the
        // case this message stands for.
        error = "SDL_CreateThread() failed.";
    } catch (...) {
        error = CurrentExceptionText();
    }
    // An interrupted open surfaces as some library error. When the deadline caused it, that error
    // is replaced by one naming the wait. For example, OpenTimeoutMs 15000 reads "within 15 s".
    if (!error.empty() && OpenTimedOut())
        error = Format("%s: the source gave nothing to play within %g s.", settings_.FileName.c_str(),
                       settings_.OpenTimeoutMs / 1000.0);
    if (!error.empty()) {
        {
            // The message is stored before openState_ becomes -1, so it is already in place when
            // the failure shows.
            std::lock_guard lock(openMutex_);
            openError_ = error;
        }
        openState_ = -1;
        return;
    }
    // Set only after OpenSource has returned, so the decoders, their threads and the sound device
    // exist by the time 1 is seen.
    openState_ = 1;
    try {
        ReadLoop();
    } catch (...) {
        Log(llError, CurrentExceptionText());
        // Whatever was queued plays out; the end is reported as usual.
        eof_ = true;
    }
}

void TPlayStream::OpenSource() {
    const std::string& name = settings_.FileName;
    // The frame size is passed only when both dimensions are positive; raw input carries no size
    // of its own.
    AVDictionary* opts = nullptr;
    if (settings_.FrameWidth > 0 && settings_.FrameHeight > 0)
        av_dict_set(&opts, "video_size", Format("%dx%d", settings_.FrameWidth, settings_.FrameHeight).c_str(),
                    0);
    // A source that stalls (a drive, a damaged title, a pipe nobody writes to)
    // gives up once the player closes, or when opening takes too long.
    AVIOInterruptCB interrupt{&TPlayStream::InterruptRead, this};
    int ret = OpenInputContext(name, nullptr, &opts, &ic_, &interrupt);
    // Frees whatever options the open did not consume.
    av_dict_free(&opts);
    if (ret < 0) throw FFmpegException(LibErrorText(name, ret));
    {
        // CodecLock serialises stream-info probing with decoder opening, which OpenDecoder also
        // does under this lock.
        std::lock_guard lock(CodecLock());
        ret = avformat_find_stream_info(ic_, nullptr);
    }
    if (ret < 0) throw FFmpegException(Format("%s: could not find codec parameters", name.c_str()));
    ApplyDurationHint(ic_);
    {
        // An abandoned open belongs to nobody any more: the player's probe is not ours.
        std::lock_guard lock(openMutex_);
        // The check and the attach happen under one lock. The probe is therefore attached only
        // while the open is still wanted; once abandoned, the open stops here.
        if (readAbandoned_) throw FFmpegException("abandoned");
        if (settings_.Probe) settings_.Probe->AttachContext(ic_);
    }

    // A still image gets duration 0. ReportPosition posts no positions for it, and ReadLoop writes
    // no end-of-file log.
    stillImage_ = std::strcmp(ic_->iformat->name, "image2") == 0;
    // ic_->duration is in microseconds (AV_TIME_BASE); -1 marks it as unknown.
    durationUS_ = stillImage_ ? 0 : (ic_->duration != AV_NOPTS_VALUE ? ic_->duration : -1);
    if (ic_->start_time != AV_NOPTS_VALUE) {
        startTimeUS_ = ic_->start_time;
        // For example, a start_time of 1400000 µs gives startSec_ 1.4. Shown and reported
        // positions are counted from it.
        startSec_ = ic_->start_time / 1e6;
    }
    bitRate_ = ic_->bit_rate;
    extClock_ = startSec_;

    // A wanted index of -1 lets the library choose. A negative result means no usable stream of
    // that kind.
    const int video =
        settings_.DisableVideo
            ? -1
            : av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, settings_.WantedVideoStream, -1, nullptr, 0);
    // The chosen video is passed as the related stream, so the library prefers sound that belongs
    // with that picture.
    const int audio =
        settings_.DisableAudio
            ? -1
            : av_find_best_stream(ic_, AVMEDIA_TYPE_AUDIO, settings_.WantedAudioStream, video, nullptr, 0);
    // Subtitles are drawn into the pictures, so only beside a video.
    const int subtitles =
        settings_.DisableSubtitles || video < 0
            ? -1
            : av_find_best_stream(ic_, AVMEDIA_TYPE_SUBTITLE, settings_.WantedSubtitleStream,
                                  audio >= 0 ? audio : video, nullptr, 0);
    // Sound first: the video thread asks which clock leads.
    if (audio >= 0) OpenAudio(audio);
    // OpenVideo and OpenAudio only log a decoder they cannot open, leaving hasVideo_ or hasAudio_
    // false. That is why subtitles check hasVideo_ rather than the index.
    if (video >= 0) OpenVideo(video);
    if (subtitles >= 0 && hasVideo_) OpenSubtitles(subtitles);
    // Single streams that fail are only logged; the open fails only when neither sound nor picture
    // could be opened.
    if (!hasAudio_ && !hasVideo_)
        throw FFmpegException(Format("%s: could not open codecs, no stream to play.", name.c_str()));
}

namespace {

// Finds the decoder for the stream's codec, copies the stream parameters into a new context, and
// opens it under CodecLock. A missing or failing decoder returns null with the reason in `why`. It
// throws only when the context cannot be allocated.
AVCodecContextPtr OpenDecoder(AVStream* st, std::string& why, AVDictionary** options = nullptr) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        why = Format("no decoder for %s", avcodec_get_name(st->codecpar->codec_id));
        return nullptr;
    }
    AVCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    int ret = avcodec_parameters_to_context(c.get(), st->codecpar);
    if (ret >= 0) {
        // Lets the decoder read packet timestamps in the stream's own time base.
        c->pkt_timebase = st->time_base;
        std::lock_guard lock(CodecLock());
        ret = avcodec_open2(c.get(), codec, options);
    }
    if (ret < 0) {
        why = LibErrorText(Format("cannot open the %s decoder", codec->name), ret);
        return nullptr;
    }
    return c;
}

} // namespace

void TPlayStream::OpenVideo(int index) {
    AVStream* st = ic_->streams[index];
    std::string why;
    AVCodecContextPtr c = OpenDecoder(st, why);
    if (!c) {
        Log(llWarning, Format("%s: stream #%d: %s", settings_.FileName.c_str(), index, why.c_str()));
        return;
    }
    videoCtx_ = std::move(c);
    videoIndex_ = index;
    videoTimeBase_ = av_q2d(st->time_base);
    const AVRational rate = av_guess_frame_rate(ic_, st, nullptr);
    // For example, 25 fps gives a frame duration of 0.04 s. An unknown rate leaves frameDuration_
    // as it was.
    if (rate.num > 0 && rate.den > 0) frameDuration_ = av_q2d(av_inv_q(rate));
    frameWidth_ = st->codecpar->width;
    frameHeight_ = st->codecpar->height;
    hasVideo_ = true;
    // Started last, so every field the video thread reads is set before it runs.
    videoThread_ = std::thread([this] { VideoMain(); });
}

// Returns false, with hasAudio_ left false, when there is no decoder, no sample rate or channels,
// or no sound device.
bool TPlayStream::OpenAudio(int index) {
    AVStream* st = ic_->streams[index];
    std::string why;
    AVCodecContextPtr c = OpenDecoder(st, why);
    if (!c) {
        Log(llWarning, Format("%s: stream #%d: %s", settings_.FileName.c_str(), index, why.c_str()));
        return false;
    }
    if (c->sample_rate <= 0 || c->ch_layout.nb_channels <= 0) {
        Log(llWarning,
            Format("%s: stream #%d: no sample rate or channels", settings_.FileName.c_str(), index));
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = c->sample_rate;
    want.format = AUDIO_S16SYS;
    // At most two channels are asked for; for example, a 5.1 source asks for stereo.
    want.channels = static_cast<Uint8>(std::min(2, c->ch_layout.nb_channels));
    want.samples = 1024;
    want.callback = &TPlayStream::AudioCallbackThunk;
    want.userdata = this;
    // Opens paused; SDL converts should the device want another format.
    const TSdlAudio* sdl = SdlAudio();
    // A device id of 0 means failure; it is also taken as 0 when SDL is not loaded.
    const SDL_AudioDeviceID dev = sdl ? sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
    if (!dev) {
        Log(llError, Format("SDL_OpenAudio: %s", sdl ? sdl->GetError() : "SDL is not loaded"));
        return false;
    }
    // The output works with the spec the device obtained. hwBufBytes_ is the device buffer size in
    // bytes.
    outRate_ = have.freq;
    outChannels_ = have.channels;
    hwBufBytes_ = static_cast<int>(have.size);
    audioCtx_ = std::move(c);
    audioIndex_ = index;
    audioTimeBase_ = av_q2d(st->time_base);
    hasAudio_ = true;
    audioDevice_ = dev;
    return true;
}

// Only bitmap subtitles are decoded, since they are blended straight into the pictures.
void TPlayStream::OpenSubtitles(int index) {
    AVStream* st = ic_->streams[index];
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    if (!desc || !(desc->props & AV_CODEC_PROP_BITMAP_SUB)) {
        // Text subtitles would need a renderer of their own.
        Log(llVerbose,
            Format("%s: stream #%d: text subtitles are not shown", settings_.FileName.c_str(), index));
        return;
    }
    AVDictionary* opts = nullptr;
    // A palette is set only for DVD subtitles, which carry none in the stream.
    if (!settings_.SubtitlePalette.empty() && st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
        av_dict_set(&opts, "palette", settings_.SubtitlePalette.c_str(), 0);
    std::string why;
    AVCodecContextPtr c = OpenDecoder(st, why, &opts);
    av_dict_free(&opts);
    if (!c) {
        Log(llWarning, Format("%s: stream #%d: %s", settings_.FileName.c_str(), index, why.c_str()));
        return;
    }
    subtitleCtx_ = std::move(c);
    subtitleIndex_ = index;
    hasSubtitles_ = true;
    subtitleThread_ = std::thread([this] { SubtitleMain(); });
}

// A snapshot of queue sizes, which ReadAheadFull uses to decide whether to read more.
TQueueFill TPlayStream::QueueFill() const {
    TQueueFill q;
    q.AudioOpen = hasAudio_;
    q.VideoOpen = hasVideo_;
    q.AudioBytes = audioq_.Bytes();
    q.VideoBytes = videoq_.Bytes();
    q.VideoPackets = videoq_.Count();
    q.SubtitleOpen = hasSubtitles_;
    q.SubtitleBytes = subq_.Bytes();
    q.SubtitlePackets = subq_.Count();
    return q;
}

// Seeks by time range first, then falls back to av_seek_frame in both directions. On success it
// empties every queue and the picture ring, increments the serial, and queues flush markers
// carrying the serial and target. Older data is thus told apart from what follows.
void TPlayStream::PerformSeek(const TSeekRequest& request, int64_t requestId) {
    int64_t minTs, maxTs;
    SeekRange(request, minTs, maxTs);
    int ret = avformat_seek_file(ic_, -1, minTs, request.Target, maxTs, request.Flags);
    if (ret < 0) ret = av_seek_frame(ic_, -1, request.Target, request.Flags);
    // XOR flips the backward flag, so the last try goes the opposite way.
    if (ret < 0) ret = av_seek_frame(ic_, -1, request.Target, request.Flags ^ AVSEEK_FLAG_BACKWARD);
    int serial = -1;
    if (ret < 0) {
        Log(llError, Format("%s: error while seeking", settings_.FileName.c_str()));
    } else {
        // A byte seek has no time target, hence NAN.
        const double target = request.ByBytes ? NAN : request.Target / 1e6;
        videoq_.Flush();
        audioq_.Flush();
        subq_.Flush();
        {
            std::lock_guard lock(subMutex_);
            // Decoded subtitles waiting for display are dropped. The notify wakes the subtitle
            // thread if it waits on that list.
            subpq_.clear();
        }
        subCond_.notify_all();
        {
            std::lock_guard lock(pictMutex_);
            // Refresh discards any picture whose Serial differs from serial_. Setting rindex_ to
            // windex_ with size 0 empties the two-slot ring.
            serial = ++serial_;
            pictSize_ = 0;
            rindex_ = windex_;
            // Makes the first picture after the seek show even while paused.
            displayPending_ = true;
            endReported_ = false;
        }
        pictCond_.notify_all();
        if (hasVideo_) videoq_.PutMarker(qkFlush, serial, target, request.Dragging);
        if (hasAudio_) audioq_.PutMarker(qkFlush, serial, target);
        if (hasSubtitles_) subq_.PutMarker(qkFlush, serial, target);
        {
            std::lock_guard lock(clockMutex_);
            // A byte seek leaves the external clock's value alone and only restarts its time.
            if (!request.ByBytes) extClock_ = target;
            extTime_ = PlayerNow();
        }
        // Clearing these lets the end be reached and reported again after a seek.
        eof_ = false;
        videoDrained_ = false;
        audioDrained_ = false;
    }
    {
        std::lock_guard lock(ctlMutex_);
        // A seek that replaced this one meanwhile is performed next.
        if (seekRequestId_ == requestId) {
            seekPending_ = false;
            // A failed seek clears the picture and landing flags, so nothing keeps waiting for a
            // picture that will not come. A successful one records the serial that the awaited
            // picture will carry.
            if (serial < 0)
                seekPicturePending_ = seekLandingPending_ = false;
            else
                seekPictureSerial_ = serial;
        }
    }
    // Wakes a Seek waiting for completion and the read loop's rest.
    ctlCond_.notify_all();
}

// Each pass, in this order of priority: perform a pending seek, rest while read-ahead is full,
// drain after the end, or read one packet.
void TPlayStream::ReadLoop() {
    AVPacketPtr pkt(av_packet_alloc());
    if (!pkt) throw std::bad_alloc();
    bool readEnded = false, drainSent = false, endLogged = false;
    // Rests up to 10 ms but returns at once on abort or a new seek.
    auto rest = [this] {
        std::unique_lock lock(ctlMutex_);
        ctlCond_.wait_for(lock, std::chrono::milliseconds(10), [this] { return abort_ || seekPending_; });
    };
    while (!abort_) {
        bool seek = false;
        TSeekRequest request;
        int64_t requestId = 0;
        {
            std::lock_guard lock(ctlMutex_);
            if (seekPending_) {
                seek = true;
                request = seekRequest_;
                requestId = seekRequestId_;
            }
        }
        if (seek) {
            PerformSeek(request, requestId);
            // A seek after the end resumes reading, so the end bookkeeping starts over.
            readEnded = drainSent = endLogged = false;
            continue;
        }
        if (ReadAheadFull(QueueFill())) {
            rest();
            continue;
        }
        if (readEnded) {
            // The decoders hand out what they still hold; the end counts once
            // they have taken everything.
            if (!drainSent) {
                // Drain markers are sent once per end and carry the current serial.
                if (hasVideo_) videoq_.PutMarker(qkDrain, serial_);
                if (hasAudio_) audioq_.PutMarker(qkDrain, serial_);
                drainSent = true;
            }
            rest();
            // The end of reading counts only when both packet queues are empty. CheckEnd also
            // requires the decoders to report drained.
            if (videoq_.Count() == 0 && audioq_.Count() == 0) eof_ = true;
            continue;
        }
        const int ret = av_read_frame(ic_, pkt.get());
        // EAGAIN means nothing is available yet; the read is retried after a rest.
        if (ret == AVERROR(EAGAIN)) {
            rest();
            continue;
        }
        if (ret < 0) {
            // An abort interrupts the read as an error; the loop then ends without logging.
            if (abort_) break;
            // Logged once per end. A still image ends after its single picture, so its end is not
            // logged.
            if (!endLogged && !stillImage_) {
                if (ret == AVERROR_EOF)
                    Log(llInfo, Format("reach end of file: %s", settings_.FileName.c_str()));
                else
                    Log(llError, Format("error #%d while reading file: %s", ret, settings_.FileName.c_str()));
            }
            endLogged = true;
            readEnded = true;
            continue;
        }
        // Only packets with a known byte offset update lastReadPos_.
        if (pkt->pos >= 0) lastReadPos_ = pkt->pos;
        // Each packet goes to the queue of its opened stream; packets of any other stream are
        // released here.
        if (pkt->stream_index == videoIndex_ && hasVideo_)
            videoq_.Put(pkt.get(), serial_);
        else if (pkt->stream_index == audioIndex_ && hasAudio_)
            audioq_.Put(pkt.get(), serial_);
        else if (pkt->stream_index == subtitleIndex_ && hasSubtitles_)
            subq_.Put(pkt.get(), serial_);
        else
            av_packet_unref(pkt.get());
    }
}

} // namespace zarn
