// The logic of the settings dialog: it edits the stored profile of one output
// format ([formatInfo<n>] of the settings file) from the offers of the format
// definition file, and makes that format the chosen one on OK. The window
// turns its widget events into calls of this class and shows the boxes' state.
#pragma once

#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

enum class TProfileBoxId {
    VideoSize,    // cmbVideoSize, editable
    VideoBitRate, // cmbVideoBitRate, editable
    VideoEncoder, // cmbVideoEncoder
    FrameRate,    // cmbFrameRate
    Zoom,         // cmbZoom: fixed items
    SampleRate,   // cmbSamplerate, editable
    AudioBitRate, // cmbAudioBitRate, editable
    AudioEncoder, // cmbAudioEncoder
    Channel,      // cmbChannel
    Volume,       // cmbVolume
};
constexpr int ProfileBoxCount = 10;

// One drop-down box of the dialog.
struct TProfileBox {
    bool Editable = false;
    std::vector<std::string> Items;
    int ItemIndex = -1; // -1: nothing selected (in an editable box: typed text)
    std::string Text;
    bool Enabled = true;
    bool Grayed = false; // text in the system's grey-text colour
    int DropDownCount = 8;

    // Selects an item; a position outside the list leaves no selection.
    void Select(int index);
    // Typed text (editable box). A fixed-list box selects the item of that text, if any.
    void SetText(const std::string& text);
};

// What the dialog window does for the logic: message boxes, beeps, focus.
class IProfileDialogHost {
public:
    virtual ~IProfileDialogHost() = default;
    // A plain message box.
    virtual void ShowMessage(const std::string& text) = 0;
    // A message box titled "Input Error!" with an OK button.
    virtual void ShowInputError(const std::string& text) = 0;
    virtual void Beep() = 0;
    // Gives a box the input focus back after a failed check.
    virtual void FocusBox(TProfileBoxId box) = 0;
    // After OK: the main window rebuilds its catalogue list, the dialog closes.
    virtual void RebuildMainFormatList() {}
    virtual void CloseDialog() {}
};

class TFormatProfileEditor {
public:
    static constexpr const char* DefaultPendingName = "iPod Video MPEG-4";
    static constexpr const char* DefaultPendingCode = "1";

    // `host` may be null: messages then go nowhere (used for storing defaults).
    TFormatProfileEditor(std::string settingsIniPath, std::string formatIniPath, IProfileDialogHost* host);

    // FormShow: builds the dialog's catalogue, takes the pending choice from the
    // settings file and loads its profile.
    void FormShow();
    // A format row of the dialog's catalogue was chosen (edt1Change).
    void SetPendingFormat(const std::string& name, const std::string& code);
    // A mouse press on the dialog's catalogue list; a chosen format row becomes
    // the pending choice and its profile is loaded.
    void CatalogueMouseDown(int row, int x);

    void LoadFormatProfile();
    void btnDefaultClick();
    // Typing filter: `key` is set to 0 when the key is discarded ('\b' is Backspace).
    void KeyPress(TProfileBoxId box, char& key);
    // Whether a whole text (pasted, or the box's text after an edit) passes the
    // typing filter of an editable box. No message.
    bool AcceptsText(TProfileBoxId box, const std::string& text) const;
    // Check on leaving an editable box; false when the box got the focus back.
    bool ExitBox(TProfileBoxId box);
    // OK: first the checks of the editable boxes (a failed one keeps the dialog
    // open), then writes the profile key by key, stores the catalogue states and
    // the chosen format, asks the host to rebuild the main list and close. A
    // settings file that cannot be written is reported and keeps it open.
    // True when it closed.
    bool btnOkClick();
    // Cancel writes nothing.
    void btnCancelClick();

    // Only the profile section (OK's steps up to the audio encoder); false when
    // the settings file could not be written.
    bool WriteProfile();

    // The keys and values WriteProfile stores, in its order.
    std::vector<std::pair<std::string, std::string>> ProfileValues() const;

    TProfileBox& Box(TProfileBoxId id) { return boxes_[static_cast<int>(id)]; }
    const TProfileBox& Box(TProfileBoxId id) const { return boxes_[static_cast<int>(id)]; }
    const std::string& PendingFormatName() const { return pendingName_; }
    const std::string& PendingFormatCode() const { return pendingCode_; }
    TFormatListBox& Catalogue() { return catalogue_; }

    // Constant quality and speed preset of the formats that offer them.
    const TQualityOffer& QualityOffer() const { return offer_; }
    const std::string& QualityText() const { return qualityText_; }
    void SetQualityText(const std::string& text) { qualityText_ = text; }
    const std::string& Speed() const { return speed_; }
    bool SetSpeed(const std::string& speed); // false for a preset the encoder lacks
    // False (with a message naming the range) for a quality outside the encoder's scale.
    bool CheckQuality();

private:
    std::string Section() const;
    void Message(const std::string& text);
    void Refocus(TProfileBoxId box);

    std::string settingsIniPath_, formatIniPath_;
    IProfileDialogHost* host_;
    TProfileBox boxes_[ProfileBoxCount];
    std::string pendingName_, pendingCode_;
    TFormatListBox catalogue_;
    TQualityOffer offer_;
    std::string qualityText_, speed_;
};

// Engine encoder names the dialog stores for its encoder items (compared in
// lower case); "" for an item it does not know.
std::string MapVideoEncoderItem(const std::string& item);
std::string MapAudioEncoderItem(const std::string& item);
// Engine volume for a percentage item such as "100%"; "" when not in the table.
std::string MapVolumeItem(const std::string& item);

// A fresh settings file has no section for the chosen format. When the format
// definition has one, store the profile as the dialog's Default followed by OK
// would (the profile section only), but with the zoom "lbox" that a missing
// zoom means. True when it wrote one.
bool EnsureFormatProfile(const std::string& settingsIniPath, const std::string& formatIniPath, int32_t code);
// The profile Default followed by OK would store for the format, key by key,
// with Letterbox for its zoom; empty when the format definition has no
// section for it.
std::vector<std::pair<std::string, std::string>>
DefaultFormatProfile(const std::string& settingsIniPath, const std::string& formatIniPath, int32_t code);

} // namespace zarn
