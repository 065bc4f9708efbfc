/*
 * Turns the convert command's arguments into a checked TConvertArgs, applies it to the queue's
 * checked rows, and renders what the command line prints: JSON objects for scans, crop, progress
 * and task events, plain title listings, a progress bar and a status line redrawn in place.
 * ParseConvertArgs walks the arguments once, hands watermark and stream-id values to their own
 * parsers, and notes which DVD-only options appeared. CheckCodecChoices weighs the chosen format
 * against the tracks, quality, speed and audio codec asked for. Every string written into JSON
 * goes through JsonString, so file names that are not UTF-8 still give valid output. TStatusLine
 * keeps the width it last drew, so each redraw can blank what the shorter new text leaves behind.
 */
#include "cli/CliSupport.h"

#include "app/ProgressView.h"
#include "app/dvd/DvdSources.h"
#include "common/Paths.h"
#include "common/TextUtils.h"
#include "editing/TextRasterizer.h"
#include "engine/AVProbe.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"

#include "editing/BmpReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

bool ParseInt(const std::string& text, int& v) {
    // The text is checked first, so atoi only ever sees integer text and a word such as "abc" is
    // refused rather than read as 0.
    if (!IsIntegerText(text)) return false;
    v = std::atoi(text.c_str());
    return true;
}

bool ParseSeconds(const std::string& text, int64_t& us) {
    if (!IsNumberText(text)) return false;
    double s = std::strtod(text.c_str(), nullptr);
    // Negative times and anything past ten million seconds are refused. The value is rounded to
    // whole microseconds, so "1.5" gives 1500000.
    if (s < 0 || s > 1e7) return false;
    us = static_cast<int64_t>(std::llround(s * 1000000.0));
    return true;
}

bool InRange(const std::string& name, int v, int lo, int hi, std::string& error) {
    if (v >= lo && v <= hi) return true;
    // The message names the option and both bounds, for example "--contrast must be between -100
    // and 100".
    error = name + " must be between " + std::to_string(lo) + " and " + std::to_string(hi);
    return false;
}

} // namespace

bool ParseStreamId(const std::string& text, int& id) {
    // A "0x" or "0X" prefix needs at least one digit after it; a bare "0x" falls through to the
    // decimal parse.
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)) {
        char* end = nullptr;
        long v = std::strtol(text.c_str() + 2, &end, 16);
        // The whole rest must be hexadecimal and fit 0..0xFFFF, so "0x80" gives 128 while "0x80z"
        // and "0x10000" are refused.
        if (*end != '\0' || v < 0 || v > 0xFFFF) return false;
        id = static_cast<int>(v);
        return true;
    }
    // A decimal id only has to be non-negative; it has no upper bound here.
    return ParseInt(text, id) && id >= 0;
}

bool ParseWatermark(const std::string& text, bool image, TWmRec& out, std::string& error) {
    // The last '@' splits the value, so a watermark text may itself hold '@'. An '@' in first
    // place leaves nothing to draw and is refused.
    auto at = text.find_last_of('@');
    if (at == std::string::npos || at == 0) {
        error = "watermark '" + text + "' must look like " + (image ? "FILE.bmp" : "TEXT") + "@X,Y[,FROM-TO]";
        return false;
    }
    std::string what = text.substr(0, at);
    auto parts = SplitText(text.substr(at + 1), ',');
    int x, y;
    // Two parts give X,Y and a third gives the time range. For example "logo.bmp@10,20,5-30" draws
    // logo.bmp at 10,20 from second 5 to second 30.
    if (parts.size() < 2 || parts.size() > 3 || !ParseInt(parts[0], x) || !ParseInt(parts[1], y)) {
        error = "watermark position in '" + text + "' must be X,Y";
        return false;
    }
    // Without a range the mark covers the whole run: from 0 to INT_MAX seconds.
    int from = 0, to = INT_MAX;
    if (parts.size() == 3) {
        auto range = SplitText(parts[2], '-');
        if (range.size() != 2 || !ParseInt(range[0], from) || !ParseInt(range[1], to) || from < 0 ||
            to < from) {
            error = "watermark time range in '" + text + "' must be FROM-TO in whole seconds";
            return false;
        }
    }
    // The record is reset first, so no field from an earlier parse carries over into this one.
    out = TWmRec{};
    out.StartSec = from;
    out.EndSec = to;
    if (image) {
        // Refused here rather than left out of every picture of the run.
        struct stat st {};
        // stat's failure reason, such as a missing file, goes into the message through errno.
        if (::stat(what.c_str(), &st) != 0) {
            error = "watermark picture " + what + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "watermark picture " + what + ": not a file";
            return false;
        }
        try {
            // The picture is read here only to prove it is a BMP that can be decoded; a reading
            // failure comes back as the exception's text.
            ReadBmpFile(what);
        } catch (const std::exception& e) {
            error = "watermark picture: " + std::string(e.what());
            return false;
        }
        // Kind 1 marks a picture watermark and Kind 0 a text one; ResolveWatermarkExtents and
        // NeedsFontSystem both tell them apart by this field.
        out.Kind = 1;
        out.ImageFile = what;
        out.ImageLeft = x;
        out.ImageTop = y;
        out.ImageAlpha = 255;
    } else {
        out.Kind = 0;
        out.Text = what;
        out.TextLeft = x;
        out.TextTop = y;
        out.TextAlpha = 255;
        // A text watermark gets a fixed bold 20-point font; the command line gives no way to
        // choose another.
        out.Font.Name = "DejaVu Sans";
        out.Font.Size = 20;
        out.Font.Bold = true;
        out.Font.Color = 0x00FFFFFF;
    }
    return true;
}

