// The trim and crop dialogs driven as a user drives them: menus, clicks,
// drags and keys on the real widgets, then a conversion of what they stored.
#include "UiTestSupport.h"

#include "TestMedia.h"
#include "common/TextUtils.h"
#include "editing/BlackBars.h"
#include "engine/FrameSampler.h"
#include "profiles/FormatProfileEditor.h"
#include "ui/RectTracker.h"
#include "ui/SeekBar.h"
#include "ui/WinCrop.h"
#include "ui/WinTrim.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

// Fixture for the edit dialogs: each test opens the main window, puts sources in its queue, drives
// a trim or crop dialog through its widgets inside FromEditMenu, then checks the queue record and,
// in some tests, the file the conversion writes to out_.
class EditDialogsTest : public TWindowTest {
protected:
    // The base SetUp runs first. The format is then written to the settings file before any test
    // calls Open, so the window opened later starts with it.
    void SetUp() override {
        TWindowTest::SetUp();
        TIniFile ini(settings_);
        // MPEG-4 Video at the source's size, the picture filling the frame:
        // what was cropped is what is missing from the output.
        ini.WriteString("settings", "FormatCode", "2602");
        ini.WriteString("settings", "FormatName", "MPEG-4 Video (*.mp4)");
    }

    // The profile can only be ensured once the window exists, because its path comes from
    // w.Global().FormatIniPath(). The two entries written after it keep the output at the source's
    // size and the picture unzoomed. The crop tests rely on this when they measure bars in the
    // output or check ZoomMode.
    TfrmMain& Open() {
        TfrmMain& w = TWindowTest::Open();
        EnsureFormatProfile(settings_, w.Global().FormatIniPath(), 2602);
        TIniFile ini(settings_);
        ini.WriteString("formatInfo2602", "paraVideoSize", "as source");
        ini.WriteString("formatInfo2602", "paraZoom", "full");
        return w;
    }

    // A 320 x 240 clip with black bars of the given size.
    std::string BarsClip(const std::string& name, int rows, int columns, double seconds = 2.0) {
        // The clip's size is fixed by the test media, so rows and columns are in source pixels of
        // a 320 x 240 picture.
        testmedia::TestClipSpec clip;
        clip.path = (dir_ / name).string();
        clip.seconds = seconds;
        clip.barRows = rows;
        clip.barColumns = columns;
        std::string err;
        // EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
        // returns a value. On failure the path is still returned, and the test fails later when it
        // opens or checks it.
        EXPECT_TRUE(testmedia::MakeTestClip(clip, &err)) << err;
        return clip.path;
    }

    // Chooses an entry of the Edit menu as a user does; `driver` runs on the dialog it opens.
    void FromEditMenu(const QString& entry, const std::function<void(QWidget*)>& driver) {
        QMenu* menu = window_->EditMenu();
        // WithModal runs the first lambda to open the dialog and hands the dialog it opens to
        // `driver`. An ASSERT failing inside either lambda only leaves that lambda.
        WithModal(
            [&] {
                // The popup is waited for before the click, and the click lands at the centre of
                // the entry's own geometry, the way a user's click does. A disabled entry fails
                // the ASSERT before any dialog opens.
                menu->popup(window_->mapToGlobal(QPoint(40, 40)));
                ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
                QAction* a = MenuAction(menu, entry);
                ASSERT_NE(a, nullptr);
                ASSERT_TRUE(a->isEnabled());
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            },
            driver);
    }

    void ConvertAll() {
        QTest::mouseClick(Find<QPushButton>("btnBigStart"), Qt::LeftButton);
        // Polls the run until it stops, for at most 120000 ms, so slow conversions still count as
        // finished rather than failed.
        ASSERT_TRUE(WaitFor([&] { return !window_->Run().Running(); }, 120000));
    }

    // The black rows at the top of an output's pictures.
    static int TopBar(const std::string& path) {
        std::vector<TBgrPicture> pictures;
        std::string err;
        // Three pictures are sampled and fed to one finder. If sampling fails the result is -1,
        // which any EXPECT_NEAR on a bar size then rejects.
        if (!SamplePictures(path, 3, pictures, err)) return -1;
        TBlackBarFinder finder;
        for (const TBgrPicture& p : pictures)
            finder.AddPicture(p);
        return finder.Result().Top;
    }

