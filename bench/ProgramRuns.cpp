/*
 * Benchmark support for comparing programs. RunProgram forks and execs one child, sending its
 * output to a log, and measures its wall time, CPU time and peak resident memory. TRunSeries
 * summarises repeated runs. X264Settings finds the x264 notice in a video file's extradata or
 * first video packets and parses it into a key-value map; X264Params turns that map into an x264
 * parameter string, and SettingDifferences compares two maps. LumaSsim reads both files twice with
 * TLumaReader: once to find the frame offset that fits best, then once to walk both in index
 * order, scoring matched frames.
 */
#include "ProgramRuns.h"

#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zarn::bench {

TRunFigures RunProgram(const std::vector<std::string>& argv, const std::string& logPath,
                       const std::map<std::string, std::string>& env) {
    TRunFigures r;
    // The pointers point into argv's strings, so they stay valid only while argv does; execvp
    // needs the closing nullptr.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Timing starts before fork, so fork and exec are counted too.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // If fork fails, the returned figures are all zero and ok is false.
    if (pid < 0) return r;
    if (pid == 0) {
        // The child writes its stdout and stderr to the log. If the log cannot be opened, it keeps
        // the parent's streams.
        int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        execvp(args[0], args.data());
        // exec failed. _exit skips the parent's atexit handlers and stdio buffers, and status 127
        // makes ok false.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 returns this child's exit status and its own rusage, including any children it waited
    // for.
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpuSeconds =
        ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    // On Linux ru_maxrss is in kilobytes, so 204800 becomes 200 MiB.
    r.peakMB = ru.ru_maxrss / 1024.0;
    return r;
}

std::string PrivateProgramCopy(const std::string& binDir, const std::string& dir) {
    // The directory is rebuilt each time. copy_file without an error_code throws if a listed file
    // is missing from binDir.
    fs::remove_all(dir);
    fs::create_directories(dir + "/LibAV");
    for (const char* f : {"zarndvdripper-cli", "zarndvdformat.ini", "LibAV/libdvddec.so", "LibAV/dvdifocheck",
                          "LibAV/libzarntext.so"})
        fs::copy_file(binDir + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing);
    return dir + "/zarndvdripper-cli";
}

bool AuthorNoisyPalDisc(const std::string& generator, const std::string& dir, int seconds) {
    const std::string stamp = dir + "/stamp";
    // The stamp is written last, so a run that failed partway is redone from scratch.
    if (fs::exists(stamp)) return true;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string mpg = dir + "/title.mpg";
    std::printf("authoring the %d s noisy PAL disc into %s...\n", seconds, dir.c_str());
    std::fflush(stdout);
    auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
    // Passes seconds * 25 as the frame count, for example 600 for 24 seconds.
    if (!sh("'" + generator + "' mpg '" + mpg + "' pal-noisy " + std::to_string(seconds * 25) + " 440 1000"))
        return false;
    std::string chapters = "0:00";
    // Adds a chapter every 30 seconds below `seconds`, written as m:ss. For seconds = 95 this
    // gives "0:00,0:30,1:00,1:30".
    for (int s = 30; s < seconds; s += 30)
        chapters += "," + std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
    std::ofstream xml(dir + "/disc.xml");
    xml << "<dvdauthor dest=\"" << dir << "/disc\">\n  <vmgm/>\n  <titleset>\n    <titles>\n"
        << "      <video format=\"pal\" aspect=\"4:3\"/>\n      <audio format=\"ac3\" lang=\"en\"/>\n"
        << "      <audio format=\"mp2\" lang=\"de\"/>\n"
        << "      <pgc><vob file=\"" << mpg << "\" chapters=\"" << chapters << "\"/></pgc>\n"
        << "    </titles>\n  </titleset>\n</dvdauthor>\n";
    xml.close();
    if (!sh("VIDEO_FORMAT=PAL dvdauthor -x '" + dir + "/disc.xml' >'" + dir + "/dvdauthor.log' 2>&1"))
        return false;
    // Only the authored disc is kept; the intermediate stream is deleted once dvdauthor has
    // succeeded.
    fs::remove(mpg);
    std::ofstream(stamp).put('\n');
    return true;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string OnlyFile(const std::string& dir, const std::string& ext) {
    std::string found;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable dir gives an empty loop and the
    // function returns "". extension() includes the dot, so ext must be like ".mp4".
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!e.is_regular_file() || e.path().extension() != ext) continue;
        // A second match returns "" at once.
        if (!found.empty()) return "";
        found = e.path().string();
    }
    return found;
}

