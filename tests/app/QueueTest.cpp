/*
 * Tests the queue's list rules without a window: the check commands, removal and the current row,
 * the clearing and emptying callbacks, the column sets and progress cell, menu enabling, row
 * tints, and finding a task's record. Rows come from MakeQueue as unchecked DVD rows with no
 * record.
 */
#include "app/Queue.h"

#include <gtest/gtest.h>

using namespace zarn;

namespace {

TConversionQueue MakeQueue(int rows) {
    TConversionQueue q;
    for (int i = 0; i < rows; ++i)
        q.AddRow(TQueueColumns::DVD, "DVD Title " + std::to_string(i + 1), {}, nullptr, false);
    return q;
}

TEST(Queue, CheckCommands) {
    TConversionQueue q = MakeQueue(4);
    q.Row(0).Checked = q.Row(2).Checked = true;
    // Rows 0 and 2 checked become rows 1 and 3 checked.
    q.ReverseCheck();
    EXPECT_FALSE(q.Row(0).Checked);
    EXPECT_TRUE(q.Row(1).Checked);
    EXPECT_FALSE(q.Row(2).Checked);
    EXPECT_TRUE(q.Row(3).Checked);
    q.CheckAll();
    EXPECT_EQ(q.CheckedCount(), 4);
    q.SetCurrentRow(1);
    // Uncheck and Check act on the current row only, 1 here.
    q.Uncheck();
    EXPECT_EQ(q.CheckedCount(), 3);
    q.UncheckAll();
    q.Check();
    EXPECT_EQ(q.CheckedCount(), 1);
    EXPECT_TRUE(q.Row(1).Checked);
}

TEST(Queue, RemoveKeepsASensibleCurrentRowAndEmptyingResetsColumns) {
    TConversionQueue q = MakeQueue(3);
    int emptied = 0;
    q.OnEmptied = [&] { ++emptied; };
    EXPECT_EQ(q.ColumnKind(), TQueueColumns::DVD);
    q.Remove(); // no current row: nothing
    EXPECT_EQ(q.Count(), 3);
    q.SetCurrentRow(2);
    // Removing the last row moves the current row to the new last one; removing row 0 keeps 0, now
    // the former row 1.
    q.Remove();
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.CurrentRow(), 1);
    q.SetCurrentRow(0);
    q.Remove();
    EXPECT_EQ(q.CurrentRow(), 0);
    EXPECT_EQ(q.Row(0).Caption, "DVD Title 2");
    // Removing the last row resets the column kind and the report style and calls OnEmptied once.
    q.Remove();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.CurrentRow(), -1);
    EXPECT_EQ(q.ColumnKind(), TQueueColumns::None);
    EXPECT_FALSE(q.ReportStyle());
    EXPECT_EQ(emptied, 1);
}

TEST(Queue, ClearRunsItsEffectsOnlyWhenThereAreRows) {
    TConversionQueue q;
    int clearing = 0;
    q.OnClearing = [&] { ++clearing; };
    // With no rows, Clear does not call OnClearing.
    q.Clear();
    EXPECT_EQ(clearing, 0);
    q.AddRow(TQueueColumns::File, "/a.avi", {"1", "1", "a_(new)_ipod.mp4", ""}, nullptr);
    q.TaskToRow = {0};
    // Clear also empties TaskToRow and the column set.
    q.Clear();
    EXPECT_EQ(clearing, 1);
    EXPECT_TRUE(q.TaskToRow.empty());
    EXPECT_TRUE(q.Columns().empty());
}

TEST(Queue, ColumnSetsAndProgressCell) {
    TConversionQueue dvd = MakeQueue(1);
    ASSERT_EQ(dvd.Columns().size(), 6u);
    EXPECT_EQ(dvd.Columns()[4].Caption, "Video Format");
    dvd.SetProgressText(0, "42%");
    EXPECT_EQ(dvd.Row(0).SubItems.back(), "42%");
    TConversionQueue files;
    files.AddRow(TQueueColumns::File, "/x.mp4", {}, nullptr);
    EXPECT_EQ(files.Columns()[3].Caption, "Destination File");
    EXPECT_EQ(files.Row(0).SubItems.size(), 4u);
}

TEST(Queue, MenuEnablingFollowsTheCurrentRow) {
    TConversionQueue q = MakeQueue(2);
    EXPECT_FALSE(q.EditMenuState(true).Crop);
    q.SetCurrentRow(0);
    auto edit = q.EditMenuState(false);
    EXPECT_TRUE(edit.Crop && edit.CheckAll && edit.Uncheck);
    EXPECT_FALSE(edit.Trim);
    auto ctx = q.ContextMenuState(true);
    EXPECT_TRUE(ctx.Remove && ctx.Start && ctx.Trim && ctx.VideoInfo);
}

TEST(Queue, OddRowTints) {
    EXPECT_EQ(TConversionQueue::OddRowTint(1), 0xECECECu);
    EXPECT_EQ(TConversionQueue::OddRowTint(0), 0xE2E6F6u);
    EXPECT_EQ(TConversionQueue::OddRowTint(9), 0xEBEBEBu);
}

TEST(Queue, TaskToRowFindsRecords) {
    TConversionQueue q = MakeQueue(3);
    q.Record(2).Contrast = 50;
    // Task 0 maps to row 2 and task 1 to row 0; task 2 lies past the list, and it and -1 give
    // nullptr.
    q.TaskToRow = {2, 0};
    ASSERT_NE(q.RecordOfTask(0), nullptr);
    EXPECT_EQ(q.RecordOfTask(0)->Contrast, 50);
    EXPECT_EQ(q.RecordOfTask(2), nullptr);
    EXPECT_EQ(q.RecordOfTask(-1), nullptr);
}

} // namespace
