#include "profiles/OptionBuilder.h"

#include "common/IniFile.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"
#include "profiles/FormatProfileEditor.h"

#include <cmath>
#include <cstdlib>

namespace zarn {

namespace {

bool IntegerText(const std::string& text, int32_t& value) {
    return TryParseIniInteger(text, value);
}

// An integer text, or a decimal number with "." (an exponent is allowed).
bool NumberText(const std::string& text, double& value) {
    int32_t i;
    if (IntegerText(text, i)) {
        value = i;
        return true;
    }
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    size_t start = p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    size_t digits = 0;
    bool dot = false;
    for (; p < text.size(); ++p) {
        char c = text[p];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !dot)
            dot = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
        size_t expDigits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9')
            ++p, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (p != text.size()) return false;
    value = std::strtod(text.c_str() + start, nullptr);
    return std::isfinite(value);
}

std::string Size(int32_t w, int32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}
std::string Ratio(int32_t w, int32_t h) {
    return std::to_string(w) + ":" + std::to_string(h);
}
int32_t EvenDown(int32_t v) {
    return v / 2 * 2;
}

// Audio bit rate in bit/s from a kbit/s text; 0 when unusable.
int32_t AudioBitrateOf(const std::string& text) {
    double v;
    if (text == "as source" || !NumberText(text, v)) return 0;
    double bits = v * 1000.0;
    if (!(bits > 0) || bits > 2147483647.0) return 0;
    return static_cast<int32_t>(bits);
}

int64_t Gcd(int64_t a, int64_t b) {
    while (b != 0) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    return a < 0 ? -a : a;
}

// A ratio of two positive numbers, reduced ("16:9", "16/15").
struct TRatio {
    int64_t Num = 1, Den = 1;
    TRatio() = default;
    TRatio(int64_t num, int64_t den) : Num(num), Den(den) {
        int64_t g = Gcd(num, den);
        if (g > 1) Num /= g, Den /= g;
    }
    long double Value() const { return static_cast<long double>(Num) / Den; }
};

// Frame size a disc target gives its pictures.
void DiscFrameSize(const TDiscTarget& disc, int32_t& w, int32_t& h) {
    const bool pal = disc.Norm == 1;
    if (disc.Target == 1)
        w = 352, h = pal ? 288 : 240;
    else if (disc.Target == 2)
        w = 480, h = pal ? 576 : 480;
    else
        w = 720, h = pal ? 576 : 480;
}

// h263 encodes only its standard picture sizes.
void FitH263Size(int32_t& w, int32_t& h) {
    static const int32_t kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}};
    for (const auto& s : kSizes)
        if (w == s[0] && h == s[1]) return;
    if (w > 352)
        w = 704, h = 576;
    else if (w > 176)
        w = 352, h = 288;
    else if (w > 128)
        w = 176, h = 144;
    else
        w = 128, h = 96;
}

// Codec of a DVD audio stream by its id (the private stream numbering of DVDs).
std::string DvdAudioCodec(int32_t id) {
    if (id >= 0x80 && id <= 0x87) return "ac3";
    if (id >= 0x88 && id <= 0x8f) return "dts";
    if (id >= 0xa0 && id <= 0xa7) return "pcm_dvd";
    if (id >= 0xc0 && id <= 0xc7) return "mp2";
    return {};
}

// Whether a container of that extension takes the source's audio as it is.
bool ContainerTakes(const std::string& ext, const std::string& codec) {
    std::string e = LowerCase(ext);
    if (e == "mkv")
        return codec == "ac3" || codec == "eac3" || codec == "dts" || codec == "mp2" || codec == "mp3";
    if (e == "mp4") return codec == "ac3" || codec == "eac3" || codec == "mp2" || codec == "mp3";
    return false; // WebM takes Opus and Vorbis only
}

} // namespace

TOptionBuilder::TOptionBuilder(std::string settingsIniPath, std::string formatIniPath,
                               IOptionBuilderHost* host)
    : settingsIniPath_(std::move(settingsIniPath)), formatIniPath_(std::move(formatIniPath)), host_(host) {}