namespace {

AVFormatInputPtr OpenInput(const std::string& path) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    // The context is wrapped before stream info is read, so the early return on failure goes
    // through AVFormatInputPtr.
    AVFormatInputPtr f(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0) return nullptr;
    return f;
}

std::map<std::string, std::string> ParseX264Notice(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t at = text.find("options: ");
    if (at == std::string::npos) return out;
    // Skips past "options: " (9 characters). The rest is split on whitespace; words without '='
    // are dropped, and if a key repeats, its last value wins.
    std::stringstream words(text.substr(at + 9));
    std::string w;
    while (words >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return out;
}

std::string FindNotice(const uint8_t* data, int size) {
    static const char kMark[] = "x264 - core";
    const uint8_t* end = data + size;
    // The mark is searched without its closing NUL. The notice runs to the first zero byte, or to
    // the end of the buffer.
    const uint8_t* p = std::search(data, end, kMark, kMark + sizeof kMark - 1);
    if (p == end) return "";
    const uint8_t* q = std::find(p, end, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q));
}

} // namespace

std::map<std::string, std::string> X264Settings(const std::string& path) {
    AVFormatInputPtr ic = OpenInput(path);
    if (!ic) return {};
    int vi = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi < 0) return {};
    const AVCodecParameters* par = ic->streams[vi]->codecpar;
    // Extradata is searched first; only if it lacks the notice are packets read.
    if (par->extradata_size > 0) {
        std::string n = FindNotice(par->extradata, par->extradata_size);
        if (!n.empty()) return ParseX264Notice(n);
    }
    AVPacketPtr pkt(av_packet_alloc());
    // Only video packets count toward the limit of five; packets from other streams are released
    // and skipped.
    for (int seen = 0; seen < 5 && av_read_frame(ic.get(), pkt.get()) >= 0;) {
        if (pkt->stream_index == vi) {
            ++seen;
            std::string n = FindNotice(pkt->data, pkt->size);
            if (!n.empty()) return ParseX264Notice(n);
        }
        av_packet_unref(pkt.get());
    }
    return {};
}

