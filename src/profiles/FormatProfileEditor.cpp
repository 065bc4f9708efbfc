/*
 * Models the format profile dialog without a toolkit: each TProfileBox holds its items, text,
 * selection and enabled state, and the host, which may be null, shows messages, moves focus and
 * beeps. FormShow, SetPendingFormat or a catalogue click picks a format, and LoadFormatProfile
 * fills the boxes from its definition section and the selections from its stored profile in the
 * settings file. KeyPress, AcceptsText and ExitBox check typed values. btnOkClick reruns those
 * checks, stores ProfileValues and then the chosen format. DefaultFormatProfile drives the same
 * editor without a host to build a profile from the definition defaults alone.
 */
#include "profiles/FormatProfileEditor.h"

#include "common/IniFile.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "profiles/FormatDefinition.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace zarn {

namespace {

// Item i is stored as word i of kZoomWords, so both arrays must keep the same order and their
// length of 3, which the loops below assume.
const char* const kZoomItems[] = {"Full screen", "Letterbox", "Pan and Scan"}; // "Letterbox" is item 1
const char* const kZoomWords[] = {"full", "lbox", "pan"};

// Pairs a dialog box with the definition list that fills it.
struct TBoxBinding {
    TProfileBoxId Box;
    TFormatListKey List;
};
// The nine boxes with a list in the definition file, in the order LoadFormatProfile fills them.
const TBoxBinding kListBoxes[] = {
    {TProfileBoxId::VideoSize, TFormatListKey::VideoSize},
    {TProfileBoxId::VideoBitRate, TFormatListKey::VideoBitRate},
    {TProfileBoxId::VideoEncoder, TFormatListKey::VideoEncoder},
    {TProfileBoxId::FrameRate, TFormatListKey::FrameRate},
    {TProfileBoxId::SampleRate, TFormatListKey::SampleRate},
    {TProfileBoxId::AudioBitRate, TFormatListKey::AudioBitRate},
    {TProfileBoxId::AudioEncoder, TFormatListKey::AudioEncoder},
    {TProfileBoxId::Channel, TFormatListKey::Channel},
    {TProfileBoxId::Volume, TFormatListKey::Volume},
};

// Boxes that are enabled or grayed together, depending only on whether the encoder list of their
// group has items; Zoom counts as video.
const TProfileBoxId kVideoGroup[] = {TProfileBoxId::VideoSize, TProfileBoxId::VideoBitRate,
                                     TProfileBoxId::FrameRate, TProfileBoxId::VideoEncoder,
                                     TProfileBoxId::Zoom};
const TProfileBoxId kAudioGroup[] = {TProfileBoxId::SampleRate, TProfileBoxId::Channel, TProfileBoxId::Volume,
                                     TProfileBoxId::AudioEncoder, TProfileBoxId::AudioBitRate};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "64.5" style: digits with one "." (an integer text is checked separately).
bool IsDecimalText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // One sign is allowed after leading blanks, but no trailing blank: "+64.5" and "64." pass,
    // while "." and "1.2.3" fail.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0, dots = 0;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i]))
            ++digits;
        else if (text[i] == '.' && dots == 0)
            ++dots;
        else
            return false;
    }
    return digits > 0;
}

} // namespace

void TProfileBox::Select(int index) {
    // Any index outside the items, including -1, leaves the box with no selection and empty text.
    if (index >= 0 && index < static_cast<int>(Items.size())) {
        ItemIndex = index;
        Text = Items[static_cast<size_t>(index)];
    } else {
        ItemIndex = -1;
        Text.clear();
    }
}

void TProfileBox::SetText(const std::string& text) {
    // An editable box takes the text as typed with no selection, even when it equals an item; any
    // other box selects the first matching item or clears itself.
    if (Editable) {
        ItemIndex = -1;
        Text = text;
        return;
    }
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == text) {
            Select(static_cast<int>(i));
            return;
        }
    Select(-1);
}

