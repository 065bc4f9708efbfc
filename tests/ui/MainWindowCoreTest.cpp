// The main window over the application core, as a user drives it: removing
// rows, the context menu, the output folder, the volume, the position bar,
// source folders, the keyboard, the layout and the queue kept between starts.
#include "UiTestSupport.h"

#include "common/IniFile.h"
#include "common/Settings.h"
#include "ui/DvdPanel.h"
#include "ui/QueueView.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

class MainWindowCoreTest : public TWindowTest {
protected:
    TfrmMain& OpenActive() {
        TfrmMain& w = Open();
        // Shortcuts only reach the active window.
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    void OpenPal() {
        window_->OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
        ASSERT_EQ(window_->Queue().Count(), 3) << dialogs_.AllMessages();
    }

    QPoint RowPoint(int row, int x = 200) {
        return QPoint(x, window_->QueueView()->RowRect(row).center().y());
    }
    void ClickRow(int row, int x = 200) {
        QTest::mouseClick(window_->QueueView()->viewport(), Qt::LeftButton, {}, RowPoint(row, x));
    }
    // Right button on a row (or on the empty list below the rows); the context menu shows.
    void RightClick(QPoint at) {
        QTest::mouseClick(window_->QueueView()->viewport(), Qt::RightButton, {}, at);
        ASSERT_TRUE(WaitFor([&] { return window_->ContextMenu()->isVisible(); }, 2000));
    }

    void ClickMenu(QMenu* menu, const QString& text) {
        QAction* a = MenuAction(menu, text);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    }

    void PressDelete() {
        TQueueView* view = window_->QueueView();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete);
    }

    // Closes the window with Yes to the exit question; the next Open() starts anew.
    void CloseWindow() {
        dialogs_.Answers.push_back(true);
        window_->close();
        ASSERT_FALSE(window_->isVisible());
        window_.reset();
    }

    bool PanelUsable() {
        TDvdPanel* p = window_->DvdPanel();
        return p->Audio()->isEnabled() || p->Subtitle()->isEnabled() || p->FromUp()->isEnabled() ||
               p->ToDown()->isEnabled();
    }
};