bool ResolveWatermarkExtents(std::vector<TWmRec>& items, std::string& error) {
    // Only text watermarks are measured, because their width and height come from the rasterizer's
    // layout of the font and text. Picture entries are left as they are.
    for (auto& w : items) {
        if (w.Kind != 0) continue;
        TTextExtent e = DefaultTextRasterizer()->Measure(w.Font, w.Text);
        w.TextWidth = e.Width;
        w.TextHeight = e.Height;
    }
    return true;
}

bool NeedsFontSystem(const std::vector<TWmRec>& items) {
    // True as soon as one text watermark is in the list, since only text needs fonts for drawing.
    return std::any_of(items.begin(), items.end(), [](const TWmRec& w) { return w.Kind == 0; });
}

std::string CheckCodecChoices(const TConvertArgs& a, const std::string& formatIniPath) {
    // Complete rips are checked against the format's file extension before anything else. When
    // both options are given, the message names --all-audio.
    if ((a.AllAudio || a.SubtitleTracks) &&
        !TakesTracks(TFormatDefinition(formatIniPath, a.FormatCode).FileExt()))
        return std::string(a.AllAudio ? "--all-audio" : "--subtitles tracks") +
               " needs an MKV or MP4 format; " + FormatCatalogue::FormatNameOfCode(a.FormatCode) +
               " holds one track of each kind";
    const TProfileOverrides& p = a.Profile;
    // A negative Quality and an empty Speed or AudioCodec mean that the option was not given; with
    // none of them given there is nothing more to check.
    if (p.Quality < 0 && p.Speed.empty() && p.AudioCodec.empty()) return {};
    const std::string name = FormatCatalogue::FormatNameOfCode(a.FormatCode);
    const TQualityOffer offer = ReadQualityOffer(formatIniPath, a.FormatCode);
    if (!offer.Offered) {
        // The message names the first option given, in the order --quality, --speed,
        // --audio-codec, even when several were given.
        std::string given = p.Quality >= 0 ? "--quality" : !p.Speed.empty() ? "--speed" : "--audio-codec";
        return given + " is not offered by format " + std::to_string(a.FormatCode) + " (" + name +
               "): only the current codecs' formats (28xx) have it";
    }
    // The quality's range comes from the format's offer, because ParseConvertArgs only checked
    // that it is a whole number of 0 or more.
    if (p.Quality >= 0 && !offer.InRange(p.Quality))
        return "--quality for " + name + " takes " + offer.RangeText() + " (lower is better; default " +
               std::to_string(offer.Default) + ")";
    if (!p.Speed.empty() && !offer.HasSpeed(p.Speed)) {
        std::string list;
        for (const auto& s : offer.Speeds)
            list += (list.empty() ? "" : ", ") + s;
        return "--speed for " + name + " takes one of: " + list;
    }
    // passthrough and opus pass this check; only aac is refused, and only for a format whose
    // extension is webm.
    if (p.AudioCodec == "aac" && SameText(TFormatDefinition(formatIniPath, a.FormatCode).FileExt(), "webm"))
        return "--audio-codec aac does not fit " + name + ": WebM takes Opus";
    // Only the first problem found is returned; an empty string means the choices fit the format.
    return {};
}