    // A drag as the mouse makes it: the points stay put on the screen while
    // the control under them moves, so each is given where the control is now.
    static void Drag(QWidget* w, QPoint from, QPoint by) {
        // `start` is the press point in the parent's coordinates. Each later point is mapped back
        // through mapFromParent, because dragging a handle moves the tracker itself. With by = (0,
        // 15) the moves fall 5, 10 and 15 pixels below start on the parent, and the release lands
        // at 15.
        const QPoint start = w->mapToParent(from);
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 3; ++step)
            QTest::mouseMove(w, w->mapFromParent(start + by * step / 3));
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromParent(start + by));
    }
};

// An empty queue leaves both entries disabled. After a clip is opened and row 0 made current, both
// are enabled. The context menu is only shown and closed.
TEST_F(EditDialogsTest, TheMenusOfferTrimAndCropWhileARowIsCurrent) {
    TfrmMain& w = Open();
    QMenu* menu = w.EditMenu();
    menu->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_FALSE(MenuAction(menu, "&Trim")->isEnabled());
    EXPECT_FALSE(MenuAction(menu, "&Crop")->isEnabled());
    menu->close();
    w.OpenSourcePaths({QString::fromStdString(Clip("a.mp4", 1.0))});
    w.Queue().SetCurrentRow(0);
    menu->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_TRUE(MenuAction(menu, "&Trim")->isEnabled());
    EXPECT_TRUE(MenuAction(menu, "&Crop")->isEnabled());
    menu->close();
    QMenu* context = w.ContextMenu();
    context->popup(w.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(WaitFor([&] { return context->isVisible(); }, 2000));
    context->close();
}

// A disc title is trimmed through the dialog, then converted. Times are in microseconds, so
// 1000000 is one second.
TEST_F(EditDialogsTest, ATrimSetWhileWatchingATitleIsWhatIsConverted) {
    TfrmMain& w = Open();
    ASSERT_TRUE(w.OpenDisc(TestDisc("pal.iso")));
    ASSERT_EQ(w.Queue().Count(), 3);
    w.Queue().UncheckAll();
    w.Queue().SetCurrentRow(1); // title 2, 3 seconds
    w.Queue().Check();
    // A trim stored before: the dialog opens on it.
    w.Queue().Record(1).TrimStart = 1000000;
    // The dialog should show this stored trim: start 1000000 and end 1000000 + 1500000 = 2500000,
    // that is 00:00:02.500.
    w.Queue().Record(1).TrimLength = 1500000;
    int64_t start = 0, end = 0;
    FromEditMenu("&Trim", [&](QWidget* modal) {
        auto* dlg = qobject_cast<TfrmTrim*>(modal);
        ASSERT_NE(dlg, nullptr);
        TTrimEditor& e = dlg->Editor();
        ASSERT_TRUE(WaitFor([&] { return e.Duration() > 0; }, 20000)) << dialogs_.AllMessages();
        EXPECT_EQ(dlg->windowTitle().toStdString(), "Trim   DVD Title 2");
        auto* setStart = dlg->findChild<QPushButton*>("btnSetStart");
        auto* setEnd = dlg->findChild<QPushButton*>("btnSetEnd");
        auto* startField = dlg->findChild<QLineEdit*>("edtStart");
        auto* endField = dlg->findChild<QLineEdit*>("edtEnd");
        EXPECT_EQ(startField->text().toStdString(), "00:00:01.000");
        EXPECT_EQ(endField->text().toStdString(), "00:00:02.500");
        // Reset sets the start to 0, shown without milliseconds, and the end to the whole
        // duration.
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnReset"), Qt::LeftButton);
        EXPECT_EQ(startField->text().toStdString(), "00:00:00");
        EXPECT_EQ(endField->text().toStdString(), FormatHMSms(e.Duration()));
        EXPECT_EQ(e.EndPoint(), e.Duration());
        // The player runs by itself. The start is set only once its position has passed 0.7 s, so
        // the start taken is above zero.
        ASSERT_TRUE(WaitFor([&] { return e.Player().Position() > 700000; }, 20000));
        QTest::mouseClick(setStart, Qt::LeftButton);
        start = e.StartPoint();
        EXPECT_GT(start, 0);
        // The end is set at least 1.2 s after the start, which makes end - start a length the
        // output can be measured against.
        ASSERT_TRUE(WaitFor([&] { return e.Player().Position() > start + 1200000; }, 20000));
        QTest::mouseClick(setEnd, Qt::LeftButton);
        end = e.EndPoint();
        EXPECT_EQ(startField->text().toStdString(), FormatHMSms(start));
        EXPECT_EQ(endField->text().toStdString(), FormatHMSms(end));
        auto* bar = dlg->findChild<TSeekBar*>("trcPreview");
        // The seek bar marks the chosen span, start before end.
        EXPECT_LT(bar->SelectionStart(), bar->SelectionEnd());
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    ASSERT_GT(end, start);
    const TlvFilesRecord& r = w.Queue().Record(1);
    // OK stores the start as is and the span as a length, end - start. The row's second cell then
    // shows that length.
    EXPECT_EQ(r.TrimStart, start);
    EXPECT_EQ(r.TrimLength, end - start);
    EXPECT_EQ(w.Queue().Row(1).SubItems[1], TrimCellText(end - start));
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();

    ConvertAll();
    // The output takes the title's name with "_(new)" appended, in out_.
    const std::string output = out_ + "/DVD Title 2_(new).mp4";
    ASSERT_TRUE(fs::exists(output)) << dialogs_.AllMessages();
    // The row's last cell reads "100%" once the conversion has finished.
    EXPECT_EQ(w.Queue().Row(1).SubItems.back(), "100%") << dialogs_.AllMessages();
    testmedia::ClipFacts facts;
    std::string err;
    ASSERT_TRUE(testmedia::DecodeClip(output, &facts, &err)) << err;
    // 25 pictures a second: the output holds the trimmed length within a picture.
    EXPECT_NEAR(static_cast<double>(facts.durationUS), static_cast<double>(end - start), 40000.0);
    // The pictures: the engine's cut at the recording time may leave out the
    // last picture besides the part of one.
    EXPECT_NEAR(facts.videoFrames * 40000.0, static_cast<double>(end - start), 80000.0);
}

// A crop set by dragging the tracker's handles is stored in source pixels, and the bars it cuts
// are missing from the output.
TEST_F(EditDialogsTest, ADraggedCropHandleIsCutOffTheOutput) {
    TfrmMain& w = Open();
    const std::string clip = BarsClip("bars.mp4", 40, 0);
    w.OpenSourcePaths({QString::fromStdString(clip)});
    ASSERT_EQ(w.Queue().Count(), 1);
    w.Queue().SetCurrentRow(0);
    FromEditMenu("&Crop", [&](QWidget* modal) {
        auto* dlg = qobject_cast<TfrmCrop*>(modal);
        ASSERT_NE(dlg, nullptr);
        TCropEditor& e = dlg->Editor();
        ASSERT_TRUE(WaitFor([&] { return e.Opened(); }, 20000)) << dialogs_.AllMessages();
        // 320 x 240 fitted into 370 x 253: full height, centred.
        EXPECT_EQ(e.Geometry().Picture(), (TCropRect{16, 0, 337, 253}));
        auto* tracker = dlg->findChild<TRectTracker*>("RectTracker");
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(tracker->geometry(), QRect(16, 0, 337, 253));
        // The cursor tells what a press there would drag (the pointer passing over it).
        for (auto [kind, shape] : {std::pair{TDragKind::Top, Qt::SizeVerCursor},
                                   {TDragKind::Right, Qt::SizeHorCursor},
                                   {TDragKind::TopLeft, Qt::SizeFDiagCursor},
                                   {TDragKind::BottomLeft, Qt::SizeBDiagCursor},
                                   {TDragKind::Move, Qt::SizeAllCursor}}) {
            const QPointF at =
                kind == TDragKind::Move ? QPointF(100, 100) : tracker->HandleRect(kind).center();
            QMouseEvent hover(QEvent::MouseMove, at, tracker->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                              {});
            QApplication::sendEvent(tracker, &hover);
            EXPECT_EQ(tracker->cursor().shape(), shape) << static_cast<int>(kind);
        }
        // The top handle down by 15, the bottom one up by 15.
        Drag(tracker, tracker->HandleRect(TDragKind::Top).center(), QPoint(0, 15));
        // Only the top edge moves: top 15 and height 253 - 15 = 238, left and width unchanged.
        EXPECT_EQ(tracker->geometry(), QRect(16, 15, 337, 238));
        Drag(tracker, tracker->HandleRect(TDragKind::Bottom).center(), QPoint(0, -15));
        // The fields count dialog pixels cut from each side, 15 at the top and 15 at the bottom.
        EXPECT_EQ(dlg->findChild<QSpinBox*>("spedUp")->value(), 15);
        EXPECT_EQ(dlg->findChild<QSpinBox*>("spedDown")->value(), 15);
        // A drag past the picture's edge stops there.
        Drag(tracker, tracker->HandleRect(TDragKind::Left).center(), QPoint(-40, 0));
        // The left edge stays at the picture's left, 16, and the field stays 0 rather than going
        // negative.
        EXPECT_EQ(tracker->geometry().left(), 16);
        EXPECT_EQ(dlg->findChild<QSpinBox*>("spedLeft")->value(), 0);
        // The preview shows the clip's picture (its black bar at the top).
        ASSERT_TRUE(WaitFor([&] { return qGray(dlg->PreviewImage().pixel(100, 5)) < 24; }, 5000));
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    const TlvFilesRecord& r = w.Queue().Record(0);
    // The shown values keep dialog pixels; CropTop and the others keep source pixels.
    EXPECT_EQ(r.CropUpShown, 15);
    EXPECT_EQ(r.CropDownShown, 15);
    // 15 x 240 / 253 = 14.2 -> 14.
    EXPECT_EQ(r.CropTop, 14);
    EXPECT_EQ(r.CropBottom, 14);
    EXPECT_EQ(r.CropLeft, 0);
    EXPECT_EQ(r.CropRight, 0);

    ConvertAll();
    const std::string output = out_ + "/bars_(new).mp4";
    ASSERT_TRUE(fs::exists(output)) << dialogs_.AllMessages();
    // 26 rows of bar left of 212, stretched back to 240: about 29 (40 without the crop).
    const int top = TopBar(output);
    // Worked: 40 - 14 = 26 bar rows and 240 - 2 * 14 = 212 rows remain. Stretched back to 240 that
    // is 26 * 240 / 212 = 29, with a tolerance of 3 for the finder and the scaling.
    EXPECT_NEAR(top, 26 * 240 / 212, 3);
}

// Auto finds the bars of a clip with 36 rows and 24 columns of black, and fills the fields and the
// tracker before OK.
TEST_F(EditDialogsTest, AutoFindsTheBarsOfALetterboxedClip) {
    TfrmMain& w = Open();
    const std::string clip = BarsClip("boxed.mp4", 36, 24, 4.0);
    w.OpenSourcePaths({QString::fromStdString(clip)});
    w.Queue().SetCurrentRow(0);
    FromEditMenu("&Crop", [&](QWidget* modal) {
        auto* dlg = qobject_cast<TfrmCrop*>(modal);
        ASSERT_NE(dlg, nullptr);
        TCropEditor& e = dlg->Editor();
        ASSERT_TRUE(WaitFor([&] { return e.Opened(); }, 20000)) << dialogs_.AllMessages();
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnAuto"), Qt::LeftButton);
        // Shown before OK: the fields and the rectangle hold the bars.
        auto* up = dlg->findChild<QSpinBox*>("spedUp");
        auto* left = dlg->findChild<QSpinBox*>("spedLeft");
        // In dialog pixels: 36 * 253 / 240 = 37.95 and 24 * 337 / 320 = 25.3 in this integer
        // arithmetic give 37 and 25, each with a tolerance of 2.
        EXPECT_NEAR(up->value(), 36 * 253 / 240, 2);
        EXPECT_NEAR(left->value(), 24 * 337 / 320, 2);
        auto* tracker = dlg->findChild<TRectTracker*>("RectTracker");
        EXPECT_EQ(tracker->geometry().top(), up->value());
        // The tracker's left is the picture's left, 16, plus the left margin.
        EXPECT_EQ(tracker->geometry().left(), 16 + left->value());
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    const TlvFilesRecord& r = w.Queue().Record(0);
    // The bars themselves, even, never more.
    for (auto [stored, bar] :
         {std::pair{r.CropTop, 36}, {r.CropBottom, 36}, {r.CropLeft, 24}, {r.CropRight, 24}}) {
        EXPECT_LE(stored, bar);
        EXPECT_GE(stored, bar - 2);
        EXPECT_EQ(stored % 2, 0);
    }
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

TEST_F(EditDialogsTest, AutoOnADiscTitleWhileItPlays) {
    // The bars are looked for through a reader of the title's own while the
    // dialog's player reads it: the test disc's pictures have none.
    TfrmMain& w = Open();
    ASSERT_TRUE(w.OpenDisc(TestDisc("pal.iso")));
    w.Queue().SetCurrentRow(0);
    FromEditMenu("&Crop", [&](QWidget* modal) {
        auto* dlg = qobject_cast<TfrmCrop*>(modal);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(WaitFor([&] { return dlg->Editor().Opened(); }, 20000)) << dialogs_.AllMessages();
        // The title's picture is fitted into the preview area at a different size than the 320 x
        // 240 clip.
        EXPECT_EQ(dlg->Editor().Geometry().Picture(), (TCropRect{27, 0, 316, 253}));
        // A margin set by hand first, so the test shows that Auto clears it when it finds no bars.
        dlg->findChild<QSpinBox*>("spedUp")->setValue(7);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnAuto"), Qt::LeftButton);
        EXPECT_EQ(dlg->findChild<QSpinBox*>("spedUp")->value(), 0);
        // With no bars found, the crop rectangle is the whole picture, and the dialog's player is
        // still open afterwards.
        EXPECT_EQ(dlg->Editor().Geometry().Rect(), dlg->Editor().Geometry().Picture());
        EXPECT_TRUE(dlg->Editor().Player().Opened());
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    });
    EXPECT_EQ(w.Queue().Record(0).CropTop, 0);
    // Auto and OK leave the zoom as "full", as Open wrote it into the profile.
    EXPECT_EQ(w.Queue().Record(0).ZoomMode, "full");
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

// The margin fields and the tracker follow each other. Margins that leave the rectangle shorter
// than 10 dialog pixels are cut back or refused.
TEST_F(EditDialogsTest, TheMarginFieldsKeepTheRectangleOnThePicture) {
    TfrmMain& w = Open();
    w.OpenSourcePaths({QString::fromStdString(Clip("plain.mp4", 2.0))});
    w.Queue().SetCurrentRow(0);
    FromEditMenu("&Crop", [&](QWidget* modal) {
        auto* dlg = qobject_cast<TfrmCrop*>(modal);
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(WaitFor([&] { return dlg->Editor().Opened(); }, 20000));
        auto* up = dlg->findChild<QSpinBox*>("spedUp");
        auto* down = dlg->findChild<QSpinBox*>("spedDown");
        auto* tracker = dlg->findChild<TRectTracker*>("RectTracker");
        up->setFocus();
        QTest::keyClick(up, Qt::Key_Up);
        QTest::keyClick(up, Qt::Key_PageUp);
        // From 0, one Up and one PageUp give 11, so the page step is 10. The tracker's top follows
        // the field at once.
        EXPECT_EQ(up->value(), 11);
        EXPECT_EQ(tracker->geometry().top(), 11);
        // Typing far past the picture: cut back to a rectangle 10 high.
        down->setFocus();
        down->selectAll();
        QTest::keyClicks(down, "999");
        // Tab makes the field take the typed value. It is then cut back to 253 - 11 - 10 = 232,
        // which leaves a rectangle 10 high.
        QTest::keyClick(down, Qt::Key_Tab);
        EXPECT_EQ(down->value(), 253 - 11 - 10);
        EXPECT_EQ(tracker->geometry().height(), 10);
        // The rectangle is 10 high: stepping Up is refused, stepping it back is taken.
        QTest::keyClick(up, Qt::Key_Up);
        // At height 10 another step of the top margin is refused. Stepping it down by one gives
        // height 11.
        EXPECT_EQ(up->value(), 11);
        QTest::keyClick(up, Qt::Key_Down);
        EXPECT_EQ(up->value(), 10);
        EXPECT_EQ(tracker->geometry().height(), 11);
        // Margins that leave less than 16 x 16 source pixels are refused.
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_EQ(dialogs_.Messages.size(), 1u) << dialogs_.AllMessages();
        EXPECT_NE(dialogs_.Messages[0].Text.find("16 x 16"), std::string::npos);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnDefault"), Qt::LeftButton);
        // Default returns the rectangle to the whole picture, and Cancel then stores nothing: both
        // crop values stay 0.
        EXPECT_EQ(tracker->geometry(), QRect(16, 0, 337, 253));
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(w.Queue().Record(0).CropTop, 0);
    EXPECT_EQ(w.Queue().Record(0).CropUpShown, 0);
}

TEST_F(EditDialogsTest, ClosingADialogAtOnceLeavesNoPlayerBehind) {
    TfrmMain& w = Open();
    w.OpenSourcePaths({QString::fromStdString(Clip("quick.mp4", 2.0))});
    w.Queue().SetCurrentRow(0);
    // Each dialog is cancelled as soon as it opens. Crop comes twice so a second opening is
    // checked too. The player pointer is taken inside the driver and checked after the dialog has
    // closed.
    for (const QString entry : {"&Trim", "&Crop", "&Crop"}) {
        SCOPED_TRACE(entry.toStdString());
        TPreviewPlayer* player = nullptr;
        FromEditMenu(entry, [&](QWidget* modal) {
            if (auto* trim = qobject_cast<TfrmTrim*>(modal)) player = &trim->Editor().Player();
            if (auto* crop = qobject_cast<TfrmCrop*>(modal)) player = &crop->Editor().Player();
            QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        });
        ASSERT_NE(player, nullptr);
        // The trim dialog is kept, the crop dialog lives until the next one.
        EXPECT_FALSE(player->Opened());
    }
    EXPECT_TRUE(dialogs_.Messages.empty()) << dialogs_.AllMessages();
}

// The source file is removed after it is queued. Each dialog then names it as gone, and the trim
// and crop stored before are left as they were.
TEST_F(EditDialogsTest, ASourceThatHasGoneIsNamedAndNothingIsStored) {
    TfrmMain& w = Open();
    const std::string clip = Clip("gone.mp4", 1.0);
    w.OpenSourcePaths({QString::fromStdString(clip)});
    w.Queue().SetCurrentRow(0);
    w.Queue().Record(0).TrimStart = 123;
    w.Queue().Record(0).CropTop = 8;
    // The row's trim cell is saved so the end of the test can show that nothing rewrote it.
    const std::string cell = w.Queue().Row(0).SubItems[1];
    fs::remove(clip);
    for (const QString entry : {"&Trim", "&Crop"}) {
        SCOPED_TRACE(entry.toStdString());
        dialogs_.Messages.clear();
        FromEditMenu(entry, [&](QWidget* modal) {
            // Polled, because the message may come only after the dialog has opened.
            ASSERT_TRUE(WaitFor([&] { return !dialogs_.Messages.empty(); }, 5000));
            EXPECT_NE(dialogs_.Messages[0].Text.find("is not there any more"), std::string::npos)
                << dialogs_.AllMessages();
            // OK on the dialog closes it without storing anything.
            QTest::mouseClick(modal->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            EXPECT_FALSE(modal->isVisible());
        });
        // Each entry counts two messages, the first being the one about the missing source. The
        // list is cleared before each entry.
        EXPECT_EQ(dialogs_.Messages.size(), 2u) << dialogs_.AllMessages();
    }
    // Neither dialog changed the record or the row's trim cell.
    EXPECT_EQ(w.Queue().Record(0).TrimStart, 123);
    EXPECT_EQ(w.Queue().Record(0).CropTop, 8);
    EXPECT_EQ(w.Queue().Row(0).SubItems[1], cell);
}

} // namespace
