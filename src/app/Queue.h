// The conversion queue without its drawing: rows with caption, cells, check
// state and an owned per-entry record; the commands and their enabling rules.
#pragma once

#include "model/FilesRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn {

enum class TQueueColumns { None, DVD, File };

struct TQueueColumn {
    std::string Caption;
    int Width;
};

struct TQueueRow {
    std::string Caption;
    std::vector<std::string> SubItems; // columns 1..n
    bool Checked = false;
    std::unique_ptr<TlvFilesRecord> Record;
    // Why the row's last conversion failed (the "Progress" cell says "Failed").
    std::string ProgressHint;
    // A media file rather than a DVD title.
    bool IsFile() const { return Record && !Record->SourceFile.empty(); }
    // The caption as the queue and the DVD panel show it: the disc's main
    // feature carries a mark (the output name keeps the plain caption).
    std::string ShownCaption() const;
};

constexpr const char* MainFeatureMark = " \u2605 main feature";

struct TQueueMenuState {
    bool Crop = false, Trim = false, Effects = false, CheckAll = false, UncheckAll = false,
         ReverseCheck = false, Check = false, Uncheck = false, MainFeatureOnly = false;
    bool VideoInfo = false, Remove = false, Clear = false, Start = false;
};

class TConversionQueue {
public:
    static std::vector<TQueueColumn> ColumnsOf(TQueueColumns kind);
    // Odd-row tint (0xRRGGBB) of a colour scheme; unknown schemes get #EBEBEB.
    static uint32_t OddRowTint(int scheme);

    int Count() const { return static_cast<int>(rows_.size()); }
    bool Empty() const { return rows_.empty(); }
    TQueueRow& Row(int i) { return rows_.at(static_cast<size_t>(i)); }
    const TQueueRow& Row(int i) const { return rows_.at(static_cast<size_t>(i)); }
    TlvFilesRecord& Record(int i) { return *Row(i).Record; }

    // The focused row; -1 when none.
    int CurrentRow() const { return current_; }
    void SetCurrentRow(int i) { current_ = (i >= 0 && i < Count()) ? i : -1; }
    TlvFilesRecord* CurrentRecord() { return current_ >= 0 ? rows_[current_].Record.get() : nullptr; }

    // No columns while empty; the first row decides the column set.
    TQueueColumns ColumnKind() const { return columns_; }
    std::vector<TQueueColumn> Columns() const { return ColumnsOf(columns_); }
    bool ReportStyle() const { return columns_ != TQueueColumns::None; }

    // Adds a row; the first row creates the column set `kind`. Returns its index.
    int AddRow(TQueueColumns kind, std::string caption, std::vector<std::string> subItems,
               std::unique_ptr<TlvFilesRecord> record, bool checked = true);
    // Index of the "Progress" cell in SubItems (the last column).
    int ProgressSubItem() const { return static_cast<int>(Columns().size()) - 2; }
    void SetProgressText(int row, const std::string& text);

    void CheckAll();
    void UncheckAll();
    void ReverseCheck();
    void Check();
    void Uncheck();
    int CheckedCount() const;
    // Checks the disc's main feature and unchecks its other titles (files stay
    // as they are); nothing happens when no title is marked.
    void CheckMainFeatureOnly();
    // The row of the disc's main feature; -1 when none is marked.
    int MainFeatureRow() const;

    // Removes the current row; the row now at its place (or the new last one)
    // becomes current. Calls OnEmptied when the queue becomes empty.
    void Remove();
    // Keeps the rows at the given indexes, in that order (a restored queue's
    // order); the current row is `current` of the new order, or none.
    void KeepRows(const std::vector<int>& order, int current);
    // Removes everything; calls OnClearing first (engine tasks, preview) and
    // OnEmptied afterwards. Nothing happens on an empty queue.
    void Clear();

    TQueueMenuState EditMenuState(bool trimAvailable) const;
    TQueueMenuState ContextMenuState(bool trimAvailable) const;

    std::function<void()> OnClearing;
    std::function<void()> OnEmptied;

    // Element k is the row of engine task k; rebuilt by every run.
    std::vector<int> TaskToRow;
    TlvFilesRecord* RecordOfTask(int taskIndex);

private:
    std::vector<TQueueRow> rows_;
    int current_ = -1;
    TQueueColumns columns_ = TQueueColumns::None;
};

} // namespace zarn