void TOptionBuilder::BuildFileOptions(TlvFilesRecord& Entry, int32_t FormatCode, TOutputOptions& Output,
                                      TInputOptions& Input, const TSourceFacts& Source) {
    Build(Entry, FormatCode, Output, Input, true, Source);
}

void TOptionBuilder::BuildTitleOptions(TlvFilesRecord& Entry, int32_t FormatCode, TOutputOptions& Output,
                                       const TDVDTitleRecord& Title, TInputOptions& Input) {
    TSourceFacts source;
    source.HasVideo = true;
    source.Width = Title.Width();
    source.Height = Title.Height();
    // A DVD shows its whole frame at 4:3 or 16:9, whatever its stored size.
    int64_t an = Title.AspectNum(), ad = Title.AspectDen();
    if (an <= 0 || ad <= 0) an = 4, ad = 3;
    if (source.Width > 0 && source.Height > 0) {
        TRatio sar(an * source.Height, ad * source.Width);
        source.SarNum = static_cast<int32_t>(sar.Num);
        source.SarDen = static_cast<int32_t>(sar.Den);
    }
    int32_t audioId = Entry.AudioStreamId > 0  ? Entry.AudioStreamId
                      : Title.AudioCount() > 0 ? Title.AudioId(0)
                                               : 0;
    titleAudioCodec_ = DvdAudioCodec(audioId);
    Build(Entry, FormatCode, Output, Input, false, source);
    titleAudioCodec_.clear();
}

void TOptionBuilder::PassAudio(TOutputOptions& out, const std::string& ext, const std::string& sourceCodec) {
    if (!sourceCodec.empty() && ContainerTakes(ext, sourceCodec)) {
        // The stream goes out as it came in: nothing to resample or rescale.
        out.AudioCodec = "copy";
        out.AudioChannels = out.AudioSampleRate = out.AudioBitrate = out.AudioVolume = -1;
        return;
    }
    out.AudioCodec = SameText(ext, "webm") ? "libopus" : "aac";
    Notes.push_back(
        "Audio passthrough: " + (sourceCodec.empty() ? std::string("an unknown codec") : sourceCodec) +
        " cannot be stored as it is in ." + ext + ", encoded with " + out.AudioCodec + " instead");
}