bool ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& a, std::string& error) {
    // Consumes the option's value by advancing i, so the main loop skips it. The option being last
    // on the line is an error.
    auto need = [&](size_t& i, const std::string& name, std::string& value) {
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    };
    // Records each DVD-only option name once, in the order first seen; a repeated --title adds its
    // title but not a second name.
    auto dvdOnly = [&](const std::string& name) {
        if (std::find(a.DvdOnlyOptions.begin(), a.DvdOnlyOptions.end(), name) == a.DvdOnlyOptions.end())
            a.DvdOnlyOptions.push_back(name);
    };
    bool haveFormat = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& o = args[i];
        std::string v;
        // Anything not starting with '-', a lone "-", and every argument after "--" is taken as a
        // source and checked at once.
        if (optionsEnded || o.empty() || o[0] != '-' || o == "-") {
            if (!CheckSourcePath(o, error)) return false;
            a.Sources.push_back(o);
        } else if (o == "--") {
            optionsEnded = true; // a source named "-x.ts" follows
        } else if (o == "--help" || o == "-h") {
            // Returns false with error untouched, so a caller must look at Help before treating
            // false as a parse error.
            a.Help = true;
            return false;
        } else if (o == "--json") {
            a.Json = true;
        } else if (o == "--format") {
            if (!need(i, o, v)) return false;
            // The code must be a whole number the catalogue knows; it is checked against the
            // format's offer later, in CheckCodecChoices.
            if (!ParseInt(v, a.FormatCode) || !FormatCatalogue::IsFormatCode(a.FormatCode)) {
                error = "unknown format code '" + v + "' (see 'zarndvdripper-cli formats')";
                return false;
            }
            haveFormat = true;
        } else if (o == "--quality") {
            if (!need(i, o, v)) return false;
            int q;
            if (!ParseInt(v, q) || q < 0) {
                error = "--quality takes a whole number, lower is better (see the format's range)";
                return false;
            }
            // Only the sign is checked here; the format's own range is checked later, in
            // CheckCodecChoices.
            a.Profile.Quality = q;
        } else if (o == "--speed") {
            if (!need(i, o, v)) return false;
            // The speed is stored as given and checked later against the format's list, in
            // CheckCodecChoices.
            a.Profile.Speed = v;
        } else if (o == "--audio-codec") {
            if (!need(i, o, v)) return false;
            std::string c = LowerCase(v);
            if (c != "passthrough" && c != "opus" && c != "aac") {
                error = "--audio-codec takes passthrough, opus or aac";
                return false;
            }
            // Stored lower-cased, so "AAC" matches the "aac" test in CheckCodecChoices.
            a.Profile.AudioCodec = c;
        } else if (o == "--title") {
            if (!need(i, o, v)) return false;
            int t;
            if (LowerCase(v) == "main") {
                // "main" in any case stands for the disc's main feature through MainTitle; numbers
                // are one-based, and every --title adds one more title.
                t = MainTitle;
            } else if (!ParseInt(v, t) || t < 1) {
                error = "--title takes a title number from 1, or main";
                return false;
            }
            a.Titles.push_back(t);
            dvdOnly(o);
        } else if (o == "--audio" || o == "--subtitle") {
            if (!need(i, o, v)) return false;
            int id;
            if (!ParseStreamId(v, id)) {
                error = o + " takes a stream id, decimal or 0x-hexadecimal";
                return false;
            }
            (o == "--audio" ? a.AudioId : a.SubtitleId) = id;
            dvdOnly(o);
        } else if (o == "--all-audio") {
            a.AllAudio = true;
            dvdOnly(o);
        } else if (o == "--subtitles") {
            if (!need(i, o, v)) return false;
            if (v != "tracks" && v != "burn") {
                error =
                    "--subtitles takes tracks (switchable tracks) or burn (the --subtitle stream drawn in)";
                return false;
            }
            // "burn" turns subtitle tracks off again, so the last --subtitles given wins.
            a.SubtitleTracks = v == "tracks";
            dvdOnly(o);
        } else if (o == "--chapters") {
            if (!need(i, o, v)) return false;
            auto r = SplitText(v, '-');
            // "3-7" gives chapters 3 to 7. "7-3", "0-2" and a single number are all refused.
            if (r.size() != 2 || !ParseInt(r[0], a.ChapterFrom) || !ParseInt(r[1], a.ChapterTo) ||
                a.ChapterFrom < 1 || a.ChapterTo < a.ChapterFrom) {
                error = "--chapters takes A-B with 1 <= A <= B";
                return false;
            }
            dvdOnly(o);
        } else if (o == "--trim-start" || o == "--trim-length") {
            if (!need(i, o, v)) return false;
            int64_t us;
            if (!ParseSeconds(v, us)) {
                error = o + " takes seconds";
                return false;
            }
            if (o == "--trim-start") {
                a.TrimStart = us;
            } else {
                // 0 would mean "to the end" inside, which is not what was asked.
                if (us <= 0) {
                    error = "--trim-length must be more than 0 seconds";
                    return false;
                }
                a.TrimLength = us;
            }
        } else if (o == "--crop") {
            if (!need(i, o, v)) return false;
            // "auto" and an explicit T,B,L,R switch each other off, so the last --crop given wins.
            if (v == "auto") {
                a.AutoCrop = true;
                a.HasCrop = false;
                continue;
            }
            auto p = SplitText(v, ',');
            if (p.size() != 4) {
                error = "--crop takes T,B,L,R";
                return false;
            }
            for (int k = 0; k < 4; ++k) {
                // The four values fill Crop in the order top, bottom, left, right.
                if (!ParseInt(p[k], a.Crop[k]) || a.Crop[k] < 0) {
                    error = "--crop takes four pixel counts of 0 or more";
                    return false;
                }
                // The picture is cut in steps of two pixels (its colour planes are halved).
                if (a.Crop[k] % 2 != 0) {
                    error = "--crop takes even pixel counts (" + p[k] + " is odd)";
                    return false;
                }
            }
            a.HasCrop = true;
            a.AutoCrop = false;
        } else if (o == "--brightness" || o == "--contrast" || o == "--saturation" || o == "--exposure") {
            if (!need(i, o, v)) return false;
            int n;
            if (!ParseInt(v, n)) {
                error = o + " takes a whole number";
                return false;
            }
            // Each colour option has its own range: brightness and saturation 0..512, contrast
            // -100..100, exposure -255..512.
            if (o == "--brightness") {
                if (!InRange(o, n, 0, 512, error)) return false;
                a.Brightness = n;
            } else if (o == "--contrast") {
                if (!InRange(o, n, -100, 100, error)) return false;
                a.Contrast = n;
            } else if (o == "--saturation") {
                if (!InRange(o, n, 0, 512, error)) return false;
                a.Saturation = n;
            } else {
                if (!InRange(o, n, -255, 512, error)) return false;
                a.Exposure = n;
            }
        } else if (o == "--text-watermark" || o == "--image-watermark") {
            if (!need(i, o, v)) return false;
            TWmRec w;
            if (!ParseWatermark(v, o == "--image-watermark", w, error)) return false;
            // Watermarks pile up in the order given; each one on the line adds another.
            a.WaterMarks.push_back(w);
        } else if (o == "--output-dir") {
            if (!need(i, o, v)) return false;
            if (v.empty()) {
                error = "--output-dir needs a folder name";
                return false;
            }
            a.OutputDir = v;
        } else {
            error = "unknown option " + o + " (a source whose name starts with '-' goes after '--')";
            return false;
        }
    }
    // Missing sources and a missing format are only reported once every argument has been read, so
    // a bad option is reported first.
    if (a.Sources.empty()) {
        error = "no source given";
        return false;
    }
    if (!haveFormat) {
        error = "--format CODE is required";
        return false;
    }
    // A negative TrimStart stands for "not given", which ApplyEntrySettings skips. A length with
    // no start therefore cuts from the beginning.
    if (a.TrimLength > 0 && a.TrimStart < 0) a.TrimStart = 0;
    return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (overlong forms, surrogates
// and code points past U+10FFFF are not), or 0.
size_t Utf8SequenceAt(const std::string& s, size_t i) {
    // Bytes are read as unsigned, so values from 0x80 up compare by their byte value.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    // The lead byte picks the length, and a few lead bytes narrow the second byte's range. E0
    // needs A0..BF so no overlong three-byte form gets through, ED needs 80..9F so no surrogate
    // does, F0 needs 90..BF, and F4 needs 80..8F so nothing goes past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    // A sequence cut short by the end of the string counts as malformed. For example C3 A9 gives
    // 2, while ED A0 80 gives 0 because A0 is above 9F.
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

} // namespace

std::string JsonString(const std::string& s) {
    // File names are bytes: what is not UTF-8 becomes "\udcXX" for its byte XX
    // (the escape that decoders with "surrogateescape" turn back into the
    // byte), so every line stays valid UTF-8 and the name is not lost.
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += Format("\\u%04x", c);
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (size_t n = Utf8SequenceAt(s, i)) {
                out.append(s, i, n);
                // The loop adds the last 1 itself, so the next pass starts on the byte after the
                // sequence.
                i += n - 1;
            } else {
                out += Format("\\udc%02x", c);
            }
        }
    }
    return out + "\"";
}

