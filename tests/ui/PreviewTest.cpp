// The main window's preview as a user drives it: a double click plays a row,
// Pause and Play, the end of the source, a snapshot, and a DVD title; and the
// position bar on its own.
#include "UiTestSupport.h"

#include "TestMedia.h"
#include "common/IniFile.h"
#include "engine/AVProbe.h"
#include "ui/DvdPanel.h"
#include "ui/QueueView.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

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
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
    // A file that cannot be written is named with the reason, and no folder opens.
    fs::remove(snaps / "Snapshot_full.bmp");
    fs::create_directories(snaps / "Snapshot_full.bmp" / "taken");
    QTest::mouseClick(Find<QToolButton>("imgbtnSnapshot"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_NE(dialogs_.Messages[0].Text.find((snaps / "Snapshot_full.bmp").string() + ": Is a directory"),
              std::string::npos)
        << dialogs_.AllMessages();
    EXPECT_EQ(desktop_.Folders.size(), 1u);
    // Stop closes the source.
    QTest::mouseClick(Find<QToolButton>("imgbtnStop"), Qt::LeftButton);
    EXPECT_FALSE(window_->Player().Opened());
    EXPECT_TRUE(Enabled("imgbtnPlay"));
}

TEST_F(PreviewTest, ADvdTitlePlaysWithTheRowsChoice) {
    window_->OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
    ASSERT_EQ(window_->Queue().Count(), 3);
    // Title 2 with its second audio track, the MPEG one (the first is AC-3).
    QTest::mouseClick(window_->QueueView()->viewport(), Qt::LeftButton, {},
                      QPoint(60, window_->QueueView()->RowRect(1).center().y()));
    QComboBox* audio = window_->DvdPanel()->Audio();
    audio->setFocus();
    QTest::keyClick(audio, Qt::Key_Down);
    ASSERT_EQ(window_->Queue().Record(1).AudioStreamId, 0xC1);
    DoubleClickRow(1);
    ASSERT_TRUE(WaitFor([&] { return window_->VideoPanel()->HasPicture(); }, 10000))
        << dialogs_.AllMessages();
    EXPECT_EQ(Label("lblDuration"), "0:00:03");
    EXPECT_EQ(window_->Player().FileName().rfind("opendvd:", 0), 0u);
    // The plug-in serves only the chosen track, so that is the one the player found.
    TAVProbe* probe = window_->Player().AVProbe();
    ASSERT_EQ(probe->AudioStreamCount(), 1);
    TAudioStreamInfo track;
    probe->GetAudioStreamInfo(-1, track);
    EXPECT_EQ(track.CodecName.rfind("mp2(", 0), 0u) << track.CodecName;
    // Clearing the queue stops the preview.
    QTest::mouseClick(window_->findChild<QPushButton*>("btnClear"), Qt::LeftButton);
    EXPECT_TRUE(window_->Preview().Stopped());
    EXPECT_FALSE(window_->Player().Opened());
}

// The position bar, pressed and dragged with the mouse: what it reports, in order.
class SeekBarTest : public ::testing::Test {
protected:
    struct TEvent {
        char kind; // 'p' pressed, 'v' value changed, 'r' released
        int value;
        bool operator==(const TEvent&) const = default;
        friend void PrintTo(const TEvent& e, std::ostream* os) { *os << e.kind << e.value; }
    };

    void SetUp() override {
        bar_.setRange(0, 1000);
        bar_.resize(240, 22);
        bar_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar_));
        QObject::connect(&bar_, &QSlider::sliderPressed, [this] { events_.push_back({'p', bar_.value()}); });
        QObject::connect(&bar_, &QSlider::valueChanged, [this](int v) { events_.push_back({'v', v}); });
        QObject::connect(&bar_, &QSlider::sliderReleased, [this] { events_.push_back({'r', bar_.value()}); });
    }
    QPoint At(double part) const { return QPoint(static_cast<int>(bar_.width() * part), bar_.height() / 2); }
    void Move(const QPoint& to) {
        QMouseEvent move(QEvent::MouseMove, to, bar_.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&bar_, &move);
    }

    TSeekBar bar_{Qt::Horizontal};
    std::vector<TEvent> events_;
};

TEST_F(SeekBarTest, AClickAwayFromTheHandleSeeksThere) {
    QTest::mouseClick(&bar_, Qt::LeftButton, {}, At(0.75));
    EXPECT_NEAR(bar_.value(), 750, 50);
    // Pressed before the value moves, released once it stands: the seek goes to the clicked point.
    EXPECT_EQ(events_, (std::vector<TEvent>{{'p', 0}, {'v', bar_.value()}, {'r', bar_.value()}}));
}

TEST_F(SeekBarTest, TheHandleDragsAndAClickOnItDoesNotJump) {
    bar_.setValue(200);
    events_.clear();
    QPoint handle = bar_.HandleRect().center();
    // A click on the handle, a little off its centre: the handle stays.
    QTest::mouseClick(&bar_, Qt::LeftButton, {}, handle + QPoint(2, 0));
    EXPECT_EQ(bar_.value(), 200);
    EXPECT_EQ(events_, (std::vector<TEvent>{{'p', 200}, {'r', 200}}));
    // Dragged from the handle, and dragged on from a press away from it.
    for (QPoint from : {handle, At(0.8)}) {
        bar_.setValue(200);
        events_.clear();
        QTest::mousePress(&bar_, Qt::LeftButton, {}, from);
        Move(At(0.4));
        Move(At(0.5));
        QTest::mouseRelease(&bar_, Qt::LeftButton, {}, At(0.5));
        EXPECT_NEAR(bar_.value(), 500, 50) << from.x();
        ASSERT_GE(events_.size(), 3u);
        EXPECT_EQ(events_.front().kind, 'p');
        EXPECT_EQ(events_.back(), (TEvent{'r', bar_.value()}));
        EXPECT_EQ(
            std::count_if(events_.begin(), events_.end(), [](const TEvent& e) { return e.kind != 'v'; }), 2);
    }
}

// A source without a duration: no handle is drawn, and a press does nothing.
TEST_F(SeekBarTest, WithoutItsHandleTheBarShowsNoPositionAndTakesNoPress) {
    auto looks = [&](int value) {
        bar_.setValue(value);
        return bar_.grab().toImage();
    };
    EXPECT_NE(looks(0), looks(1000)); // the handle shows where the value is
    bar_.SetHandleVisible(false);
    EXPECT_EQ(looks(0), looks(1000));
    bar_.setValue(300);
    events_.clear();
    QTest::mouseClick(&bar_, Qt::LeftButton, {}, At(0.75));
    QTest::mouseClick(&bar_, Qt::LeftButton, {}, bar_.HandleRect().center());
    EXPECT_EQ(bar_.value(), 300);
    EXPECT_TRUE(events_.empty());
    bar_.SetHandleVisible(true);
    EXPECT_NE(looks(0), looks(1000));
}

} // namespace