// Turns a video encoder item, ignoring case, into the engine's encoder name; an unknown item gives
// "", and ProfileValues then writes no key.
std::string MapVideoEncoderItem(const std::string& item) {
    static const std::map<std::string, std::string> kTable = {
        {"mpeg-4", "mpeg4"},
        {"3gp", "3gp"},
        {"3g2", "3g2"},
        {"xvid", "libxvid"},
        {"mov", "mov"},
        {"wmv1", "wmv1"},
        {"wmv2", "wmv2"},
        {"wmv3", "wmv3"},
        {"flv", "flv"},
        {"swf", "swf"},
        {"msmpeg4", "msmpeg4"},
        {"msmpeg4v1", "msmpeg4v1"},
        {"msmpeg4v2", "msmpeg4v2"},
        {"mpeg1video", "mpeg1video"},
        {"mpeg2video", "mpeg2video"},
        {"h263", "h263"},
        {"h263p", "h263p"},
        {"rawvideo", "rawvideo"},
        {"rv10", "rv10"},
        {"rv20", "rv20"},
        {"dvvideo", "dvvideo"},
        {"huffyuv", "huffyuv"},
        {"ljpeg", "ljpeg"},
        {"mjpeg", "mjpeg"},
        {"svq1", "svq1"},
        {"zlib", "zlib"},
        {"h264", "libx264"},
        {"h265", "libx265"},
        {"av1", "libsvtav1"},
        {"vp9", "libvpx-vp9"},
    };
    auto it = kTable.find(LowerCase(item));
    return it == kTable.end() ? std::string() : it->second;
}

std::string MapAudioEncoderItem(const std::string& item) {
    static const std::map<std::string, std::string> kTable = {
        {"mp3", "libmp3lame"},
        {"ogg", "vorbis"},
        {"mp2", "mp2"},
        {"aac", "libfaac"},
        {"ac-3", "ac3"},
        {"flac", "libflac"},
        {"amr_nb", "libopencore_amrnb"},
        {"pcm_s16", "pcm_s16le"},
        {"pcm_u16", "pcm_u16le"},
        {"pcm_alaw", "pcm_alaw"},
        {"pcm_mulaw ", "pcm_mulaw"},
        // The old table only knew the item with a trailing blank; without it
        // the choice was silently dropped.
        {"pcm_mulaw", "pcm_mulaw"},
        {"adpcm_ms", "adpcm_ms"},
        {"adpcm_ima_wav", "adpcm_ima_wav"},
        {"wma1", "wmav1"},
        {"wma2", "wmav2"},
        {"opus", "libopus"},
        {"passthrough", PassthroughAudio},
    };
    auto it = kTable.find(LowerCase(item));
    return it == kTable.end() ? std::string() : it->second;
}

std::string MapVolumeItem(const std::string& item) {
    // The item's last character is dropped before parsing, so "150%" gives 150 and then "384".
    // Each value is percent * 256 / 100, and percents not listed give "".
    if (item.empty()) return {};
    int32_t percent;
    if (!TryParseIniInteger(item.substr(0, item.size() - 1), percent)) return {};
    static const std::map<int32_t, const char*> kTable = {
        {25, "64"},   {50, "128"},  {75, "192"},  {100, "256"}, {125, "320"}, {150, "384"},
        {175, "448"}, {200, "512"}, {250, "640"}, {300, "768"}, {350, "896"}, {400, "1024"},
    };
    auto it = kTable.find(percent);
    return it == kTable.end() ? std::string() : it->second;
}

