// The dialogs of the main window driven as a user drives them: the settings
// dialog, the preferences, the folder chooser, the file information, About,
// Help, and the colour schemes.
#include "UiTestSupport.h"

#include "TestMedia.h"
#include "app/ColourSchemes.h"
#include "app/SourcePaths.h"
#include "common/GlobalObject.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "profiles/OptionBuilder.h"
#include "ui/FormatPicker.h"
#include "ui/QueueView.h"
#include "ui/Schemes.h"
#include "ui/WinAbout.h"
#include "ui/WinDirectory.h"
#include "ui/WinFileInfo.h"
#include "ui/WinPreference.h"
#include "ui/WinSettings.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

// A click on the box of a check box (its label may end well before the widget does).
void ClickCheck(QCheckBox* box) {
    // For a box 20 pixels high this clicks at (8, 10), near the left end of the widget where the
    // box sits, so the click does not depend on how far the label runs.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Focus first, so that a later Tab (as at 648) moves focus out of this box and its leave check
// runs as it would for a user.
void TypeInto(QComboBox* box, const QString& text) {
    box->setFocus();
    // Select all, then Backspace, empties the box by a keystroke rather than by setText, so the
    // edit's input checks see a user's deletion before the new text is typed key by key.
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    QTest::keyClicks(box->lineEdit(), text);
}

// Every test here drives an opened main window, so SetUp opens it after the base setup. TearDown
// restores scheme 0 after the base teardown.
class DialogsTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        Open();
    }
    void TearDown() override {
        TWindowTest::TearDown();
        ApplyScheme(0); // the next test starts from the designed scheme
    }
};

// The first click, at x = 8 on row 0, expands the group. After that the group's first format is
// row 1, and the click at x = 80 chooses it and closes the list.
TEST_F(DialogsTest, SettingsDialogChoosesAFormatChecksTypedValuesAndStoresOnOk) {
    QPushButton* settingsButton = window_->findChild<QPushButton*>("btnFormatSettings");
    WithModal([&] { QTest::mouseClick(settingsButton, Qt::LeftButton); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmSettings*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  EXPECT_EQ(dlg->windowTitle(), "Settings");
                  EXPECT_EQ(dlg->size(), QSize(475, 370));
                  // Through the dialog's own drop-down: open, expand "Apple iPod", choose its first format.
                  TFormatPicker* picker = dlg->Picker();
                  QTest::mouseClick(picker->Arrow(), Qt::LeftButton);
                  ASSERT_TRUE(picker->ListShown());
                  EXPECT_EQ(picker->List()->height(), 247);
                  TFormatList* list = picker->List();
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                    QPoint(8, list->RowRect(0).center().y()));
                  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                    QPoint(80, list->RowRect(1).center().y()));
                  EXPECT_FALSE(picker->ListShown());
                  // The pending code "0" is what OK later writes as FormatCode (checked at 687).
                  EXPECT_EQ(dlg->Editor().PendingFormatCode(), "0");
                  QComboBox* size = dlg->Combo(TProfileBoxId::VideoSize);
                  ASSERT_TRUE(size->isEnabled());
                  ASSERT_TRUE(size->isEditable());

                  // An odd size: leaving the box corrects it.
                  TypeInto(size, "321x241");
                  // 321x241 is corrected down to the even size below, 320x240. The box takes focus
                  // back and shows the corrected text.
                  QTest::keyClick(size->lineEdit(), Qt::Key_Tab);
                  EXPECT_EQ(QApplication::focusWidget(), size); // back in the box
                  ASSERT_FALSE(dialogs_.Messages.empty());
                  EXPECT_EQ(dialogs_.Messages.back().Caption, "Input Error!");
                  EXPECT_EQ(dialogs_.Messages.back().Text,
                            "Frame Size must be a multiple of 2.\nThe correct value:320x240");
                  EXPECT_EQ(size->currentText(), "320x240");

                  // A second "x" and letters never get in; a pasted text neither.
                  TypeInto(size, "640x48x");
                  // The second "x" typed after "640x48" is refused, so the text stays "640x48".
                  EXPECT_EQ(size->currentText(), "640x48");
                  QComboBox* rate = dlg->Combo(TProfileBoxId::VideoBitRate);
                  dialogs_.Messages.clear();
                  // Only the letter "a" of "12a" is refused, with one message. The pasted "9k9" at
                  // 667 is refused whole: nothing of it replaces the selected "12".
                  TypeInto(rate, "12a");
                  EXPECT_EQ(rate->currentText(), "12");
                  ASSERT_EQ(dialogs_.Messages.size(), 1u);
                  EXPECT_EQ(dialogs_.Messages[0].Text, "Please enter numerical.");
                  QApplication::clipboard()->setText("9k9");
                  rate->lineEdit()->selectAll();
                  QTest::keyClick(rate->lineEdit(), Qt::Key_V, Qt::ControlModifier);
                  EXPECT_EQ(rate->currentText(), "12");

                  // Enter right after typing an unfinished size stores nothing.
                  dialogs_.Messages.clear();
                  TypeInto(size, "320");
                  // A snapshot of the settings file, so that the check at 678 proves Return wrote
                  // nothing at all.
                  std::string before = ReadFile(settings_);
                  // Return acts as OK, but "320" has no height. The dialog stays open with the
                  // size error, and the file is unchanged.
                  QTest::keyClick(size->lineEdit(), Qt::Key_Return);
                  EXPECT_TRUE(dlg->isVisible());
                  ASSERT_FALSE(dialogs_.Messages.empty());
                  EXPECT_EQ(dialogs_.Messages[0].Text, "Frame Size is not a valid value!");
                  EXPECT_EQ(ReadFile(settings_), before);

                  TypeInto(size, "704x400");
                  TypeInto(rate, "900");
                  dialogs_.Messages.clear();
                  // With valid values OK closes the dialog. On failure the collected messages are
                  // printed to show why.
                  QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
                  EXPECT_FALSE(dlg->isVisible()) << dialogs_.AllMessages();
              });
    // Read after the modal has closed, so these are the values OK stored.
    TIniFile ini(settings_);
    EXPECT_EQ(ini.ReadString("settings", "FormatCode", ""), "0");
    EXPECT_EQ(ini.ReadString("settings", "FormatName", ""), "iPod Video MPEG-4 (*.mp4)");
    EXPECT_EQ(ini.ReadString("formatInfo0", "paraVideoSize", ""), "704x400");
    EXPECT_EQ(ini.ReadString("formatInfo0", "paraVideoBitRate", ""), "900");
    EXPECT_EQ(ini.ReadString("formatInfo0", "iVideoSize", ""), "-1");
    // The main window shows the stored format.
    EXPECT_EQ(window_->FormatPicker()->Box()->text(), "iPod Video MPEG-4 (*.mp4)");
}

