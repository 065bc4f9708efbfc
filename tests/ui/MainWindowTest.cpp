// The main window and the progress window driven as a user drives them:
// clicks and keys on the real widgets, with scripted dialogs.
#include "UiTestSupport.h"

#include "TestMedia.h"
#include "app/dvd/Drives.h"
#include "app/dvd/DvdSources.h"
#include "common/BgrPicture.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "engine/AVProbe.h"
#include "engine/FFmpegException.h"
#include "ui/Application.h"
#include "ui/DvdPanel.h"
#include "ui/FormatPicker.h"
#include "ui/QueueView.h"
#include "ui/WinProgress.h"
#include "ui/WinSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

class MainWindowTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        TIniFile ini(settings_);
        // MPEG-4 Video: quick to encode.
        ini.WriteString("settings", "FormatCode", "2602");
        ini.WriteString("settings", "FormatName", "MPEG-4 Video (*.mp4)");
    }

    // Chooses an entry of a shown menu with the mouse.
    void ClickMenu(QMenu* menu, const QString& text) {
        QAction* a = MenuAction(menu, text);
        ASSERT_NE(a, nullptr) << text.toStdString();
        ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    }

    // "Add DVD", then "Add IFO Files" with the disc's VIDEO_TS.IFO chosen in the dialog.
    void OpenTestDisc(const std::string& disc = "pal") {
        dialogs_.FileAnswers.push_back({QString::fromStdString(TestDisc(disc) + "/VIDEO_TS/VIDEO_TS.IFO")});
        QTest::mouseClick(Find<QPushButton>("btnAddDVD"), Qt::LeftButton);
        ClickMenu(window_->DriveMenu(), "Add IFO Files");
    }

    void ClickRow(int row, int x) {
        TQueueView* view = window_->QueueView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(x, view->RowRect(row).center().y()));
    }
    void ClickCheckBox(int row) { ClickRow(row, 8); }

    void Drop(const QStringList& paths) {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
        QWidget* target = window_->QueueView()->viewport();
        QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        delete mime;
    }

    static double Seconds(const std::string& path) {
        TAVProbe probe;
        if (!probe.LoadFile(path)) return -1;
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        return info.Duration / 1e6;
    }
};

TEST_F(MainWindowTest, StartsUpFromTheSettings) {
    {
        TIniFile ini(settings_);
        ini.WriteInteger("settings", "volume", 200); // out of range: 64
        ini.WriteInteger("settings", "mute", 1);
    }
    TfrmMain& w = Open();
    // Product name and the version text built from the program's version.
    EXPECT_EQ(w.windowTitle().toStdString(), "Zarn DVD Ripper" + TGlobalObject::ProgramVersionText());
    EXPECT_EQ(w.size(), QSize(760, 512));
    EXPECT_TRUE(Find<QToolButton>("imgbtnPlay")->isEnabled());
    for (const char* name : {"imgbtnPause", "imgbtnStop", "imgbtnSnapshot"})
        EXPECT_FALSE(Find<QToolButton>(name)->isEnabled()) << name;
    EXPECT_FALSE(Find<QSlider>("trcPreview")->isEnabled());
    EXPECT_EQ(Find<QSlider>("trcVolume")->value(), 64);
    EXPECT_TRUE(Find<QCheckBox>("ckMute")->isChecked());
    EXPECT_EQ(w.OutputDirBox()->text().toStdString(), out_);
    EXPECT_EQ(w.FormatPicker()->Box()->text(), "MPEG-4 Video (*.mp4)");
    // The empty queue: no columns, the DVD panel unusable.
    EXPECT_FALSE(w.QueueView()->Header()->isVisible());
    EXPECT_FALSE(w.DvdPanel()->Audio()->isEnabled());
    EXPECT_FALSE(w.DvdPanel()->FromUp()->isEnabled());
    // The Edit menu's commands need a current row.
    w.EditMenu()->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return w.EditMenu()->isVisible(); }, 2000));
    for (QAction* a : w.EditMenu()->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    }
    w.EditMenu()->hide();
    // Play on an empty queue offers the sources.
    QTest::mouseClick(Find<QToolButton>("imgbtnPlay"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return w.DriveMenu()->isVisible(); }, 2000));
    w.DriveMenu()->hide();
    // The drive menu: the machine's optical drives, or that it has none, then the other sources.
    QMenu* drives = w.DriveMenu()->findChild<QMenu*>("mnuDriveList");
    ASSERT_NE(drives, nullptr);
    std::vector<TOpticalDrive> found = EnumerateOpticalDrives();
    QList<QAction*> entries = drives->actions();
    if (found.empty()) {
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0]->text(), "No optical drive found");
        EXPECT_FALSE(entries[0]->isEnabled());
    } else {
        ASSERT_EQ(entries.size(), static_cast<qsizetype>(found.size()));
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(entries[static_cast<qsizetype>(i)]->text().toStdString(), found[i].Caption());
            EXPECT_TRUE(entries[static_cast<qsizetype>(i)]->isEnabled());
        }
    }
    for (const char* source : {"Add IFO Files", "Add DVD Folder", "Add Video Files"}) {
        QAction* a = MenuAction(w.DriveMenu(), source);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isEnabled() && a->isVisible()) << source;
    }
}

