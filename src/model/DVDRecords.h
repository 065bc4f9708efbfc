// The DVD plug-in's records: the 3960-byte title record and the selection
// record that tells the plug-in what the next "opendvd:" open reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace zarn {

// The DVD plug-in's title record: 3960 bytes at fixed offsets.
struct TDVDTitleRecord {
    static constexpr size_t Size = 3960;
    static constexpr size_t OffDuration = 0;    // float64 seconds
    static constexpr size_t OffVideoFormat = 8; // int32
    static constexpr size_t OffWidth = 16;      // int32
    static constexpr size_t OffHeight = 20;     // int32
    // The title's display aspect, 4:3 or 16:9, as two int32 (0 when the
    // plug-in did not say: older records have zeros here).
    static constexpr size_t OffAspectNum = 24;
    static constexpr size_t OffAspectDen = 28;
    static constexpr size_t OffAudioCount = 32;  // int32
    static constexpr size_t OffAudio = 40;       // entries of 84 bytes
    static constexpr size_t AudioEntrySize = 84; // +0 int32 id, +16 char[64] description
    // Beyond the fixed layout, in bytes the entries leave free: the stream's
    // ISO 639-1 language (two lower-case letters, zeros when the disc gives
    // none or garbage) at +4 of both kinds of entry, and a subtitle's flags at +6.
    static constexpr size_t EntryLanguage = 4;
    static constexpr size_t SubtitleFlags = 6;
    static constexpr uint8_t SubtitleForced = 1; // the disc marks the stream as forced captions
    static constexpr size_t OffSubtitleCount = 708;
    static constexpr size_t OffSubtitle = 716;      // entries of 76 bytes
    static constexpr size_t SubtitleEntrySize = 76; // +0 int32 id, +8 char[64] description
    static constexpr size_t OffChapterCount = 3144;
    static constexpr size_t DescriptionSize = 64;
    // How many entries fit before the next field.
    static constexpr int MaxAudio = (OffSubtitleCount - OffAudio) / AudioEntrySize;          // 7
    static constexpr int MaxSubtitles = (OffChapterCount - OffSubtitle) / SubtitleEntrySize; // 31

    uint8_t Raw[Size] = {};

    double Duration() const { return Get<double>(OffDuration); }
    int32_t VideoFormat() const { return Get<int32_t>(OffVideoFormat); }
    int32_t Width() const { return Get<int32_t>(OffWidth); }
    int32_t Height() const { return Get<int32_t>(OffHeight); }
    int32_t AspectNum() const { return Get<int32_t>(OffAspectNum); }
    int32_t AspectDen() const { return Get<int32_t>(OffAspectDen); }
    int32_t AudioCount() const { return Get<int32_t>(OffAudioCount); }
    int32_t AudioId(int i) const { return Get<int32_t>(OffAudio + i * AudioEntrySize); }
    std::string AudioDescription(int i) const { return Text(OffAudio + i * AudioEntrySize + 16); }
    std::string AudioLanguage(int i) const { return Language(OffAudio + i * AudioEntrySize + EntryLanguage); }
    std::string SubtitleLanguage(int i) const {
        return Language(OffSubtitle + i * SubtitleEntrySize + EntryLanguage);
    }
    bool SubtitleIsForced(int i) const {
        return (Raw[OffSubtitle + i * SubtitleEntrySize + SubtitleFlags] & SubtitleForced) != 0;
    }
    int32_t SubtitleCount() const { return Get<int32_t>(OffSubtitleCount); }
    int32_t SubtitleId(int i) const { return Get<int32_t>(OffSubtitle + i * SubtitleEntrySize); }
    std::string SubtitleDescription(int i) const { return Text(OffSubtitle + i * SubtitleEntrySize + 8); }
    int32_t ChapterCount() const { return Get<int32_t>(OffChapterCount); }

    template <class T> T Get(size_t off) const {
        T v;
        std::memcpy(&v, Raw + off, sizeof v);
        return v;
    }
    template <class T> void Put(size_t off, T v) { std::memcpy(Raw + off, &v, sizeof v); }
    // Two lower-case letters, or "" for anything else.
    std::string Language(size_t off) const {
        const char a = static_cast<char>(Raw[off]), b = static_cast<char>(Raw[off + 1]);
        if (a < 'a' || a > 'z' || b < 'a' || b > 'z') return {};
        return std::string{a, b};
    }
    std::string Text(size_t off) const {
        const char* p = reinterpret_cast<const char*>(Raw + off);
        return std::string(p, strnlen(p, DescriptionSize));
    }
};

// Name of a title's video format code: 1 "MPEG-1" ... 7 "SUB", else "Unknown".
inline const char* VideoFormatName(int32_t code) {
    switch (code) {
    case 1:
        return "MPEG-1";
    case 2:
        return "MPEG-2";
    case 3:
        return "MPA";
    case 4:
        return "AC3";
    case 5:
        return "DTS";
    case 6:
        return "LPCM";
    case 7:
        return "SUB";
    default:
        return "Unknown";
    }
}

// The plug-in's selection record: what the next "opendvd:" open reads.
struct TDVDSelectRecord {
    int32_t TitleIndex = 0;
    int32_t Reserved = 0;
    int32_t Mode = 1; // 1 conversion; the chapter count for a preview; 99 preview fallback
    int32_t AudioStreamId = 0;
    int32_t SubtitleStreamId = 0;
    int32_t Value6 = 2;
    // A conversion's reader keeps more than the chosen streams (our addition;
    // 0 keeps the chosen ones only).
    int32_t Value7 = 0;
    static constexpr int32_t KeepAllAudio = 1;
    static constexpr int32_t KeepAllSubtitles = 2;
};
static_assert(sizeof(TDVDSelectRecord) == 28);

} // namespace zarn
