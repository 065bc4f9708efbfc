// zarn_screenshots OUTDIR [DISC]: shows the program's windows on a display (Xvfb
// in scripts/screenshots), loads the disc (the test disc when none is named)
// and writes PNG pictures of the main window, the progress window and the
// dialogs. Dialogs are scripted, nothing is opened. The output folder is
// ~/Videos, so that the pictures show what a user sees; scripts/screenshots
// gives the program a home folder of its own.
#include "UiTestSupport.h"

#include "app/ColourSchemes.h"
#include "app/Snapshot.h"
#include "common/IniFile.h"
#include "engine/Dispatcher.h"
#include "ui/Application.h"
#include "ui/FormatPicker.h"
#include "ui/QtDispatcher.h"
#include "ui/QueueView.h"
#include "ui/WinCover.h"
#include "ui/WinDirectory.h"
#include "ui/WinProgress.h"
#include "ui/WinWaterMark.h"

#include <QSpinBox>
#include <QTabBar>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include <cstdio>

using namespace zarn;
using namespace zarn::uitest;

namespace {

// Grabs what the widget currently paints and saves it as dir/name, with the format taken from the
// file's ending. It prints one "wrote" or "FAILED" line per picture so the script's log lists each
// one. It returns false on failure so the caller can count it.
bool Save(QWidget* w, const QString& dir, const char* name) {
    QString path = dir + "/" + name;
    bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Exactly one or two arguments are accepted. Usage errors exit with 2, which keeps them apart
    // from the 1 returned when pictures failed.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zarn_screenshots OUTDIR [DISC]\n");
        return 2;
    }
    // The dispatcher is installed before any window exists and is removed at the end in reverse
    // order, after the windows' block has closed.
    TApplication app(argc, argv);
    TQtDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    // The output folder is made absolute, so the settings path and every picture path stay valid
    // wherever the program is started from.
    QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // With no DISC argument, the test disc "pal.iso" is taken from the test media folder.
    const QString disc =
        argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString::fromStdString(TestDisc("pal.iso"));
    const QString home = QDir::homePath();
    const QString out = home + "/Videos";
    QDir().mkpath(out);
    // Pictures must exist because snapOutPutDir points there and the watermark logo is written
    // there further down.
    QDir().mkpath(home + "/Pictures");
    std::string settings = (dir + "/zarndvdripper.ini").toStdString();
    // An old settings file is removed first, so nothing from an earlier run changes what the
    // pictures show. Only the values below are written afresh.
    QFile::remove(QString::fromStdString(settings));
    {
        // The ini object lives in its own block, so it is closed before the main window opens the
        // same file.
        TIniFile ini(settings);
        ini.WriteString("settings", "OutPutDir", out.toStdString());
        ini.WriteString("settings", "snapOutPutDir", (home + "/Pictures").toStdString());
        // The format code and its name are written together, as the format picker stores them.
        ini.WriteString("settings", "FormatCode", "2603");
        ini.WriteString("settings", "FormatName", "H.264/MPEG-4 AVC Video (*.mp4)");
        ini.WriteInteger("settings", "volume", 96);
    }
    TFakeDialogs dialogs;
    TFakeDesktop desktop;
    TUiServices services{&dialogs, &desktop, settings};
    // Counts failed pictures and a progress window that showed nothing. Any count above zero makes
    // the exit code 1.
    int failures = 0;
    {
        TfrmMain w(services);
        w.show();
        // A window that is never exposed does not stop the run: the pictures are still attempted
        // and their failures are counted.
        if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the main window was not shown\n");
        QTest::qWait(200);
        failures += !Save(&w, dir, "main-empty.png");

        w.OpenSourcePaths({disc});
        QTest::qWait(200);
        failures += !Save(&w, dir, "main.png");

        // The first click opens the format list. The second clicks 8 pixels in from its left edge,
        // at the vertical centre of row 0, so the picture shows a chosen row.
        QTest::mouseClick(w.FormatPicker()->Box(), Qt::LeftButton);
        TFormatList* list = w.FormatPicker()->List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(8, list->RowRect(0).center().y()));
        QTest::qWait(200);
        failures += !Save(&w, dir, "main-formats.png");
        // The list is hidden again so it does not cover the later pictures of the main window.
        w.FormatPicker()->HideList();

