// The option vocabulary: what each option name does to a task's option state.
#include "engine/FFmpegOptions.h"

#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/AVPtr.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"
#include "engine/Presets.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace zarn {

// ---------------------------------------------------------------------------
// Small helpers

namespace {

// Goes through av_log, so once the hook is installed this text passes the libraries' threshold and
// per-thread line buffer like any library message, with no object prefix. Callers end their texts
// with "\n" to complete the line.
void LibLog(int level, const std::string& msg) {
    av_log(nullptr, level, "%s", msg.c_str());
}

// Conversions as the run-time library has them: the whole text or an error.
int64_t ToInt64(const std::string& text) {
    // Surrounding spaces are trimmed first. Empty text, trailing characters ("12a"), a base prefix
    // ("0x10" stops at x) or a value outside long long all raise. errno is cleared first because
    // strtoll only sets it on overflow.
    std::string t = Trim(text);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0' || errno == ERANGE)
        throw FFmpegException(Format("'%s' is not a valid integer value", text.c_str()));
    return v;
}

int ToInt(const std::string& text) {
    int64_t v = ToInt64(text);
    // "3000000000" passes ToInt64 but is refused here.
    if (v < INT32_MIN || v > INT32_MAX)
        throw FFmpegException(Format("'%s' is not a valid integer value", text.c_str()));
    return static_cast<int>(v);
}

double ToDouble(const std::string& text) {
    std::string t = Trim(text);
    char* end = nullptr;
    // strtod also reads "inf", "nan" and overflowing values; the isfinite check refuses all three.
    double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || !std::isfinite(v))
        throw FFmpegException(Format("'%s' is not a valid floating point value", text.c_str()));
    return v;
}

bool ToBool(const std::string& value) {
    // Only exactly "0" is false: "false", "" and "00" all turn an option on.
    return value != "0";
}

} // namespace

// ---------------------------------------------------------------------------
// Codec lookup

const AVCodec* FindCodecOrThrow(const std::string& name, int kind, bool encoder, int strict) {
    const char* what = encoder ? "encoder" : "decoder";
    const AVCodec* c = nullptr;
    // Profile names that this build serves under another name. For encoders
    // the alias comes first ("vorbis" exists but is experimental); MS-MPEG4
    // version 3 is named "msmpeg4" both ways.
    static const std::unordered_map<std::string, std::string> aliases = {
        {"libfaac", "aac"}, {"libflac", "flac"}, {"vorbis", "libvorbis"}, {"msmpeg4v3", "msmpeg4"}};
    // Encoders try the alias first and decoders the given name first, each falling back to the
    // other. Asking for the encoder "vorbis" finds "libvorbis" when the build has it, and the
    // experimental native one otherwise.
    auto alias = aliases.find(name);
    if (encoder) {
        if (alias != aliases.end()) c = avcodec_find_encoder_by_name(alias->second.c_str());
        if (!c) c = avcodec_find_encoder_by_name(name.c_str());
    } else {
        c = avcodec_find_decoder_by_name(name.c_str());
        if (!c && alias != aliases.end()) c = avcodec_find_decoder_by_name(alias->second.c_str());
    }
    if (!c) throw FFmpegException(Format("Unknown %s '%s'", what, name.c_str()));
    // A codec of the wrong media type is refused even though it exists, for example a video codec
    // name given for the audio kind.
    if (c->type != kind) throw FFmpegException(Format("Invalid %s type '%s'", what, name.c_str()));
    // Experimental codecs pass only when strict is at or below FF_COMPLIANCE_EXPERIMENTAL.
    if ((c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
        std::string msg = Format("%s '%s' is experimental and might produce bad results.\r\n"
                                 "Add '-strict experimental' if you want to use it.",
                                 what, c->name);
        // Looks up another codec for the same id; it is suggested only when it is not experimental
        // itself.
        const AVCodec* d = encoder ? avcodec_find_encoder(c->id) : avcodec_find_decoder(c->id);
        if (d && !(d->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            msg += "\r\n" + Format("Or use the non experimental %s '%s'.", what, d->name);
        throw FFmpegException(msg);
    }
    return c;
}

// ---------------------------------------------------------------------------
// Option text and time values

std::vector<std::pair<std::string, std::string>> ParseOptionText(const std::string& text) {
    // Line ends are normalised in two passes: a lone CR and a CRLF both become LF, then each
    // literal "<CRLF>" marker becomes LF too.
    std::string t = Trim(text);
    std::string norm;
    norm.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r') {
            norm += '\n';
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        } else {
            norm += t[i];
        }
    }
    static const std::string crlf = "<CRLF>";
    // The search resumes at p + 1, just past the one-character replacement.
    for (size_t p = norm.find(crlf); p != std::string::npos; p = norm.find(crlf, p + 1))
        norm.replace(p, crlf.size(), "\n");

    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    while (start < norm.size()) {
        size_t lf = norm.find('\n', start);
        std::string line = norm.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        start = lf == std::string::npos ? norm.size() : lf + 1;
        // Empty lines are skipped. The name before the first '=' is lower-cased, and the value
        // after it is kept verbatim, including further '=' signs and spaces: "VB = 1000" gives
        // ("vb ", " 1000"). A line without '=' gives its name with an empty value.
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            out.emplace_back(LowerCase(line), std::string());
        else
            out.emplace_back(LowerCase(line.substr(0, eq)), line.substr(eq + 1));
    }
    return out;
}

int64_t ParseTimeOrThrow(const std::string& optionName, const std::string& value, bool isDuration) {
    int64_t us = 0;
    // Duration syntax when isDuration is true, date syntax otherwise; the result is in
    // microseconds, so the duration "1:30" gives 90000000.
    if (av_parse_time(&us, value.c_str(), isDuration ? 1 : 0) < 0)
        throw FFmpegException(Format("Invalid %s specification for %s: %s", isDuration ? "duration" : "date",
                                     optionName.c_str(), value.c_str()));
    return us;
}

// ---------------------------------------------------------------------------
// Frame hook libraries

namespace {

// Each hook library is loaded once per process and stays loaded: hooks of
// finished tasks may still be referenced by tasks running in parallel.
std::mutex& HookModulesLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, void*>& HookModules() {
    static std::unordered_map<std::string, void*> modules;
    return modules;
}

// Returns 0 when the hook was added, -1 when there is nothing to load or dlopen fails, -2 when an
// entry point is missing, and -22 when Configure refuses. "hook.so|-a 1" splits at "|" into
// ["hook.so", "-a 1"], so argc is 2.
int AddFrameHook(TOptionState& st, const std::string& value) {
    // Argument vector: split at "|" when there is one, else at spaces; empty
    // pieces are skipped (strtok); at most 64 entries with the library first.
    std::vector<char> buffer(value.begin(), value.end());
    // strtok_r writes terminators into the text, so it works on a writable copy. The argv pointers
    // point into this buffer and are valid only during this call, including inside Configure.
    buffer.push_back('\0');
    const char* delim = value.find('|') != std::string::npos ? "|" : " ";
    std::vector<char*> argv;
    char* save = nullptr;
    for (char* tok = strtok_r(buffer.data(), delim, &save); tok; tok = strtok_r(nullptr, delim, &save)) {
        // 63 arguments plus the terminating nullptr make 64 entries.
        if (argv.size() == 63) {
            LibLog(AV_LOG_WARNING, "Too many arguments for the video hook, the rest is ignored\n");
            break;
        }
        argv.push_back(tok);
    }
    if (argv.empty()) return -1;
    // A nullptr ends the vector as in a C argv; argc excludes it.
    argv.push_back(nullptr);
    const std::string path = argv[0];

    void* module = nullptr;
    {
        std::lock_guard lock(HookModulesLock());
        // The path text is the key: a later hook with the same path reuses the open handle without
        // another dlopen.
        auto it = HookModules().find(path);
        if (it != HookModules().end()) {
            module = it->second;
        } else {
            // RTLD_LOCAL keeps each hook's symbols out of the global namespace, so several hooks
            // can each export Process, Configure and Release, and dlsym on each handle finds that
            // hook's own functions.
            module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                const char* err = dlerror();
                LibLog(AV_LOG_ERROR, std::string(err ? err : "cannot load library") + "\n");
                return -1;
            }
            HookModules().emplace(path, module);
        }
    }

    TFrameHook hook;
    hook.Path = path;
    hook.Process = reinterpret_cast<TFrameHookProcess>(dlsym(module, "Process"));
    hook.Configure = reinterpret_cast<TFrameHookConfigure>(dlsym(module, "Configure"));
    hook.Release = reinterpret_cast<TFrameHookRelease>(dlsym(module, "Release"));
    const int argc = static_cast<int>(argv.size()) - 1;
    if (!hook.Process) {
        LibLog(AV_LOG_ERROR, Format("Failed to find Process entrypoint in %s\n", path.c_str()));
        return -2;
    }
    // Process is required. Configure is optional only when no arguments follow the path, that is,
    // when argc is 1.
    if (!hook.Configure && argc > 1) {
        LibLog(AV_LOG_ERROR, Format("Failed to find Configure entrypoint in %s\n", path.c_str()));
        return -2;
    }
    // Configure receives the whole argv, path included, and stores its context in the hook, where
    // Process and Release get it later.
    if (hook.Configure && hook.Configure(&hook.Ctx, argc, argv.data()) != 0) {
        LibLog(AV_LOG_ERROR, Format("Failed to Configure %s\n", path.c_str()));
        return -22;
    }
    st.FrameHooks.push_back(std::move(hook));
    st.UsingVhook = true;
    return 0;
}

} // namespace