TEST_F(MainWindowTest, OpensTheTestDiscAndShowsItsTitlesAndStreams) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Row(0).Caption, "DVD Title 1");
    EXPECT_EQ(w.Queue().Row(2).Caption, "DVD Title 3");
    EXPECT_EQ(w.Queue().Row(0).SubItems[0], "   0:00:06");
    EXPECT_TRUE(w.Queue().Row(1).Checked);
    EXPECT_TRUE(w.QueueView()->Header()->isVisible());
    EXPECT_EQ(w.QueueView()->Header()->count(), 6);
    // The panel shows the selected first title at once.
    TDvdPanel* panel = w.DvdPanel();
    EXPECT_EQ(panel->title().toStdString(), std::string("DVD Title 1") + MainFeatureMark);
    ASSERT_EQ(panel->Audio()->count(), 2);
    EXPECT_TRUE(panel->Audio()->itemText(0).startsWith("128  "));
    EXPECT_TRUE(panel->Audio()->isEnabled());
    ASSERT_EQ(panel->Subtitle()->count(), 2);
    EXPECT_EQ(panel->Subtitle()->itemText(1), "Default");
    EXPECT_EQ(panel->ChapterFrom()->text(), "1");
    EXPECT_EQ(panel->ChapterTo()->text(), "2");

    // The second audio stream, chosen with the keyboard.
    panel->Audio()->setFocus();
    QTest::keyClick(panel->Audio(), Qt::Key_Down);
    EXPECT_EQ(w.Queue().Record(0).AudioStreamId, 0xC1);
    EXPECT_EQ(w.Queue().Record(0).AudioIndex, 1);

    // Chapter arrows: "from" up twice stops at the last chapter; "to" down takes "from" with it.
    QTest::mouseClick(panel->FromUp(), Qt::LeftButton);
    QTest::mouseClick(panel->FromUp(), Qt::LeftButton);
    EXPECT_EQ(panel->ChapterFrom()->text(), "2");
    EXPECT_EQ(panel->ChapterTo()->text(), "2");
    QTest::mouseClick(panel->ToDown(), Qt::LeftButton);
    EXPECT_EQ(panel->ChapterTo()->text(), "1");
    EXPECT_EQ(panel->ChapterFrom()->text(), "1");
    EXPECT_EQ(w.Queue().Record(0).ChapterFrom, 1);
    EXPECT_EQ(w.Queue().Record(0).ChapterTo, 1);

    // Another row shows its own title; title 3 has no subtitle stream.
    ClickRow(2, 200);
    EXPECT_EQ(panel->title(), "DVD Title 3");
    ASSERT_EQ(panel->Subtitle()->count(), 1);
    EXPECT_EQ(panel->Subtitle()->itemText(0), "Default");
    // Complete rips are chosen per row: title 3 keeps every audio track.
    QTest::mouseClick(panel->AllAudio(), Qt::LeftButton);
    EXPECT_TRUE(w.Queue().Record(2).AllAudio);
    EXPECT_FALSE(w.Queue().Record(2).SubtitleTracks);
    // Back on the first row, its choices are as they were left.
    ClickRow(0, 200);
    EXPECT_EQ(panel->Audio()->currentIndex(), 1);
    EXPECT_EQ(panel->ChapterTo()->text(), "1");
    EXPECT_FALSE(panel->AllAudio()->isChecked());
    QTest::mouseClick(panel->SubtitleTracks(), Qt::LeftButton);
    EXPECT_TRUE(w.Queue().Record(0).SubtitleTracks);
    ClickRow(2, 200);
    EXPECT_TRUE(panel->AllAudio()->isChecked());
    EXPECT_FALSE(panel->SubtitleTracks()->isChecked());
    ClickRow(0, 200);

    // A check box click unchecks the row; the Edit menu checks them all again.
    ClickCheckBox(1);
    EXPECT_FALSE(w.Queue().Row(1).Checked);
    w.EditMenu()->popup(w.mapToGlobal(QPoint(40, 40)));
    ClickMenu(w.EditMenu(), "&Check All");
    EXPECT_EQ(w.Queue().CheckedCount(), 3);
}

