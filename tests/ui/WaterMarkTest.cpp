// The effects and watermark dialog as a user drives it: layers added, moved
// and styled with the mouse and keys, effects set, OK, and then the file the
// window converts against the command line's with the same values.
#include "UiTestSupport.h"

#include "../cli/CliRun.h"
#include "app/Snapshot.h"
#include "ui/QueueView.h"
#include "ui/WinWaterMark.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <cmath>

using namespace zarn;
using namespace zarn::uitest;
namespace fs = std::filesystem;

namespace {

// Every decoded picture of a file's first video stream, as BGR bytes.
struct TDecoded {
    // Width and Height are set from each decoded frame, so they hold the last frame's size. Pixel
    // assumes every frame has that size.
    int Width = 0, Height = 0;
    std::vector<std::vector<uint8_t>> Frames;
    // Rows are packed with no padding at 3 bytes per pixel, and nothing is bounds-checked. For
    // example, x 10, y 2 with Width 320 gives byte (2*320+10)*3 = 1950.
    const uint8_t* Pixel(size_t frame, int x, int y) const {
        return &Frames[frame][(size_t(y) * Width + x) * 3];
    }
};

// Opens the file, decodes every packet of its best video stream and converts each frame to BGR24
// at its own size, with point sampling. Decoding a null packet at the end drains frames the
// decoder still holds. It returns false when the file won't open, has no video stream or the codec
// won't open, and also when no frame came out.
bool DecodeBgr(const std::string& path, TDecoded& out) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    // Its result is not checked; stream selection below decides whether anything is decoded.
    avformat_find_stream_info(fmt, nullptr);
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Without a video stream nothing is read or decoded, but the cleanup further down still runs.
    bool ok = vs >= 0;
    AVCodecContext* ctx = nullptr;
    if (ok) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
        ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Takes every frame the decoder has ready. The loop ends as soon as avcodec_receive_frame asks
    // for more input or reports the end.
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            out.Width = frame->width, out.Height = frame->height;
            // The cached context is reused while the size and format stay the same. Input and
            // output sizes are equal, so only the pixel format changes.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                                       nullptr, nullptr);
            std::vector<uint8_t> bgr(size_t(frame->width) * frame->height * 3);
            uint8_t* dst[1] = {bgr.data()};
            // The stride is exactly width*3, which is the packing that Pixel's index arithmetic
            // expects.
            int stride[1] = {frame->width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            out.Frames.push_back(std::move(bgr));
        }
    };
    while (ok && av_read_frame(fmt, pkt) >= 0) {
        // Packets of other streams are skipped, and a packet the decoder refuses yields no frames.
        if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0) take();
        av_packet_unref(pkt);
    }
    if (ok) {
        // A null packet puts the decoder into draining mode, so take() collects the frames it
        // still holds.
        avcodec_send_packet(ctx, nullptr);
        take();
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return ok && !out.Frames.empty();
}

// Mean squared error over the frames both files have, and over the bytes both frames have, turned
// into decibels. A mean of 6.5 gives 10*log10(65025/6.5), about 40.0, the test's limit. Identical
// input returns 99 in place of infinity, and no bytes at all returns 0, so empty decodes fail the
// check.
double Psnr(const TDecoded& a, const TDecoded& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t f = 0; f < std::min(a.Frames.size(), b.Frames.size()); ++f)
        for (size_t i = 0; i < a.Frames[f].size() && i < b.Frames[f].size(); ++i, ++n) {
            const double d = double(a.Frames[f][i]) - b.Frames[f][i];
            sum += d * d;
        }
    if (n == 0) return 0;
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// Looks for a strong byte 2 with weak bytes 0 and 1, the byte the test's logo sets to 255.
bool Red(const uint8_t* bgr) {
    return bgr[2] > 180 && bgr[1] < 80 && bgr[0] < 80;
}

class WaterMarkTest : public TWindowTest {
protected:
    void SetUp() override {
        TWindowTest::SetUp();
        // Adds to the file TWindowTest::SetUp wrote, before Open() builds the window that reads
        // it.
        TIniFile ini(settings_);
        ini.WriteString("settings", "FormatCode", "2602"); // MPEG-4 Video: quick to encode
        ini.WriteString("settings", "FormatName", "MPEG-4 Video (*.mp4)");
    }