void ReleaseFrameHooks(TOptionState& st) {
    // Each hook's Release gets its own context; the modules themselves stay open.
    for (auto& h : st.FrameHooks)
        if (h.Release) h.Release(h.Ctx);
    st.FrameHooks.clear();
}

void SetEncoderRate(AVCodecContext* enc, const AVCodec* codec, const TOptionState& o) {
    // Without a set rate the encoder gets 25/1.
    AVRational rate = o.FrameRate.IsSet() ? AVRational{o.FrameRate.num, o.FrameRate.den} : AVRational{25, 1};
    // RestoreFilm field filtering without an explicit -r forces 24000/1001. A rate set through a
    // target counts as explicit, because it goes through the "r" option.
    if (FieldFilter(o) == TFieldFilter::RestoreFilm && !o.FrameRateGiven) rate = AVRational{24000, 1001};
    // Unless force_fps is set, the rate snaps to the nearest one the codec lists: 30/1 for a codec
    // listing 24000/1001, 25/1 and 30000/1001 becomes 30000/1001.
    if (!o.ForceFps && codec && codec->supported_framerates) {
        int idx = av_find_nearest_q_idx(rate, codec->supported_framerates);
        rate = codec->supported_framerates[idx];
    }
    // The time base is the inverse of the rate, so 30000/1001 gives 1001/30000.
    enc->time_base = av_inv_q(rate);
    enc->framerate = rate;
}

void ResetOptions(TOptionState& st) {
    // Release runs before the reset, because assigning a fresh state would drop the hook contexts
    // without freeing them.
    ReleaseFrameHooks(st);
    st = TOptionState();
}

// ---------------------------------------------------------------------------
// Target presets

namespace {

enum TNorm { nmPAL, nmNTSC, nmFILM, nmUnknown };

// Takes the rate times 1000, rounded. 29970 and 23976 both count as NTSC. Film never comes from a
// rate, only from a "film-" prefix or the fallback.
TNorm NormOfRate(int64_t rate1000) {
    if (rate1000 == 25000) return nmPAL;
    if (rate1000 == 29970 || rate1000 == 23976) return nmNTSC;
    return nmUnknown;
}

void SetOrThrow(TOptionState& st, const char* name, const std::string& value) {
    // The target's own settings must hold; a refusal here is a bug of ours.
    if (!SetGenericOrLegacyOption(st, MK_VIDEO, name, value))
        throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\"", value.c_str(), name));
}

} // namespace