// A current codec's quality and speed preset: out of the encoder's range is
// refused with the range; what OK stores is what the run's encoder gets.
TEST_F(DialogsTest, SettingsDialogSetsQualityAndSpeedTheRunUses) {
    QPushButton* settingsButton = window_->findChild<QPushButton*>("btnFormatSettings");
    WithModal([&] { QTest::mouseClick(settingsButton, Qt::LeftButton); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmSettings*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  EXPECT_FALSE(dlg->QualityEdit()->isVisible()); // iPod H.264: a bit rate only
                  // The AV1 format is set directly. Default then loads that format's own values:
                  // quality 32 and speed preset 8.
                  dlg->Editor().SetPendingFormat("AV1 Video (*.mkv)", "2802");
                  QTest::mouseClick(dlg->DefaultButton(), Qt::LeftButton);
                  ASSERT_TRUE(dlg->QualityEdit()->isVisible());
                  EXPECT_EQ(dlg->QualityEdit()->text(), "32");
                  EXPECT_EQ(dlg->SpeedCombo()->currentText(), "8");

                  dlg->QualityEdit()->selectAll();
                  QTest::keyClicks(dlg->QualityEdit(), "70");
                  dialogs_.Messages.clear();
                  // 70 lies outside 1..63, so OK is refused: the dialog stays open with one
                  // message naming the range.
                  QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
                  EXPECT_TRUE(dlg->isVisible());
                  ASSERT_EQ(dialogs_.Messages.size(), 1u);
                  EXPECT_NE(dialogs_.Messages[0].Text.find("from 1 to 63"), std::string::npos);

                  dlg->QualityEdit()->selectAll();
                  QTest::keyClicks(dlg->QualityEdit(), "40");
                  // setCurrentText does not emit activated (Qt emits it only on user choice), so
                  // the signal is emitted by hand as a user's pick would.
                  dlg->SpeedCombo()->setCurrentText("10");
                  emit dlg->SpeedCombo()->activated(dlg->SpeedCombo()->currentIndex());
                  dialogs_.Messages.clear();
                  QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
                  EXPECT_FALSE(dlg->isVisible()) << dialogs_.AllMessages();
              });
    // The run's options are built for a 720x576 source with video and audio, using format code
    // 2802, the format just stored. They must carry the stored crf and preset, and no positive
    // video bit rate.
    TlvFilesRecord entry;
    entry.ZoomMode = "lbox";
    TSourceFacts facts;
    facts.HasVideo = facts.HasAudio = true;
    facts.Width = 720, facts.Height = 576;
    TInputOptions in;
    TOutputOptions out;
    TOptionBuilder(settings_, GlobalObject()->FormatIniPath(), nullptr)
        .BuildFileOptions(entry, 2802, out, in, facts);
    EXPECT_NE(out.ExtOptions.find("vpriv=crf=40"), std::string::npos) << out.ExtOptions;
    EXPECT_NE(out.ExtOptions.find("vpriv=preset=10"), std::string::npos) << out.ExtOptions;
    EXPECT_LE(out.VideoBitrate, 0);
}