TFormatProfileEditor::TFormatProfileEditor(std::string settingsIniPath, std::string formatIniPath,
                                           IProfileDialogHost* host)
    : settingsIniPath_(std::move(settingsIniPath)), formatIniPath_(std::move(formatIniPath)), host_(host),
      catalogue_(TFormatListOwner::SettingsDialog, settingsIniPath_) {
    // Only these four boxes take free text; every other box must match one of its items.
    for (TProfileBoxId id : {TProfileBoxId::VideoSize, TProfileBoxId::VideoBitRate, TProfileBoxId::SampleRate,
                             TProfileBoxId::AudioBitRate})
        Box(id).Editable = true;
    TProfileBox& zoom = Box(TProfileBoxId::Zoom);
    zoom.Items.assign(std::begin(kZoomItems), std::end(kZoomItems));
    // The drop-down shows all three zoom choices without scrolling.
    zoom.DropDownCount = static_cast<int>(zoom.Items.size());
}

std::string TFormatProfileEditor::Section() const {
    // The section name is built from the code text as given, so a non-numeric code names a section
    // that the file lacks.
    return "formatInfo" + pendingCode_;
}

void TFormatProfileEditor::Message(const std::string& text) {
    // With no host, messages are dropped and focus is not moved.
    if (host_) host_->ShowMessage(text);
}

void TFormatProfileEditor::Refocus(TProfileBoxId box) {
    if (host_) host_->FocusBox(box);
}

void TFormatProfileEditor::FormShow() {
    // The catalogue list is built first; then the format stored in the settings becomes the
    // pending one and the boxes are loaded for it.
    catalogue_.BuildFormatList();
    TSettings settings(settingsIniPath_);
    pendingName_ = settings.FormatName(DefaultPendingName);
    pendingCode_ = settings.FormatCodeText(DefaultPendingCode);
    LoadFormatProfile();
}

void TFormatProfileEditor::SetPendingFormat(const std::string& name, const std::string& code) {
    pendingName_ = name;
    pendingCode_ = code;
    LoadFormatProfile();
}

void TFormatProfileEditor::CatalogueMouseDown(int row, int x) {
    // Only a click that the catalogue reports as a choice switches the pending format.
    if (catalogue_.MouseDown(row, x))
        SetPendingFormat(catalogue_.ChosenName(), std::to_string(catalogue_.ChosenCode()));
}