TEST_F(MainWindowCoreTest, RemovingRowsKeepsTheLastRowSelectedUntilTheQueueIsEmpty) {
    TfrmMain& w = OpenActive();
    OpenPal();
    ClickRow(2);
    ASSERT_EQ(w.Queue().CurrentRow(), 2);
    PressDelete();
    ASSERT_EQ(w.Queue().Count(), 2);
    EXPECT_EQ(w.Queue().Row(1).Caption, "DVD Title 2");
    EXPECT_EQ(w.Queue().CurrentRow(), 1);
    EXPECT_EQ(w.DvdPanel()->title().toStdString(), "DVD Title 2"); // the panel follows the new current row
    EXPECT_TRUE(PanelUsable());

    // The context menu's Remove takes the row it was opened on.
    RightClick(RowPoint(1));
    ClickMenu(w.ContextMenu(), "Remove");
    ASSERT_EQ(w.Queue().Count(), 1);
    EXPECT_EQ(w.Queue().Row(0).Caption, "DVD Title 1");
    EXPECT_EQ(w.Queue().CurrentRow(), 0);
    // Title 1 is the disc's main feature.
    EXPECT_EQ(w.DvdPanel()->title().toStdString(), std::string("DVD Title 1") + MainFeatureMark);

    PressDelete();
    EXPECT_TRUE(w.Queue().Empty());
    EXPECT_EQ(w.Queue().CurrentRow(), -1);
    EXPECT_FALSE(PanelUsable());
    EXPECT_EQ(w.DvdPanel()->Audio()->count(), 0);
    // Delete on the empty queue is harmless.
    PressDelete();
    EXPECT_TRUE(w.Queue().Empty());
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

TEST_F(MainWindowCoreTest, TheContextMenuOffersTheRowCommandsOnlyWithRows) {
    TfrmMain& w = Open();
    const QStringList rowCommands{"Remove", "Clear", "Start", "Video Infomation", "&Crop", "&Trim"};
    // The empty queue: a right click below where rows would be.
    RightClick(QPoint(100, 100));
    for (const QString& c : rowCommands)
        EXPECT_FALSE(MenuAction(w.ContextMenu(), c)->isEnabled()) << c.toStdString();
    EXPECT_TRUE(MenuAction(w.ContextMenu(), "Add")->isEnabled());
    w.ContextMenu()->hide();

    OpenPal();
    RightClick(RowPoint(1));
    EXPECT_EQ(w.Queue().CurrentRow(), 1);
    for (const QString& c : rowCommands)
        EXPECT_TRUE(MenuAction(w.ContextMenu(), c)->isEnabled()) << c.toStdString();
    ClickMenu(w.ContextMenu(), "Clear");
    EXPECT_TRUE(w.Queue().Empty());

    // Cleared: the row commands are off again.
    RightClick(QPoint(100, 100));
    for (const QString& c : rowCommands)
        EXPECT_FALSE(MenuAction(w.ContextMenu(), c)->isEnabled()) << c.toStdString();
    w.ContextMenu()->hide();
}

// The panel edits the current row, so it must show the row a right click made current.
// Disabled until the window loads the panel on a right click.
TEST_F(MainWindowCoreTest, ARightClickedRowShowsInTheDvdPanel) {
    TfrmMain& w = Open();
    OpenPal();
    RightClick(RowPoint(2));
    w.ContextMenu()->hide();
    ASSERT_EQ(w.Queue().CurrentRow(), 2);
    EXPECT_EQ(w.DvdPanel()->title().toStdString(), "DVD Title 3");
    EXPECT_EQ(w.DvdPanel()->Subtitle()->count(), 1); // title 3 has no subtitle stream
}

TEST_F(MainWindowCoreTest, BrowsStoresAWritableFolderAndOpenShowsIt) {
    TfrmMain& w = Open();
    auto* brows = Find<QPushButton>("btnBrows");
    const std::string chosen = (dir_ / "films").string();
    fs::create_directories(chosen);
    dialogs_.FolderAnswers.push_back(QString::fromStdString(chosen));
    QTest::mouseClick(brows, Qt::LeftButton);
    EXPECT_FALSE(dialogs_.LastFolderWasSource);
    EXPECT_EQ(TSettings(settings_).OutputDir(), chosen);
    EXPECT_EQ(w.OutputDirBox()->text().toStdString(), chosen);
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();

    // A folder that takes no files is refused; the chosen one stays.
    dialogs_.FolderAnswers.push_back("/proc");
    QTest::mouseClick(brows, Qt::LeftButton);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_EQ(dialogs_.Messages[0].Icon, TMsgIcon::Warning);
    EXPECT_NE(dialogs_.Messages[0].Text.find("/proc"), std::string::npos) << dialogs_.AllMessages();
    EXPECT_EQ(TSettings(settings_).OutputDir(), chosen);
    EXPECT_EQ(w.OutputDirBox()->text().toStdString(), chosen);

    // Cancelling the chooser changes nothing.
    QTest::mouseClick(brows, Qt::LeftButton);
    EXPECT_EQ(TSettings(settings_).OutputDir(), chosen);
    EXPECT_EQ(dialogs_.Messages.size(), 1u);

    QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
    ASSERT_EQ(desktop_.Folders.size(), 1u);
    EXPECT_EQ(desktop_.Folders[0], chosen);
}

// The stored volume as the bar and the player start with it; out of range is 64.
TEST_F(MainWindowCoreTest, TheVolumeStartsFromTheSettings) {
    const std::map<std::string, int> cases{{"", 128},    {"0", 0},    {"50", 50},
                                           {"128", 128}, {"200", 64}, {"-1", 64}};
    for (const auto& [stored, shown] : cases) {
        if (window_) CloseWindow();
        TIniFile ini(settings_);
        ini.DeleteKey("settings", "volume");
        if (!stored.empty()) ini.WriteString("settings", "volume", stored);
        const std::string before = ReadFile(settings_);
        TfrmMain& w = Open();
        EXPECT_EQ(Find<QSlider>("trcVolume")->value(), shown) << stored;
        EXPECT_EQ(w.Player().AudioVolume(), shown) << stored;
        // Showing the stored value stores nothing.
        EXPECT_EQ(ReadFile(settings_), before) << stored;
    }
}

TEST_F(MainWindowCoreTest, TheVolumeMovedWithTheKeyboardIsStoredAndPlayed) {
    TfrmMain& w = Open();
    auto* volume = Find<QSlider>("trcVolume");
    ASSERT_EQ(volume->value(), 128);
    volume->setFocus();
    struct TStep {
        Qt::Key key;
        int expected;
    };
    for (TStep s : {TStep{Qt::Key_Left, 127}, TStep{Qt::Key_PageDown, 127 - volume->pageStep()},
                    TStep{Qt::Key_Right, 128 - volume->pageStep()}, TStep{Qt::Key_Home, 0}}) {
        QTest::keyClick(volume, s.key);
        EXPECT_EQ(volume->value(), s.expected) << s.key;
        EXPECT_EQ(TSettings(settings_).Volume(), s.expected) << s.key;
        EXPECT_EQ(w.Player().AudioVolume(), s.expected) << s.key;
    }
    // Silence is kept as it is, not taken for "nothing stored".
    CloseWindow();
    Open();
    EXPECT_EQ(Find<QSlider>("trcVolume")->value(), 0);
}

TEST_F(MainWindowCoreTest, AClickOnThePositionBarSeeksThere) {
    TfrmMain& w = Open();
    w.OpenSourcePaths({QString::fromStdString(Clip("six.mp4", 6.0))});
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    ClickRow(0, 60);
    QTest::mouseClick(Find<QToolButton>("imgbtnPlay"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return w.VideoPanel()->HasPicture(); }, 10000)) << dialogs_.AllMessages();
    auto* bar = Find<TSeekBar>("trcPreview");
    ASSERT_TRUE(bar->isEnabled());
    ASSERT_LT(w.Player().Position(), 2'000'000);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    // Played on from the start it would take over four seconds to get there.
    EXPECT_TRUE(WaitFor([&] { return w.Player().Position() >= 4'000'000; }, 1900)) << w.Player().Position();
    EXPECT_LE(w.Player().Position(), 6'000'000);
    // The label and the bar follow the new position.
    EXPECT_TRUE(WaitFor(
        [&] {
            QString at = Find<QLabel>("lblPosition")->text();
            return at.endsWith(":04") || at.endsWith(":05");
        },
        2000))
        << Find<QLabel>("lblPosition")->text().toStdString();
    EXPECT_GE(bar->value(), bar->maximum() * 6 / 10);
}