std::string X264Params(const std::map<std::string, std::string>& s) {
    std::vector<std::string> out;
    // A missing key and an empty value both come back as "", so both are left out.
    auto get = [&](const char* k) -> std::string {
        auto it = s.find(k);
        return it == s.end() ? "" : it->second;
    };
    // Keys the notice and the parameter parser spell the same way, or with '-' for '_'.
    static const std::pair<const char*, const char*> kSame[] = {
        {"cabac", "cabac"},
        {"ref", "ref"},
        {"me", "me"},
        {"subme", "subme"},
        {"mixed_ref", "mixed-refs"},
        {"me_range", "merange"},
        {"chroma_me", "chroma-me"},
        {"trellis", "trellis"},
        {"8x8dct", "8x8dct"},
        {"fast_pskip", "fast-pskip"},
        {"dct_decimate", "dct-decimate"},
        {"decimate", "dct-decimate"},
        {"nr", "nr"},
        {"bframes", "bframes"},
        {"b_adapt", "b-adapt"},
        {"b_bias", "b-bias"},
        {"weightb", "weightb"},
        {"open_gop", "open-gop"},
        {"weightp", "weightp"},
        {"keyint", "keyint"},
        {"keyint_min", "min-keyint"},
        {"scenecut", "scenecut"},
        {"rc_lookahead", "rc-lookahead"},
        {"mbtree", "mbtree"},
        {"ratetol", "ratetol"},
        {"qcomp", "qcomp"},
        {"qpmin", "qpmin"},
        {"qpmax", "qpmax"},
        {"qpstep", "qpstep"},
        {"ip_ratio", "ipratio"},
        {"pb_ratio", "pbratio"},
        {"vbv_maxrate", "vbv-maxrate"},
        {"vbv_bufsize", "vbv-bufsize"},
        {"psy", "psy"},
        {"constrained_intra", "constrained-intra"},
        {"intra_refresh", "intra-refresh"},
    };
    // Output order follows the table, not the map's key order.
    for (auto [from, to] : kSame) {
        std::string v = get(from);
        if (!v.empty()) out.push_back(std::string(to) + "=" + v);
    }
    static const char* const kPyramid[] = {"none", "strict", "normal"};
    static const char* const kDirect[] = {"none", "spatial", "temporal", "auto"};
    // Maps the number to a name: "2" gives b-pyramid=normal. Text that is not a number parses as
    // 0, which gives "none".
    if (std::string v = get("b_pyramid"); !v.empty() && std::atoi(v.c_str()) >= 0 && std::atoi(v.c_str()) < 3)
        out.push_back(std::string("b-pyramid=") + kPyramid[std::atoi(v.c_str())]);
    if (std::string v = get("direct"); !v.empty() && std::atoi(v.c_str()) >= 0 && std::atoi(v.c_str()) < 4)
        out.push_back(std::string("direct=") + kDirect[std::atoi(v.c_str())]);
    if (std::string v = get("deblock"); !v.empty()) { // on:alpha:beta
        int on = 1, a = 0, b = 0;
        // If parsing fails, the defaults give deblock=0,0. "0:0:0" gives no-deblock=1, and
        // "1:-1:-1" gives deblock=-1,-1.
        std::sscanf(v.c_str(), "%d:%d:%d", &on, &a, &b);
        out.push_back(on ? "deblock=" + std::to_string(a) + "," + std::to_string(b) : "no-deblock=1");
    }
    if (std::string v = get("psy_rd"); !v.empty()) { // rd:trellis
        // "1.00:0.15" becomes psy-rd=1.00,0.15.
        std::replace(v.begin(), v.end(), ':', ',');
        out.push_back("psy-rd=" + v);
    }
    if (std::string v = get("deadzone"); !v.empty()) { // inter,intra
        int inter = 21, intra = 11;
        // "21,11" gives deadzone-inter=21 and deadzone-intra=11. These numbers are also kept when
        // parsing fails.
        std::sscanf(v.c_str(), "%d,%d", &inter, &intra);
        out.push_back("deadzone-inter=" + std::to_string(inter));
        out.push_back("deadzone-intra=" + std::to_string(intra));
    }
    if (std::string v = get("aq"); !v.empty()) { // mode[:strength]
        int mode = 0;
        double strength = 1;
        std::sscanf(v.c_str(), "%d:%lf", &mode, &strength);
        out.push_back("aq-mode=" + std::to_string(mode));
        // "1:1.00" gives aq-strength=1.00. When there is no ':', find returns npos and npos + 1
        // wraps to 0, so the whole value is used.
        if (mode) out.push_back("aq-strength=" + v.substr(v.find(':') + 1));
    }
    if (std::string v = get("analyse"); !v.empty()) { // intra:inter partition masks
        unsigned intra = 0, inter = 0;
        // %x accepts the 0x prefix, so "0x3:0x113" gives inter = 0x113, which yields
        // partitions=i4x4,i8x8,p8x8,b8x8.
        std::sscanf(v.c_str(), "%x:%x", &intra, &inter);
        std::string parts;
        auto add = [&](bool on, const char* n) {
            if (on) parts += (parts.empty() ? "" : ",") + std::string(n);
        };
        // x264's X264_ANALYSE_* bits: I4x4 1, I8x8 2, PSUB16x16 0x10, PSUB8x8 0x20, BSUB16x16 0x100.
        add(inter & 0x1, "i4x4");
        add(inter & 0x2, "i8x8");
        add(inter & 0x10, "p8x8");
        add(inter & 0x20, "p4x4");
        add(inter & 0x100, "b8x8");
        // If no bit is set, the result is partitions=none rather than leaving the key out.
        out.push_back("partitions=" + (parts.empty() ? std::string("none") : parts));
    }
    std::string joined;
    for (const auto& o : out)
        joined += (joined.empty() ? "" : ":") + o;
    return joined;
}

