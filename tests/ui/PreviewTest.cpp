// The main window's preview as a user drives it: a double click plays a row,
// Pause and Play, the end of the source, a snapshot, and a DVD title.
#include "UiTestSupport.h"

#include "TestMedia.h"
#include "common/IniFile.h"
#include "ui/QueueView.h"
#include "ui/VideoPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

class PreviewTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        TIniFile(settings_).WriteString("settings", "SnapOutPutDir", (dir_ / "snaps").string());
        Open();
    }
    bool Enabled(const char* button) { return Find<QToolButton>(button)->isEnabled(); }
    QString Label(const char* name) { return Find<QLabel>(name)->text(); }
    void DoubleClickRow(int row) {
        TQueueView* view = window_->QueueView();
        QPoint at(60, view->RowRect(row).center().y());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }
};

TEST_F(PreviewTest, ADoubleClickedRowPlaysPausesResumesAndEnds) {
    window_->OpenSourcePaths({QString::fromStdString(Clip("clip.mp4", 2.0))});
    ASSERT_EQ(window_->Queue().Count(), 1);
    DoubleClickRow(0);
    ASSERT_TRUE(WaitFor([&] { return window_->VideoPanel()->HasPicture(); }, 10000))
        << dialogs_.AllMessages();
    EXPECT_FALSE(Enabled("imgbtnPlay"));
    EXPECT_TRUE(Enabled("imgbtnPause") && Enabled("imgbtnStop") && Enabled("imgbtnSnapshot"));
    EXPECT_TRUE(Find<QSlider>("trcPreview")->isEnabled());
    EXPECT_EQ(Label("lblDuration"), "0:00:02");

    QTest::mouseClick(Find<QToolButton>("imgbtnPause"), Qt::LeftButton);
    EXPECT_TRUE(Enabled("imgbtnPlay"));
    EXPECT_FALSE(Enabled("imgbtnPause"));
    EXPECT_TRUE(window_->Player().Paused());
    // Play resumes the same source without opening it again.
    QTest::mouseClick(Find<QToolButton>("imgbtnPlay"), Qt::LeftButton);
    EXPECT_FALSE(window_->Player().Paused());
    EXPECT_TRUE(Enabled("imgbtnPause"));

    // At the end the window shows the stopped state.
    ASSERT_TRUE(WaitFor([&] { return window_->Preview().Stopped(); }, 15000));
    EXPECT_TRUE(Enabled("imgbtnPlay"));
    EXPECT_FALSE(Enabled("imgbtnStop"));
    EXPECT_EQ(Label("lblPosition"), "00:00:00");
    EXPECT_EQ(Label("lblDuration"), "00:00:00");
    EXPECT_FALSE(Find<QSlider>("trcPreview")->isEnabled());
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

TEST_F(PreviewTest, SnapshotWritesTheChosenPictures) {
    {
        TIniFile ini(settings_);
        ini.WriteInteger("settings", "snapJpg", 0);
        ini.WriteInteger("settings", "snapSmallSize", 0);
    }
    window_->OpenSourcePaths({QString::fromStdString(Clip("clip.mp4", 3.0))});
    DoubleClickRow(0);
    ASSERT_TRUE(WaitFor([&] { return window_->VideoPanel()->HasPicture(); }, 10000));
    QTest::mouseClick(Find<QToolButton>("imgbtnPause"), Qt::LeftButton);
    QTest::mouseClick(Find<QToolButton>("imgbtnSnapshot"), Qt::LeftButton);
    fs::path snaps = dir_ / "snaps";
    EXPECT_TRUE(fs::exists(snaps / "Snapshot_full.bmp"));
    EXPECT_FALSE(fs::exists(snaps / "Snapshot_small.bmp"));
    EXPECT_FALSE(fs::exists(snaps / "Snapshot_full.jpg"));
    ASSERT_EQ(desktop_.Folders.size(), 1u);
    // Stop closes the source.
    QTest::mouseClick(Find<QToolButton>("imgbtnStop"), Qt::LeftButton);
    EXPECT_FALSE(window_->Player().Opened());
    EXPECT_TRUE(Enabled("imgbtnPlay"));
}

TEST_F(PreviewTest, ADvdTitlePlaysWithTheRowsChoice) {
    window_->OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
    ASSERT_EQ(window_->Queue().Count(), 3);
    window_->Queue().Record(1).AudioStreamId = 0xC1;
    DoubleClickRow(1);
    ASSERT_TRUE(WaitFor([&] { return window_->VideoPanel()->HasPicture(); }, 10000))
        << dialogs_.AllMessages();
    EXPECT_EQ(Label("lblDuration"), "0:00:03");
    EXPECT_EQ(window_->Player().FileName().rfind("opendvd:", 0), 0u);
    // Clearing the queue stops the preview.
    QTest::mouseClick(window_->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
    EXPECT_TRUE(window_->Preview().Stopped());
    EXPECT_FALSE(window_->Player().Opened());
}

} // namespace
