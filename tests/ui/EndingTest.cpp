// How a run and the program end: Escape asks before it throws a run away, and
// a stop signal closes the program in order, during a run and after a preview.
#include "UiTestSupport.h"

#include "app/QueueStore.h"
#include "engine/AVProbe.h"
#include "ui/StopSignals.h"
#include "ui/WinProgress.h"

#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

class EndingTest : public TWindowTest {
protected:
    void OpenDisc() {
        window_->OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
        ASSERT_EQ(window_->Queue().Count(), 3) << dialogs_.AllMessages();
    }
};

TEST_F(EndingTest, EscapeAsksBeforeTheRunIsCancelled) {
    TfrmMain& w = Open();
    OpenDisc();
    int step = 0;
    bool runningAfterNo = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmProgress* p = w.ProgressWindow();
        if (!p || !p->isVisible() || step >= 2) return;
        dialogs_.Answers.push_back(step == 1); // No first, then Yes
        QTest::keyClick(p, Qt::Key_Escape);
        if (step == 0) runningAfterNo = w.Run().Running() && p->isVisible();
        ++step;
    });
    driver.start(5);
    QTest::mouseClick(Find<QPushButton>("btnBigStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    driver.stop();
    EXPECT_EQ(step, 2);
    EXPECT_TRUE(runningAfterNo);
    EXPECT_EQ(dialogs_.Questions, (std::vector<std::string>{"Cancel the conversion?", "Cancel the conversion?"}));
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
    EXPECT_NE(w.Queue().Row(2).SubItems.back(), "100%");
}

TEST_F(EndingTest, AStopSignalDuringARunClosesTheProgramInOrder) {
    TfrmMain& w = Open();
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::Stopped, &w, [&w](int) { w.CloseBySignal(); });
    OpenDisc();
    bool raised = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmProgress* p = w.ProgressWindow();
        if (raised || !p || !p->isVisible() || w.Run().BarPercent < 10) return;
        raised = true;
        std::raise(SIGTERM);
    });
    driver.start(5);
    QTest::mouseClick(Find<QPushButton>("btnBigStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.isVisible(); }, 20000));
    driver.stop();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(w.Run().Running());
    EXPECT_TRUE(dialogs_.Questions.empty()) << "nothing is asked of a program told to end";
    // The part written so far plays; the queue is kept for the next start.
    const std::string first = out_ + "/DVD Title 1_(new).mp4";
    ASSERT_TRUE(fs::exists(first)) << first;
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(first, "")) << probe.LastErrMsg();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_GT(info.Duration, 0);
    EXPECT_TRUE(fs::exists(QueueFilePath(settings_)));
}

TEST_F(EndingTest, AStopSignalAfterAPreviewEndedClosesTheWindow) {
    TfrmMain& w = Open();
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::Stopped, &w, [&w](int) { w.CloseBySignal(); });
    w.OpenSourcePaths({QString::fromStdString(Clip("short.mp4", 0.6))});
    QTest::mouseClick(Find<QToolButton>("imgbtnPlay"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.Player().Opened(); }, 10000));
    // The end rewinds and holds the source: the preview shows its stopped state.
    ASSERT_TRUE(WaitFor([&] { return w.Preview().Stopped(); }, 10000));
    QTest::qWait(200);
    std::raise(SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }, 5000));
}

} // namespace