std::vector<std::string> SettingDifferences(const std::map<std::string, std::string>& a,
                                            const std::map<std::string, std::string>& b,
                                            const std::vector<std::string>& ignored) {
    std::vector<std::string> out;
    // Merges the keys of both maps. A key missing on one side reads as "", so a missing key and an
    // empty value compare equal.
    std::map<std::string, std::pair<std::string, std::string>> all;
    for (const auto& [k, v] : a)
        all[k].first = v;
    for (const auto& [k, v] : b)
        all[k].second = v;
    for (const auto& [k, v] : all)
        if (v.first != v.second && std::find(ignored.begin(), ignored.end(), k) == ignored.end())
            out.push_back(k + " " + (v.first.empty() ? "-" : v.first) + "/" +
                          (v.second.empty() ? "-" : v.second));
    return out;
}

std::vector<std::string> X264Differences(const std::map<std::string, std::string>& a,
                                         const std::map<std::string, std::string>& b) {
    return SettingDifferences(a, b, {"threads", "lookahead_threads"});
}

TStreamFacts StreamFacts(const std::string& path) {
    TStreamFacts f;
    std::error_code ec;
    // If the size cannot be read, file_size returns (uintmax_t)-1, which makes bytes -1.
    f.bytes = static_cast<int64_t>(fs::file_size(path, ec));
    AVFormatInputPtr ic = OpenInput(path);
    if (!ic) return f;
    // duration is in AV_TIME_BASE units; 0 means unknown or not positive.
    f.seconds = ic->duration > 0 ? ic->duration / double(AV_TIME_BASE) : 0;
    int vi = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(ic.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi >= 0) {
        const AVCodecParameters* p = ic->streams[vi]->codecpar;
        f.width = p->width;
        f.height = p->height;
        f.videoCodec = avcodec_get_name(p->codec_id);
        const char* prof = avcodec_profile_name(p->codec_id, p->profile);
        f.profile = std::string(prof ? prof : "?") + " " + std::to_string(p->level);
        // nb_frames is whatever the container records, and can be 0.
        f.frames = static_cast<int>(ic->streams[vi]->nb_frames);
    }
    if (ai >= 0) {
        const AVCodecParameters* p = ic->streams[ai]->codecpar;
        f.audioCodec =
            avcodec_get_name(p->codec_id) + std::string(" ") + std::to_string(p->bit_rate / 1000) + "k";
        f.sampleRate = p->sample_rate;
        f.channels = p->ch_layout.nb_channels;
    }
    return f;
}

std::string Describe(const TStreamFacts& f) {
    char buf[256];
    // Text longer than the 255-character buffer is cut off.
    std::snprintf(buf, sizeof buf, "%s %s %dx%d %d frames, %s %d Hz %d ch, %.1f s, %.1f MB",
                  f.videoCodec.c_str(), f.profile.c_str(), f.width, f.height, f.frames, f.audioCodec.c_str(),
                  f.sampleRate, f.channels, f.seconds, f.bytes / 1048576.0);
    return buf;
}

namespace {

// Decodes the first video stream and hands out each picture's luma at
// width x height, numbered from its time stamp.
class TLumaReader {
public:
    TLumaReader(const std::string& path, int width, int height, double fps)
        : width_(width), height_(height), fps_(fps) {
        ic_ = OpenInput(path);
        if (!ic_) return;
        vi_ = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (vi_ < 0) return;
        const AVCodec* codec = avcodec_find_decoder(ic_->streams[vi_]->codecpar->codec_id);
        dec_.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(dec_.get(), ic_->streams[vi_]->codecpar);
        dec_->pkt_timebase = ic_->streams[vi_]->time_base;
        // thread_count 0 lets libavcodec choose the number of decoding threads.
        dec_->thread_count = 0;
        // If open fails, dec_ is cleared, so Next returns false straight away.
        if (avcodec_open2(dec_.get(), codec, nullptr) < 0) dec_.reset();
        pkt_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
    }
    ~TLumaReader() { sws_freeContext(sws_); }