// The film disc's main feature is its second title (the first, longer one
// only plays the others' cells): its row and the panel show the mark, and
// the Edit menu checks it alone.
TEST_F(MainWindowTest, MarksTheMainFeatureAndChecksItAlone) {
    TfrmMain& w = Open();
    OpenTestDisc("film");
    ASSERT_EQ(w.Queue().Count(), 3) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().MainFeatureRow(), 1);
    EXPECT_EQ(w.Queue().Row(1).Caption, "DVD Title 2");
    ClickRow(1, 200);
    EXPECT_EQ(w.DvdPanel()->title().toStdString(), std::string("DVD Title 2") + MainFeatureMark);
    ClickRow(0, 200);
    EXPECT_EQ(w.DvdPanel()->title(), "DVD Title 1");
    w.EditMenu()->popup(w.mapToGlobal(QPoint(40, 40)));
    ClickMenu(w.EditMenu(), "Check the &Main Feature Only");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(w.Queue().Row(row).Checked, row == 1) << row;
}

TEST_F(MainWindowTest, ChoosesAFormatByClickingThroughTheDropDown) {
    TfrmMain& w = Open();
    TFormatPicker* picker = w.FormatPicker();
    QTest::mouseClick(picker->Box(), Qt::LeftButton);
    ASSERT_TRUE(picker->ListShown());
    TFormatList* list = picker->List();
    EXPECT_EQ(picker->ListBox().RowCount(), FormatCatalogue::CategoryCount);
    EXPECT_EQ(list->height(), 379);
    // Expand "Apple iPod" with a press on its expander, then choose its second format.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(8, list->RowRect(0).center().y()));
    ASSERT_EQ(picker->ListBox().RowCount(), FormatCatalogue::CategoryCount + 9);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(80, list->RowRect(2).center().y()));
    EXPECT_FALSE(picker->ListShown());
    EXPECT_EQ(picker->Box()->text(), "iPod Video H.264 (*.mp4)");
    TIniFile ini(settings_);
    EXPECT_EQ(ini.ReadString("settings", "FormatCode", ""), "1");
    EXPECT_EQ(ini.ReadString("settings", "FormatName", ""), "iPod Video H.264 (*.mp4)");
    // Opened again, a press anywhere else closes it.
    QTest::mouseClick(picker->Arrow(), Qt::LeftButton);
    ASSERT_TRUE(picker->ListShown());
    QTest::mouseClick(w.OutputDirBox(), Qt::LeftButton);
    EXPECT_FALSE(picker->ListShown());
}

