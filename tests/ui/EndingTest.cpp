// How a run and the program end: Escape asks before it throws a run away, and
// a stop signal closes the program in order, during a run and after a preview.
#include "UiTestSupport.h"

#include "app/QueueStore.h"
#include "engine/AVProbe.h"
#include "ui/QueueView.h"
#include "ui/StopSignals.h"
#include "ui/WinProgress.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(dialogs_.Questions,
              (std::vector<std::string>{"Cancel the conversion?", "Cancel the conversion?"}));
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

// A disc whose files do not answer (here a VOB that is a FIFO nobody
// writes) is read off the main thread: the window keeps serving its events,
// Cancel gives up on it, and the plug-in is not used again until it answers.
TEST_F(EndingTest, ADiscThatDoesNotAnswerLeavesTheWindowPainting) {
    TfrmMain& w = Open();
    fs::path disc = dir_ / "stall";
    fs::create_directories(disc);
    fs::copy(TestDisc("pal") + "/VIDEO_TS", disc / "VIDEO_TS", fs::copy_options::recursive);
    fs::path vob = disc / "VIDEO_TS" / "VTS_01_1.VOB";
    fs::remove(vob);
    ASSERT_EQ(::mkfifo(vob.c_str(), 0600), 0);
    int ticks = 0;
    bool cancelled = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        auto* busy = w.findChild<QProgressDialog*>("dlgDiscBusy");
        if (!cancelled && busy && busy->isVisible() && ticks > 100) {
            cancelled = true;
            QTest::mouseClick(busy->findChild<QPushButton*>(), Qt::LeftButton);
        }
    });
    ticker.start(10);
    QElapsedTimer took;
    took.start();
    w.OpenSourcePaths({QString::fromStdString(disc.string())});
    ticker.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(took.elapsed(), 20000) << "the window waited for the disc";
    EXPECT_GT(ticks, 100);
    EXPECT_TRUE(w.Queue().Empty());
    // The plug-in is still busy with it: another disc is refused, with the reason.
    dialogs_.Messages.clear();
    w.OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
    EXPECT_TRUE(w.Queue().Empty());
    ASSERT_FALSE(dialogs_.Messages.empty());
    EXPECT_NE(dialogs_.Messages[0].Text.find("does not answer yet"), std::string::npos)
        << dialogs_.AllMessages();
    // The FIFO answers (end of file): the read ends, and discs open again.
    // (Each reader that opens it meets a writer that closes at once.)
    ASSERT_TRUE(WaitFor(
        [&] {
            int fd = ::open(vob.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            return !w.Core().DiscReadBusy();
        },
        40000));
    w.OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
    EXPECT_EQ(w.Queue().Count(), 3) << dialogs_.AllMessages();
}

} // namespace

namespace {

// A file name is bytes: one that is not UTF-8 (named on the command line) is
// added like any other.
TEST_F(EndingTest, AFileNamedWithBytesThatAreNotUtf8IsAdded) {
    TfrmMain& w = Open();
    std::string clip = Clip("caf\xe9.mp4", 0.5);
    w.OpenSources({clip});
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Record(0).SourceFile, clip);
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

} // namespace

namespace {

// 2,000 refused files: the box stays on the screen with its OK button, the
// rest of the list in its details.
TEST(QtDialogs, ALongMessageKeepsItsOkButtonOnTheScreen) {
    std::string text = "These were not added:";
    for (int i = 1; i <= 2000; ++i)
        text += "\n/media/f" + std::to_string(i) + ".txt: not a media file";
    TQtDialogs dialogs;
    WithModal([&] { dialogs.Message(nullptr, QString::fromStdString(text), "Warning", TMsgIcon::Warning); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  EXPECT_LT(box->sizeHint().height(), 600);
                  EXPECT_TRUE(box->detailedText().contains("/media/f2000.txt"));
                  EXPECT_TRUE(box->text().contains("1990 more"));
              });
}

} // namespace

namespace {

// Dropped from a file manager: the URL carries the name's bytes percent-encoded.
TEST_F(EndingTest, ADroppedFileNamedWithBytesThatAreNotUtf8IsAdded) {
    TfrmMain& w = Open();
    std::string clip = Clip("caf\xe9-drop.mp4", 0.5);
    auto* mime = new QMimeData;
    mime->setData("text/uri-list",
                  "file://" +
                      QByteArray(clip.data(), static_cast<qsizetype>(clip.size())).toPercentEncoding("/") +
                      "\r\n");
    QWidget* target = w.QueueView()->viewport();
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QApplication::sendEvent(target, &drop);
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Record(0).SourceFile, clip);
    delete mime;
}

} // namespace