void ApplyTarget(TOptionState& st, IOptionHost& host, const std::string& value,
                 const std::string& fallbackNorm) {
    // Parses "[pal-|ntsc-|film-]type" in any case, where type is vcd, svcd, dvd, dv or dv50.
    std::string arg = Trim(value);
    TNorm norm = nmUnknown;
    std::string type = arg;
    std::string lower = LowerCase(arg);
    if (lower.rfind("pal-", 0) == 0) {
        norm = nmPAL;
        type = lower.substr(4);
    } else if (lower.rfind("ntsc-", 0) == 0) {
        norm = nmNTSC;
        type = lower.substr(5);
    } else if (lower.rfind("film-", 0) == 0) {
        norm = nmFILM;
        type = lower.substr(5);
    } else {
        type = lower;
    }

    // Refuse an unknown type before anything is changed.
    const bool isVcd = type == "vcd", isSvcd = type == "svcd", isDvd = type == "dvd";
    const bool isDv = type == "dv" || type == "dv50";
    // The type is checked before anything changes, so an unknown type leaves the state untouched.
    if (!isVcd && !isSvcd && !isDvd && !isDv) throw FFmpegException("Unknown target type");

    // Without a norm prefix the norm comes from the -r rate, then from the input video rates the
    // host reports, then from fallbackNorm ("film", "ntsc", anything else PAL). A frame rate must
    // already be set, otherwise this raises before the inputs are tried.
    if (norm == nmUnknown) {
        if (!st.FrameRate.IsSet()) throw FFmpegException("frame_rate is invalid.");
        // 30000/1001 gives llround(29970.03) = 29970, which is NTSC.
        int64_t fr = std::llround(1000.0 * st.FrameRate.num / st.FrameRate.den);
        norm = NormOfRate(fr);
        if (norm == nmUnknown) {
            for (const TRational& r : host.InputVideoFrameRates()) {
                if (r.num <= 0 || r.den <= 0) continue;
                // Integer division truncates: 24000 * 1000 / 1001 = 23976.
                norm = NormOfRate(static_cast<int64_t>(r.num) * 1000 / r.den);
                if (norm != nmUnknown) break;
            }
        }
        if (norm == nmUnknown) {
            std::string fb = LowerCase(Trim(fallbackNorm));
            norm = fb == "film" ? nmFILM : fb == "ntsc" ? nmNTSC : nmPAL;
        }
        if (st.Verbose > 0)
            host.Log(llVerbose, Format("Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC"));
    }
    // Film shares NTSC's sizes and group size but keeps its own rate.
    const bool ntscLike = norm != nmPAL;
    const char* rate = norm == nmPAL ? "25" : norm == nmNTSC ? "30000/1001" : "24000/1001";

    if (isVcd || isSvcd || isDvd) {
        // Codec, format, size and rate go through ApplyOption, so they are parsed like user-given
        // options and set FrameRateGiven. Encoder settings go through SetOrThrow; sample rate,
        // channels and preload are set on the state directly.
        ApplyOption(st, host, "vcodec", isVcd ? "mpeg1video" : "mpeg2video");
        ApplyOption(st, host, "acodec", isDvd ? "ac3" : "mp2");
        ApplyOption(st, host, "f", type);
        const char* size = isVcd    ? (ntscLike ? "352x240" : "352x288")
                           : isSvcd ? (ntscLike ? "480x480" : "480x576")
                                    : (ntscLike ? "720x480" : "720x576");
        ApplyOption(st, host, "s", size);
        ApplyOption(st, host, "r", rate);
        SetOrThrow(st, "g", ntscLike ? "18" : "15");
        SetOrThrow(st, "b", isVcd ? "1150000" : isSvcd ? "2040000" : "6000000");
        SetOrThrow(st, "maxrate", isVcd ? "1150000" : isSvcd ? "2516000" : "9000000");
        SetOrThrow(st, "minrate", isVcd ? "1150000" : "0");
        SetOrThrow(st, "bufsize", isVcd ? "327680" : "1835008");
        if (isSvcd) SetOrThrow(st, "flags", "+scan_offset");
        SetOrThrow(st, "ab", isDvd ? "448000" : "224000");
        st.AudioSampleRate = isDvd ? 48000 : 44100;
        // VCD always gets two channels; SVCD and DVD only turn mono into stereo and keep any other
        // count.
        if (isVcd)
            st.AudioChannels = 2;
        else if (st.AudioChannels == 1)
            st.AudioChannels = 2;
        SetOrThrow(st, "packetsize", isDvd ? "2048" : "2324");
        if (isVcd) ApplyOption(st, host, "muxrate", "1411200");
        if (isDvd) ApplyOption(st, host, "muxrate", "10080000");
        if (isVcd) st.MuxPreload = 0.44f;
        // An aspect given earlier stays; zero means none was set.
        if (st.FrameAspectRatio == 0) {
            if (isDvd) {
                st.FrameAspectRatio = 16.0 / 9.0;
                host.Log(llInfo, "Assuming 16:9 for aspect ratio");
            } else {
                st.FrameAspectRatio = 4.0 / 3.0;
                host.Log(llInfo, "Assuming 4:3 for aspect ratio");
            }
        }
    } else {
        // DV gets only format, size, rate, audio and pixel format. dv50 uses 4:2:2 sampling; plain
        // DV uses 4:1:1 for NTSC-like norms and 4:2:0 for PAL.
        ApplyOption(st, host, "f", "dv");
        ApplyOption(st, host, "s", ntscLike ? "720x480" : "720x576");
        ApplyOption(st, host, "r", rate);
        st.AudioSampleRate = 48000;
        st.AudioChannels = 2;
        const char* pix = type == "dv50" ? "yuv422p" : ntscLike ? "yuv411p" : "yuv420p";
        st.FramePixFmt = av_get_pix_fmt(pix);
    }
}

// ---------------------------------------------------------------------------
// The vocabulary