// On libraries without SVT-AV1 the AV1 formats stay in the list, greyed, with
// the missing encoder in their tooltip; a click on one chooses nothing, and a
// run of one chosen before is refused by the encoder's name.
TEST_F(MainWindowTest, AFormatLackingItsEncoderIsGreyedAndNeverChosen) {
    TfrmMain& w = Open();
    w.Core().SetEncoderLookup([](const std::string& name) { return name != "libsvtav1"; });
    TFormatPicker* picker = w.FormatPicker();
    picker->BuildFormatList();
    QTest::mouseClick(picker->Box(), Qt::LeftButton);
    ASSERT_TRUE(picker->ListShown());
    TFormatList* list = picker->List();
    const int category = FormatCatalogue::CurrentCodecsCategory; // the last category row
    list->ScrollToRow(category);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(8, list->RowRect(category).center().y()));
    ASSERT_EQ(picker->ListBox().RowCount(), FormatCatalogue::CategoryCount + 5);
    const int hevc = category + 2, av1 = category + 3; // 2801, 2802
    list->ScrollToRow(av1);
    list->viewport()->repaint();

    // The row's text: the window's disabled text colour, never the format colour.
    const QImage shot = list->viewport()->grab().toImage();
    auto hasColour = [&](int row, QColor colour) {
        const QRect r = list->RowRect(row).intersected(shot.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left() + 25; x <= r.right(); ++x)
                if (shot.pixelColor(x, y) == colour) return true;
        return false;
    };
    const QColor formatText(0, 0, 128), greyed = list->palette().color(QPalette::Disabled, QPalette::Text);
    EXPECT_TRUE(hasColour(hevc, formatText));
    EXPECT_FALSE(hasColour(av1, formatText));
    EXPECT_TRUE(hasColour(av1, greyed));

    const QPoint at(80, list->RowRect(av1).center().y());
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), "Not available: the media libraries here lack the encoder libsvtav1");

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(picker->ListShown());
    EXPECT_EQ(picker->Box()->text(), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(TIniFile(settings_).ReadString("settings", "FormatCode", ""), "2602");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(80, list->RowRect(hevc).center().y()));
    EXPECT_FALSE(picker->ListShown());
    EXPECT_EQ(TIniFile(settings_).ReadString("settings", "FormatCode", ""), "2801");

    // Chosen while the libraries still had the encoder: the run says which one is missing.
    TIniFile(settings_).WriteString("settings", "FormatCode", "2802");
    TIniFile(settings_).WriteString("settings", "FormatName", "AV1 Video (*.mkv)");
    Drop({QString::fromStdString(Clip("av1.mp4", 1.0))});
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    dialogs_.Messages.clear();
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_NE(dialogs_.Messages[0].Text.find("needs the encoder libsvtav1"), std::string::npos)
        << dialogs_.AllMessages();
    EXPECT_FALSE(w.Run().Running());
    EXPECT_TRUE(fs::is_empty(out_));
}

// H.265 MKV picked in the settings dialog's list, its quality typed and its
// fastest preset chosen: the run's encoder works with them (x265 writes its
// settings into the stream).
TEST_F(MainWindowTest, TheSettingsDialogsQualityAndPresetReachTheRun) {
    TfrmMain& w = Open();
    WithModal([&] { QTest::mouseClick(Find<QPushButton>("btnFormatSettings"), Qt::LeftButton); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmSettings*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  TFormatPicker* picker = dlg->Picker();
                  QTest::mouseClick(picker->Arrow(), Qt::LeftButton);
                  ASSERT_TRUE(picker->ListShown());
                  TFormatList* list = picker->List();
                  const int category = FormatCatalogue::CurrentCodecsCategory;
                  list->ScrollToRow(category);
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                    QPoint(8, list->RowRect(category).center().y()));
                  list->ScrollToRow(category + 2);
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                    QPoint(80, list->RowRect(category + 2).center().y()));
                  ASSERT_EQ(picker->Box()->text(), "H.265/HEVC Video (*.mkv)");
                  ASSERT_TRUE(dlg->QualityEdit()->isVisible());
                  EXPECT_EQ(dlg->SpeedCombo()->currentText(), "medium");
                  dlg->QualityEdit()->selectAll();
                  QTest::keyClicks(dlg->QualityEdit(), "30");
                  dlg->SpeedCombo()->setFocus();
                  QTest::keyClick(dlg->SpeedCombo(), Qt::Key_Home);
                  EXPECT_EQ(dlg->SpeedCombo()->currentText(), "ultrafast");
                  QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
                  EXPECT_FALSE(dlg->isVisible()) << dialogs_.AllMessages();
              });
    EXPECT_EQ(w.FormatPicker()->Box()->text(), "H.265/HEVC Video (*.mkv)");
    Drop({QString::fromStdString(Clip("hevc.mp4", 1.0))});
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    EXPECT_EQ(w.Queue().Row(0).SubItems.back(), "100%") << dialogs_.AllMessages();
    const std::string file = ReadFile(out_ + "/hevc_(new).mkv");
    ASSERT_NE(file.find("x265"), std::string::npos);
    EXPECT_NE(file.find(" crf=30.0 "), std::string::npos);
    EXPECT_NE(file.find(" rc-lookahead=5 "), std::string::npos); // medium looks 20 pictures ahead
}