    // False at the end.
    bool Next(int& index, std::vector<uint8_t>& luma) {
        if (!dec_) return false;
        for (;;) {
            // Frames the decoder already holds are drained before another packet is read.
            int r = avcodec_receive_frame(dec_.get(), frame_.get());
            if (r >= 0) {
                Convert(index, luma);
                av_frame_unref(frame_.get());
                return true;
            }
            if (r == AVERROR_EOF) return false;
            if (ended_) return false;
            if (av_read_frame(ic_.get(), pkt_.get()) < 0) {
                // When the demuxer ends, a null packet puts the decoder in draining mode. Later
                // calls return the frames it still holds, until it reports AVERROR_EOF.
                ended_ = true;
                avcodec_send_packet(dec_.get(), nullptr);
                continue;
            }
            // Packets from other streams are dropped without being decoded.
            if (pkt_->stream_index == vi_) avcodec_send_packet(dec_.get(), pkt_.get());
            av_packet_unref(pkt_.get());
        }
    }
    int Count() const { return count_; }

private:
    void Convert(int& index, std::vector<uint8_t>& luma) {
        int64_t ts = frame_->best_effort_timestamp;
        // A frame without a time stamp gets t = -1 and takes the number after the previous frame.
        double t = ts == AV_NOPTS_VALUE ? -1 : ts * av_q2d(ic_->streams[vi_]->time_base);
        if (t < 0) {
            index = last_ + 1;
        } else {
            if (!haveFirst_) first_ = t, haveFirst_ = true;
            // Frames are numbered from the first stamped frame. At fps 25, a frame 1.2 s after it
            // gets index 30.
            index = static_cast<int>(std::lround((t - first_) * fps_));
        }
        last_ = index;
        ++count_;
        // The scaling context is reused until the frame's size or format changes.
        sws_ =
            sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), width_,
                                 height_, AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, nullptr);
        luma.resize(static_cast<size_t>(width_) * height_);
        uint8_t* dst[4] = {luma.data(), nullptr, nullptr, nullptr};
        // Packed rows: the output stride equals width_, with no padding.
        int stride[4] = {width_, 0, 0, 0};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
    }

    int width_, height_;
    double fps_;
    AVFormatInputPtr ic_;
    AVCodecContextPtr dec_;
    AVPacketPtr pkt_;
    AVFramePtr frame_;
    SwsContext* sws_ = nullptr;
    int vi_ = -1;
    bool ended_ = false, haveFirst_ = false;
    double first_ = 0;
    int last_ = -1, count_ = 0;
};

// SSIM of two luma pictures over 8x8 windows every 4 pixels.
double Ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    // The standard SSIM constants for 8-bit samples: c1 = 6.5025, c2 = 58.5225.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    int n = 0;
    // At 640x480 there are 159 x 119 = 18921 windows. If either side is smaller than 8, n stays 0
    // and the result is 0.
    for (int y = 0; y + 8 <= h; y += 4)
        for (int x = 0; x + 8 <= w; x += 4) {
            int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j) {
                const uint8_t* pa = &a[static_cast<size_t>(y + j) * w + x];
                const uint8_t* pb = &b[static_cast<size_t>(y + j) * w + x];
                for (int i = 0; i < 8; ++i) {
                    sa += pa[i];
                    sb += pb[i];
                    saa += pa[i] * pa[i];
                    sbb += pb[i] * pb[i];
                    sab += pa[i] * pb[i];
                }
            }
            const double ma = sa / 64.0, mb = sb / 64.0;
            const double va = saa / 64.0 - ma * ma, vb = sbb / 64.0 - mb * mb, cov = sab / 64.0 - ma * mb;
            // Each window's SSIM is (2·ma·mb + c1)(2·cov + c2) / ((ma² + mb² + c1)(va + vb + c2));
            // the function returns the mean over all windows.
            sum += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++n;
        }
    return n ? sum / n : 0;
}

} // namespace