std::string ScanJson(const std::string& source, const std::string& label,
                     const std::vector<std::pair<int, TDVDTitleRecord>>& titles, int mainFeature) {
    std::string s =
        "{\"source\": " + JsonString(source) + ", \"label\": " + JsonString(label) + ", \"titles\": [";
    bool firstTitle = true;
    // "number" is the pair's first value as passed. main_feature compares that same value with
    // mainFeature, so both must be in one numbering.
    for (const auto& [n, t] : titles) {
        if (!firstTitle) s += ", ";
        firstTitle = false;
        s += Format("{\"number\": %d, \"duration\": %.3f, \"chapters\": %d, \"width\": %d, \"height\": %d, ",
                    n, t.Duration(), t.ChapterCount(), t.Width(), t.Height());
        s += "\"videoFormat\": " + JsonString(VideoFormatName(t.VideoFormat())) + ", \"audio\": [";
        // The record's count is clamped to 0..MaxAudio, so a negative or oversized count neither
        // loops nor reads past the record's streams.
        int na = std::min(std::max(t.AudioCount(), 0), TDVDTitleRecord::MaxAudio);
        for (int i = 0; i < na; ++i)
            s += Format("%s{\"id\": %d, \"description\": ", i ? ", " : "", t.AudioId(i)) +
                 JsonString(t.AudioDescription(i)) + "}";
        s += "], \"subtitles\": [";
        int ns = std::min(std::max(t.SubtitleCount(), 0), TDVDTitleRecord::MaxSubtitles);
        for (int i = 0; i < ns; ++i)
            s += Format("%s{\"id\": %d, \"description\": ", i ? ", " : "", t.SubtitleId(i)) +
                 JsonString(t.SubtitleDescription(i)) + "}";
        // Each title closes its subtitle array and then its own object, and ", " between titles
        // comes from the firstTitle flag.
        s += std::string("], \"main_feature\": ") + (n == mainFeature ? "true" : "false") + "}";
    }
    return s + "]}";
}