// Title 2 of the disc and a media file dropped on the queue, each converted by
// its own kind; the progress window opens, shows the run and closes by itself.
TEST_F(MainWindowTest, StartConvertsTheCheckedTitleAndFile) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3);
    ClickCheckBox(0);
    ClickCheckBox(2);
    std::string clip = Clip("holiday.mp4", 1.0);
    Drop({QString::fromStdString(clip)});
    ASSERT_EQ(w.Queue().Count(), 4) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Row(3).Caption, clip);
    EXPECT_EQ(w.Queue().Row(3).SubItems[0], "   0:00:01");

    bool progressShown = false;
    std::string lastFileLabel;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (TfrmProgress* p = w.ProgressWindow(); p && p->isVisible()) {
            progressShown = true;
            if (!p->ValueLabel(4)->text().isEmpty()) lastFileLabel = p->ValueLabel(4)->text().toStdString();
        }
    });
    watch.start(5);
    QTest::mouseClick(Find<QPushButton>("btnBigStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    watch.stop();
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
    EXPECT_EQ(w.Queue().Row(1).SubItems.back(), "100%") << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Row(3).SubItems.back(), "100%");
    EXPECT_EQ(w.Queue().Row(0).SubItems.back(), "");
    std::string title2 = out_ + "/DVD Title 2_(new).mp4";
    std::string file = out_ + "/holiday_(new).mp4";
    ASSERT_TRUE(fs::exists(title2));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NEAR(Seconds(title2), 3.0, 0.3);
    EXPECT_NEAR(Seconds(file), 1.0, 0.3);
    // "Open the output folder after conversion" is checked by default.
    ASSERT_EQ(desktop_.Folders.size(), 1u);
    EXPECT_EQ(desktop_.Folders[0], IncludeTrailingSlash(out_));
    EXPECT_EQ(desktop_.PowerOffs, 0);
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

TEST_F(MainWindowTest, CancelStopsARunOfThreeRows) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().CheckedCount(), 3);
    bool paused = false, resumed = false, cancelled = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmProgress* p = w.ProgressWindow();
        if (!p || !p->isVisible() || cancelled) return;
        if (!paused) {
            QTest::mouseClick(p->PauseButton(), Qt::LeftButton);
            paused = !p->PauseButton()->isEnabled() && p->ResumeButton()->isEnabled();
            return;
        }
        if (!resumed) {
            QTest::mouseClick(p->ResumeButton(), Qt::LeftButton);
            resumed = p->PauseButton()->isEnabled() && !p->ResumeButton()->isEnabled();
            QTest::mouseClick(p->PauseButton(), Qt::LeftButton);
            return;
        }
        cancelled = true;
        QTest::mouseClick(p->CancelButton(), Qt::LeftButton);
    });
    driver.start(5);
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    driver.stop();
    EXPECT_TRUE(paused);
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(w.ProgressWindow()->isVisible());
    EXPECT_NE(w.Queue().Row(0).SubItems.back(), "100%");
    EXPECT_EQ(w.Queue().Row(2).SubItems.back(), "");
    EXPECT_TRUE(desktop_.Folders.empty());
    EXPECT_EQ(w.Engine().TasksCount(), 0);
    // A stopped run is not a failure: nothing to report.
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
    // The window works on: the queue can be cleared.
    QTest::mouseClick(Find<QPushButton>("btnClear"), Qt::LeftButton);
    EXPECT_TRUE(w.Queue().Empty());
}

// Every column but the source's shows its header and cells whole, in this
// desktop's font: a queue of titles with a file among them, and one of files.
TEST_F(MainWindowTest, QueueColumnsFitTheirHeadersAndCells) {
    TfrmMain& w = Open();
    std::string clip = Clip("holiday.mp4", 1.0);
    TQueueView* view = w.QueueView();
    auto expectWhole = [&](TQueueColumns kind) {
        QHeaderView* header = view->Header();
        auto columns = TConversionQueue::ColumnsOf(kind);
        ASSERT_EQ(header->count(), static_cast<int>(columns.size()));
        EXPECT_EQ(header->model()->headerData(header->count() - 1, Qt::Horizontal).toString(), "Progress");
        // Header texts keep the style's margin on each side, cell texts 3 pixels.
        int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        QFontMetrics headerFont(header->font()), cellFont(view->font());
        for (int c = 1; c < header->count(); ++c) {
            QString caption = header->model()->headerData(c, Qt::Horizontal).toString();
            SCOPED_TRACE(caption.toStdString());
            int size = header->sectionSize(c);
            EXPECT_GE(size, columns[static_cast<size_t>(c)].Width);
            EXPECT_LE(headerFont.horizontalAdvance(caption) + 2 * margin, size);
            for (int row = 0; row < w.Queue().Count(); ++row) {
                QString cell =
                    QString::fromStdString(w.Queue().Row(row).SubItems[static_cast<size_t>(c - 1)]);
                EXPECT_LE(cellFont.horizontalAdvance(cell) + 6, size) << '"' << cell.toStdString() << '"';
            }
        }
    };
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3);
    Drop({QString::fromStdString(clip)});
    ASSERT_EQ(w.Queue().Count(), 4) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Row(0).SubItems[2], "   720 x 576");
    expectWhole(TQueueColumns::DVD);

    QTest::mouseClick(Find<QPushButton>("btnClear"), Qt::LeftButton);
    ASSERT_TRUE(w.Queue().Empty());
    Drop({QString::fromStdString(clip)});
    ASSERT_EQ(w.Queue().Count(), 1) << dialogs_.AllMessages();
    ASSERT_EQ(w.Queue().ColumnKind(), TQueueColumns::File);
    expectWhole(TQueueColumns::File);
}