TSsimFigures LumaSsim(const std::string& video, const std::string& source, int width, int height,
                      double fps) {
    TSsimFigures out;
    // The offset: the best fit of the first frames.
    {
        TLumaReader v(video, width, height, fps), s(source, width, height, fps);
        std::map<int, std::vector<uint8_t>> vf, sf;
        std::vector<uint8_t> y;
        int i = 0;
        // Reads up to 40 output and 50 source frames. If two frames get the same index, the later
        // one replaces the earlier.
        for (int k = 0; k < 40 && v.Next(i, y); ++k)
            vf[i] = y;
        for (int k = 0; k < 50 && s.Next(i, y); ++k)
            sf[i] = y;
        double best = -2;
        // An offset counts only if at least 10 frames match. The strict > keeps the smaller d on a
        // tie, and the offset stays 0 if no d qualifies.
        for (int d = -5; d <= 5; ++d) {
            double sum = 0;
            int n = 0;
            for (const auto& [vi, vy] : vf) {
                auto it = sf.find(vi + d);
                if (it == sf.end()) continue;
                sum += Ssim(vy, it->second, width, height);
                ++n;
            }
            if (n >= 10 && sum / n > best) best = sum / n, out.offset = d;
        }
    }
    // The readers only move forward, so fresh ones reread both files from the start.
    TLumaReader v(video, width, height, fps), s(source, width, height, fps);
    std::vector<uint8_t> vy, sy;
    // Starting si very low makes the first output frame pull source frames up to its own index
    // plus the offset.
    int vi = 0, si = -1000000;
    double sum = 0;
    bool sourceLeft = true;
    while (v.Next(vi, vy)) {
        while (sourceLeft && si < vi + out.offset)
            sourceLeft = s.Next(si, sy);
        // When the source passes the target index, the output frame is left uncompared. Source
        // frames with no matching output frame are skipped.
        if (sourceLeft && si == vi + out.offset) {
            sum += Ssim(vy, sy, width, height);
            ++out.compared;
        }
    }
    // The rest of the source is drained so that sourceFrames counts every frame in it.
    while (sourceLeft)
        sourceLeft = s.Next(si, sy);
    out.outFrames = v.Count();
    out.sourceFrames = s.Count();
    out.ssim = out.compared ? sum / out.compared : 0;
    return out;
}

namespace {

double MeanOf(const std::vector<TRunFigures>& runs, double TRunFigures::*field) {
    double s = 0;
    for (const auto& r : runs)
        s += r.*field;
    // An empty series gives 0 rather than dividing by zero.
    return runs.empty() ? 0 : s / runs.size();
}

} // namespace

double TRunSeries::Mean() const {
    return MeanOf(runs, &TRunFigures::seconds);
}

double TRunSeries::Best() const {
    // 1e300 is a sentinel above any real time; an empty series gives 0.
    double b = 1e300;
    for (const auto& r : runs)
        b = std::min(b, r.seconds);
    return runs.empty() ? 0 : b;
}

double TRunSeries::Cpu() const {
    return MeanOf(runs, &TRunFigures::cpuSeconds);
}

double TRunSeries::Peak() const {
    double m = 0;
    for (const auto& r : runs)
        m = std::max(m, r.peakMB);
    // An empty series gives 0.
    return m;
}

std::vector<std::string> HandBrakeArgs(std::vector<std::string> args) {
    // The program name goes in front, and the filter-off flags come after the caller's arguments.
    args.insert(args.begin(), "HandBrakeCLI");
    for (const char* off : {"--no-comb-detect", "--no-decomb", "--no-deinterlace", "--no-detelecine",
                            "--no-hqdn", "--no-nlmeans", "--no-chroma-smooth", "--no-unsharp",
                            "--no-lapsharp", "--no-deblock", "--no-grayscale", "--no-markers"})
        args.emplace_back(off);
    return args;
}

} // namespace zarn::bench