// Cancel with an unfinished size ("32") must close without any input error and leave the settings
// file byte for byte as it was.
TEST_F(DialogsTest, SettingsDialogCancelStoresNothingAndIsNeverTrapped) {
    std::string before = ReadFile(settings_);
    QAction* settingsEntry = MenuAction(window_->FileMenu(), "Se&ttings");
    WithModal([&] { settingsEntry->trigger(); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmSettings*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  // Another format, and an unfinished size left for Cancel.
                  dlg->Editor().SetPendingFormat("MPEG-4 Video (*.mp4)", "2602");
                  QComboBox* size = dlg->Combo(TProfileBoxId::VideoSize);
                  TypeInto(size, "32");
                  dialogs_.Messages.clear();
                  QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
                  EXPECT_FALSE(dlg->isVisible());
                  EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
              });
    EXPECT_EQ(ReadFile(settings_), before);
}

TEST_F(DialogsTest, PreferencesKeepTheirRulesAndStoreOnlyOnOk) {
    std::string before = ReadFile(settings_);
    WithModal([&] { MenuAction(window_->ToolsMenu(), "&Preference")->trigger(); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmPreference*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  // Both sizes start checked. Unchecking Full leaves Small as the only size, so
                  // the click at 768 is refused.
                  EXPECT_TRUE(dlg->FullSize()->isChecked() && dlg->SmallSize()->isChecked());
                  ClickCheck(dlg->FullSize());
                  ClickCheck(dlg->SmallSize()); // the last size stays checked
                  EXPECT_FALSE(dlg->FullSize()->isChecked());
                  EXPECT_TRUE(dlg->SmallSize()->isChecked());
                  ClickCheck(dlg->Jpg());
                  EXPECT_FALSE(dlg->Jpg()->isChecked());
                  // With JPG off, both quality controls are disabled. BMP then remains the last
                  // format, so its click at 775 is refused.
                  EXPECT_FALSE(dlg->Quality()->isEnabled());
                  EXPECT_FALSE(dlg->QualityBar()->isEnabled());
                  ClickCheck(dlg->Bmp()); // the last format stays checked
                  EXPECT_TRUE(dlg->Bmp()->isChecked());
                  // Default restores quality 20 and priority 1 in the dialog only. Cancel at 780
                  // keeps the file unchanged (782), and the reopened dialog shows JPG checked
                  // again (787).
                  QTest::mouseClick(dlg->DefaultButton(), Qt::LeftButton);
                  EXPECT_EQ(dlg->Quality()->value(), 20);
                  EXPECT_TRUE(dlg->Priority(1)->isChecked());
                  QTest::mouseClick(dlg->CancelButton(), Qt::LeftButton);
              });
    EXPECT_EQ(ReadFile(settings_), before);
    WithModal([&] { MenuAction(window_->ToolsMenu(), "&Preference")->trigger(); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmPreference*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  EXPECT_TRUE(dlg->Jpg()->isChecked()); // Cancel kept nothing
                  // The slider and the number box are linked: moving the slider to 77 shows 77 in
                  // the box.
                  dlg->QualityBar()->setValue(77);
                  EXPECT_EQ(dlg->Quality()->value(), 77);
                  QTest::mouseClick(dlg->Priority(3), Qt::LeftButton);
                  QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
              });
    TIniFile ini(settings_);
    // Only OK stores: jpgCmp 77 from the slider and priority 3 from the third choice.
    EXPECT_EQ(ini.ReadInteger("settings", "jpgCmp", 0), 77);
    EXPECT_EQ(ini.ReadInteger("settings", "priority", 0), 3);
}