// A snapshot of the run's picture, taken in the progress window while the run
// is paused: the files the settings ask for, and the folder opened.
TEST_F(MainWindowTest, TheProgressWindowsSnapshotWritesTheFilesAndOpensTheFolder) {
    fs::path snaps = dir_ / "snaps";
    TIniFile(settings_).WriteString("settings", "SnapOutPutDir", snaps.string());
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3);
    bool taken = false;
    std::vector<std::string> foldersAfterSnapshot;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmProgress* p = w.ProgressWindow();
        TBgrPicture picture;
        if (taken || !p || !p->isVisible() || !w.Run().PreviewKeeper().CopyPicture(picture)) return;
        taken = true;
        QTest::mouseClick(p->PauseButton(), Qt::LeftButton);
        QTest::mouseClick(p->SnapshotButton(), Qt::LeftButton);
        foldersAfterSnapshot = desktop_.Folders;
        QTest::mouseClick(p->CancelButton(), Qt::LeftButton);
    });
    driver.start(5);
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    driver.stop();
    ASSERT_TRUE(taken);
    EXPECT_EQ(foldersAfterSnapshot, std::vector<std::string>{snaps.string() + "/"});
    for (const char* name :
         {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"})
        EXPECT_GT(fs::exists(snaps / name) ? fs::file_size(snaps / name) : 0u, 0u) << name;
    // The small picture is the window's picture area as drawn.
    std::string small = ReadFile((snaps / "Snapshot_small.bmp").string());
    ASSERT_GE(small.size(), 26u);
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(small[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(small[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(small[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(small[at + 3])) << 24;
    };
    EXPECT_EQ(le32(18), static_cast<uint32_t>(w.ProgressWindow()->Picture()->width()));
    EXPECT_EQ(le32(22), static_cast<uint32_t>(w.ProgressWindow()->Picture()->height()));
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

// The shut-down box, checked while the run goes on, powers off once at its
// end; the folder box, unchecked, leaves the output folder closed.
TEST_F(MainWindowTest, TheProgressWindowsEndOfRunBoxes) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().CheckedCount(), 3);
    bool ticked = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmProgress* p = w.ProgressWindow();
        if (ticked || !p || !p->isVisible()) return;
        ticked = true;
        for (QCheckBox* box : {p->ShutDownCheck(), p->OpenFolderCheck()})
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_TRUE(p->ShutDownCheck()->isChecked());
        EXPECT_FALSE(p->OpenFolderCheck()->isChecked());
        EXPECT_EQ(desktop_.PowerOffs, 0);
    });
    driver.start(5);
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.Run().Running(); }));
    driver.stop();
    ASSERT_TRUE(ticked);
    EXPECT_EQ(w.Queue().Row(2).SubItems.back(), "100%") << dialogs_.AllMessages();
    EXPECT_EQ(desktop_.PowerOffs, 1);
    EXPECT_TRUE(desktop_.Folders.empty());
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