std::string TitleText(int n, const TDVDTitleRecord& t, bool mainFeature) {
    // The duration appears twice: as hours, minutes and seconds of its whole seconds, and exactly
    // with three decimals.
    std::string s = Format("Title %d: %s (%.3f s), %d chapters, %dx%d %s%s\n", n,
                           FormatHMS(static_cast<int64_t>(t.Duration())).c_str(), t.Duration(),
                           t.ChapterCount(), t.Width(), t.Height(), VideoFormatName(t.VideoFormat()),
                           mainFeature ? "  (main feature)" : "");
    int na = std::min(std::max(t.AudioCount(), 0), TDVDTitleRecord::MaxAudio);
    for (int i = 0; i < na; ++i)
        s += Format("  audio    %d (0x%X)  %s\n", t.AudioId(i), t.AudioId(i), t.AudioDescription(i).c_str());
    int ns = std::min(std::max(t.SubtitleCount(), 0), TDVDTitleRecord::MaxSubtitles);
    for (int i = 0; i < ns; ++i)
        s += Format("  subtitle %d (0x%X)  %s\n", t.SubtitleId(i), t.SubtitleId(i),
                    t.SubtitleDescription(i).c_str());
    return s;
}

std::string FileScanJson(const std::string& source, TAVProbe& probe) {
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    std::string s =
        "{\"source\": " + JsonString(source) + ", \"format\": " + JsonString(probe.DetectedFormatName());
    // The probe's duration is in microseconds and is written in seconds; an unknown or zero
    // duration is written as 0.
    s += Format(", \"duration\": %.3f", info.Duration > 0 ? info.Duration / 1e6 : 0.0);
    if (probe.VideoStreamCount() > 0) {
        TVideoStreamInfo v;
        probe.GetVideoStreamInfo(-1, v);
        // The frame rate is the ratio of the probe's numerator and denominator, so 30000/1001
        // gives 29.970. A zero denominator gives 0.
        s += Format(", \"video\": {\"codec\": %s, \"width\": %d, \"height\": %d, \"frameRate\": %.3f}",
                    JsonString(v.CodecName).c_str(), v.Width, v.Height,
                    v.FrameRateDen > 0 ? static_cast<double>(v.FrameRateNum) / v.FrameRateDen : 0.0);
    }
    // The video and audio objects appear only when the file has such a stream, so a reader must
    // allow either key to be missing.
    if (probe.AudioStreamCount() > 0) {
        TAudioStreamInfo au;
        probe.GetAudioStreamInfo(-1, au);
        s += Format(", \"audio\": {\"codec\": %s, \"sampleRate\": %d, \"channels\": %d}",
                    JsonString(au.CodecName).c_str(), au.SampleRate, au.Channels);
    }
    return s + "}";
}