    // The clip as the only row, current.
    std::string AddClip() {
        std::string clip = Clip("wm.mp4", 3.0);
        // The clip is added through the core, not through a file dialog, and must count as exactly
        // one added file.
        TAddReport report = window_->Core().AddSources({clip});
        EXPECT_EQ(report.FilesAdded, 1);
        // A current row is what enables the effects entry, as the first test checks.
        window_->Queue().SetCurrentRow(0);
        return clip;
    }

    // The Edit menu's entry, shown as the user sees it and clicked.
    QAction* EffectsEntry() {
        QMenu* menu = window_->EditMenu();
        // The menu is popped up at (40, 40) in the window so its entries have geometry for a later
        // click. "&&" in the entry's text stands for one literal ampersand in Qt.
        menu->popup(window_->mapToGlobal(QPoint(40, 40)));
        EXPECT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
        return MenuAction(menu, "&Video Effect && Water Mark");
    }

    void OpenDialog(const std::function<void(TfrmWaterMark&)>& driver) {
        QMenu* menu = window_->EditMenu();
        QAction* entry = EffectsEntry();
        // An ASSERT inside this void helper only returns from the helper. The calling test goes
        // on, and its later checks fail instead.
        ASSERT_TRUE(entry && entry->isEnabled());
        // Clicks the entry's centre in the open menu. WithModal's timer then hands the dialog to
        // the driver and closes it afterwards if the driver left it open.
        WithModal([&] { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center()); },
                  [&](QWidget* modal) {
                      auto* dialog = dynamic_cast<TfrmWaterMark*>(modal);
                      ASSERT_NE(dialog, nullptr);
                      driver(*dialog);
                  });
    }

    template <typename T> static T* Child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

TEST_F(WaterMarkTest, TheEntryIsEnabledInBothMenusWhenARowIsCurrent) {
    Open();
    QAction* entry = EffectsEntry();
    // With an empty queue no row is current, so the entry is disabled.
    EXPECT_FALSE(entry->isEnabled());
    window_->EditMenu()->close();
    AddClip();
    EXPECT_TRUE(EffectsEntry()->isEnabled());
    window_->EditMenu()->close();

    QMenu* context = window_->ContextMenu();
    TQueueView* queue = window_->QueueView();
    // A right click 20 pixels in, at row 0's vertical centre, opens the queue's context menu.
    QTest::mouseClick(queue->viewport(), Qt::RightButton, {}, QPoint(20, queue->RowRect(0).center().y()));
    ASSERT_TRUE(WaitFor([&] { return context->isVisible(); }, 2000));
    EXPECT_TRUE(MenuAction(context, "&Video Effect && Water Mark")->isEnabled());
    context->close();
}

TEST_F(WaterMarkTest, CancelStoresNothingAndAnUnreadablePictureIsNamed) {
    Open();
    AddClip();
    const std::string bad = (dir_ / "bad.bmp").string();
    // A file with a bitmap name but text content, so loading the picture fails.
    std::ofstream(bad) << "not a bitmap";
    dialogs_.FileAnswers.push_back({QString::fromStdString(bad)});
    OpenDialog([&](TfrmWaterMark& d) {
        // The clip's path is longer than 55 characters: the caption cuts it.
        const QString title = d.windowTitle();
        // The caption starts with "Water Mark  /" and ends with "...mp4" followed by two spaces.
        EXPECT_TRUE(title.startsWith("Water Mark  /") && title.endsWith("...mp4  ")) << title.toStdString();
        QTest::mouseClick(Child<QPushButton>(&d, "btnAddText"), Qt::LeftButton);
        // Return with nothing typed still leaves one text row: the count of 1 below is that row
        // alone, since the unreadable picture adds none.
        QTest::keyClick(Child<QLineEdit>(&d, "edtInPlace"), Qt::Key_Return);
        QTest::mouseClick(Child<QPushButton>(&d, "btnAddImage"), Qt::LeftButton);
        ASSERT_EQ(dialogs_.Messages.size(), 1u);
        EXPECT_NE(dialogs_.Messages[0].Text.find(bad), std::string::npos) << dialogs_.AllMessages();
        EXPECT_EQ(Child<QListWidget>(&d, "lstWaterMark")->count(), 1);
        // Help goes through the desktop fake as one URL that contains "watermark".
        QTest::mouseClick(Child<QPushButton>(&d, "btnHelp"), Qt::LeftButton);
        ASSERT_EQ(desktop_.Urls.size(), 1u);
        EXPECT_NE(desktop_.Urls[0].find("watermark"), std::string::npos) << desktop_.Urls[0];
        QTest::mouseClick(Child<QPushButton>(&d, "btnCancel"), Qt::LeftButton);
    });
    // Cancel leaves the record's watermarks empty, even though a layer was added in the dialog.
    EXPECT_TRUE(window_->Queue().Record(0).WaterMarks.empty());
}