TEST_F(DialogsTest, TheFolderChooserRefusesADiscFolder) {
    fs::create_directories(dir_ / "disc" / "VIDEO_TS");
    fs::create_directories(dir_ / "videos");
    std::string disc = (dir_ / "disc").string();
    TfmDirectory chooser(dialogs_, window_.get());
    // A mount table where the disc folder is an iso9660 read-only mount. Anything under it is
    // refused. The "videos" folder beside it falls under "/", mounted ext4 rw, and is accepted.
    std::string mounts = "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 " + disc + " iso9660 ro 0 0\n";
    chooser.Refuses = [mounts](const std::string& folder) {
        return OnOpticalOrReadOnlyMount(folder, mounts);
    };
    QString chosen;
    WithModal([&] { chosen = chooser.Choose(QString::fromStdString(disc + "/VIDEO_TS")); },
              [&](QWidget* modal) {
                  ASSERT_EQ(modal, &chooser);
                  // The selection is waited for (up to 5000 ms) rather than assumed before OK is
                  // clicked.
                  ASSERT_TRUE(WaitFor([&] { return chooser.SelectedPath().endsWith("VIDEO_TS"); }, 5000));
                  QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
                  // OK on a refused folder keeps the chooser open and shows one Information
                  // message. Choose returns only after a folder is accepted, as checked at 822.
                  EXPECT_TRUE(chooser.isVisible());
                  ASSERT_EQ(dialogs_.Messages.size(), 1u);
                  EXPECT_EQ(dialogs_.Messages[0].Text,
                            "Output folder cannot be located in CD-ROM.Please select another folder.");
                  EXPECT_EQ(dialogs_.Messages[0].Icon, TMsgIcon::Information);
                  chooser.Select(QString::fromStdString((dir_ / "videos").string()));
                  ASSERT_TRUE(WaitFor([&] { return chooser.SelectedPath().endsWith("videos"); }, 5000));
                  QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
              });
    EXPECT_EQ(chosen.toStdString(), (dir_ / "videos").string());
}

TEST_F(DialogsTest, FileInformationOfAGeneratedClip) {
    // The expected figures match TestClipSpec's defaults: 320x240, 25 fps, aac at 44100 Hz. 2.0 s
    // at 25 fps gives 50 frames.
    std::string clip = Clip("clip.mp4", 2.0);
    window_->OpenSourcePaths({QString::fromStdString(clip)});
    ASSERT_EQ(window_->Queue().Count(), 1);
    WithModal(
        [&] {
            window_->QueueView()->setFocus();
            // A right click on row 0 opens the queue's context menu. The menu entry is then
            // clicked at its own geometry, so the menu's click path runs instead of a direct
            // trigger.
            QTest::mouseClick(window_->QueueView()->viewport(), Qt::RightButton, {},
                              QPoint(60, window_->QueueView()->RowRect(0).center().y()));
            QMenu* menu = window_->ContextMenu();
            ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
            QAction* info = MenuAction(menu, "Video Infomation");
            ASSERT_TRUE(info && info->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(info).center());
        },
        [&](QWidget* modal) {
            auto* dlg = qobject_cast<TfrmFileInfo*>(modal);
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->windowTitle(), "File infomation");
            EXPECT_EQ(dlg->Field("edtResolution")->text(), "320x240");
            EXPECT_EQ(dlg->Field("edtFrameRate")->text(), "25");
            EXPECT_EQ(dlg->Field("edtTotalFrame")->text(), "50");
            EXPECT_EQ(dlg->Field("edtSampleRate")->text(), "44100");
            EXPECT_TRUE(dlg->Field("edtAudioFormat")->text().startsWith("aac"));
            EXPECT_TRUE(dlg->findChild<QLabel*>("lblDuration")->text().startsWith("2."));
            QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        });
}