        bool progressSaved = false;
        // Polls every 50 ms during the conversion and saves the progress window once, as soon as
        // it is visible and its first value label has text. progressSaved keeps it to a single
        // picture, because qWait inside the slot runs the event loop, and further timeouts can
        // arrive.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            TfrmProgress* p = w.ProgressWindow();
            if (progressSaved || !p || !p->isVisible() || p->ValueLabel(0)->text().isEmpty()) return;
            QTest::qWait(300); // the picture follows every 100 ms
            progressSaved = true;
            failures += !Save(p, dir, "progress.png");
        });
        watch.start(50);
        // Starts the conversion the way a user does, then serves events until the run ends, for at
        // most WaitFor's default 60000 ms.
        QTest::mouseClick(w.findChild<QPushButton*>("btnBigStart"), Qt::LeftButton);
        WaitFor([&] { return !w.Run().Running(); });
        watch.stop();
        // A conversion that never filled the progress window counts as a failure, even though
        // every Save succeeded.
        if (!progressSaved) {
            std::fprintf(stderr, "the progress window showed no progress\n");
            ++failures;
        }
        QTest::qWait(200);
        failures += !Save(&w, dir, "main-done.png");

        // The first title playing in the preview.
        w.QueueView()->setFocus();
        w.Queue().SetCurrentRow(0);
        // The preview plays for 1500 ms and is then paused, so the saved picture shows a still
        // frame rather than one caught mid-update.
        w.findChild<QToolButton*>("imgbtnPlay")->click();
        QTest::qWait(1500);
        w.findChild<QToolButton*>("imgbtnPause")->click();
        QTest::qWait(200);
        failures += !Save(&w, dir, "main-preview.png");
        // A larger window gives its room to the queue and the picture.
        // (Xvfb has no window manager to maximise it: the size is set.)
        const QSize normal = w.size();
        w.resize(1200, 860);
        QTest::qWait(1200);
        failures += !Save(&w, dir, "main-large.png");
        w.resize(normal);
        QTest::qWait(300);
        // The preview is stopped before any dialog opens.
        w.findChild<QToolButton*>("imgbtnStop")->click();

        // Every dialog, as the main window opens it.
        auto dialog = [&](const std::function<void()>& open, const char* name) {
            WithModal(open, [&](QWidget* modal) {
                QTest::qWait(600); // the folder tree reads its folders in the background
                failures += !Save(modal, dir, name);
            });
        };
        dialog([&] { w.OpenSettings(true); }, "settings.png");
        dialog([&] { w.OpenPreference(); }, "preference.png");
        dialog([&] { w.OpenFileInfo(); }, "fileinfo.png");
        dialog([&] { w.OpenAbout(); }, "about.png");
        // The effects and watermark dialog on the first title, with a text and a picture.
        {
            const std::string logo = (home + "/Pictures/logo.bmp").toStdString();
            // A 96 x 64 gradient with 3 bytes per pixel. Byte 0 falls by 2 per row, from 255 at
            // row 0 to 129 at row 63. Byte 1 rises by 2 per column, from 0 to 190 at column 95.
            // Byte 2 stays 230.
            TBgrPicture pic(96, 64);
            for (int y = 0; y < pic.Height(); ++y)
                for (int x = 0; x < pic.Width(); ++x) {
                    uint8_t* p = pic.ScanLine(y) + x * 3;
                    p[0] = uint8_t(255 - 2 * y), p[1] = uint8_t(x * 2), p[2] = 230;
                }
            WriteBmp24(logo, pic);
            // The scripted answer is taken by the dialog's file request when "btnAddImage" is
            // clicked below.
            dialogs.FileAnswers.push_back({QString::fromStdString(logo)});
            w.Queue().SetCurrentRow(0);
            // The dialog is built directly on the core's row 0 and run with exec(). That modal
            // loop is what WithModal's timer drives.
            WithModal([&] { TfrmWaterMark(w.Core(), 0, services, &w).exec(); },
                      [&](QWidget* modal) {
                          auto* d = dynamic_cast<TfrmWaterMark*>(modal);
                          // Layers are only added once the dialog has its picture, for up to 10 s.
                          WaitFor([&] { return d->HasPicture(); }, 10000);
                          QTest::mouseClick(d->findChild<QPushButton*>("btnAddText"), Qt::LeftButton);
                          QTest::keyClicks(d->findChild<QLineEdit*>("edtInPlace"), "Zarn DVD Ripper");
                          // Return commits the typed text as a layer.
                          QTest::keyClick(d->findChild<QLineEdit*>("edtInPlace"), Qt::Key_Return);
                          QTest::mouseClick(d->findChild<QPushButton*>("btnAddImage"), Qt::LeftButton);
                          QTest::qWait(400);
                          failures += !Save(modal, dir, "watermark.png");
                          QTabBar* tabs = d->findChild<QTabBar*>();
                          // Clicks the centre of the second tab, where the contrast field is.
                          QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
                          QSpinBox* contrast = d->findChild<QSpinBox*>("spedContrast");
                          contrast->setFocus();
                          // Each PageUp adds 10, as two PageUps give 20 in WaterMarkTest, so the
                          // picture shows contrast 40.
                          for (int i = 0; i < 4; ++i)
                              QTest::keyClick(contrast, Qt::Key_PageUp);
                          QTest::qWait(600);
                          failures += !Save(modal, dir, "effect.png");
                      });
        }
        // The editing dialogs on the first title, with its picture in them.
        w.Queue().SetCurrentRow(0);
        // The trim dialog plays for 1.5 s before the start is set, and 1 s more before the end is
        // set. It is then paused so the still frame and both marks show.
        WithModal([&] { w.OpenTrim(); },
                  [&](QWidget* modal) {
                      QTest::qWait(1500);
                      modal->findChild<QPushButton*>("btnSetStart")->click();
                      QTest::qWait(1000);
                      modal->findChild<QPushButton*>("btnSetEnd")->click();
                      modal->findChild<QToolButton*>("imgbtnPause")->click();
                      QTest::qWait(300);
                      failures += !Save(modal, dir, "trim.png");
                  });
        // The crop is written straight into the record before the dialog opens, so the crop dialog
        // shows 20 rows cut at the top and bottom and 12 columns on the left.
        w.Queue().Record(0).CropUpShown = 20;
        w.Queue().Record(0).CropDownShown = 20;
        w.Queue().Record(0).CropLeftShown = 12;
        WithModal([&] { w.OpenCrop(); },
                  [&](QWidget* modal) {
                      QTest::qWait(1500);
                      modal->findChild<QToolButton*>("imgbtnPause")->click();
                      QTest::qWait(300);
                      failures += !Save(modal, dir, "crop.png");
                  });
        // The folder chooser is shown on the output folder through the same modal helper.
        TfmDirectory chooser(dialogs, &w);
        dialog([&] { chooser.Choose(out); }, "folder-chooser.png");
        // The splash is not modal, so it is shown, saved and hidden by hand.
        TfrmCover cover;
        cover.show();
        QTest::qWait(150);
        failures += !Save(&cover, dir, "splash.png");
        cover.hide();

        // The main window in each colour scheme.
        for (int i = 0; i < ColourSchemeCount; ++i) {
            w.ChooseScheme(i);
            QTest::qWait(150);
            QString name = QString("main-scheme-%1.png").arg(i);
            failures += !Save(&w, dir, name.toLocal8Bit().constData());
        }
        w.ChooseScheme(0);
        // Messages the program showed are printed for the log but are not counted as failures.
        if (!dialogs.Messages.empty()) std::fprintf(stderr, "messages:\n%s", dialogs.AllMessages().c_str());
        // Closing the window asks the exit question, and the fake answers No when no answer is
        // queued, so Yes is queued first.
        dialogs.Answers.push_back(true);
        w.close();
    }
    // Runs only after the main window's block has ended and the window is destroyed.
    dispatcher.Shutdown();
    SetMainThreadDispatcher(nullptr);
    return failures == 0 ? 0 : 1;
}