void TOptionBuilder::Fit(const TlvFilesRecord& entry, TOutputOptions& out, bool isFile,
                         const TSourceFacts& src, int32_t W, int32_t H, const std::string& frameAspect,
                         std::string& filter, bool keepSourceShape) {
    const int32_t Ws = src.Width, Hs = src.Height;
    const int32_t L = entry.CropLeft, T = entry.CropTop, R = entry.CropRight, B = entry.CropBottom;
    const int32_t cw = Ws - L - R, ch = Hs - T - B;

    // The output's pixel shape: a disc frame shows at the disc's aspect, h263's
    // standard frames have 12:11 pixels, every other frame square ones. The
    // pictures are fitted by their displayed shape, so a square of the source
    // stays a square whatever either side's pixels are.
    TRatio outSar;
    std::string aspectText = Ratio(W, H);
    if (!frameAspect.empty() && W > 0 && H > 0) {
        TRatio dar = frameAspect == "16:9" ? TRatio(16, 9) : TRatio(4, 3);
        outSar = TRatio(dar.Num * H, dar.Den * W);
        aspectText = frameAspect;
    } else if (SameText(out.VideoCodec, "h263") && W > 0 && H > 0) {
        outSar = TRatio(12, 11);
        TRatio dar(int64_t{W} * 12, int64_t{H} * 11);
        aspectText = std::to_string(dar.Num) + ":" + std::to_string(dar.Den);
    }
    // A frame "as source" of a current codec keeps the source's pixels and
    // their shape: an anamorphic DVD picture is stored at its pixel size.
    if (keepSourceShape && src.SarNum > 0 && src.SarDen > 0 && W > 0 && H > 0) {
        outSar = TRatio(src.SarNum, src.SarDen);
        TRatio dar(int64_t{W} * outSar.Num, int64_t{H} * outSar.Den);
        aspectText = std::to_string(dar.Num) + ":" + std::to_string(dar.Den);
    }
    TRatio srcSar = src.SarNum > 0 && src.SarDen > 0 ? TRatio(src.SarNum, src.SarDen) : TRatio();
    // Displayed width per height of the frame (D) and of the cropped source (A),
    // compared as cross products to tell an exact match.
    const bool shapes = W > 0 && H > 0 && cw > 0 && ch > 0;
    int wider = 0; // > 0: the source shows wider than the frame
    if (shapes) {
        long double a = static_cast<long double>(cw) * srcSar.Num * H * outSar.Den;
        long double d = static_cast<long double>(ch) * srcSar.Den * W * outSar.Num;
        wider = a > d ? 1 : a < d ? -1 : 0;
    }
    const long double D =
        shapes ? static_cast<long double>(W) * outSar.Num / (static_cast<long double>(H) * outSar.Den) : 0;
    const long double A =
        shapes ? static_cast<long double>(cw) * srcSar.Num / (static_cast<long double>(ch) * srcSar.Den) : 0;
    // Guards truncation against a product that lands a hair below a whole number.
    constexpr long double kNudge = 1e-9L;

    const std::string& zoom = entry.ZoomMode;
    if (zoom == "full") {
        out.FrameSize = Size(W, H);
        out.AspectRatio = aspectText;
        if (isFile && (L > 0 || T > 0 || R > 0 || B > 0)) {
            out.CropTop = T, out.CropBottom = B, out.CropLeft = L, out.CropRight = R;
        }
    } else if (zoom == "lbox") {
        // Bands where the displayed shapes differ: the cropped picture keeps
        // its shape inside the frame.
        if (shapes && Ws > 0 && Hs > 0) {
            int32_t top = 0, left = 0;
            if (wider > 0) {
                int32_t e = 2 * (static_cast<int32_t>(H * D / A + kNudge) / 2);
                top = 2 * ((H - e) / 4);
            } else if (wider < 0) {
                int32_t e = 2 * (static_cast<int32_t>(W * A / D + kNudge) / 2);
                left = 2 * ((W - e) / 4);
            }
            // The chain decides the pixel shape the encoder writes: state it.
            std::string fit = "scale=" + Ratio(W - 2 * left, H - 2 * top) + ",pad=" + Ratio(W, H) + ":" +
                              Ratio(left, top) + ",setsar=" + std::to_string(outSar.Num) + "/" +
                              std::to_string(outSar.Den);
            if (isFile) {
                out.CropTop = out.CropBottom = out.CropLeft = out.CropRight = 0;
                filter = "crop=" + Ratio(L, T) + ":" + Ratio(cw, ch) + "," + fit;
            } else {
                filter = fit;
            }
            out.AspectRatio = aspectText;
            // The engine scales a picture to the frame size in front of the
            // chain; a disc target has one of its own, which would scale the
            // source before the chain's crop sees it. The chain gets the
            // picture as it is.
            if (out.Target != 0)
                out.FrameSize = isFile ? Size(Ws, Hs) : Size(cw, ch);
            else if (isFile && W == Ws && H == Hs)
                out.FrameSize = Size(W, H);
        }
    } else if (zoom == "pan") {
        // Crop the longer dimension of the (cropped) source to the frame's
        // displayed shape, half on each side; the pair gets one even value that
        // includes the entry's own crop of its first side.
        if (shapes) {
            if (wider > 0) {
                int32_t keep =
                    static_cast<int32_t>(std::llround(static_cast<double>(ch * D / srcSar.Value())));
                int32_t v = EvenDown(L + (cw - keep) / 2);
                if (v > 0 && Ws - 2 * v > 0) out.CropLeft = out.CropRight = v;
            } else if (wider < 0) {
                int32_t keep =
                    static_cast<int32_t>(std::llround(static_cast<double>(cw * srcSar.Value() / D)));
                int32_t v = EvenDown(T + (ch - keep) / 2);
                if (v > 0 && Hs - 2 * v > 0) out.CropTop = out.CropBottom = v;
            }
        }
        out.FrameSize = Size(W, H);
        out.AspectRatio = aspectText;
    } else if (zoom == "center" && isFile) {
        // The source keeps its size and sits in the middle of the frame; a
        // source larger than the frame is first scaled down to fit it.
        if (W > 0 && H > 0 && cw > 0 && ch > 0) {
            int32_t pw = cw, ph = ch;
            if (pw > W || ph > H) {
                double scale = std::min(static_cast<double>(W) / cw, static_cast<double>(H) / ch);
                pw = std::max(2, EvenDown(static_cast<int32_t>(cw * scale)));
                ph = std::max(2, EvenDown(static_cast<int32_t>(ch * scale)));
            }
            pw = std::max(2, EvenDown(pw));
            ph = std::max(2, EvenDown(ph));
            out.FrameSize = Size(pw, ph);
            out.AspectRatio = Ratio(W, H);
            filter = Format("pad=%d:%d:%d:%d:black", W, H, EvenDown((W - pw) / 2), EvenDown((H - ph) / 2));
        }
    }
}