std::string CropLine(const TCropMargins& m) {
    // The margins are printed top, bottom, left, right, the order that --crop takes.
    return Format("Crop: %d,%d,%d,%d", m.Top, m.Bottom, m.Left, m.Right);
}

std::string CropJson(const std::string& entry, const TCropMargins& m) {
    return "{\"event\": \"crop\", \"entry\": " + JsonString(entry) +
           Format(", \"crop\": [%d, %d, %d, %d]}", m.Top, m.Bottom, m.Left, m.Right);
}

std::string ProgressJson(int task, int percent, int64_t timeUs, int64_t size, int fps) {
    std::string s = Format("{\"event\": \"progress\", \"task\": %d, \"percent\": %d", task, percent);
    // A negative time, size or fps leaves that key out of the event rather than writing a false
    // value. A time of 2500000 us is written as 2.500.
    if (timeUs >= 0) s += Format(", \"time\": %.3f", timeUs / 1e6);
    if (size >= 0) s += Format(", \"size\": %lld", static_cast<long long>(size));
    if (fps >= 0) s += Format(", \"fps\": %d", fps);
    return s + "}";
}

std::string TaskJson(int task, const std::string& output, bool finished, const std::string& error) {
    // An empty error is written as JSON null, so a reader can tell "no error" apart from an error
    // text.
    return Format("{\"event\": \"task\", \"task\": %d, \"output\": ", task) + JsonString(output) +
           ", \"finished\": " + (finished ? "true" : "false") +
           ", \"error\": " + (error.empty() ? std::string("null") : JsonString(error)) + "}";
}

std::string TStatusLine::Redraw(std::string text, int columns) {
    // A line wider than the terminal wraps, and "\r" then only returns to its last row.
    if (columns > 1 && text.size() >= static_cast<size_t>(columns))
        text.resize(static_cast<size_t>(columns) - 1);
    std::string out = "\r" + text;
    // Spaces blank what is left of a longer earlier line. With 40 characters shown and 30 new
    // ones, 10 spaces follow.
    if (text.size() < shown_) out.append(shown_ - text.size(), ' ');
    shown_ = text.size();
    return out;
}

std::string TStatusLine::Clear() {
    if (shown_ == 0) return {};
    // The second "\r" leaves the cursor at the start of the blanked line, ready for normal output.
    std::string out = "\r" + std::string(shown_, ' ') + "\r";
    shown_ = 0;
    return out;
}

std::string ProgressBarLine(const TProgressInfo& info, const TProgressLabels& labels, int tasks) {
    const int width = 24;
    // The percent is clamped to 0..100 before scaling. For 50% the bar gets 50*24/100 = 12 '#'
    // followed by 12 '-'.
    int filled = std::clamp(labels.Percent, 0, 100) * width / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '-');
    std::string eta = "--:--:--";
    const int64_t left = ProgressTimeLeft(info);
    // The ETA stays "--:--:--" while the time left is unknown or the task is complete, and keeps
    // only the first eight characters of the formatted time.
    if (left >= 0 && labels.Percent < 100) eta = FormatHMSms(left).substr(0, 8);
    // The task number is one-based, the size is in whole kB by integer division, and a negative
    // fps shows as 0.
    return Format("[%d/%d] [%s] %3d%%  time %s  size %lld kB  fps %d  ETA %s", info.TaskIndex + 1, tasks,
                  bar.c_str(), labels.Percent, FormatHMSms(info.CurrentDuration).substr(0, 8).c_str(),
                  static_cast<long long>(info.CurrentSize / 1024), info.FPS < 0 ? 0 : info.FPS, eta.c_str());
}