// A disc's folder is read only: it is chosen with the source chooser, never
// the output folder's, which refuses read-only folders.
TEST_F(MainWindowCoreTest, AddDvdFolderTakesTheFolderFromTheSourceChooser) {
    for (const std::string& folder : {TestDisc("pal") + "/VIDEO_TS", TestDisc("pal")}) {
        if (window_) CloseWindow();
        dialogs_.LastFolderWasSource = false;
        TfrmMain& w = Open();
        dialogs_.FolderAnswers.push_back(QString::fromStdString(folder));
        QTest::mouseClick(Find<QPushButton>("btnAddDVD"), Qt::LeftButton);
        ClickMenu(w.DriveMenu(), "Add DVD Folder");
        EXPECT_TRUE(dialogs_.LastFolderWasSource) << folder;
        ASSERT_EQ(w.Queue().Count(), 3) << folder << "\n" << dialogs_.AllMessages();
        EXPECT_EQ(w.Queue().Row(0).Caption, "DVD Title 1");
        EXPECT_TRUE(PanelUsable()) << folder;
        // The output folder is left alone.
        EXPECT_EQ(TSettings(settings_).OutputDir(), out_);
    }
}

TEST_F(MainWindowCoreTest, EachMnemonicLetterIsUsedOnce) {
    TfrmMain& w = Open();
    std::map<QChar, QStringList> letters;
    auto take = [&](const QString& text) {
        for (qsizetype i = text.indexOf('&'); i >= 0 && i + 1 < text.size(); i = text.indexOf('&', i + 2)) {
            if (text[i + 1] == '&') continue;
            letters[text[i + 1].toLower()] << text;
            break;
        }
    };
    int buttons = 0;
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&w) || b->window() != &w) continue;
        take(b->text());
        ++buttons;
    }
    for (QAction* a : w.menuBar()->actions())
        take(a->text());
    // Add DVD, Clear, Settings, Start, Exit, Start, Settings, Brows, Open, Mute and the four menus.
    for (QChar c : QString("acgrxsnbomfeth"))
        EXPECT_EQ(letters.count(c), 1u) << QString(c).toStdString();
    for (const auto& [letter, texts] : letters)
        EXPECT_EQ(texts.size(), 1) << QString(letter).toStdString() << ": " << texts.join(", ").toStdString();
    EXPECT_GE(buttons, 10);
}

