// The generic options: the libraries' own option names (codec, format and
// scaler AVOptions) kept on default contexts, remembered per media kind, and
// copied onto the contexts a task opens.
#include "engine/FFmpegOptions.h"

#include "common/TextUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLogger.h"
#include "engine/Presets.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zarn {

// ---------------------------------------------------------------------------
// Default contexts of the generic options

struct TGenericOptions::Impl {
    // One default codec context per media kind, indexed by kind number, with codec_type set to
    // match so kind-specific options can be found on it.
    std::array<AVCodecContext*, MK_COUNT> codec{};
    AVFormatContext* format = nullptr;
    SwsContext* sws = nullptr;
    // `all` holds every name set once, in the order of first setting.
    std::vector<std::string> all;
    // One list per media kind plus two more, indexed by the set numbers that Remember receives
    // (the kinds, GO_FORMAT and GO_SWS).
    std::array<std::vector<std::string>, MK_COUNT + 2> perSet;

    Impl() {
        for (int k = 0; k < MK_COUNT; ++k) {
            codec[k] = avcodec_alloc_context3(nullptr);
            if (!codec[k]) throw std::bad_alloc();
            codec[k]->codec_type = static_cast<AVMediaType>(k);
        }
        format = avformat_alloc_context();
        sws = sws_alloc_context();
        // Frees the contexts already made before throwing.
        if (!format || !sws) {
            Free();
            throw std::bad_alloc();
        }
    }
    ~Impl() { Free(); }
    // avcodec_free_context nulls each entry and the other two are reset here, so the pointers
    // never keep a freed address.
    void Free() {
        for (auto& c : codec)
            avcodec_free_context(&c);
        avformat_free_context(format);
        format = nullptr;
        sws_freeContext(sws);
        sws = nullptr;
    }
};

TGenericOptions::TGenericOptions() : impl_(std::make_unique<Impl>()) {}
TGenericOptions::~TGenericOptions() = default;
TGenericOptions::TGenericOptions(TGenericOptions&&) noexcept = default;
TGenericOptions& TGenericOptions::operator=(TGenericOptions&&) noexcept = default;

AVCodecContext* TGenericOptions::Codec(int kind) const {
    // Out-of-range kinds fall back to the MK_DATA context.
    if (kind < 0 || kind >= MK_COUNT) kind = MK_DATA;
    return impl_->codec[kind];
}
AVFormatContext* TGenericOptions::Format() const {
    return impl_->format;
}
SwsContext* TGenericOptions::Sws() const {
    return impl_->sws;
}
const std::vector<std::string>& TGenericOptions::Names() const {
    return impl_->all;
}
const std::vector<std::string>& TGenericOptions::Names(int set) const {
    // at() throws std::out_of_range for a set number outside the array.
    return impl_->perSet.at(set);
}

// Adds the name to its set's list and to the overall list, each at most once.
void TGenericOptions::Remember(int set, const std::string& name) {
    auto add = [&name](std::vector<std::string>& v) {
        for (const auto& n : v)
            if (n == name) return;
        v.push_back(name);
    };
    add(impl_->perSet.at(set));
    add(impl_->all);
}

TOptionState::TOptionState() {
    // Input timestamp scales start at 1.0, which leaves timestamps unchanged.
    InputTsScale.fill(1.0);
}

// ---------------------------------------------------------------------------
// Small helpers