void TFormatProfileEditor::LoadFormatProfile() {
    TIniFile definition(formatIniPath_);
    TSettings settings(settingsIniPath_);
    const std::string section = Section();

    // Each list box is emptied and cleared first so nothing of the previous format stays, and it
    // is enabled exactly when its list exists.
    for (const auto& b : kListBoxes) {
        TProfileBox& box = Box(b.Box);
        box.Items.clear();
        box.Select(-1);
        auto list =
            ParseFormatList(b.List, definition.ReadString(section, FormatListKeyName(b.List), "null"));
        box.Enabled = list.has_value();
        if (list) box.Items = *list;
    }

    struct TTextBox {
        TProfileBoxId Box;
        TFormatListKey List;
        const char* ParaKey;
        const char* Default;
    };
    static const TTextBox kTextBoxes[] = {
        {TProfileBoxId::VideoSize, TFormatListKey::VideoSize, "paraVideoSize", "320x240"},
        {TProfileBoxId::VideoBitRate, TFormatListKey::VideoBitRate, "paraVideoBitRate", "800"},
        {TProfileBoxId::FrameRate, TFormatListKey::FrameRate, "paraFrameRate", "25"},
        {TProfileBoxId::SampleRate, TFormatListKey::SampleRate, "paraSampleRate", "44100"},
        {TProfileBoxId::AudioBitRate, TFormatListKey::AudioBitRate, "paraAudioBitRate", "96"},
    };
    // A negative stored position means the value was typed, so the stored para text, or the given
    // default, is shown; a position past the items clears the box.
    for (const auto& t : kTextBoxes) {
        int32_t pos = settings.ProfileInteger(pendingCode_, FormatPositionKeyName(t.List), 0);
        if (pos < 0)
            Box(t.Box).SetText(settings.ProfileString(pendingCode_, t.ParaKey, t.Default));
        else
            Box(t.Box).Select(pos);
    }
    // Entries 2, 6, 7 and 8 are VideoEncoder, AudioEncoder, Channel and Volume, the list boxes
    // that kTextBoxes does not cover, so they always select by stored position, 0 when none is
    // stored.
    for (const auto& b : {kListBoxes[2], kListBoxes[6], kListBoxes[7], kListBoxes[8]})
        Box(b.Box).Select(settings.ProfileInteger(pendingCode_, FormatPositionKeyName(b.List), 0));

    std::string zoom = settings.ZoomMode(pendingCode_);
    int zoomIndex = -1;
    // A missing or unknown zoom word leaves Zoom unselected.
    for (int i = 0; i < 3; ++i)
        if (zoom == kZoomWords[i]) zoomIndex = i;
    Box(TProfileBoxId::Zoom).Select(zoomIndex);

    for (const auto& b : kListBoxes)
        Box(b.Box).DropDownCount = static_cast<int>(Box(b.Box).Items.size());

    // A broken entry is named rather than shown as boxes that silently lost their offers.
    std::string problem;
    // At most one problem is reported: a missing section takes precedence over missing encoders.
    if (!definition.SectionExists(section))
        problem = "The format file " + formatIniPath_ + " has no section [" + section + "] for " +
                  pendingName_ + ": it offers nothing to set.";
    else if (Box(TProfileBoxId::VideoEncoder).Items.empty() && Box(TProfileBoxId::AudioEncoder).Items.empty())
        problem = "The section [" + section + "] of the format file " + formatIniPath_ + " for " +
                  pendingName_ + " offers no encoder: it cannot be converted to.";
    if (!problem.empty()) Message(problem);

    // The encoder lists decide their whole group, over what the lists said above.
    bool video = !Box(TProfileBoxId::VideoEncoder).Items.empty();
    for (TProfileBoxId id : kVideoGroup) {
        Box(id).Enabled = video;
        Box(id).Grayed = !video;
    }
    bool audio = !Box(TProfileBoxId::AudioEncoder).Items.empty();
    for (TProfileBoxId id : kAudioGroup) {
        Box(id).Enabled = audio;
        Box(id).Grayed = !audio;
    }
    int32_t code = -1;
    // A code that is not an integer gets an empty offer with Offered false.
    offer_ =
        TryParseIniInteger(pendingCode_, code) ? ReadQualityOffer(formatIniPath_, code) : TQualityOffer();
    // The stored quality text is not range-checked here; CheckQuality does that when OK is
    // pressed.
    qualityText_ = settings.ProfileString(pendingCode_, "paraQuality", std::to_string(offer_.Default));
    speed_ = settings.ProfileString(pendingCode_, "paraSpeedPreset", offer_.DefaultSpeedText());
    // A stored preset that the format no longer offers falls back to the default; with no presets,
    // both sides are "".
    if (!offer_.HasSpeed(speed_)) speed_ = offer_.DefaultSpeedText();
}

bool TFormatProfileEditor::SetSpeed(const std::string& speed) {
    // Only a preset of the current offer is taken, compared without regard to case.
    if (!offer_.HasSpeed(speed)) return false;
    speed_ = speed;
    return true;
}

bool TFormatProfileEditor::CheckQuality() {
    int32_t q;
    // Always true when the format offers no quality scale; with a range of 0-51, "52" or "abc"
    // gives the message and false.
    if (!offer_.Offered || (TryParseIniInteger(qualityText_, q) && offer_.InRange(q))) return true;
    Message("Quality must be a whole number from " + std::to_string(offer_.Min) + " to " +
            std::to_string(offer_.Max) + " (lower is better).");
    return false;
}

void TFormatProfileEditor::btnDefaultClick() {
    TIniFile definition(formatIniPath_);
    const std::string section = Section();
    // The default positions come from the definition file, not the settings; in an editable box
    // the typed text is replaced by the item at that position, or cleared when there is none.
    for (const auto& b : kListBoxes)
        Box(b.Box).Select(definition.ReadInteger(section, FormatPositionKeyName(b.List), 0));
    Box(TProfileBoxId::Zoom).Select(0);
    qualityText_ = std::to_string(offer_.Default);
    speed_ = offer_.DefaultSpeedText();
}