TEST_F(MainWindowTest, RowsAreDrawnInTheSchemesColours) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3);
    TQueueView* view = w.QueueView();
    // The disc was read while the drive menu closed; offscreen there is no
    // window manager to hand the activation back.
    QApplication::setActiveWindow(&w);
    ClickRow(2, 200); // current and focused
    auto pixel = [&](int row, int x) {
        QImage img = view->viewport()->grab().toImage();
        return img.pixelColor(x, view->RowRect(row).center().y()).name().toStdString();
    };
    int blank = view->viewport()->width() - 4; // right of the columns' texts
    EXPECT_EQ(pixel(0, blank), "#ffffff");
    EXPECT_EQ(pixel(1, blank), "#e2e6f6");
    EXPECT_EQ(pixel(2, blank), "#b9ccec");
    EXPECT_EQ(pixel(2, 1), "#7aa0da");
    // Without the focus the current row is lighter.
    w.FormatPicker()->Arrow()->setFocusPolicy(Qt::StrongFocus);
    w.FormatPicker()->Arrow()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return !view->hasFocus(); }, 2000));
    EXPECT_EQ(pixel(2, blank), "#e5ecf8");
    EXPECT_EQ(pixel(2, 1), "#98b5e2");
}

TEST_F(MainWindowTest, TheExitQuestion) {
    TfrmMain& w = Open();
    std::string before = ReadFile(settings_);
    dialogs_.Answers.push_back(false);
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(dialogs_.Questions.back(), "Do you really want to exit?");
    EXPECT_EQ(ReadFile(settings_), before);
    dialogs_.Answers.push_back(true);
    w.close();
    EXPECT_FALSE(w.isVisible());
    // Yes stores the catalogue's category states.
    EXPECT_EQ(TIniFile(settings_).ReadString("lstformat", "0", "none"), "1");
    window_.reset();
}

TEST_F(MainWindowTest, BadSourcesAreNamedAndLeaveTheQueueAlone) {
    TfrmMain& w = Open();
    OpenTestDisc();
    ASSERT_EQ(w.Queue().Count(), 3);
    fs::create_directories(dir_ / "holiday");
    std::string folder = (dir_ / "holiday").string();
    std::string missing = (dir_ / "gone.mp4").string();
    Drop({QString::fromStdString(folder), QString::fromStdString(missing)});
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_NE(dialogs_.Messages[0].Text.find(folder + ": not a DVD"), std::string::npos)
        << dialogs_.AllMessages();
    EXPECT_NE(dialogs_.Messages[0].Text.find(missing + ": "), std::string::npos);
    EXPECT_EQ(w.Queue().Count(), 3);
    // A damaged disc: named, with the reason; the titles of the open disc stay.
    dialogs_.Messages.clear();
    Drop({QString::fromStdString(TestDisc("badvmg"))});
    ASSERT_FALSE(dialogs_.Messages.empty());
    EXPECT_NE(dialogs_.Messages[0].Text.find("badvmg"), std::string::npos) << dialogs_.AllMessages();
    EXPECT_EQ(w.Queue().Count(), 3);
    EXPECT_EQ(w.Queue().Row(0).Caption, "DVD Title 1");
    // An output folder that takes no files is refused before anything starts.
    dialogs_.Messages.clear();
    TIniFile(settings_).WriteString("settings", "OutPutDir", "/proc");
    QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_EQ(dialogs_.Messages.size(), 1u);
    EXPECT_NE(dialogs_.Messages[0].Text.find("/proc"), std::string::npos) << dialogs_.AllMessages();
    EXPECT_FALSE(w.Run().Running());
    EXPECT_TRUE(w.ProgressWindow() == nullptr || !w.ProgressWindow()->isVisible());
}

// Exceptions that reach the event loop are shown, with a full stop added;
// the engine's own errors with a warning icon, others with an error icon.
TEST_F(MainWindowTest, ExceptionsReachingTheEventLoopAreShown) {
    TfrmMain& w = Open();
    auto* app = static_cast<TApplication*>(qApp);
    app->OnException = [&w](const std::string& message, bool engine) { w.ShowException(message, engine); };
    struct TThrower : QObject {
        bool engine = true;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            if (engine) throw FFmpegException("Cannot open the output");
            throw std::runtime_error("Out of memory!");
        }
    } thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    thrower.engine = false;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    app->OnException = nullptr;
    ASSERT_EQ(dialogs_.Messages.size(), 2u);
    EXPECT_EQ(dialogs_.Messages[0].Text, "Cannot open the output.");
    EXPECT_EQ(dialogs_.Messages[0].Caption, "Zarn DVD Ripper");
    EXPECT_EQ(dialogs_.Messages[0].Icon, TMsgIcon::Warning);
    EXPECT_EQ(dialogs_.Messages[1].Text, "Out of memory!");
    EXPECT_EQ(dialogs_.Messages[1].Icon, TMsgIcon::Error);
}

} // namespace