TEST_F(WaterMarkTest, ListOrderIsDrawingOrderAndLayersShowInTheirSeconds) {
    Open();
    AddClip();
    OpenDialog([&](TfrmWaterMark& d) {
        // The dialog can take a while to get the clip's picture, so up to 20 s is allowed.
        ASSERT_TRUE(WaitFor([&] { return d.HasPicture(); }, 20000));
        auto* addText = Child<QPushButton>(&d, "btnAddText");
        auto* edit = Child<QLineEdit>(&d, "edtInPlace");
        for (const char* text : {"one", "two", "three"}) {
            QTest::mouseClick(addText, Qt::LeftButton);
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        auto* list = Child<QListWidget>(&d, "lstWaterMark");
        ASSERT_EQ(list->count(), 3);
        // The third layer's item is kept so the test can follow it after the move.
        QGraphicsPixmapItem* three = d.LayerItem(2);
        // "three" was added last and is the current row, so Up moves it from row 2 to row 1. Its
        // item moves with it, and the z values follow the list, with later rows drawn above
        // earlier ones.
        QTest::mouseClick(Child<QPushButton>(&d, "btnUp"), Qt::LeftButton);
        EXPECT_EQ(list->item(1)->text(), "three");
        EXPECT_EQ(d.LayerItem(1), three);
        EXPECT_LT(d.LayerItem(0)->zValue(), three->zValue());
        EXPECT_LT(three->zValue(), d.LayerItem(2)->zValue());

        // "three" shows for seconds 0 to 1 only: hidden once the clip passes 2 s.
        auto* endDown = Child<QToolButton>(&d, "edtEndTimeDown");
        // Five clicks bring the end time to one second. Playback in the dialog then passes it, and
        // the layer must hide within 10 s while the other two stay shown.
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(endDown, Qt::LeftButton);
        EXPECT_EQ(Child<QLineEdit>(&d, "edtEndTime")->text(), "0:00:01");
        EXPECT_TRUE(WaitFor([&] { return !three->isVisible(); }, 10000));
        EXPECT_TRUE(d.LayerItem(0)->isVisible());
        EXPECT_TRUE(d.LayerItem(2)->isVisible());

        // Deleting takes the layer off the picture; the line above is focused.
        auto pixmaps = [&] {
            const QList<QGraphicsItem*> all = d.PictureView()->scene()->items();
            return std::count_if(all.begin(), all.end(),
                                 [](QGraphicsItem* i) { return i->type() == QGraphicsPixmapItem::Type; });
        };
        EXPECT_EQ(pixmaps(), 4); // the picture and three layers
        // Deletes the current row, "three" at row 1, leaving two rows with row 0 current and one
        // pixmap fewer.
        QTest::mouseClick(Child<QPushButton>(&d, "btnDelete"), Qt::LeftButton);
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(pixmaps(), 3);
        QTest::mouseClick(Child<QPushButton>(&d, "btnCancel"), Qt::LeftButton);
    });
    // Cancel stores none of the three layers.
    EXPECT_TRUE(window_->Queue().Record(0).WaterMarks.empty());
}

// What the dialog shows is what the conversion writes, and what the command
// line writes with the same values.
TEST_F(WaterMarkTest, TheConvertedFileShowsWhatTheDialogShowed) {
    Open();
    const std::string clip = AddClip();
    const std::string logo = (dir_ / "logo.bmp").string();
    // Only byte 2 of each pixel is set to 255, the byte Red() looks for.
    TBgrPicture red(40, 30);
    for (int y = 0; y < red.Height(); ++y)
        for (int x = 0; x < red.Width(); ++x)
            red.ScanLine(y)[x * 3 + 2] = 255;
    ASSERT_TRUE(WriteBmp24(logo, red));
    dialogs_.FileAnswers.push_back({QString::fromStdString(logo)});

    // Both are filled inside the dialog and used after it has closed, to compare against the
    // converted file.
    QPointF shownAt;
    QImage shown;
    OpenDialog([&](TfrmWaterMark& d) {
        ASSERT_TRUE(WaitFor([&] { return d.HasPicture(); }, 20000));
        // A text in the command line's look: DejaVu Sans 20 bold white, opaque.
        QTest::mouseClick(Child<QPushButton>(&d, "btnAddText"), Qt::LeftButton);
        auto* edit = Child<QLineEdit>(&d, "edtInPlace");
        ASSERT_TRUE(edit->isVisible());
        QTest::keyClicks(edit, "Zarn");
        QTest::keyClick(edit, Qt::Key_Return);
        // The line editor is visible only while a text is being typed. Return commits it and hides
        // it.
        EXPECT_FALSE(edit->isVisible());
        auto* face = Child<QFontComboBox>(&d, "cmbFont");
        face->setFocus();
        QTest::keyClicks(face, "DejaVu Sans");
        EXPECT_EQ(face->currentText(), "DejaVu Sans");
        auto* size = Child<QComboBox>(&d, "cmbFontSize");
        size->setFocus();
        QTest::keyClicks(size, "20");
        QTest::mouseClick(Child<QCheckBox>(&d, "ckBold"), Qt::LeftButton);
        auto* colour = Child<QComboBox>(&d, "cbFontColor");
        colour->setFocus();
        QTest::keyClicks(colour, "White");
        auto* alpha = Child<QSlider>(&d, "trcTransparency");
        alpha->setFocus();
        // End moves the slider to its maximum, and the label must show 255.
        QTest::keyClick(alpha, Qt::Key_End);
        EXPECT_EQ(Child<QLabel>(&d, "lblTransparency")->text(), "255");

        // The picture, added in the middle, then dragged up and left by 80 x 60 picture pixels.
        QTest::mouseClick(Child<QPushButton>(&d, "btnAddImage"), Qt::LeftButton);
        // The text and the picture are the only two layers, so index 1 is the picture.
        ASSERT_EQ(d.Editor().Items().size(), 2u) << dialogs_.AllMessages();
        QGraphicsPixmapItem* layer = d.LayerItem(1);
        ASSERT_NE(layer, nullptr);
        TLayerView* view = d.PictureView();
        const QPointF from = layer->sceneBoundingRect().center();
        const QPoint press = view->mapFromScene(from);
        // Added centred in the 320 x 240 picture, the 40 x 30 logo has its corner at 140,105.
        // Dragging it by 80,60 leaves it at 60,45, the position checked below.
        const QPoint release = view->mapFromScene(from - QPointF(80, 60));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
        // The middle move gives the view a drag step between press and release.
        QTest::mouseMove(view->viewport(), (press + release) / 2);
        QTest::mouseMove(view->viewport(), release);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, release);
        shownAt = layer->pos();
        EXPECT_NEAR(shownAt.x(), 60, 2);
        EXPECT_NEAR(shownAt.y(), 45, 2);
        // The horizontal slider follows the layer's rounded x.
        EXPECT_EQ(Child<QSlider>(&d, "trcHorizontal")->value(), int(std::lround(shownAt.x())));

        // The view as the user sees it, in picture pixels.
        shown = QImage(320, 240, QImage::Format_RGB32);
        {
            QPainter p(&shown);
            // Source and target are both 320 x 240, so each pixel of shown is one picture pixel of
            // the scene.
            view->scene()->render(&p, QRectF(0, 0, 320, 240), QRectF(0, 0, 320, 240));
        }

        // Effects: contrast 20 and exposure 30 with the spin fields' keys.
        auto* pages = Child<QTabWidget>(&d, "pgcWaterMark");
        // The second tab holds the effect fields.
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* contrast = Child<QSpinBox>(&d, "spedContrast");
        contrast->setFocus();
        // Two PageUps give 20 and three give 30. The sliders follow the spin fields.
        QTest::keyClick(contrast, Qt::Key_PageUp);
        QTest::keyClick(contrast, Qt::Key_PageUp);
        auto* exposure = Child<QSpinBox>(&d, "spedExposure");
        exposure->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(exposure, Qt::Key_PageUp);
        EXPECT_EQ(Child<QSlider>(&d, "trcContrast")->value(), 20);
        EXPECT_EQ(Child<QSlider>(&d, "trcExposure")->value(), 30);
        // OK is what writes the layers and effects into the queue record.
        QTest::mouseClick(Child<QPushButton>(&d, "btnOk"), Qt::LeftButton);
    });

    const TlvFilesRecord& rec = window_->Queue().Record(0);
    ASSERT_EQ(rec.WaterMarks.size(), 2u);
    EXPECT_EQ(rec.Contrast, 20);
    EXPECT_EQ(rec.Exposure, 30);
    const TWmRec& text = rec.WaterMarks[0];
    const TWmRec& image = rec.WaterMarks[1];
    EXPECT_EQ(text.Text, "Zarn");
    EXPECT_EQ(text.Font.Name, "DejaVu Sans");
    EXPECT_EQ(text.Font.Size, 20);
    EXPECT_TRUE(text.Font.Bold);
    // White as 0x00FFFFFF, with the top byte zero.
    EXPECT_EQ(text.Font.Color, 0x00FFFFFFu);
    EXPECT_EQ(text.TextAlpha, 255);
    EXPECT_FALSE(text.UseBackColor);
    // The stored position is the dragged position rounded to whole pixels, the same values the
    // command line gets below.
    EXPECT_EQ(image.ImageLeft, int(std::lround(shownAt.x())));
    EXPECT_EQ(image.ImageTop, int(std::lround(shownAt.y())));
    EXPECT_EQ(image.ImageAlpha, 255);

    // Converted from the window.
    QTest::mouseClick(Find<QPushButton>("btnBigStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !window_->Run().Running(); }));
    // The window names its output after the clip with "_(new)" added, in the output folder.
    const std::string fromWindow = out_ + "/wm_(new).mp4";
    ASSERT_TRUE(fs::exists(fromWindow)) << dialogs_.AllMessages();

    // Converted by the command line with the same values.
    const fs::path cliOut = dir_ / "cli";
    fs::create_directories(cliOut);
    // Builds the position and time suffix of a watermark argument. For example, 10,20 with seconds
    // 0 to 3 gives "@10,20,0-3".
    auto at = [](int x, int y, const TWmRec& w) {
        return "@" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w.StartSec) + "-" +
               std::to_string(w.EndSec);
    };
    // The command line gets the same format code, effects and both layers, with the stored
    // positions and seconds, and writes into its own folder.
    CliResult r =
        RunCli({"convert", clip, "--format", "2602", "--contrast", "20", "--exposure", "30",
                "--text-watermark", text.Text + at(text.TextLeft, text.TextTop, text), "--image-watermark",
                logo + at(image.ImageLeft, image.ImageTop, image), "--output-dir", cliOut.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    TDecoded a, b;
    ASSERT_TRUE(DecodeBgr(fromWindow, a));
    ASSERT_TRUE(DecodeBgr((cliOut / "wm_(new).mp4").string(), b));
    // Both runs must give the same number of frames and differ by less than a mean squared error
    // of about 6.5 per byte.
    ASSERT_EQ(a.Frames.size(), b.Frames.size());
    EXPECT_GT(Psnr(a, b), 40.0);

    // The logo lies where the dialog showed it, inside its corners, in the
    // dialog's view and in the converted pictures (which the format scales).
    auto frameAt = [&](size_t f, QPoint p) {
        // Maps a 320 x 240 picture pixel to the frame's size with integer division. A frame 640
        // pixels wide would turn x 63 into 126.
        return a.Pixel(f, p.x() * a.Width / 320, p.y() * a.Height / 240);
    };
    const int x0 = int(std::lround(shownAt.x())), y0 = int(std::lround(shownAt.y()));
    // Points 3 pixels inside each corner of the 40 x 30 logo (x0+3 to x0+36, y0+3 to y0+26), plus
    // one point inside it.
    const QPoint inside[] = {
        {x0 + 3, y0 + 3}, {x0 + 36, y0 + 3}, {x0 + 3, y0 + 26}, {x0 + 36, y0 + 26}, {x0 + 12, y0 + 20}};
    for (QPoint p : inside) {
        const QRgb v = shown.pixel(p);
        EXPECT_TRUE(qRed(v) > 180 && qGreen(v) < 80 && qBlue(v) < 80) << p.x() << "," << p.y();
        // Frame 5 and the second-to-last frame show the logo near both ends of the clip.
        for (size_t f : {size_t(5), a.Frames.size() - 2})
            EXPECT_TRUE(Red(frameAt(f, p))) << "frame " << f << " at " << p.x() << "," << p.y();
    }
    // Points 4 pixels to the left of and above the logo must not be red, so the logo has not
    // shifted or grown.
    for (QPoint p : {QPoint(x0 - 4, y0 + 15), QPoint(x0 + 20, y0 - 4)})
        EXPECT_FALSE(Red(frameAt(5, p))) << p.x() << "," << p.y();
}

} // namespace