namespace {

using THandler =
    std::function<void(TOptionState&, IOptionHost&, const std::string& name, const std::string& value)>;

uint32_t CodecTag(const std::string& value, const char* kindWord) {
    if (value.size() != 4) throw FFmpegException(Format("%s tag parameter must be 4 chars", kindWord));
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(value[i])); };
    // Packs four characters with the first in the lowest byte: "XVID" gives 'X' | 'V' << 8 | 'I'
    // << 16 | 'D' << 24.
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void CodecName(TOptionState& st, int kind, const std::string& value) {
    // Any kind other than video and audio lands in the subtitle fields.
    std::string& name = kind == MK_VIDEO   ? st.VideoCodecName
                        : kind == MK_AUDIO ? st.AudioCodecName
                                           : st.SubtitleCodecName;
    bool& copy = kind == MK_VIDEO   ? st.VideoStreamCopy
                 : kind == MK_AUDIO ? st.AudioStreamCopy
                                    : st.SubtitleStreamCopy;
    // "copy" sets stream copy and clears the name; any other value clears stream copy, so the last
    // codec option given for a kind wins.
    if (value == "copy") {
        copy = true;
        name.clear();
    } else {
        copy = false;
        name = value;
    }
}

// A count of zero or less is ignored without a message. Otherwise the count must be smaller than
// the current width or height, which is then reduced by it, so each crop is checked against what
// -s and earlier crops left. With -s 720x576, croptop 100 leaves a height of 476, and a following
// cropbottom of 476 is refused.
void Crop(TOptionState& st, IOptionHost& host, const std::string& name, const std::string& value) {
    int n = ToInt(value);
    if (n <= 0) return;
    const char* word = name == "croptop"      ? "CropTop"
                       : name == "cropbottom" ? "CropBottom"
                       : name == "cropleft"   ? "CropLeft"
                                              : "CropRight";
    host.Log(llWarning, Format("%s is deprecated in favor of the crop avfilter", word));
    const bool vertical = name == "croptop" || name == "cropbottom";
    int& size = vertical ? st.FrameHeight : st.FrameWidth;
    if (n >= size)
        throw FFmpegException(
            vertical ? "Vertical crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second."
                     : "Horizontal crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second.");
    if (name == "croptop")
        st.FrameTopBand = n;
    else if (name == "cropbottom")
        st.FrameBottomBand = n;
    else if (name == "cropleft")
        st.FrameLeftBand = n;
    else
        st.FrameRightBand = n;
    size -= n;
}

// Reads exactly 64 decimal coefficients separated by commas, with spaces allowed around each; text
// after the 64th is ignored. The result replaces out only after all 64 are parsed, so a refused
// matrix leaves the previous one. For "1,2" the error names coeff 2, because the comma after the
// second value is missing.
void Matrix(std::vector<uint16_t>& out, const std::string& value) {
    std::vector<uint16_t> m(64);
    const char* p = value.c_str();
    for (int i = 0; i < 64; ++i) {
        while (*p == ' ')
            ++p;
        char* end = nullptr;
        // strtol also accepts a sign, so "-5" is read and then refused by the range check.
        long v = std::strtol(p, &end, 10);
        // Coefficients divide in the quantiser: zero or out of range would
        // make the encoder produce garbage.
        if (end == p || v < 1 || v > 255)
            throw FFmpegException(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
        m[i] = static_cast<uint16_t>(v);
        p = end;
        while (*p == ' ')
            ++p;
        if (i < 63) {
            if (*p != ',')
                throw FFmpegException(
                    Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i + 1));
            ++p;
        }
    }
    out = std::move(m);
}

void RcOverride(TOptionState& st, const std::string& value) {
    std::vector<TRcOverride> groups;
    for (const std::string& part : SplitText(value, '/')) {
        int start = 0, end = 0, q = 0;
        char tail = 0;
        // The %c catches trailing text: "0,100,5x" gives 4 fields and is refused.
        if (std::sscanf(part.c_str(), "%d,%d,%d%c", &start, &end, &q, &tail) != 3)
            throw FFmpegException("error parsing rc_override");
        TRcOverride o;
        o.StartFrame = start;
        o.EndFrame = end;
        // A positive q fixes the quantiser. Zero or a negative q is a quality factor in percent:
        // "0,100,-50" sets QScale 0 and factor 0.5.
        if (q > 0) {
            o.QScale = q;
            o.QualityFactor = 1.0f;
        } else {
            o.QScale = 0;
            o.QualityFactor = -q / 100.0f;
        }
        groups.push_back(o);
    }
    // The whole list replaces the previous one, and only when every group parsed.
    st.RcOverride = std::move(groups);
}

// "file.stream[:syncfile.syncstream]": numbers separated by any single character.
void StreamMap(TOptionState& st, const std::string& value) {
    // strtol with base 0 reads decimal, 0x hex and leading-0 octal, so "010" is 8. Text that is no
    // number reads as 0 without an error. "0.1" gives file 0, stream 1, synced to itself;
    // "0:1:1:0" gives sync file 1, sync stream 0.
    TStreamMap m;
    const char* p = value.c_str();
    char* end = nullptr;
    m.File = static_cast<int>(std::strtol(p, &end, 0));
    p = end;
    if (*p) ++p;
    m.Stream = static_cast<int>(std::strtol(p, &end, 0));
    p = end;
    if (*p) {
        ++p;
        m.SyncFile = static_cast<int>(std::strtol(p, &end, 0));
        p = end;
        if (*p) ++p;
        m.SyncStream = static_cast<int>(std::strtol(p, &end, 0));
    } else {
        m.SyncFile = m.File;
        m.SyncStream = m.Stream;
    }
    st.StreamMaps.push_back(m);
}

void MetaDataMap(TOptionState& st, const std::string& value) {
    // "out:in" with the same lenient parsing as StreamMap; each call appends one more map.
    TMetaDataMap m;
    const char* p = value.c_str();
    char* end = nullptr;
    m.OutFile = static_cast<int>(std::strtol(p, &end, 0));
    p = end;
    if (*p) ++p;
    m.InFile = static_cast<int>(std::strtol(p, &end, 0));
    st.MetaDataMaps.push_back(m);
}

