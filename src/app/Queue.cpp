/*
 * Implements the conversion queue's rows, check commands and menu enabling rules. Rows live in a
 * vector and own their records; the current index, the column kind and TaskToRow are kept in step
 * with it by Remove, KeepRows and Clear, which reset the column kind once the queue is empty and
 * then call OnEmptied. The first AddRow fixes the column set, and every later row's cells are
 * sized to that set.
 */
#include "app/Queue.h"

#include "app/ColourSchemes.h"

namespace zarn {

std::vector<TQueueColumn> TConversionQueue::ColumnsOf(TQueueColumns kind) {
    switch (kind) {
    case TQueueColumns::DVD:
        return {{"Source", 120},    {"Duration", 70},      {"Trim Length", 70},
                {"Frame Size", 70}, {"Video Format", 100}, {"Progress", 55}};
    case TQueueColumns::File:
        return {{"Source", 140},
                {"Length", 65},
                {"Trimmed Length", 90},
                {"Destination File", 120},
                {"Progress", 60}};
    // None yields no columns, which leaves ProgressSubItem at -2.
    default:
        return {};
    }
}

uint32_t TConversionQueue::OddRowTint(int scheme) {
    // A scheme index outside the known schemes gets the fixed grey 0xEBEBEB.
    if (scheme >= 0 && scheme < ColourSchemeCount) return ColourScheme(scheme).OddRow;
    return 0xEBEBEB;
}

int TConversionQueue::AddRow(TQueueColumns kind, std::string caption, std::vector<std::string> subItems,
                             std::unique_ptr<TlvFilesRecord> record, bool checked) {
    // Only the first row decides the kind; a later row's `kind` is ignored.
    if (columns_ == TQueueColumns::None) columns_ = kind;
    TQueueRow row;
    row.Caption = std::move(caption);
    row.SubItems = std::move(subItems);
    // One cell per column after the caption: 5 for DVD rows, 4 for file rows. Extra cells are cut
    // off, and missing ones are filled with empty strings.
    row.SubItems.resize(Columns().size() - 1);
    row.Checked = checked;
    // A null record is replaced by a default one, so every added row has a record.
    row.Record = record ? std::move(record) : std::make_unique<TlvFilesRecord>();
    rows_.push_back(std::move(row));
    return Count() - 1;
}

void TConversionQueue::SetProgressText(int row, const std::string& text) {
    if (row < 0 || row >= Count()) return;
    int cell = ProgressSubItem();
    // The Progress cell is the last one. For DVD's 6 columns it is SubItems index 4. A new text
    // also drops the stored failure reason.
    if (cell >= 0) rows_[row].SubItems.at(static_cast<size_t>(cell)) = text;
    rows_[row].ProgressHint.clear();
}

std::string TQueueRow::ShownCaption() const {
    // The mark goes only on DVD titles; a file row's record may carry MainFeature without showing
    // it.
    return Record && Record->MainFeature && !IsFile() ? Caption + MainFeatureMark : Caption;
}

void TConversionQueue::CheckMainFeatureOnly() {
    // Returning early keeps the checks as they are when no title is marked, instead of unchecking
    // every title.
    if (MainFeatureRow() < 0) return;
    for (auto& r : rows_)
        if (r.Record && !r.IsFile()) r.Checked = r.Record->MainFeature;
}

int TConversionQueue::MainFeatureRow() const {
    // The first marked title wins if several carry the flag.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].Record && !rows_[i].IsFile() && rows_[i].Record->MainFeature) return static_cast<int>(i);
    return -1;
}

void TConversionQueue::CheckAll() {
    for (auto& r : rows_)
        r.Checked = true;
}
void TConversionQueue::UncheckAll() {
    for (auto& r : rows_)
        r.Checked = false;
}
void TConversionQueue::ReverseCheck() {
    for (auto& r : rows_)
        r.Checked = !r.Checked;
}
// Check and Uncheck act on the current row only; nothing happens without one.
void TConversionQueue::Check() {
    if (current_ >= 0) rows_[current_].Checked = true;
}
void TConversionQueue::Uncheck() {
    if (current_ >= 0) rows_[current_].Checked = false;
}

int TConversionQueue::CheckedCount() const {
    int n = 0;
    for (const auto& r : rows_)
        n += r.Checked ? 1 : 0;
    return n;
}

// The index stays, so the next row moves up into the current place. Removing the last of 3 rows at
// index 2 makes index 1 current.
void TConversionQueue::Remove() {
    if (current_ < 0) return;
    int i = current_;
    rows_.erase(rows_.begin() + i);
    if (!rows_.empty()) {
        current_ = i < Count() ? i : Count() - 1;
    } else {
        current_ = -1;
        columns_ = TQueueColumns::None;
        if (OnEmptied) OnEmptied();
    }
}

void TConversionQueue::KeepRows(const std::vector<int>& order, int current) {
    std::vector<TQueueRow> kept;
    kept.reserve(order.size());
    // Indexes out of range and rows without a record are passed over. A repeated index finds the
    // row's record already moved out, so it is kept once.
    for (int i : order)
        if (i >= 0 && i < Count() && rows_[static_cast<size_t>(i)].Record)
            kept.push_back(std::move(rows_[static_cast<size_t>(i)]));
    // Nothing kept goes through Clear, so OnClearing and OnEmptied run as for any emptied queue.
    if (kept.empty()) {
        Clear();
        return;
    }
    rows_ = std::move(kept);
    // Task mappings point at old indexes, so they are dropped.
    TaskToRow.clear();
    SetCurrentRow(current);
}

void TConversionQueue::Clear() {
    if (rows_.empty()) return;
    // OnClearing runs while the rows still exist; OnEmptied runs after everything has been reset.
    if (OnClearing) OnClearing();
    rows_.clear();
    current_ = -1;
    columns_ = TQueueColumns::None;
    TaskToRow.clear();
    if (OnEmptied) OnEmptied();
}

TQueueMenuState TConversionQueue::EditMenuState(bool trimAvailable) const {
    TQueueMenuState s;
    // Without a current row every command is disabled.
    if (rows_.empty() || current_ < 0) return s;
    s.Crop = s.Effects = s.CheckAll = s.UncheckAll = s.ReverseCheck = s.Check = s.Uncheck = true;
    s.MainFeatureOnly = MainFeatureRow() >= 0;
    s.Trim = trimAvailable;
    return s;
}

TQueueMenuState TConversionQueue::ContextMenuState(bool trimAvailable) const {
    TQueueMenuState s;
    if (rows_.empty() || current_ < 0) return s;
    s.Crop = s.Effects = s.VideoInfo = s.Remove = s.Clear = s.Start = true;
    s.Trim = trimAvailable;
    return s;
}

TlvFilesRecord* TConversionQueue::RecordOfTask(int taskIndex) {
    // Both the task index and the stored row are checked, since rows may have been removed after
    // TaskToRow was built.
    if (taskIndex < 0 || taskIndex >= static_cast<int>(TaskToRow.size())) return nullptr;
    int row = TaskToRow[static_cast<size_t>(taskIndex)];
    if (row < 0 || row >= Count()) return nullptr;
    return rows_[static_cast<size_t>(row)].Record.get();
}

} // namespace zarn