TEST_F(DialogsTest, AboutHelpWebSiteAndSupport) {
    WithModal([&] { MenuAction(window_->HelpMenu(), "&About")->trigger(); },
              [&](QWidget* modal) {
                  auto* dlg = qobject_cast<TfrmAbout*>(modal);
                  ASSERT_NE(dlg, nullptr);
                  EXPECT_EQ(dlg->ProductLabel()->text().toStdString(),
                            "Zarn DVD Ripper" + TGlobalObject::ProgramVersionText());
                  // The label links to the home page, and a click on the link opens it.
                  QLabel* link = dlg->LinkLabel();
                  // Pulls the link target out of the label's rich text. The click at 866 lands
                  // just inside the label's left edge, on the link.
                  auto href = QRegularExpression("href=\"([^\"]*)\"").match(link->text());
                  ASSERT_TRUE(href.hasMatch()) << link->text().toStdString();
                  EXPECT_EQ(href.captured(1).toStdString(), window_->Global().HomePage());
                  QTest::mouseClick(link, Qt::LeftButton, {},
                                    QPoint(link->contentsRect().left() + 4, link->height() / 2));
              });
    MenuAction(window_->HelpMenu(), "&Help")->trigger();
    MenuAction(window_->HelpMenu(), "&Web Site")->trigger();
    MenuAction(window_->HelpMenu(), "&Support and Contact")->trigger();
    // URLs opened through the desktop service are recorded in order: [0] the About link, [1] Help,
    // [2] Web Site, [3] Support and Contact.
    ASSERT_EQ(desktop_.Urls.size(), 5u);
    EXPECT_EQ(desktop_.Urls[0], window_->Global().HomePage());
    // The manual is the program's own page, and it is there.
    QUrl manual(QString::fromStdString(desktop_.Urls[1]));
    ASSERT_TRUE(manual.isLocalFile()) << desktop_.Urls[1];
    EXPECT_TRUE(fs::exists(manual.toLocalFile().toStdString())) << desktop_.Urls[1];
    EXPECT_EQ(desktop_.Urls[2], window_->Global().HomePage());
    EXPECT_EQ(desktop_.Urls[3], window_->Global().SupportPages()[0]);
}

// A pal.iso source gives three queue rows, so row 1 exists for the colour check below.
TEST_F(DialogsTest, EverySchemeIsAppliedAndStored) {
    window_->OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
    ASSERT_EQ(window_->Queue().Count(), 3);
    QMenu* skin = window_->SkinMenu();
    TQueueView* view = window_->QueueView();
    // Going from the last scheme down means the loop ends on scheme 0. That is the scheme in use
    // when entry 0 is chosen again at 913.
    for (int i = ColourSchemeCount - 1; i >= 0; --i) {
        skin->popup(window_->mapToGlobal(QPoint(60, 60)));
        ASSERT_TRUE(WaitFor([&] { return skin->isVisible(); }, 2000));
        QAction* entry = skin->actions()[i];
        QTest::mouseClick(skin, Qt::LeftButton, {}, skin->actionGeometry(entry).center());
        // Each click stores its index at once; the palette's window colour is compared without its
        // alpha byte (masked with 0xFFFFFF).
        EXPECT_EQ(TIniFile(settings_).ReadInteger("settings", "skinIndex", -1), i);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgb() & 0xFFFFFF, ColourScheme(i).Window);
        // The queue's odd rows follow the scheme.
        QImage img = view->viewport()->grab().toImage();
        // The colour is sampled near the right edge of row 1, the queue's second row, and compared
        // with the scheme's OddRow colour.
        EXPECT_EQ(img.pixelColor(view->viewport()->width() - 4, view->RowRect(1).center().y()).rgb() &
                      0xFFFFFF,
                  ColourScheme(i).OddRow)
            << ColourScheme(i).Name;
        // The menu shows the stored scheme checked.
        skin->popup(window_->mapToGlobal(QPoint(60, 60)));
        ASSERT_TRUE(WaitFor([&] { return skin->isVisible(); }, 2000));
        // The reopened menu must show exactly one checked entry, the scheme just chosen.
        for (int j = 0; j < ColourSchemeCount; ++j)
            EXPECT_EQ(skin->actions()[j]->isChecked(), j == i) << j;
        skin->hide();
    }
    // Choosing the scheme in use again writes nothing: with its key taken out
    // by hand, the file stays without it.
    ASSERT_TRUE(TIniFile(settings_).DeleteKey("settings", "skinIndex"));
    // With skinIndex removed, choosing scheme 0 again must write nothing: the file must equal this
    // snapshot.
    std::string before = ReadFile(settings_);
    skin->popup(window_->mapToGlobal(QPoint(60, 60)));
    ASSERT_TRUE(WaitFor([&] { return skin->isVisible(); }, 2000));
    QTest::mouseClick(skin, Qt::LeftButton, {}, skin->actionGeometry(skin->actions()[0]).center());
    // The click chose the entry and closed the menu, so the unchanged file shows no write took
    // place.
    EXPECT_FALSE(skin->isVisible());
    EXPECT_EQ(ReadFile(settings_), before);
}

} // namespace