// Setting key to 0 swallows the keystroke. text is the box text before the key, so a second 'x' in
// VideoSize is refused, and backspace always passes.
void TFormatProfileEditor::KeyPress(TProfileBoxId box, char& key) {
    const std::string& text = Box(box).Text;
    switch (box) {
    case TProfileBoxId::VideoSize:
        if (key == '\b' || IsDigit(key) || (key == 'x' && text.find('x') == std::string::npos)) return;
        key = 0;
        if (host_) host_->Beep();
        return;
    case TProfileBoxId::VideoBitRate:
    case TProfileBoxId::SampleRate:
    case TProfileBoxId::AudioBitRate:
        if (key == '\b' || IsDigit(key)) return;
        Message("Please enter numerical.");
        key = 0;
        if (host_) host_->Beep();
        return;
    default:
        return;
    }
}

// Applies the same character rules to a whole text; empty text passes, and value checks are left
// to ExitBox.
bool TFormatProfileEditor::AcceptsText(TProfileBoxId box, const std::string& text) const {
    switch (box) {
    case TProfileBoxId::VideoSize: {
        int xs = 0;
        for (char c : text) {
            if (c == 'x')
                ++xs;
            else if (!IsDigit(c))
                return false;
        }
        return xs <= 1;
    }
    case TProfileBoxId::VideoBitRate:
    case TProfileBoxId::SampleRate:
    case TProfileBoxId::AudioBitRate:
        for (char c : text)
            if (!IsDigit(c)) return false;
        return true;
    default:
        return true;
    }
}

bool TFormatProfileEditor::ExitBox(TProfileBoxId id) {
    TProfileBox& box = Box(id);
    const std::string& text = box.Text;
    // Shows the message, selects item 1 when there are at least two items, gives the box focus
    // again and reports failure.
    auto fail = [&](const char* message) {
        Message(message);
        if (box.Items.size() > 1) box.Select(1);
        Refocus(id);
        return false;
    };
    int32_t n;
    switch (id) {
    case TProfileBoxId::VideoSize: {
        // "as source" is accepted anywhere in the text, ignoring case, only for the frame size.
        if (LowerCase(text).find("as source") != std::string::npos) return true;
        size_t x = text.rfind('x');
        int32_t w, h;
        // A negative size is no frame size either, whatever its parity.
        if (x == std::string::npos || !TryParseIniInteger(text.substr(0, x), w) ||
            !TryParseIniInteger(text.substr(x + 1), h) || w < 0 || h < 0)
            return fail("Frame Size is not a valid value!");
        // Only sizes where both sides are even and non-zero pass unchanged.
        if (w % 2 == 0 && h % 2 == 0 && w != 0 && h != 0) return true;
        // Rounds down to even, with 0 and 1 becoming 2: "721x0" becomes "720x2" and "3x5" becomes
        // "2x4".
        auto even = [](int32_t v) { return v / 2 * 2 == 0 ? 2 : v / 2 * 2; };
        std::string corrected = std::to_string(even(w)) + "x" + std::to_string(even(h));
        if (host_)
            host_->ShowInputError("Frame Size must be a multiple of 2.\nThe correct value:" + corrected);
        // The box keeps the corrected text, but false is returned so focus stays and the user
        // confirms it.
        box.SetText(corrected);
        Refocus(id);
        return false;
    }
    // Rates of 0 or below would only fail in the encoder, halfway into a run.
    case TProfileBoxId::VideoBitRate:
        // Here "as source" must match exactly, including case.
        if ((TryParseIniInteger(text, n) && n > 0) || text == "as source") return true;
        // "quality" is a valid bit rate only for a format that offers constant quality.
        if (offer_.Offered && text == QualityBitRateItem) return true;
        return fail("Video BitRate is not a valid value!");
    case TProfileBoxId::AudioBitRate:
        // Decimals such as "64.5" pass; atof is reached only after IsDecimalText has checked the
        // whole text.
        if ((TryParseIniInteger(text, n) && n > 0) || (IsDecimalText(text) && std::atof(text.c_str()) > 0) ||
            text == "as source")
            return true;
        return fail("Audio BitRate is not a valid value!");
    case TProfileBoxId::SampleRate:
        if ((TryParseIniInteger(text, n) && n > 0) || text == "as source") return true;
        return fail("Audio SampleRate is not a valid value!");
    default:
        return true;
    }
}

