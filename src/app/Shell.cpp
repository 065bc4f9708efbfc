/*
 * Helpers the shell uses to turn settings, errors and run results into text: an exception message
 * made into a sentence, the startup settings copied out, the filter strings the open dialogs take,
 * a long message cut into a shown part and details, and the end-of-run summary. The media filter
 * is built from a fixed table whose order is the order the dialog lists. The summary treats short
 * outputs as a part of the failures, so its two counts never add up to more than the failed total.
 */
#include "app/Shell.h"

#include "common/Paths.h"
#include "common/Settings.h"
#include "common/TextUtils.h"

#include <algorithm>

namespace zarn {

std::string ExceptionDisplayText(std::string message) {
    // Adds a period only when the last byte's value is above '.': a message ending in a letter or
    // digit gets one, while one ending in '.', '!', ')' or a space is left as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

TStartupSettings ReadStartupSettings(const TSettings& settings) {
    TStartupSettings s;
    s.Volume = settings.Volume();
    s.Mute = settings.Mute();
    s.SkinIndex = settings.SkinIndex();
    s.OutputDir = settings.OutputDir();
    return s;
}

namespace {

// Patterns are ';'-separated, and a trailing ';' leaves an empty piece that MediaFileFilter skips.
struct TFilter {
    const char* Name;
    const char* Patterns;
};

// Description and patterns, in the order the dialog lists them.
const TFilter kMediaFilters[] = {
    {"All Supported Video Formats",
     "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.3G2;*.M4V;*.MP4;*.MPG;"
     "*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;"},
    {"All Supported Audio Formats",
     "*.MP3;*.AAC;*.WAV;*.WMA;*.OGG;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;"
     "*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;"},
    {"AVI files (*.avi)", "*.avi"},
    {"MPEG4 files (*.mp4)", "*.mp4"},
    {"MPEG files (*.mpg,*.mpeg)", "*.mpg;*.mpeg"},
    {"3GP files (*.3gp,*.3g2)", "*.3gp;*.3g2"},
    {"Itunes Video files (*.m4v)", "*.m4v"},
    {"Windows Media files (*.wmv,*.asf)", "*.wmv;*.asf"},
    {"Real Media files (*.rm,*.rmvb)", "*.rm;*.rmvb"},
    {"Video CD files (*.dat)", "*.dat"},
    {"Quick Time files (*.mov)", "*.mov"},
    {"Flash Video files (*.flv)", "*.flv"},
    {"Matroska Video files (*.mkv)", "*.mkv"},
    {"MJPEG Video files (*.mjpg,*.mjpeg)", "*.mjpg;*.mjpeg"},
    {"Animated GIF files (*.gif)", "*.gif"},
    {"H.264/MPEG4 AVC Video files (*.mts,*.m2ts)", "*.mts;*.m2ts"},
    {"DVD video object files (*.vob)", "*.vob"},
    {"MPEG-1 Video files (*.mpv)", "*.mpv"},
    {"Video Transport Stream files (*.ts)", "*.ts"},
    {"TP Video files (*.tp)", "*.tp"},
    {"Maceomeida Flash files (*.swf)", "*.swf"},
    {"MP3 Audio files (*.mp3)", "*.mp3"},
    {"Advanced Audio Coding files (*.aac)", "*.aac"},
    {"Monkey's Audio files (*.ape)", "*.ape"},
    {"Ogg Vorbis Audio files (*.ogg)", "*.ogg"},
    {"Windows Media Audio files (*.wma)", "*.wma"},
    {"MusePack Audio files (*.mpc)", "*.mpc"},
    {"MPEG Audio files (*.mpa)", "*.mpa"},
    {"MPEG-4 Audio files (*.m4a)", "*.m4a"},
    {"Matroska Audio files (*.mka)", "*.mka"},
    {"DTS Audio files (*.dts)", "*.dts"},
    {"Audio Codec 3 files (*.ac3)", "*.ac3"},
    {"Speex Audio files (*.spx)", "*.spx"},
    {"Real Audio files (*.ra,*.ram)", "*.ra;*.ram"},
    {"MPEG Layer II Compressed Audio files (*.mp2)", "*.mp2"},
    {"All files (*.*)", "*"},
};

} // namespace

// Each entry becomes its name followed by its patterns joined by spaces, and entries are joined by
// ";;". For example, "MPEG files (*.mpg,*.mpeg)" with "*.mpg;*.mpeg" gives "MPEG files
// (*.mpg,*.mpeg) (*.mpg *.mpeg)".
std::string MediaFileFilter() {
    std::string out;
    for (const TFilter& f : kMediaFilters) {
        std::string patterns;
        for (const std::string& p : SplitText(f.Patterns, ';')) {
            if (p.empty()) continue;
            if (!patterns.empty()) patterns += ' ';
            patterns += p;
        }
        // The file dialog reads the last parenthesis as the patterns.
        if (!out.empty()) out += ";;";
        out += std::string(f.Name) + " (" + patterns + ")";
    }
    return out;
}

std::string DiscFileFilter() {
    return "DVD discs (*.IFO *.ifo *.ISO *.iso);;All files (*)";
}

TMessageParts SplitLongMessage(const std::string& text, size_t maxLines) {
    std::vector<std::string> lines = SplitText(text, '\n');
    // Up to two lines past the limit are shown in full, so the "more" notice always stands for at
    // least two lines.
    if (lines.size() <= maxLines + 2) return {text, {}};
    TMessageParts parts;
    for (size_t i = 0; i <= maxLines; ++i)
        parts.Shown += (i ? "\n" : "") + lines[i];
    const size_t more = lines.size() - maxLines - 1;
    parts.Shown += "\n... and " + std::to_string(more) + " more (see the details)";
    for (size_t i = maxLines + 1; i < lines.size(); ++i)
        parts.Details += (i > maxLines + 1 ? "\n" : "") + lines[i];
    return parts;
}

std::string RunSummaryText(int failed, int entries, int shorts) {
    if (failed <= 0) return {};
    // The shorts are counted within the failures. With failed 3, shorts 1 and entries 5, the text
    // is "2 of 5 entries failed. 1 of 5 entries was written short." and then the column note.
    shorts = std::clamp(shorts, 0, failed);
    auto count = [entries](int n, const char* what) {
        // A single entry reads "The entry ...", and a count equal to entries reads "All N entries
        // ...".
        return n == 1 && entries == 1 ? std::string("The entry ") + what + "."
               : n == entries         ? "All " + std::to_string(entries) + " entries " + what + "."
                                      : std::to_string(n) + " of " + std::to_string(entries) +
                                    (entries == 1 ? " entry " : " entries ") + what + ".";
    };
    std::string text;
    if (failed > shorts) text = count(failed - shorts, "failed");
    if (shorts > 0) {
        if (!text.empty()) text += " ";
        text += count(shorts, shorts == 1 ? "was written short" : "were written short");
    }
    // The note names only the words the "Progress" cells can show, given how many of the failures
    // were short.
    const char* cells = shorts == 0        ? "says \"Failed\""
                        : shorts == failed ? "says \"Short\""
                                           : "says \"Failed\" or \"Short\"";
    return text + " The \"Progress\" column " + cells + "; point at it to see why.";
}

} // namespace zarn