void TOptionBuilder::Build(TlvFilesRecord& entry, int32_t code, TOutputOptions& out, TInputOptions& in,
                           bool isFile, const TSourceFacts& src) {
    const std::string section = FormatSectionName(code);
    // Without a stored profile the format would convert as audio only; store
    // what Default + OK would have stored, and let the entry follow its zoom.
    // When the settings file cannot take it, the defaults still convert this
    // run, as the user chose the format; the failed write is reported.
    std::vector<std::pair<std::string, std::string>> unstored;
    if (EnsureFormatProfile(settingsIniPath_, formatIniPath_, code)) {
        entry.ZoomMode = TSettings(settingsIniPath_).ZoomMode(code);
    } else if (!TSettings(settingsIniPath_).ProfileStored(code)) {
        unstored = DefaultFormatProfile(settingsIniPath_, formatIniPath_, code);
        if (!unstored.empty()) {
            Warnings.push_back("The settings file " + settingsIniPath_ +
                               " cannot be written: the profile of format " + std::to_string(code) +
                               " is not stored, and its defaults are used.");
            entry.ZoomMode = "lbox";
            for (const auto& [key, value] : unstored)
                if (SameText(key, "parazoom")) entry.ZoomMode = value;
        }
    }

    TSettings settings(settingsIniPath_);
    TIniFile definition(formatIniPath_);
    auto para = [&](const char* key, const char* def) {
        if (unstored.empty()) return settings.ProfileString(code, key, def);
        for (const auto& [k, value] : unstored)
            if (SameText(k, key)) return value;
        return std::string(def);
    };

    const std::string formatWord = definition.ReadString(section, "Format", "null");

    // Step 1: disc targets.
    TDiscTarget disc = DiscTargetOfFormatWord(formatWord);
    if (disc.Target != 0) {
        out.Target = disc.Target;
        out.Norm = disc.Norm;
        std::string size = para("paraVideoSize", "null");
        if (disc.Target == 3)
            out.AspectRatio = size == (disc.Norm == 2 ? "720x480" : "720x576") ? "16:9" : "4:3";
        else
            out.AspectRatio = "4:3";
        // The engine's target preset decides everything else for a file but
        // how the picture fits its frame.
        if (isFile) {
            if (src.HasVideo) {
                int32_t W, H;
                DiscFrameSize(disc, W, H);
                for (int32_t* c : {&out.CropTop, &out.CropBottom, &out.CropLeft, &out.CropRight})
                    if (*c == -1) *c = 0;
                std::string filter;
                Fit(entry, out, true, src, W, H, out.AspectRatio, filter);
                if (!filter.empty())
                    out.VideoFilters = out.VideoFilters.empty() ? filter : out.VideoFilters + "," + filter;
            }
            return;
        }
    }

    int32_t n;
    double d;

    // Steps 2 and 3: a profile without a video encoder is audio only.
    const std::string videoEncoder = para("paraVideoEncoder", "");
    if (Trim(videoEncoder).empty()) {
        out.AudioCodec = para("paraAudioEncoder", "libfaac");
        std::string channel = para("paraChannel", "2");
        if (channel != "as source" && IntegerText(channel, n) && n > 0) out.AudioChannels = n;
        std::string rate = para("paraSampleRate", "44100");
        if (rate != "as source" && IntegerText(rate, n) && n > 0) out.AudioSampleRate = n;
        if (int32_t bits = AudioBitrateOf(para("paraAudioBitRate", "128")); bits > 0) out.AudioBitrate = bits;
        std::string volume = para("paraVolume", "3");
        if (IntegerText(volume, n) && volume != "256") out.AudioVolume = n;
        in.ExtOptions = "vn=1";
        out.VideoDisable = true;
        out.SubtitleDisable = true;
        return;
    }

    // Step 4: video encoder and device preset.
    static const char* const kPlainEncoders[] = {
        "mpeg4",    "libxvid", "mpeg1video", "msmpeg4", "msmpeg4v1", "msmpeg4v2", "huffyuv", "dvvideo",
        "rawvideo", "h263p",   "h263",       "rv10",    "rv20",      "ljpeg",     "mjpeg",   "svq1",
        "zlib",     "wmv1",    "wmv2",       "libx265", "libsvtav1", "libvpx-vp9"};
    for (const char* e : kPlainEncoders)
        if (videoEncoder == e) out.VideoCodec = e;
    if (videoEncoder == "mpeg2video") {
        out.VideoCodec = "mpeg2video";
        // An SVCD title stays an SVCD: only a profile without a disc word
        // takes the DVD preset for its MPEG-2 stream.
        if (disc.Target == 0) out.Target = 3;
    } else if (videoEncoder == "libx264") {
        out.VideoCodec = "libx264";
        std::string w = LowerCase(formatWord);
        out.VideoPreset = w == "psp"    ? "libx264-psp"
                          : w == "ipod" ? "libx264-ipod"
                          : w == "ps3"  ? "libx264-ps3"
                                        : "libx264-mp4";
    }

    std::string filter; // F
    const TQualityOffer offer = ReadQualityOffer(formatIniPath_, code);
    auto addOption = [&](const std::string& line) {
        out.ExtOptions = out.ExtOptions.empty() ? line : out.ExtOptions + "\n" + line;
    };
    // Step 5: a file without picture keeps only the audio settings.
    if (isFile && !src.HasVideo) {
        out.VideoDisable = true;
    } else {
        // Step 6: video bit rate, or constant quality where the format offers it
        // and no bit rate was typed (or the command line asks for a quality).
        std::string vbr = para("paraVideoBitRate", "512");
        const bool quality = offer.Offered && (overrides_.Quality >= 0 || !(IntegerText(vbr, n) && n > 0) ||
                                               vbr == "as source");
        if (quality) {
            int32_t q = offer.Default;
            if (overrides_.Quality >= 0)
                q = overrides_.Quality;
            else if (IntegerText(para("paraQuality", ""), n) && offer.InRange(n))
                q = n;
            // The encoders' default bit rate would cap the quality.
            addOption("vpriv=b=0");
            addOption("vpriv=crf=" + std::to_string(q));
            std::string speed = !overrides_.Speed.empty() ? overrides_.Speed : para("paraSpeedPreset", "");
            if (!offer.HasSpeed(speed)) speed = offer.DefaultSpeedText();
            if (!speed.empty() && !offer.SpeedOption.empty())
                addOption("vpriv=" + offer.SpeedOption + "=" + speed);
        } else if (vbr != "as source" && IntegerText(vbr, n)) {
            if (n > 0)
                out.VideoBitrate = static_cast<int32_t>(std::min<int64_t>(int64_t{n} * 1000, INT32_MAX));
        } else if (isFile && src.VideoBitRate > 0 && !offer.Offered) {
            out.VideoBitrate = static_cast<int32_t>(std::min<int64_t>(src.VideoBitRate, INT32_MAX));
        }

        if (out.VideoCodec == "libvpx-vp9") addOption("vpriv=row-mt=1"); // both cores, not one
        // x265 writes its statistics to the terminal unless told otherwise.
        if (out.VideoCodec == "libx265") addOption("vpriv=x265-params=log-level=error");
        if (!offer.VideoTag.empty()) out.VideoTag = offer.VideoTag;

        // Step 7: frame rate, passed on as written.
        std::string rate = para("paraFrameRate", "29.97");
        if (rate != "as source" && NumberText(rate, d) && d > 0) out.FrameRate = rate;

        // Step 8: forced container.
        if (IsContainerFormatWord(formatWord)) out.FileFormat = formatWord;

        // Step 9: frame size.
        const int32_t Ws = src.Width, Hs = src.Height;
        int32_t W = Ws, H = Hs;
        std::string S = para("paraVideoSize", "null");
        bool asSource = S == "as source";
        size_t x = S.find('x');
        if (!asSource && x != std::string::npos && x > 0 && x + 1 < S.size()) {
            if (!IntegerText(S.substr(0, x), W)) W = Ws;
            if (!IntegerText(S.substr(x + 1), H)) H = Hs;
        } else if (!asSource) {
            bool yes =
                host_ ? host_->AskYesNo("Warning", "Error output Video Size.Use the default size 320x240?")
                      : true;
            if (yes)
                W = 320, H = 240;
            else
                asSource = true;
        }
        if (asSource) W = Ws, H = Hs;
        // Whatever the size came from, h263 takes none but its own.
        if (SameText(out.VideoCodec, "h263")) FitH263Size(W, H);

        // Step 10: crop fields the caller left alone mean no crop.
        for (int32_t* c : {&out.CropTop, &out.CropBottom, &out.CropLeft, &out.CropRight})
            if (*c == -1) *c = 0;

        // Step 11: fitting the picture into the frame.
        Fit(entry, out, isFile, src, W, H, disc.Target != 0 ? out.AspectRatio : std::string(), filter,
            offer.Offered && S == "as source");

        // Encoders that refuse the usual 4:2:0 picture for these frames: NTSC
        // DV is 4:1:1, and motion JPEG wants full-range 4:2:0.
        if (out.VideoCodec == "dvvideo" && H == 480) addOption("pix_fmt=yuv411p");
        if (out.VideoCodec == "mjpeg") addOption("pix_fmt=yuvj420p");
    }
    // An empty F adds nothing: a trailing comma would break the chain.
    if (!filter.empty())
        out.VideoFilters = out.VideoFilters.empty() ? filter : out.VideoFilters + "," + filter;

    // Step 12: audio of a video profile.
    std::string audioEncoder = para("paraAudioEncoder", "");
    if (audioEncoder == "libamr_nb") audioEncoder = "libopencore_amrnb";
    out.AudioCodec = audioEncoder;
    if (Trim(audioEncoder).empty()) out.AudioDisable = true;
    std::string channel = para("paraChannel", "2");
    if (channel != "as source" && IntegerText(channel, n)) out.AudioChannels = n;
    std::string volume = para("paraVolume", "3");
    if (IntegerText(volume, n) && volume != "256") out.AudioVolume = n;
    std::string rate = para("paraSampleRate", "44100");
    if (rate != "as source" && IntegerText(rate, n) && n > 0) out.AudioSampleRate = n;
    if (int32_t bits = AudioBitrateOf(para("paraAudioBitRate", "128")); bits > 0) out.AudioBitrate = bits;
    if (offer.Offered && !out.AudioDisable) {
        std::string choice = LowerCase(overrides_.AudioCodec);
        if (choice.empty()) choice = audioEncoder == PassthroughAudio ? PassthroughAudio : "";
        const std::string ext = definition.ReadString(section, "FileExt", "mp4");
        if (choice == PassthroughAudio)
            PassAudio(out, ext, isFile ? src.AudioCodec : titleAudioCodec_);
        else if (choice == "opus")
            out.AudioCodec = "libopus";
        else if (choice == "aac")
            out.AudioCodec = "aac";
    }
}

} // namespace zarn