void TsScale(TOptionState& st, const std::string& value) {
    char* end = nullptr;
    // The separator may be any single character: "1:0.5" scales stream 1 by 0.5. Text without a
    // leading number reads as stream 0.
    long stream = std::strtol(value.c_str(), &end, 10);
    if (stream < 0 || stream >= MAX_STREAMS)
        throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
    const char* p = end;
    if (*p) ++p;
    // A scale of zero or less would fold every time stamp of the stream onto one.
    double scale = std::strtod(p, &end);
    if (end == p || !(scale > 0) || !std::isfinite(scale))
        throw FFmpegException(Format("Invalid value \"%s\" for option \"itsscale\"", value.c_str()));
    st.InputTsScale[stream] = scale;
}

void StreamId(TOptionState& st, const std::string& name, const std::string& value) {
    size_t colon = value.find(':');
    auto syntax = [&]() {
        return FFmpegException(
            Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                   value.c_str(), name.c_str()));
    };
    // The colon may be neither first nor last. Both parts must be whole base-10 integers, so
    // "2:0x1e0" is refused, and a conversion error is rethrown as the syntax message.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= value.size()) throw syntax();
    int64_t index = 0, id = 0;
    try {
        index = ToInt64(value.substr(0, colon));
        id = ToInt64(value.substr(colon + 1));
    } catch (const FFmpegException&) {
        throw syntax();
    }
    if (index < 0 || index >= MAX_STREAMS)
        throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
    // The id must fit 0..INT32_MAX; a later value for the same index replaces the earlier one.
    if (id < 0 || id > INT32_MAX) throw syntax();
    st.StreamIdMap[index] = static_cast<int>(id);
}

void Bsf(TOptionState& st, int kind, const std::string& value) {
    size_t eq = value.find('=');
    TBsfSpec filter;
    // "name[=args]": filters of a kind are kept in the order given.
    filter.Name = value.substr(0, eq);
    if (eq != std::string::npos) filter.Args = value.substr(eq + 1);
    const AVBitStreamFilter* f = av_bsf_get_by_name(filter.Name.c_str());
    if (!f) throw FFmpegException(Format("Unknown bitstream filter %s", filter.Name.c_str()));
    // An argument the filter does not take is refused now, not when the run starts.
    if (!filter.Args.empty()) {
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(f, &ctx) < 0) throw FFmpegException("Out of memory");
        // The context exists only to test the arguments, and the holder frees it on every path,
        // including when ApplyBsfArguments throws; only the text is stored.
        AVBSFContextPtr holder(ctx);
        ApplyBsfArguments(ctx, filter);
    }
    st.BitstreamFilters[kind].push_back(std::move(filter));
}

void ListPixFmts(IOptionHost& host) {
    host.Log(llInfo, "Pixel formats:");
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d))
        host.Log(llInfo, Format("%-16s %d components, %d bits per pixel", d->name, d->nb_components,
                                av_get_bits_per_pixel(d)));
}

void ListSampleFmts(IOptionHost& host) {
    host.Log(llInfo, "Sample formats:");
    // Walks every sample format value below the count and skips values that have no name.
    for (int i = 0; i < AV_SAMPLE_FMT_NB; ++i) {
        const char* n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(i));
        if (n)
            host.Log(llInfo,
                     Format("%-8s %d bits", n, av_get_bytes_per_sample(static_cast<AVSampleFormat>(i)) * 8));
    }
}