// Applies the command line's per-entry settings to every checked row.
bool ApplyEntrySettings(TConversionQueue& queue, const TConvertArgs& a, bool dvd, std::string& error) {
    for (int row = 0; row < queue.Count(); ++row) {
        // Unchecked rows keep their settings. An error stops the loop and leaves the rows before
        // it already changed.
        if (!queue.Row(row).Checked) continue;
        TlvFilesRecord& r = queue.Record(row);
        if (dvd) {
            if (a.AudioId >= 0) {
                bool found = false;
                // The loop does not stop at a match, so when two streams share the id the last one
                // is chosen. A negative count runs no pass at all.
                for (int i = 0; i < std::min(r.Title.AudioCount(), TDVDTitleRecord::MaxAudio); ++i) {
                    if (r.Title.AudioId(i) == a.AudioId) {
                        r.AudioIndex = i;
                        r.AudioStreamId = a.AudioId;
                        found = true;
                    }
                }
                if (!found) {
                    // Titles are named one-based in messages, matching --title.
                    error = "title " + std::to_string(r.TitleIndex + 1) + " has no audio stream " +
                            std::to_string(a.AudioId);
                    return false;
                }
            }
            // Nothing is burnt in unless asked for: a script gets the picture as it is.
            const int subtitles = std::clamp(r.Title.SubtitleCount(), 0, TDVDTitleRecord::MaxSubtitles);
            r.SubtitleStreamId = 0;
            r.SubtitleIndex = subtitles; // "Default"
            // Only an id above 0 picks a subtitle; an id of 0 leaves the row on "Default" just as
            // if nothing was given. Unlike audio, the first match wins.
            if (a.SubtitleId > 0) {
                bool found = false;
                int n = subtitles;
                for (int i = 0; i < n && !found; ++i) {
                    if (r.Title.SubtitleId(i) == a.SubtitleId) {
                        r.SubtitleIndex = i;
                        r.SubtitleStreamId = a.SubtitleId;
                        found = true;
                    }
                }
                if (!found) {
                    error = "title " + std::to_string(r.TitleIndex + 1) + " has no subtitle stream " +
                            std::to_string(a.SubtitleId);
                    return false;
                }
            }
            r.AllAudio = a.AllAudio;
            r.SubtitleTracks = a.SubtitleTracks;
            // A ChapterFrom of 0 means no --chapters; ParseConvertArgs already ensured 1 <= from
            // <= to, so only the title's chapter count is left to check.
            if (a.ChapterFrom > 0) {
                int count = r.Title.ChapterCount();
                if (a.ChapterTo > count) {
                    error = "title " + std::to_string(r.TitleIndex + 1) + " has only " +
                            std::to_string(count) + " chapters";
                    return false;
                }
                r.ChapterFrom = a.ChapterFrom;
                r.ChapterTo = a.ChapterTo;
            }
        }
        // Trim settings apply to file entries as well as DVD titles.
        if (a.TrimStart >= 0) r.TrimStart = a.TrimStart;
        if (a.TrimLength > 0) r.TrimLength = a.TrimLength;
        if (a.HasCrop) {
            // Each margin is stored both as the value used and as the value shown, in --crop's
            // order top, bottom, left, right.
            r.CropTop = r.CropUpShown = a.Crop[0];
            r.CropBottom = r.CropDownShown = a.Crop[1];
            r.CropLeft = r.CropLeftShown = a.Crop[2];
            r.CropRight = r.CropRightShown = a.Crop[3];
        }
        // The colour settings and watermarks are always overwritten, with the argument values even
        // when their options were not given.
        r.Brightness = a.Brightness;
        r.Contrast = a.Contrast;
        r.Saturation = a.Saturation;
        r.Exposure = a.Exposure;
        r.WaterMarks = a.WaterMarks;
    }
    return true;
}

} // namespace zarn