// Returns the profile keys in the order they are stored; a box with no selection writes index -1,
// and para texts are written even when empty.
std::vector<std::pair<std::string, std::string>> TFormatProfileEditor::ProfileValues() const {
    std::vector<std::pair<std::string, std::string>> values;
    TIniFile definition(formatIniPath_);
    const std::string section = Section();
    auto write = [&](const char* key, const std::string& value) { values.emplace_back(key, value); };
    auto index = [&](TProfileBoxId id) { return std::to_string(Box(id).ItemIndex); };

    write("Description", pendingName_);
    write("iVideoSize", index(TProfileBoxId::VideoSize));
    write("iVideoBitRate", index(TProfileBoxId::VideoBitRate));
    write("iVideoEncoder", index(TProfileBoxId::VideoEncoder));
    write("iFrameRate", index(TProfileBoxId::FrameRate));
    write("iSampleRate", index(TProfileBoxId::SampleRate));
    write("iAudioBitRate", index(TProfileBoxId::AudioBitRate));
    write("iChannel", index(TProfileBoxId::Channel));
    write("iVolume", index(TProfileBoxId::Volume));
    write("iAudioEncoder", index(TProfileBoxId::AudioEncoder));
    write("paraVideoSize", Box(TProfileBoxId::VideoSize).Text);
    write("paraVideoBitRate", Box(TProfileBoxId::VideoBitRate).Text);
    write("paraFrameRate", Box(TProfileBoxId::FrameRate).Text);

    int zoom = Box(TProfileBoxId::Zoom).ItemIndex;
    // With no zoom selected, no paraZoom key is written.
    if (zoom >= 0 && zoom < 3) write("paraZoom", kZoomWords[zoom]);

    const TProfileBox& venc = Box(TProfileBoxId::VideoEncoder);
    // The encoder key is written only for a selected item that maps to an encoder name.
    if (venc.ItemIndex >= 0) {
        std::string mapped = MapVideoEncoderItem(venc.Text);
        if (!mapped.empty()) write("paraVideoEncoder", mapped);
        if (LowerCase(venc.Text) == "h264") {
            // Kept with the profile for the record; the conversion does not read them.
            std::string v = definition.ReadString(section, "paraBitExact", "");
            // Only a value equal to "true", ignoring case, is copied; anything else is left out.
            if (!v.empty() && SameText(v, "true")) write("paraBitExact", v);
            for (const char* key :
                 {"paraMaxBitrate", "paraBufferSize", "paraLevel", "paraQscale", "paraGop"}) {
                v = definition.ReadString(section, key, "");
                int32_t n;
                // These keys are copied only as positive integers, while paraCoder below also
                // accepts 0.
                if (!v.empty() && TryParseIniInteger(v, n) && n > 0) write(key, v);
            }
            v = definition.ReadString(section, "paraCoder", "");
            int32_t n;
            if (!v.empty() && TryParseIniInteger(v, n) && n >= 0) write("paraCoder", v);
        }
    }

    write("paraSampleRate", Box(TProfileBoxId::SampleRate).Text);
    write("paraAudioBitRate", Box(TProfileBoxId::AudioBitRate).Text);

    const TProfileBox& channel = Box(TProfileBoxId::Channel);
    if (channel.ItemIndex >= 0) {
        // Only these three exact item texts write paraChannel; any other item writes nothing.
        if (channel.Text == "as source")
            write("paraChannel", "as source");
        else if (channel.Text == "mono 1 channel")
            write("paraChannel", "1");
        else if (channel.Text == "stereo 2 channels")
            write("paraChannel", "2");
    }

    const TProfileBox& volume = Box(TProfileBoxId::Volume);
    if (volume.ItemIndex >= 0) {
        std::string mapped = MapVolumeItem(volume.Text);
        if (!mapped.empty()) write("paraVolume", mapped);
    }

    const TProfileBox& aenc = Box(TProfileBoxId::AudioEncoder);
    if (aenc.ItemIndex >= 0) {
        std::string mapped = MapAudioEncoderItem(aenc.Text);
        if (!mapped.empty()) write("paraAudioEncoder", mapped);
    }
    // The quality keys exist only for formats that offer a quality scale.
    if (offer_.Offered) {
        write("paraQuality", qualityText_);
        write("paraSpeedPreset", speed_);
    }
    return values;
}

