// The fixed catalogue of output formats and the logic of its drop-down list.
//
// The catalogue is compiled in; the format definition file only supplies the
// parameters behind each code. A format's code is category * 100 + position.
// The drop-down itself (edit box, arrow button, owner-drawn list) is painted
// by the windows; everything it decides lives in TFormatListBox so that it can
// be driven without one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarn {

namespace FormatCatalogue {

constexpr int CategoryCount = 29;
constexpr int FormatCount = 126;
// The categories before this one are the original catalogue.
constexpr int CurrentCodecsCategory = 28;
// Size of each dimension of the per-window name table.
constexpr int NameTableSize = 51;

const char* CategoryName(int category);
int FormatsInCategory(int category); // 0 for an unknown category
// Name of the format at that place; nullptr when there is none.
const char* FormatName(int category, int position);
inline int32_t MakeFormatCode(int category, int position) {
    return category * 100 + position;
}
// True for the codes of the catalogue.
bool IsFormatCode(int32_t code);
// The catalogue name of a code, "" for an unknown code.
std::string FormatNameOfCode(int32_t code);
// Every code in catalogue order.
std::vector<int32_t> AllFormatCodes();

} // namespace FormatCatalogue

// Section name of a format in both INI files.
std::string FormatSectionName(int32_t code);

// What a row of the list carries besides its text.
struct TItemInfo {
    bool IsFormat = false;
    bool IsCategory = false;
    std::string CategoryName; // category rows only
    bool Collapsed = false;   // category rows: its format rows are hidden
    int32_t Code = 0;         // category number, or format code
    // Format rows: the encoder the format needs that the media libraries here
    // lack; such a row is shown greyed and cannot be chosen.
    std::string MissingEncoder;
};

// The encoder a format needs that the media libraries here lack, "" when it
// has them all. The application knows the libraries and supplies the rule.
using TFormatAvailability = std::function<std::string(int32_t code)>;

struct TFormatListRow {
    std::string Text;
    TItemInfo Info;
};

// Which window the list belongs to: they size, open and choose differently.
enum class TFormatListOwner { MainWindow, SettingsDialog };

struct TListRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// The catalogue drop-down of one window.
class TFormatListBox {
public:
    static constexpr int RowHeight = 20;
    // A press closer than this to the list's left edge toggles a category.
    static constexpr int ExpanderWidth = 20;

    TFormatListBox(TFormatListOwner owner, std::string settingsIniPath);

    // Which formats can be chosen (all of them without a rule); read when the
    // list is built.
    void SetAvailability(TFormatAvailability availability) { availability_ = std::move(availability); }
    // A format row whose encoder is missing.
    bool Unavailable(int row) const;
    // What a pointer resting on the row is told ("" for nothing).
    std::string RowToolTip(int row) const;

    // Fills the list from the catalogue and the stored category states, puts
    // the stored format name into the box and selects its row when present.
    void BuildFormatList();

    const std::vector<TFormatListRow>& Rows() const { return rows_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    const std::string& BoxText() const { return boxText_; }
    void SetBoxText(const std::string& text) { boxText_ = text; }
    bool Visible() const { return visible_; }
    void Hide() { visible_ = false; }
    const std::string& FormatNameCell(int category, int position) const;

    // Selects the row whose text equals `text` (blanks around it removed, letter
    // case ignored); no match leaves no row selected.
    void SelectMatchingRow(const std::string& text);

    // Expands a collapsed category row or collapses an expanded one.
    void ToggleCategory(int row);

    // A mouse press on `row` at `x` pixels from the list's left edge. Returns
    // true when a format row was chosen (see ChooseFormat); false for an
    // unavailable one.
    bool MouseDown(int row, int x);
    // A double click toggles a category row.
    void DblClick(int row);
    // Hover: the row under the pointer becomes the current row.
    void MouseMove(int row);

    // Main window: stores the chosen format at once. Dialog: only keeps it as
    // the pending choice. Both show it in the box and hide the list. A row
    // that is unavailable is not chosen.
    void ChooseFormat(int row);
    const std::string& ChosenName() const { return chosenName_; }
    int32_t ChosenCode() const { return chosenCode_; }

    // Click on the box or the arrow (main window: reads the stored name first;
    // dialog: matches `pendingName`). Hides a shown list, else shows it.
    // Returns true when the list is now shown.
    bool TogglePopup(const std::string& pendingName = std::string());

    // Height for the current row count, and the list's place relative to the
    // format box (main window: above it; dialog: below it).
    int ListHeight() const { return ListHeightFor(owner_, RowCount()); }
    static int ListHeightFor(TFormatListOwner owner, int rows);
    TListRect PlaceList(const TListRect& formatBox) const;

    // Writes every category's state to [lstformat].
    void SaveFormatListState() const;

private:
    void AppendFormatRows(int category, size_t at);

    TFormatListOwner owner_;
    std::string settingsIniPath_;
    TFormatAvailability availability_;
    std::vector<std::string> missing_; // per format code of the last build
    std::vector<std::array<std::string, FormatCatalogue::NameTableSize>> names_;
    std::vector<TFormatListRow> rows_;
    int itemIndex_ = -1;
    std::string boxText_;
    bool visible_ = false;
    std::string chosenName_;
    int32_t chosenCode_ = -1;
};

} // namespace zarn
