/*
 * Holds the compiled-in table of output formats, grouped by category, and the state of one
 * window's drop-down list over it. The FormatCatalogue functions index kCategories by category and
 * position, and a format code packs both as category * 100 + position.
 * TFormatListBox::BuildFormatList must run first: it fills names_ and missing_ and lays out rows_,
 * where each category row is followed by its format rows unless it is collapsed. The mouse
 * handlers, ToggleCategory and ChooseFormat then change rows_, itemIndex_, boxText_ and visible_.
 * Stored states and choices are read and written through TSettings at settingsIniPath_.
 */
#include "profiles/FormatCatalogue.h"

#include "common/Settings.h"
#include "common/TextUtils.h"

#include <initializer_list>

namespace zarn {

namespace {

// A category's display name and its formats in position order; a format's index in Formats is the
// last two digits of its code.
struct TCategoryDef {
    const char* Name;
    std::initializer_list<const char*> Formats;
};

// Names are display texts and the stored FormatName: they stay exactly as the
// product has always shown them, misspellings included.
const TCategoryDef kCategories[FormatCatalogue::CategoryCount] = {
    {"Apple iPod",
     {"iPod Video MPEG-4 (*.mp4)", "iPod Video H.264 (*.mp4)", "iPod MPEG-4 Excellent (320 x 240)(*.mp4)",
      "iPod MPEG-4 Normal (320 x 240)(*.mp4)", "iPod MPEG-4 Mini (320 x 240)(*.mp4)",
      "iPod Touch MPEG-4 Excellent (*.mp4)", "iPod Touch MPEG-4 (480 x 320) (*.mp4)",
      "iPod Touch MPEG-4 (320 x 240) (*.mp4)", "iPod Touch MPEG-4 Wide Screen (*.mp4)"}},
    {"Apple iPhone",
     {"iPhone MPEG-4 Extra Video (*.mp4)", "iPhone MPEG-4 Wide Screen (*.mp4)", "iPhone MPEG-4 Movie (*.mp4)",
      "iPhone Movie for 480p TV Out (*.mp4)", "iPhone Movie for 576p TV Out (*.mp4)"}},
    {"Apple TV",
     {"Apple TV (640 x 480) MPEG-4 Excellent (*.mp4)", "Apple TV (640 x 480) MPEG-4 Normal (*.mp4)",
      "Apple TV (640 x 480) MPEG-4 Mini (*.mp4)", "Apple H.264 (320 x 240) (*.mp4)",
      "Apple H.264 480P (640 x 480) (*.mp4)", "Apple H.264 720p (1280 x 720) (*.mp4)"}},
    {"GPhone", {"GPhone MPEG-4 Movie (*.mp4)"}},
    {"Sony PSP",
     {"PSP MPEG-4 Excellent Quality (*.mp4)", "PSP MPEG-4 Normal Quality (*.mp4)",
      "PSP MPEG-4 Mini Size (*.mp4)", "PSP H.264/AVC Video (*.mp4)", "PSP Video (480P) (*.mp4)"}},
    {"Sony PS3",
     {"PS3 MPEG-4 Video (480P) (*.mp4)", "PS3 MPEG-4 Video (480P) Excellent (*.mp4)",
      "PS3 MPEG-4 Video (720P) (*.mp4)", "PS3 MPEG-4 Video (1080P) (*.mp4)"}},
    {"Microsoft Zune",
     {"Microsoft Zune MPEG-4 Video (*.mp4)", "Microsoft Zune MPEG-4 AVC Video (*.mp4)",
      "Microsoft Zune Windows Media Video (*.wmv)"}},
    {"Sony Walkman",
     {"Sony Walkman MPEG-4 Video (*.mp4)", "Sony Walkman AVC Video (*.mp4)",
      "Sony Walkman WMV Video (*.wmv)"}},
    {"Archos",
     {"Archos H.264 Video (*.mp4)", "Archos MPEG4 Video (*.mp4)", "Archos 105 Video (*.wmv)",
      "Archos 404/405 Video (*.avi)", "Archos 504/604 Video (*.avi)", "Archos 605/705/TV+ Video (*.avi)",
      "Archos AV500/700 Video (*.avi)"}},
    {"Creative Zen",
     {"Creative Zen H.264 Video (*.mp4)", "Creative Zen MPEG4 Video (*.mp4)",
      "Creative Zen Xvid Video (*.avi)", "Creative Zen X-Fi Video (*.avi)",
      "Creative Zen Vison Video (*.avi)", "Creative Zen Vison M Video (*.avi)",
      "Creative Zen Vison W Video (*.avi)"}},
    {"iRiver",
     {"iRiver H.264 Video (*.mp4)", "iRiver MPEG4 Video (*.mp4)", "iRiver WMV Video (*.wmv)",
      "iRiver Xvid Video (*.avi)", "iRiver E10 Video (*.avi)", "iRiver U10/Clix Video (*.avi)",
      "iRiver B20/X20/Clix 2/E100/Lplayer Video (*.avi)", "iRiver Spinn/D28/DICPLE D30 Video (*.avi)",
      "iRiver P10/P20 Video (*.avi)", "iRiver PMP-120/140/IMP-1000/1100 Video (*.avi)"}},
    {"Sandisk Sansa",
     {"Sandisk Sansa AVI Video (*.avi)", "Sandisk Sansa WMV Video (*.wmv)",
      "Sandisk Sansa MPEG-4 Video (*.mp4)"}},
    {"Microsoft xbox 360",
     {"Microsoft Xbox WMV Video (*.wmv)", "Microsoft Xbox AVI Video (*.avi)",
      "Microsoft Xbox MPEG-4 Video (*.mp4)"}},
    {"Nitendeo WII", {"Nitendeo Wii AVI Video (*.avi)", "Nitendeo Wii MOV Video (*.mov)"}},
    {"Mobile Phone",
     {"Mobile Phone 3GP h263 Video(*.3gp)", "Mobile Phone 3GP MPEG-4 Video(*.3gp)",
      "Mobile Phone 3GP2 h263 Video(*.3gp)", "Mobile Phone 3GP2 MPEG-4 Video(*.3gp)",
      "Mobile Phone MPEG-4 Video(*.mp4)", "Nokia N Series MPEG-4 Video(*.mp4)"}},
    {"BlackBerry", {"BlackBerry MPEG-4 Video(*.mp4)"}},
    {"Nokia", {"Nokia N Series MPEG-4 Video (*.mp4)"}},
    {"Windows Mobile",
     {"Dell Axim 51 Video (*.wmv)", "Dell Axim 51V Video (*.wmv)", "HP iPAQ hw6500 Series Video (*.wmv)",
      "HP iPAQ hx2000/rx3000/rx1900 Series Video (*.wmv)", "HP iPAQ hx4700 Series Video (*.wmv)",
      "Palm Treo Series Video (*.wmv)", "HTC Touch Diamond Video (*.wmv)",
      "General Pocket PC Video (*.wmv)"}},
    {"Quick Time Video - MOV", {"MOV - Quick Time Video (*.mov)"}},
    {"Flash Video", {"Flash Video Format (*.flv)", "Flash SWF Format (*.swf)"}},
    {"Toshiba Gigabeat", {"Toshiba Gigabeat WMV Movie (*.wmv)"}},
    {"HD Video",
     {"HD AVI Video (*.avi)", "HD Divx Video (*.avi)", "HD H.264/MPEG-4 AVC Video (*.mp4)",
      "HD MOV Video (*.mov)", "HD WMV Video (*.wmv)", "HD MPEG-4 Video (*.mp4)", "HD Xvid Video (*.avi)",
      "HD MPEG2-PS Video (*.mpg)", "HD MPEG2-TS Video (*.ts)"}},
    {"DVD Video", {"DVD - NTSC MPEG-2 Moive (*.mpg)", "DVD - PAL MPEG-2 Moive (*.mpg)"}},
    {"SVCD Video", {"SVCD - NTSC MPEG-2 Moive (*.mpg)", "SVCD - PAL MPEG-2 Moive (*.mpg)"}},
    {"VCD Video", {"VCD - NTSC MPEG-1 Moive (*.mpg)", "VCD - PAL MPEG-1 Moive (*.mpg)"}},
    {"Matroska Video - MKV", {"MKV - Matroska Video (*.mkv)"}},
    {"General Video formates",
     {"MPEG-1 Video (*.mpg)", "MPEG-2 Video (*.mpg)", "MPEG-4 Video (*.mp4)",
      "H.264/MPEG-4 AVC Video (*.mp4)", "AVI Video (*.avi)", "WMV Video (*.wmv)", "Divx Video (*.avi)",
      "Xvid Video (*.avi)", "DV - NTSC -Digital Video Format (*.dv)",
      "DV - PAL -Digital Video Format (*.dv)"}},
    {"General Audio formates",
     {"MP3 MPEG Layer-3 Audio (*.mp3)", "AAC Advenced Audio Codec (*.aac)", "M4A MPEG-4 Audio (*.m4a)",
      "WMA - Windows Meida Audio (*.wma)", "WAV - Waveform Audio (*.wav)", "OGG Vorbis Audio Codec (*.ogg)",
      "AC-3 Audio Codec (*.ac3)"}},
    // Added after the original catalogue, so that no stored code changes.
    {"Current Codecs - H.265, AV1, VP9",
     {"H.265/HEVC Video (*.mp4)", "H.265/HEVC Video (*.mkv)", "AV1 Video (*.mkv)",
      "AV1 Video with Opus Audio (*.webm)", "VP9 Video with Opus Audio (*.webm)"}},
};

// Lets FormatNameCell return a reference for cells outside the table.
const std::string kEmpty;

} // namespace

namespace FormatCatalogue {

const char* CategoryName(int category) {
    // An out-of-range category yields "", not nullptr.
    if (category < 0 || category >= CategoryCount) return "";
    return kCategories[category].Name;
}

int FormatsInCategory(int category) {
    if (category < 0 || category >= CategoryCount) return 0;
    return static_cast<int>(kCategories[category].Formats.size());
}

const char* FormatName(int category, int position) {
    // An unknown category gives FormatsInCategory 0, so every position fails this one check.
    if (position < 0 || position >= FormatsInCategory(category)) return nullptr;
    return kCategories[category].Formats.begin()[position];
}

bool IsFormatCode(int32_t code) {
    // Negative codes are rejected first. Code 203 is category 2, position 3, a catalogue format.
    // Code 2805 is rejected, since category 28 holds only positions 0 to 4.
    return code >= 0 && FormatName(code / 100, code % 100) != nullptr;
}

std::string FormatNameOfCode(int32_t code) {
    // The check comes first because FormatName returns nullptr for an unknown code.
    if (!IsFormatCode(code)) return {};
    return FormatName(code / 100, code % 100);
}

// The codes come out ascending because categories and positions are both walked upward.
std::vector<int32_t> AllFormatCodes() {
    std::vector<int32_t> codes;
    for (int c = 0; c < CategoryCount; ++c)
        for (int p = 0; p < FormatsInCategory(c); ++p)
            codes.push_back(MakeFormatCode(c, p));
    return codes;
}

} // namespace FormatCatalogue

std::string FormatSectionName(int32_t code) {
    // For example, code 203 gives "formatInfo203".
    return "formatInfo" + std::to_string(code);
}

// names_ gets NameTableSize rows of NameTableSize empty strings, indexed by category and then
// position.
TFormatListBox::TFormatListBox(TFormatListOwner owner, std::string settingsIniPath)
    : owner_(owner), settingsIniPath_(std::move(settingsIniPath)), names_(FormatCatalogue::NameTableSize) {}

// The bounds are those of the name table, not of the catalogue. Cells past a category's last
// format hold "".
const std::string& TFormatListBox::FormatNameCell(int category, int position) const {
    if (category < 0 || category >= FormatCatalogue::NameTableSize || position < 0 ||
        position >= FormatCatalogue::NameTableSize)
        return kEmpty;
    return names_[category][position];
}

void TFormatListBox::SetItemIndex(int index) {
    // An index outside the rows clears the selection to -1.
    itemIndex_ = index >= 0 && index < RowCount() ? index : -1;
}

namespace {

// Without a stored name the box names the format a run would use (its code
// is stored, or the default), never a name the list does not hold.
std::string DefaultBoxText(const TSettings& settings) {
    // A code that names no catalogue format gives "", and then code 1 (category 0, position 1) is
    // named instead.
    std::string name = FormatCatalogue::FormatNameOfCode(settings.FormatCode(1));
    return name.empty() ? FormatCatalogue::FormatNameOfCode(1) : name;
}

} // namespace

void TFormatListBox::BuildFormatList() {
    TSettings settings(settingsIniPath_);
    for (auto& row : names_)
        for (auto& cell : row)
            cell.clear();
    visible_ = false;
    rows_.clear();
    itemIndex_ = -1;
    // Sized CategoryCount * 100 = 2900 entries, so every code indexes it directly. Without an
    // availability rule every entry stays "" and every format can be chosen.
    missing_.assign(static_cast<size_t>(FormatCatalogue::CategoryCount) * 100, std::string());
    if (availability_)
        for (int32_t code : FormatCatalogue::AllFormatCodes())
            missing_[static_cast<size_t>(code)] = availability_(code);
    for (int c = 0; c < FormatCatalogue::CategoryCount; ++c) {
        TFormatListRow row;
        row.Text = FormatCatalogue::CategoryName(c);
        row.Info.IsCategory = true;
        row.Info.CategoryName = row.Text;
        row.Info.Code = c;
        row.Info.Collapsed = settings.CategoryCollapsed(c);
        // The category row is pushed and names_ filled before AppendFormatRows, which reads names_
        // and inserts at rows_.size(), directly after this category.
        rows_.push_back(row);
        for (int p = 0; p < FormatCatalogue::FormatsInCategory(c); ++p)
            names_[c][p] = FormatCatalogue::FormatName(c, p);
        if (!row.Info.Collapsed) AppendFormatRows(c, rows_.size());
    }
    // The stored name goes into the box, with DefaultBoxText as the fallback, and its row is
    // selected if a visible row matches it.
    boxText_ = settings.FormatName(DefaultBoxText(settings));
    SelectMatchingRow(boxText_);
}

// Scans every name-table position and skips empty cells, so it lists only what BuildFormatList put
// into names_. All rows are inserted at `at` in one call.
void TFormatListBox::AppendFormatRows(int category, size_t at) {
    std::vector<TFormatListRow> inserted;
    for (int p = 0; p < FormatCatalogue::NameTableSize; ++p) {
        const std::string& name = names_[category][p];
        if (name.empty()) continue;
        TFormatListRow row;
        row.Text = name;
        row.Info.IsFormat = true;
        row.Info.Code = FormatCatalogue::MakeFormatCode(category, p);
        // Guards against codes beyond missing_, which is empty before the first build.
        if (static_cast<size_t>(row.Info.Code) < missing_.size())
            row.Info.MissingEncoder = missing_[static_cast<size_t>(row.Info.Code)];
        inserted.push_back(row);
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
}

bool TFormatListBox::Unavailable(int row) const {
    return row >= 0 && row < RowCount() && rows_[row].Info.IsFormat &&
           !rows_[row].Info.MissingEncoder.empty();
}

std::string TFormatListBox::RowToolTip(int row) const {
    if (!Unavailable(row)) return {};
    // The tooltip is empty for category rows and for formats that can be chosen.
    return "Not available: the media libraries here lack the encoder " + rows_[row].Info.MissingEncoder;
}

void TFormatListBox::SelectMatchingRow(const std::string& text) {
    // "  ipod video mpeg-4 (*.mp4) " matches "iPod Video MPEG-4 (*.mp4)". Category rows take part
    // too, and the first match wins.
    std::string wanted = LowerCase(Trim(text));
    itemIndex_ = -1;
    for (int i = 0; i < RowCount(); ++i)
        if (LowerCase(rows_[i].Text) == wanted) {
            itemIndex_ = i;
            return;
        }
}

// Keeps itemIndex_ on the same row, or on the category when that row is hidden, by shifting it by
// the number of rows inserted or removed.
void TFormatListBox::ToggleCategory(int row) {
    if (row < 0 || row >= RowCount() || !rows_[row].Info.IsCategory) return;
    TItemInfo& info = rows_[row].Info;
    if (info.Collapsed) {
        AppendFormatRows(info.Code, static_cast<size_t>(row) + 1);
        rows_[row].Info.Collapsed = false; // the insert may have moved the vector
        // Rows below shift down by the category's format count. A category at row 3 with 5 formats
        // moves itemIndex_ 7 to 12.
        if (itemIndex_ > row) itemIndex_ += FormatCatalogue::FormatsInCategory(rows_[row].Info.Code);
    } else {
        // The category's format rows run until the next category row or the end of the list.
        size_t end = static_cast<size_t>(row) + 1;
        while (end < rows_.size() && rows_[end].Info.IsFormat)
            ++end;
        int removed = static_cast<int>(end) - row - 1;
        rows_.erase(rows_.begin() + row + 1, rows_.begin() + static_cast<std::ptrdiff_t>(end));
        info.Collapsed = true;
        // A category at row 3 with rows 4 to 8 removed moves itemIndex_ 10 to 5, and itemIndex_ 6
        // to 3.
        if (itemIndex_ > row + removed)
            itemIndex_ -= removed;
        else if (itemIndex_ > row)
            itemIndex_ = row; // the current row went away with its category
    }
}

bool TFormatListBox::MouseDown(int row, int x) {
    if (row < 0 || row >= RowCount()) return false;
    if (rows_[row].Info.IsCategory) {
        // A press on a category row never chooses anything; only the expander strip toggles it.
        if (x < ExpanderWidth) ToggleCategory(row);
        return false;
    }
    if (Unavailable(row)) return false;
    ChooseFormat(row);
    return true;
}

void TFormatListBox::DblClick(int row) {
    if (row >= 0 && row < RowCount() && rows_[row].Info.IsCategory) ToggleCategory(row);
}

void TFormatListBox::MouseMove(int row) {
    // A row outside the list leaves the current row unchanged.
    if (row >= 0 && row < RowCount()) itemIndex_ = row;
}

void TFormatListBox::ChooseFormat(int row) {
    // Nothing changes for category, unavailable or out-of-range rows, so ChosenName and ChosenCode
    // keep their earlier values.
    if (row < 0 || row >= RowCount() || !rows_[row].Info.IsFormat || Unavailable(row)) return;
    chosenName_ = rows_[row].Text;
    chosenCode_ = rows_[row].Info.Code;
    if (owner_ == TFormatListOwner::MainWindow) {
        // Only the main window stores the choice, as the code in text form together with its name.
        TSettings(settingsIniPath_).SetFormat(std::to_string(chosenCode_), chosenName_);
    }
    boxText_ = chosenName_;
    visible_ = false;
}

bool TFormatListBox::TogglePopup(const std::string& pendingName) {
    if (visible_) {
        visible_ = false;
        return false;
    }
    // The main window re-reads the stored name each time the list opens, so a choice stored
    // meanwhile is reflected.
    if (owner_ == TFormatListOwner::MainWindow) {
        TSettings settings(settingsIniPath_);
        boxText_ = settings.FormatName(DefaultBoxText(settings));
        SelectMatchingRow(boxText_);
    } else {
        SelectMatchingRow(pendingName);
    }
    visible_ = true;
    return true;
}

int TFormatListBox::ListHeightFor(TFormatListOwner owner, int rows) {
    // Main window: 5 rows give 100, then 120; 19 rows give 380, then 379. Dialog: 5 rows give 120;
    // 13 rows give 260, then 247.
    int h = RowHeight * rows;
    if (owner == TFormatListOwner::MainWindow) return h >= 380 ? 379 : h + 20;
    return h > 247 ? 247 : h + 20;
}

TListRect TFormatListBox::PlaceList(const TListRect& box) const {
    TListRect r;
    r.Left = box.Left;
    r.Width = box.Width;
    r.Height = ListHeight();
    // The main window's box sits low in the window, the dialog's at its top.
    r.Top = owner_ == TFormatListOwner::MainWindow ? box.Top - r.Height : box.Top + box.Height - 1;
    return r;
}

void TFormatListBox::SaveFormatListState() const {
    // Category codes in row order with their collapse flags; format rows are skipped.
    std::vector<std::pair<int, bool>> categories;
    for (const auto& row : rows_)
        if (row.Info.IsCategory) categories.emplace_back(row.Info.Code, row.Info.Collapsed);
    TSettings(settingsIniPath_).SetCategoriesCollapsed(categories);
}

} // namespace zarn