namespace {

void LibLog(int level, const std::string& msg) {
    av_log(nullptr, level, "%s", msg.c_str());
}

// Restricts option lookup to options for that kind; other kinds get 0, which applies no
// restriction.
int KindFlag(int kind) {
    switch (kind) {
    case MK_VIDEO:
        return AV_OPT_FLAG_VIDEO_PARAM;
    case MK_AUDIO:
        return AV_OPT_FLAG_AUDIO_PARAM;
    case MK_SUBTITLE:
        return AV_OPT_FLAG_SUBTITLE_PARAM;
    default:
        return 0;
    }
}

// Today's "b", "bt", "maxrate", "minrate" and "bufsize" also apply to audio
// codecs; they used to be video-only ("ab" and friends were the audio ones),
// and a video bit rate landing on an audio encoder breaks it.
bool VideoOnlyName(const std::string& name) {
    return name == "b" || name == "bt" || name == "maxrate" || name == "minrate" || name == "bufsize";
}

// Copies one option's value between two objects of the same class.
void CopyOptionValue(void* from, void* to, const AVOption* o) {
    const char* name = o->name;
    switch (o->type) {
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_BOOL:
    case AV_OPT_TYPE_PIXEL_FMT:
    case AV_OPT_TYPE_SAMPLE_FMT:
    case AV_OPT_TYPE_DURATION: {
        int64_t v = 0;
        if (av_opt_get_int(from, name, 0, &v) >= 0) av_opt_set_int(to, name, v, 0);
        break;
    }
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_DOUBLE: {
        double v = 0;
        if (av_opt_get_double(from, name, 0, &v) >= 0) av_opt_set_double(to, name, v, 0);
        break;
    }
    case AV_OPT_TYPE_RATIONAL:
    case AV_OPT_TYPE_VIDEO_RATE: {
        AVRational v{0, 1};
        if (av_opt_get_q(from, name, 0, &v) >= 0) av_opt_set_q(to, name, v, 0);
        break;
    }
    default: {
        uint8_t* buf = nullptr;
        if (av_opt_get(from, name, 0, &buf) >= 0 && buf)
            av_opt_set(to, name, reinterpret_cast<char*>(buf), 0);
        av_free(buf);
        break;
    }
    }
}

// 1 set, 0 unknown here, -1 refused.
int TrySet(void* obj, const std::string& name, const std::string& value, int mask) {
    const AVOption* o = av_opt_find(obj, name.c_str(), nullptr, mask, 0);
    if (!o || o->type == AV_OPT_TYPE_CONST) return 0;
    return av_opt_set(obj, name.c_str(), value.c_str(), 0) < 0 ? -1 : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Generic options

bool SetGenericOption(TOptionState& st, const std::string& name0, const std::string& value0) {
    // Tries, in order: each media kind's codec context, the format context, the scaler context,
    // and finally the name without a leading "a", "v" or "s" on that kind's codec context. For
    // example, an unknown "vfoo" is tried as "foo" on the video context.
    std::string name = Trim(name0), value = Trim(value0);
    if (name.empty() || value.empty()) return false;
    TGenericOptions& g = st.Generic;
    bool found = false, refused = false;
    int setIn = -1;

    // One name can be accepted by several kinds, and each kind that takes it remembers it here, so
    // setIn stays -1. A refusal stops the loop.
    for (int k = 0; k < MK_COUNT && !refused; ++k) {
        // These names go only to the video context, so a video bit rate never reaches audio
        // codecs.
        if (VideoOnlyName(name) && k != MK_VIDEO) continue;
        int r = TrySet(g.Codec(k), name, value, KindFlag(k));
        if (r == 0) continue;
        found = true;
        if (r < 0)
            refused = true;
        else
            g.Remember(k, name);
    }
    if (!found) {
        int r = TrySet(g.Format(), name, value, 0);
        if (r != 0) {
            found = true;
            refused = r < 0;
            setIn = GO_FORMAT;
        }
    }
    if (!found) {
        int r = TrySet(g.Sws(), name, value, 0);
        if (r != 0) {
            found = true;
            refused = r < 0;
            setIn = GO_SWS;
        }
    }
    std::string setName = name;
    if (!found && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
        int k = name[0] == 'a' ? MK_AUDIO : name[0] == 'v' ? MK_VIDEO : MK_SUBTITLE;
        setName = name.substr(1);
        // Mask 0: the prefix alone decides the kind.
        int r = TrySet(g.Codec(k), setName, value, 0);
        if (r != 0) {
            found = true;
            refused = r < 0;
            setIn = k;
        }
    }
    // A refusal fails the call even when another kind already accepted the value.
    if (refused) {
        LibLog(AV_LOG_ERROR, Format("Invalid value \"%s\" for option \"%s\"\n", value.c_str(), name.c_str()));
        return false;
    }
    if (!found) return false;
    if (setIn >= 0) g.Remember(setIn, setName);
    // Mirrors the scaler's flags into st.SwsFlags after any scaler option is set.
    if (setIn == GO_SWS) {
        int64_t f = 0;
        if (av_opt_get_int(g.Sws(), "sws_flags", 0, &f) >= 0) st.SwsFlags = static_cast<int>(f);
    }
    // Either name also raises the program's own log level to debug.
    if (name == "debug" || name == "fdebug") FFLogger().SetLogLevel(llDebug);
    return true;
}

// Copies only the names remembered for this kind, filtered by whether the option applies to
// encoding or decoding.
void CopyGenericCodecOptions(const TOptionState& st, AVCodecContext* ctx, int kind, bool encoding) {
    if (!ctx || kind < 0 || kind >= MK_COUNT) return;
    AVCodecContext* def = st.Generic.Codec(kind);
    // The names of a kind passed its kind check when they were set (or came
    // through the "a"/"v"/"s" prefix); only the direction is left to check.
    int mask = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    for (const auto& name : st.Generic.Names(kind)) {
        const AVOption* o = av_opt_find(def, name.c_str(), nullptr, mask, 0);
        if (o) CopyOptionValue(def, ctx, o);
    }
}

void CopyGenericFormatOptions(const TOptionState& st, AVFormatContext* ctx, bool encoding) {
    if (!ctx) return;
    AVFormatContext* def = st.Generic.Format();
    int mask = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    for (const auto& name : st.Generic.Names(GO_FORMAT)) {
        const AVOption* o = av_opt_find(def, name.c_str(), nullptr, mask, 0);
        if (o) CopyOptionValue(def, ctx, o);
    }
}

void ApplyOutputFormatOptions(const TOptionState& st, AVFormatContext* oc) {
    if (!oc) return;
    // Seconds to microseconds: a MuxMaxDelay of 0.7 becomes 700000.
    oc->max_delay = static_cast<int>(st.MuxMaxDelay * 1000000);
    // "preload" and "muxrate" belong to the mpeg family of muxers; other
    // formats have no such option and simply do without.
    if (oc->priv_data && av_opt_find(oc->priv_data, "preload", nullptr, 0, 0))
        av_opt_set_int(oc->priv_data, "preload", static_cast<int64_t>(st.MuxPreload * 1000000), 0);
    // Keys the muxer does not have are skipped without a message; values it rejects are logged.
    for (const auto& [k, v] : st.FormatPrivate) {
        if (oc->priv_data && av_opt_find(oc->priv_data, k.c_str(), nullptr, 0, 0)) {
            if (av_opt_set(oc->priv_data, k.c_str(), v.c_str(), 0) < 0)
                LibLog(AV_LOG_ERROR,
                       Format("Invalid value \"%s\" for option \"%s\"\n", v.c_str(), k.c_str()));
        }
    }
    CopyGenericFormatOptions(st, oc, true);
}

// Falls back to the stored st.SwsFlags when the scaler's flags cannot be read.
int GenericSwsFlags(const TOptionState& st) {
    int64_t f = 0;
    if (av_opt_get_int(st.Generic.Sws(), "sws_flags", 0, &f) < 0) return st.SwsFlags;
    return static_cast<int>(f);
}

int StrictLevel(const TOptionState& st, int kind) {
    int64_t v = 0;
    // Unreadable values give 0; out-of-range kinds read the MK_DATA context through Codec.
    if (av_opt_get_int(st.Generic.Codec(kind), "strict", 0, &v) < 0) return 0;
    return static_cast<int>(v);
}

// Each stored key is first translated by TranslateLegacyOption. Unknown keys pass through as they
// are, and keys known to have no equivalent produce a warning and are skipped. Every resulting
// pair is set with child search so that the encoder's private options are reached, and a failed
// pair warns under the original key.
void ApplyEncoderPrivateOptions(const TOptionState& st, AVCodecContext* enc, IOptionHost& host) {
    if (!enc || !enc->codec) return;
    int kind = enc->codec_type;
    if (kind < 0 || kind >= MK_COUNT) return;
    const std::string encName = enc->codec->name;
    const bool isMpv = enc->priv_data && av_opt_find(enc->priv_data, "mpv_flags", nullptr, 0, 0);
    const bool isX264 = encName == "libx264" || encName == "libx264rgb";

    auto warn = [&](const std::string& key, const std::string& value) {
        host.Log(llWarning, Format("Option \"%s=%s\" has no equivalent for encoder %s, skipped", key.c_str(),
                                   value.c_str(), encName.c_str()));
    };
    for (const auto& [key, value] : st.EncoderPrivate[kind]) {
        bool known = false;
        auto pairs = TranslateLegacyOption(encName, isMpv, key, value, known);
        if (!known) pairs.emplace_back(key, value);
        if (known && pairs.empty()) {
            // Known as meaningless here (such as x264's keys on an MPEG encoder).
            warn(key, value);
            continue;
        }
        for (const auto& [pk, pv] : pairs) {
            if (av_opt_set(enc, pk.c_str(), pv.c_str(), AV_OPT_SEARCH_CHILDREN) < 0) warn(key, value);
        }
    }
    // x264 ignores the codec context's bit rate tolerance; hand it over as
    // the rate tolerance it used to become.
    if (isX264 && enc->bit_rate > 0) {
        const auto& vnames = st.Generic.Names(MK_VIDEO);
        if (std::find(vnames.begin(), vnames.end(), "bt") != vnames.end() && enc->bit_rate_tolerance > 0) {
            std::string params =
                Format("ratetol=%g", static_cast<double>(enc->bit_rate_tolerance) / enc->bit_rate);
            uint8_t* old = nullptr;
            if (av_opt_get(enc, "x264-params", AV_OPT_SEARCH_CHILDREN, &old) >= 0 && old && *old)
                params = std::string(reinterpret_cast<char*>(old)) + ":" + params;
            av_free(old);
            av_opt_set(enc, "x264-params", params.c_str(), AV_OPT_SEARCH_CHILDREN);
        }
    }
}

} // namespace zarn