void BitRateOption(TOptionState& st, IOptionHost& host, const std::string& name, const std::string& value) {
    // "ab" sets the audio bit rate; "b" and "vb" set the video one.
    const bool audio = name[0] == 'a';
    if (audio)
        SetGenericOption(st, "ab", value);
    else
        SetGenericOption(st, "b", value);
    int64_t b = 0;
    // Reads back the codec context's "b" for that kind, so the check sees the value as the library
    // parsed it: "128k" reads back as 128000 and passes, while "128" is below 1000 and only warns.
    av_opt_get_int(st.Generic.Codec(audio ? MK_AUDIO : MK_VIDEO), "b", 0, &b);
    if (b < 1000)
        host.Log(llWarning,
                 "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void NewStreamOption(IOptionHost& host, int kind) {
    // A new stream is refused until at least one output file exists.
    if (host.OutputFileCount() <= 0) throw FFmpegException("At least one output file must be specified");
    host.NewStream(kind);
}

std::string TimeOfDayHHNNSS() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // At 14:05:09 local time this gives "140509".
    return Format("%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const std::unordered_map<std::string, THandler>& Vocabulary() {
    using S = TOptionState;
    using H = IOptionHost;
    using Str = const std::string&;
    // Built once on first call and only read afterwards. Every handler gets the state, the host,
    // the option name and its value, so one handler can serve several names (Crop, BitRateOption).
    static const std::unordered_map<std::string, THandler> table = [] {
        std::unordered_map<std::string, THandler> t;
        // Command-line options that have no effect here, including "i" and "y", are accepted and
        // only logged.
        auto doNothing = [](S&, H& h, Str n, Str) { h.Log(llInfo, "Do nothing: option - " + n); };
        for (const char* n : {"l", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i",
                              "y", "benchmark"})
            t[n] = doNothing;

        t["f"] = [](S& s, H& h, Str, Str v) {
            // pgmyuv becomes image2 plus the PgmYuv flag.
            if (v == "pgmyuv") {
                s.FileFormat = "image2";
                s.PgmYuv = true;
                h.Log(llInfo, "pgmyuv format is deprecated, use image2");
            } else {
                s.FileFormat = v;
            }
        };
        t["target"] = [](S& s, H& h, Str, Str v) { ApplyTarget(s, h, v); };
        t["vcodec"] = [](S& s, H&, Str, Str v) { CodecName(s, MK_VIDEO, v); };
        t["acodec"] = [](S& s, H&, Str, Str v) { CodecName(s, MK_AUDIO, v); };
        t["scodec"] = [](S& s, H&, Str, Str v) { CodecName(s, MK_SUBTITLE, v); };
        t["vpre"] = [](S& s, H& h, Str, Str v) { ApplyPreset(s, h, MK_VIDEO, v, false); };
        t["apre"] = [](S& s, H& h, Str, Str v) { ApplyPreset(s, h, MK_AUDIO, v, false); };
        t["spre"] = [](S& s, H& h, Str, Str v) { ApplyPreset(s, h, MK_SUBTITLE, v, false); };
        // The last argument is true only for fpre, which applies to the video kind.
        t["fpre"] = [](S& s, H& h, Str, Str v) { ApplyPreset(s, h, MK_VIDEO, v, true); };
        // The chained assignment gives the three names one shared handler, which tells audio from
        // video by the first letter of the name.
        t["b"] = t["vb"] = t["ab"] = BitRateOption;
        t["muxrate"] = [](S& s, H&, Str, Str v) {
            std::string val = Trim(v);
            // Empty text is ignored. A second muxrate replaces the first FormatPrivate entry
            // instead of adding another, so a user value given after a target overrides the
            // target's.
            if (val.empty()) return;
            for (auto& [k, old] : s.FormatPrivate)
                if (k == "muxrate") {
                    old = val;
                    return;
                }
            s.FormatPrivate.emplace_back("muxrate", val);
        };
        t["r"] = [](S& s, H&, Str, Str v) {
            AVRational r{0, 0};
            // Accepts a fraction such as "30000/1001", a decimal or a rate name. FrameRateGiven is
            // what SetEncoderRate checks before forcing a film rate.
            if (av_parse_video_rate(&r, v.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
            s.FrameRate = {r.num, r.den};
            s.FrameRateGiven = true;
        };
        t["s"] = [](S& s, H&, Str, Str v) {
            int w = 0, hh = 0;
            // A later -s replaces a size that earlier crops reduced.
            if (av_parse_video_size(&w, &hh, v.c_str()) < 0) throw FFmpegException("Incorrect frame size");
            s.FrameWidth = w;
            s.FrameHeight = hh;
        };
        t["aspect"] = [](S& s, H&, Str, Str v) {
            // Takes either "n:d" or a single number, so "16:9" gives about 1.778. In the n:d form
            // the divisor must be positive, otherwise the result is 0 and is refused.
            double ar = 0;
            size_t colon = v.find(':');
            if (colon != std::string::npos) {
                double n = std::strtod(v.c_str(), nullptr);
                double d = std::strtod(v.c_str() + colon + 1, nullptr);
                ar = d > 0 ? n / d : 0;
            } else {
                std::string tv = Trim(v);
                char* end = nullptr;
                ar = std::strtod(tv.c_str(), &end);
                if (tv.empty() || *end != '\0' || !std::isfinite(ar)) ar = 0;
            }
            // A negative aspect is no picture shape either.
            if (!(ar > 0) || !std::isfinite(ar))
                throw FFmpegException("Incorrect aspect ratio specification.");
            s.FrameAspectRatio = ar;
        };
        // The four crop names share Crop, which tells them apart by name.
        for (const char* n : {"croptop", "cropbottom", "cropleft", "cropright"})
            t[n] = Crop;
        // The pad options always raise, whatever their value.
        for (const char* n : {"padtop", "padbottom", "padleft", "padright", "padcolor"})
            t[n] = [](S&, H&, Str, Str) { throw FFmpegException("Please use vfilters=pad"); };
        t["vf"] = t["vfilters"] = [](S& s, H&, Str, Str v) { s.VideoFilters = v; };
        t["ar"] = [](S& s, H&, Str, Str v) {
            int n = ToInt(v);
            // Values below 1 are accepted but ignored, keeping the previous rate; "ac" does the
            // same for channels.
            if (n >= 1) s.AudioSampleRate = n;
        };
        t["ac"] = [](S& s, H&, Str, Str v) {
            int n = ToInt(v);
            if (n >= 1) s.AudioChannels = n;
        };
        t["vol"] = [](S& s, H&, Str, Str v) { s.AudioVolume = ToInt(v); };
        t["an"] = [](S& s, H&, Str, Str v) { s.AudioDisable = ToBool(v); };
        t["vn"] = [](S& s, H&, Str, Str v) { s.VideoDisable = ToBool(v); };
        t["sn"] = [](S& s, H&, Str, Str v) { s.SubtitleDisable = ToBool(v); };
        t["alang"] = [](S& s, H&, Str, Str v) { s.AudioLanguage = v; };
        t["vlang"] = [](S& s, H&, Str, Str v) { s.VideoLanguage = v; };
        t["slang"] = [](S& s, H&, Str, Str v) { s.SubtitleLanguage = v; };
        t["atag"] = [](S& s, H&, Str, Str v) { s.AudioCodecTag = CodecTag(v, "audio"); };
        t["vtag"] = [](S& s, H&, Str, Str v) { s.VideoCodecTag = CodecTag(v, "video"); };
        t["stag"] = [](S& s, H&, Str, Str v) { s.SubtitleCodecTag = CodecTag(v, "subtitle"); };
        // "vpriv=crf=28": a private option of the video encoder (quality, speed
        // preset), set on it when it opens; one it refuses is logged.
        t["vpriv"] = [](S& s, H&, Str, Str v) {
            size_t eq = v.find('=');
            // Entries accumulate in order, so a name given twice is stored twice.
            if (eq == std::string::npos || eq == 0 || eq + 1 >= v.size())
                throw FFmpegException(Format("Invalid encoder option \"%s\"", v.c_str()));
            s.EncoderPrivate[MK_VIDEO].emplace_back(Trim(v.substr(0, eq)), Trim(v.substr(eq + 1)));
        };
        t["ss"] = [](S& s, H&, Str n, Str v) { s.StartTime = ParseTimeOrThrow(n, v, true); };
        t["t"] = [](S& s, H& h, Str n, Str v) {
            s.RecordingTime = ParseTimeOrThrow(n, v, true);
            // -t also tells the host the total duration.
            h.SetTotalDuration(s.RecordingTime);
        };
        t["itsoffset"] = [](S& s, H&, Str n, Str v) { s.InputTsOffset = ParseTimeOrThrow(n, v, true); };
        t["timestamp"] = [](S& s, H&, Str n, Str v) {
            // The date's microseconds are rounded to whole seconds: 1500000 gives 2.
            s.RecordingTimestamp =
                static_cast<int64_t>(std::llround(ParseTimeOrThrow(n, v, false) / 1000000.0));
        };
        t["async"] = [](S& s, H&, Str, Str v) { s.AudioSyncMethod = ToInt(v); };
        t["vsync"] = [](S& s, H&, Str, Str v) { s.VideoSyncMethod = ToInt(v); };
        t["isync"] = [](S& s, H&, Str, Str v) { s.InputSync = ToBool(v); };
        // copyts ignores its value, so even "0" turns it on.
        t["copyts"] = [](S& s, H&, Str, Str) { s.CopyTs = true; };
        t["muxdelay"] = [](S& s, H&, Str, Str v) { s.MuxMaxDelay = static_cast<float>(ToDouble(v)); };
        t["muxpreload"] = [](S& s, H&, Str, Str v) { s.MuxPreload = static_cast<float>(ToDouble(v)); };
        t["programid"] = [](S& s, H&, Str, Str v) { s.ProgramId = ToInt(v); };
        t["newvideo"] = [](S&, H& h, Str, Str) { NewStreamOption(h, MK_VIDEO); };
        t["newaudio"] = [](S&, H& h, Str, Str) { NewStreamOption(h, MK_AUDIO); };
        t["newsubtitle"] = [](S&, H& h, Str, Str) { NewStreamOption(h, MK_SUBTITLE); };
        t["metadata"] = [](S& s, H&, Str, Str v) {
            size_t eq = v.find('=');
            // Splits at the first '=': "title=a=b" gives title and "a=b".
            if (eq == std::string::npos) throw FFmpegException("Missing =");
            s.Metadata.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        };
        // Acts on the process-wide logger at once, not on this state, so the level outlives
        // ResetOptions.
        t["loglevel"] = [](S&, H&, Str, Str v) { FFLogger().SetLogLevelByName(v); };
        t["v"] = [](S& s, H&, Str, Str v) { s.Verbose = ToInt(v); };
        // Codecs open with an automatic thread count; "threads" fixes it.
        t["threads"] = [](S& s, H&, Str, Str v) {
            int n = ToInt(v);
            // A negative count becomes 0 before it is passed on as the generic "threads" option.
            s.ThreadCount = n < 0 ? 0 : n;
            SetGenericOption(s, "threads", std::to_string(s.ThreadCount));
        };
        // timelimit only logs a warning.
        t["timelimit"] = [](S&, H& h, Str, Str) { h.Log(llWarning, "Warning: -timelimit not implemented"); };
        t["map"] = [](S& s, H&, Str, Str v) { StreamMap(s, v); };
        t["map_meta_data"] = [](S& s, H&, Str, Str v) { MetaDataMap(s, v); };
        t["fs"] = [](S& s, H&, Str, Str v) { s.LimitFileSize = ToInt64(v); };
        t["itsscale"] = [](S& s, H&, Str, Str v) { TsScale(s, v); };
        t["dframes"] = [](S& s, H&, Str, Str v) { s.MaxFrames[MK_DATA] = ToInt64(v); };
        t["vframes"] = [](S& s, H&, Str, Str v) { s.MaxFrames[MK_VIDEO] = ToInt64(v); };
        t["aframes"] = [](S& s, H&, Str, Str v) { s.MaxFrames[MK_AUDIO] = ToInt64(v); };
        t["dump"] = [](S& s, H&, Str, Str v) { s.DoPktDump = ToBool(v); };
        t["hex"] = [](S& s, H&, Str, Str v) { s.DoHexDump = ToBool(v); };
        t["re"] = [](S& s, H&, Str, Str v) { s.RateEmu = ToBool(v); };
        // Inputs opened from now on start again at their beginning when they end.
        t["loop_input"] = [](S& s, H&, Str, Str v) { s.LoopInput = ToBool(v); };
        t["loop_output"] = [](S& s, H&, Str, Str v) { s.LoopOutput = ToInt(v); };
        t["adrift_threshold"] = [](S& s, H&, Str, Str v) {
            s.AudioDriftThreshold = static_cast<float>(ToDouble(v));
        };
        t["vglobal"] = [](S& s, H&, Str, Str v) { s.VideoGlobalHeader = ToInt(v); };
        t["shortest"] = [](S& s, H&, Str, Str v) { s.Shortest = ToBool(v); };
        t["dts_delta_threshold"] = [](S& s, H&, Str, Str v) {
            s.DtsDeltaThreshold = static_cast<float>(ToDouble(v));
        };
        t["xerror"] = [](S& s, H&, Str, Str v) { s.ExitOnError = ToBool(v); };
        t["copyinkf"] = [](S& s, H&, Str, Str v) { s.CopyInitialNonKeyframes = ToBool(v) ? 1 : 0; };
        t["pix_fmt"] = [](S& s, H& h, Str, Str v) {
            // "list" logs the known pixel formats and leaves the state unchanged; sample_fmt
            // treats "list" the same way.
            if (v == "list") {
                ListPixFmts(h);
                return;
            }
            AVPixelFormat f = av_get_pix_fmt(v.c_str());
            if (f == AV_PIX_FMT_NONE)
                throw FFmpegException(Format("Unknown pixel format requested: %s", v.c_str()));
            s.FramePixFmt = f;
        };
        t["sample_fmt"] = [](S& s, H& h, Str, Str v) {
            if (v == "list") {
                ListSampleFmts(h);
                return;
            }
            AVSampleFormat f = av_get_sample_fmt(v.c_str());
            if (f == AV_SAMPLE_FMT_NONE)
                throw FFmpegException(Format("Unknown sample format requested: %s", v.c_str()));
            s.AudioSampleFmt = f;
        };
        t["intra"] = [](S& s, H&, Str, Str v) { s.IntraOnly = ToBool(v); };
        t["vdt"] = [](S& s, H&, Str, Str v) { s.VideoDiscard = ToInt(v); };
        t["qscale"] = [](S& s, H&, Str, Str v) {
            double q = ToDouble(v);
            // 0 is refused, 255 is accepted.
            if (!(q > 0.0 && q <= 255)) throw FFmpegException("qscale must be > 0.0 and <= 255");
            s.VideoQScale = static_cast<float>(q);
        };
        t["aq"] = [](S& s, H&, Str, Str v) { s.AudioQScale = static_cast<float>(ToDouble(v)); };
        t["rc_override"] = [](S& s, H&, Str, Str v) { RcOverride(s, v); };
        // Encoders take no motion vectors from the decoder any more.
        t["me_threshold"] = [](S&, H&, Str, Str v) {
            // Zero is accepted and does nothing.
            if (ToInt(v) != 0)
                throw FFmpegException("Option me_threshold is not supported: encoders cannot reuse the "
                                      "source's motion vectors");
        };
        t["sameq"] = [](S& s, H&, Str, Str v) { s.SameQuality = ToBool(v); };
        t["pass"] = [](S& s, H&, Str, Str v) {
            int p = ToInt(v);
            if (p != 1 && p != 2) throw FFmpegException("pass number can be only 1 or 2");
            s.DoPass = p;
        };
        t["passlogfile"] = [](S& s, H&, Str, Str v) { s.PassLogFileName = v; };
        t["deinterlace"] = [](S& s, H&, Str, Str v) {
            s.DoDeinterlace = ToBool(v);
            // DeinterlaceGiven records that the user chose either way, including "0".
            s.DeinterlaceGiven = true;
        };
        t["sourcescan"] = [](S& s, H&, Str, Str v) {
            // "auto" sets the flag and leaves SourceScan as it was; any other text must parse.
            s.SourceScanAuto = v == "auto";
            if (!s.SourceScanAuto && !ParseSourceScan(v, s.SourceScan))
                throw FFmpegException("Unknown source scan \"" + v +
                                      "\": progressive, interlaced, telecined or auto");
        };
        t["psnr"] = [](S& s, H&, Str, Str v) { s.DoPsnr = ToBool(v); };
        t["vstats"] = [](S& s, H&, Str, Str) {
            // The value is ignored: the file goes to the executable's folder and is named after
            // the time of day, such as vstats_140509.log.
            s.VStatsFileName = Format("%svstats_%s.log", ExeDir().c_str(), TimeOfDayHHNNSS().c_str());
        };
        t["vstats_file"] = [](S& s, H&, Str, Str v) { s.VStatsFileName = v; };
        t["vhook"] = [](S& s, H&, Str, Str v) {
            // Every non-zero result becomes this one message; the details were already logged
            // through LibLog.
            if (AddFrameHook(s, v) != 0) throw FFmpegException("Failed to add video hook function: " + v);
        };
        t["intra_matrix"] = [](S& s, H&, Str, Str v) { Matrix(s.IntraMatrix, v); };
        t["inter_matrix"] = [](S& s, H&, Str, Str v) { Matrix(s.InterMatrix, v); };
        t["top"] = [](S& s, H&, Str, Str v) { s.TopFieldFirst = ToInt(v); };
        t["dc"] = [](S& s, H&, Str, Str v) { s.IntraDcPrecision = ToInt(v); };
        t["qphist"] = [](S& s, H&, Str, Str v) { s.QpHist = ToBool(v); };
        t["force_fps"] = [](S& s, H&, Str, Str v) { s.ForceFps = ToBool(v); };
        t["streamid"] = [](S& s, H&, Str n, Str v) { StreamId(s, n, v); };
        t["tvstd"] = [](S& s, H&, Str, Str v) { s.VideoStandard = v; };
        t["vc"] = [](S& s, H&, Str, Str v) { s.VideoChannel = ToInt(v); };
        // Bitstream filters are kept per kind, so absf, vbsf and sbsf never mix.
        t["absf"] = [](S& s, H&, Str, Str v) { Bsf(s, MK_AUDIO, v); };
        t["vbsf"] = [](S& s, H&, Str, Str v) { Bsf(s, MK_VIDEO, v); };
        t["sbsf"] = [](S& s, H&, Str, Str v) { Bsf(s, MK_SUBTITLE, v); };
        return t;
    }();
    return table;
}

} // namespace

void ApplyOption(TOptionState& st, IOptionHost& host, const std::string& name, const std::string& value) {
    const auto& voc = Vocabulary();
    // Names are matched exactly, case included; ParseOptionText lower-cases them beforehand.
    // Vocabulary entries win over generic options of the same name.
    auto it = voc.find(name);
    if (it != voc.end()) {
        it->second(st, host, name, value);
        return;
    }
    // Anything else is a generic option of the libraries; unknown names are
    // ignored, like a command line that allows options of other versions.
    SetGenericOrLegacyOption(st, MK_VIDEO, name, value);
}

void ApplyBsfArguments(AVBSFContext* ctx, const TBsfSpec& filter) {
    // Pairs are separated by ':' and names from values by '='. A value without a name goes to the
    // next option in the order av_opt_next lists them.
    if (filter.Args.empty()) return;
    auto refuse = [&](const std::string& why) {
        return FFmpegException(Format("Invalid argument \"%s\" for bitstream filter %s: %s",
                                      filter.Args.c_str(), filter.Name.c_str(), why.c_str()));
    };
    // A filter without options has no private class or data, so any argument is refused.
    if (!ctx->filter->priv_class || !ctx->priv_data) throw refuse("the filter takes no arguments");
    // Values without a name go to the filter's options in their order, as the
    // single argument of old filters did ("noise=100" is its amount).
    std::vector<std::string> names;
    for (const AVOption* o = nullptr; (o = av_opt_next(ctx->priv_data, o));)
        if (o->type != AV_OPT_TYPE_CONST && std::find(names.begin(), names.end(), o->name) == names.end())
            names.push_back(o->name);
    std::vector<const char*> shorthand;
    for (const auto& n : names)
        shorthand.push_back(n.c_str());
    // The array needs a terminating nullptr. Its pointers point into names, which lives until the
    // call returns.
    shorthand.push_back(nullptr);
    int err = av_opt_set_from_string(ctx->priv_data, filter.Args.c_str(), shorthand.data(), "=", ":");
    if (err < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(err, reason, sizeof reason);
        // The library's own error text becomes the reason in the message.
        throw refuse(reason);
    }
}

} // namespace zarn