TEST_F(MainWindowCoreTest, TheWindowsKeys) {
    TfrmMain& w = OpenActive();
    TQueueView* view = w.QueueView();
    view->setFocus();
    // Ctrl+Q asks; No keeps the window.
    QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(dialogs_.Questions.size(), 1u);
    EXPECT_EQ(dialogs_.Questions[0], "Do you really want to exit?");
    EXPECT_TRUE(w.isVisible());
    // F1: the help page.
    QTest::keyClick(view, Qt::Key_F1);
    ASSERT_EQ(desktop_.Urls.size(), 1u);
    EXPECT_EQ(desktop_.Urls[0], w.Global().HelpPage());
    // Ctrl+O: the disc file chooser; a chosen image opens.
    dialogs_.FileAnswers.push_back({QString::fromStdString(TestDisc("pal.iso"))});
    QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(dialogs_.FileAnswers.empty());
    EXPECT_EQ(w.Queue().Count(), 3) << dialogs_.AllMessages();
    // Each key did its one thing once.
    EXPECT_EQ(dialogs_.Questions.size(), 1u);
    EXPECT_EQ(desktop_.Urls.size(), 1u);
    // Ctrl+Q again, answered Yes, closes.
    dialogs_.Answers.push_back(true);
    QTest::keyClick(view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    window_.reset();
}

TEST_F(MainWindowCoreTest, TheRoomOfALargerWindowGoesToTheQueueAndThePicture) {
    TfrmMain& w = Open();
    ASSERT_EQ(w.size(), QSize(760, 512));
    auto* output = Find<QGroupBox>("grpbxOutput");
    const QSize queue = w.QueueView()->size(), video = w.VideoPanel()->size(), out = output->size();
    w.resize(1400, 900);
    ASSERT_TRUE(WaitFor([&] { return w.QueueView()->size() != queue; }, 2000));
    EXPECT_GT(w.QueueView()->width(), queue.width());
    EXPECT_GT(w.QueueView()->height(), queue.height());
    EXPECT_GT(w.VideoPanel()->width(), video.width());
    EXPECT_GT(w.VideoPanel()->height(), video.height());
    EXPECT_LE(output->height(), out.height());
    // With room to spare, the source column shows the main feature's mark whole.
    OpenPal();
    ASSERT_NE(w.Queue().Row(0).ShownCaption(), w.Queue().Row(0).Caption);
    const int caption = w.QueueView()->fontMetrics().horizontalAdvance(
        QString::fromStdString(w.Queue().Row(0).ShownCaption()));
    EXPECT_GE(w.QueueView()->Header()->sectionSize(0), 16 + caption + 6);
    // Everything still lies inside the window.
    for (QWidget* part : std::initializer_list<QWidget*>{w.QueueView(), w.VideoPanel(), output})
        EXPECT_TRUE(w.rect().contains(QRect(part->mapTo(&w, QPoint(0, 0)), part->size())))
            << part->objectName().toStdString();

    // The next start comes back at the size the window was left at.
    w.resize(780, 560);
    ASSERT_TRUE(WaitFor([&] { return w.size() == QSize(780, 560); }, 2000));
    CloseWindow();
    EXPECT_FALSE(TSettings(settings_).MainWindowGeometry().empty());
    EXPECT_EQ(Open().size(), QSize(780, 560));
}

TEST_F(MainWindowCoreTest, TheQueueIsKeptForTheNextStart) {
    TfrmMain& w = Open();
    OpenPal();
    ClickRow(1);
    QComboBox* audio = w.DvdPanel()->Audio();
    audio->setFocus();
    QTest::keyClick(audio, Qt::Key_Down);
    ASSERT_EQ(w.Queue().Record(1).AudioIndex, 1);
    const int audioId = w.Queue().Record(1).AudioStreamId;
    ClickRow(2, 8); // its check box
    ASSERT_FALSE(w.Queue().Row(2).Checked);
    const std::string clip = Clip("kept.mp4", 1.0);
    w.OpenSourcePaths({QString::fromStdString(clip)});
    ASSERT_EQ(w.Queue().Count(), 4) << dialogs_.AllMessages();

    struct TShown {
        std::string Caption;
        bool Checked;
        bool operator==(const TShown&) const = default;
    };
    auto rows = [&] {
        std::vector<TShown> r;
        for (int i = 0; i < window_->Queue().Count(); ++i)
            r.push_back({window_->Queue().Row(i).Caption, window_->Queue().Row(i).Checked});
        return r;
    };
    const std::vector<TShown> before = rows();
    CloseWindow();

    TfrmMain& again = Open();
    EXPECT_TRUE(again.Queue().Empty()); // only asked for
    again.RestoreQueue();
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
    ASSERT_TRUE(rows() == before);
    EXPECT_TRUE(again.Queue().Row(3).IsFile());
    EXPECT_EQ(again.Queue().Record(1).AudioIndex, 1);
    EXPECT_EQ(again.Queue().Record(1).AudioStreamId, audioId);
    EXPECT_EQ(again.Queue().Record(0).AudioIndex, 0);
    // The restored title shows its choice when selected.
    ClickRow(1);
    EXPECT_EQ(again.DvdPanel()->Audio()->currentIndex(), 1);

    // The clip goes; its row is left out and named once.
    CloseWindow();
    fs::remove(clip);
    TfrmMain& third = Open();
    third.RestoreQueue();
    ASSERT_EQ(dialogs_.Messages.size(), 1u) << dialogs_.AllMessages();
    EXPECT_EQ(dialogs_.Messages[0].Icon, TMsgIcon::Warning);
    EXPECT_NE(dialogs_.Messages[0].Text.find(clip), std::string::npos) << dialogs_.AllMessages();
    ASSERT_EQ(third.Queue().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(third.Queue().Row(i).Caption, before[i].Caption);
        EXPECT_EQ(third.Queue().Row(i).Checked, before[i].Checked);
    }
    EXPECT_EQ(third.Queue().Record(1).AudioIndex, 1);
}

} // namespace