bool TFormatProfileEditor::WriteProfile() {
    // OK writes each key as it goes, in this order.
    return TSettings(settingsIniPath_).StoreProfile(pendingCode_, ProfileValues());
}

bool TFormatProfileEditor::btnOkClick() {
    // Enter right after typing must not store what leaving the box would refuse.
    for (TProfileBoxId id : {TProfileBoxId::VideoSize, TProfileBoxId::VideoBitRate, TProfileBoxId::SampleRate,
                             TProfileBoxId::AudioBitRate})
        if (Box(id).Enabled && !ExitBox(id)) return false;
    if (!CheckQuality()) return false;
    bool written = WriteProfile();
    // The list state is saved only after the profile was stored, and SetFormat is skipped when
    // that storing failed.
    if (written) catalogue_.SaveFormatListState();
    written = written && TSettings(settingsIniPath_).SetFormat(pendingCode_, pendingName_);
    if (!written) {
        Message("The settings cannot be saved to " + settingsIniPath_ +
                ". Check that the file and its folder can be written.");
        return false;
    }
    // Without a host, success is reported without rebuilding or closing anything.
    if (host_) {
        host_->RebuildMainFormatList();
        host_->CloseDialog();
    }
    return true;
}

void TFormatProfileEditor::btnCancelClick() {
    if (host_) host_->CloseDialog();
}

bool EnsureFormatProfile(const std::string& settingsIniPath, const std::string& formatIniPath, int32_t code) {
    TSettings settings(settingsIniPath);
    // False both when a profile is already stored and when there is nothing to store, so an
    // existing profile is never overwritten.
    if (settings.ProfileStored(code)) return false;
    auto values = DefaultFormatProfile(settingsIniPath, formatIniPath, code);
    if (values.empty()) return false;
    // Same keys and order as OK, in one write.
    return settings.StoreProfile(code, values);
}

std::vector<std::pair<std::string, std::string>>
DefaultFormatProfile(const std::string& settingsIniPath, const std::string& formatIniPath, int32_t code) {
    // No section in the definition file gives an empty profile.
    if (!TIniFile(formatIniPath).SectionExists(FormatSectionName(code))) return {};
    // With a null host, messages and focus requests of the editor go nowhere.
    TFormatProfileEditor editor(settingsIniPath, formatIniPath, nullptr);
    std::string name = FormatCatalogue::FormatNameOfCode(code);
    // Loading first fills the items and the quality offer, which btnDefaultClick needs for its
    // positions and quality defaults.
    editor.SetPendingFormat(name, std::to_string(code));
    editor.btnDefaultClick();
    // Default picks "Full screen", which stretches every picture to the frame;
    // a format nobody set up keeps the shape of its pictures, as a missing zoom
    // does everywhere else.
    editor.Box(TProfileBoxId::Zoom).Select(1);
    return editor.ProfileValues();
}

} // namespace zarn
