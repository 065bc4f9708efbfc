/*
 * Implements the watermark dialog. Its Watermark page lists text and image layers shown over a
 * picture view, and its Effect page sets brightness, contrast, saturation and exposure. Every edit
 * goes to editor_, and Sync then repaints the list, the scene's layer items and the controls from
 * the editor's state; syncing_ blocks the control signals that this repaint sets off. The player
 * is opened from the event loop after construction. Its OnHook runs the editor's preview rendering
 * and stores the newest picture under pictureLock_, and a 15 ms timer takes that picture into the
 * scene. done() closes the player before the dialog ends.
 */
#include "ui/WinWaterMark.h"

#include "common/GlobalObject.h"
#include "common/Paths.h"
#include "editing/QtTextRasterizer.h"
#include "editing/SystemColors.h"
#include "ui/Pictures.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace zarn {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The channels come from ResolveColor's result, not from c itself, so a value that ResolveColor
// maps to another colour shows as that colour.
QColor BgrColor(uint32_t c) {
    const uint32_t v = ResolveColor(c);
    return QColor(ColorR(v), ColorG(v), ColorB(v));
}

// "%.2d:%.2d:%.2d.%.3d" of a time in microseconds.
QString PlayerTime(int64_t us) {
    // A negative time shows as zero. For example, 3,723,456,000 us is 3,723,456 ms, which prints
    // as 01:02:03.456. The hours field is not wrapped, so it just widens past 99.
    if (us < 0) us = 0;
    const int64_t ms = us / 1000;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return buf;
}

// A text layer's pixels as the renderer composes them: the cell in the
// background colour (white beyond it) or transparent, glyphs in the font colour.
QImage TextLayerImage(const TWmItemRec& item) {
    // Negative or zero sizes become 0, but the QImage is at least 1x1. An empty cell or empty text
    // therefore yields a single transparent pixel.
    const int w = std::max(0, int(std::lround(item.Layer.Width)));
    const int h = std::max(0, int(std::lround(item.Layer.Height)));
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    if (w == 0 || h == 0 || item.Text.empty()) return img;
    TTextMask mask;
    // If rasterizing throws, the layer shows as fully transparent instead of ending the dialog.
    try {
        mask = TQtTextRasterizer().Rasterize(item.Font, item.Text);
    } catch (const std::exception&) {
        return img;
    }
    const uint32_t fore = ResolveColor(item.Font.Color), back = ResolveColor(item.BackColor);
    const int fg[3] = {ColorR(fore), ColorG(fore), ColorB(fore)};
    const int bg[3] = {ColorR(back), ColorG(back), ColorB(back)};
    static const int white[3] = {255, 255, 255};
    // Pixels past the mask's width or height count as coverage 0. With a background, each channel
    // mixes b and the font colour by cov/255 with rounding: white over black at cov 128 gives
    // (255*127+127)/255 = 127. Without a background, the pixel takes the font colour with alpha
    // equal to the coverage.
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool inCell = x < mask.Width && y < mask.Height;
            const int cov = inCell ? mask.At(x, y) : 0;
            if (item.UseBackColor) {
                const int* b = inCell ? bg : white;
                int c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = (b[k] * (255 - cov) + fg[k] * cov + 127) / 255;
                line[x] = qRgb(c[0], c[1], c[2]);
            } else {
                line[x] = qRgba(fg[0], fg[1], fg[2], cov);
            }
        }
    }
    return img;
}

// The QImage first wraps pic's bits, with pic's stride, without owning them. copy() gives the
// result its own pixels, so it stays valid after pic changes or goes away.
QImage PictureImage(const TBgrPicture& pic) {
    return QImage(pic.Bits(), pic.Width(), pic.Height(), pic.Stride(), QImage::Format_BGR888).copy();
}

// The look a text layer's pixels depend on besides its version.
uint64_t LookKey(const TWmItemRec& item) {
    // The font colour goes to the upper 32 bits, the back colour is XORed into the lower bits, and
    // bit 63 carries UseBackColor. Anything the key leaves out, such as text or font face, needs a
    // new Layer.Version before SyncLayers draws it again.
    return uint64_t(item.Font.Color) << 32 ^ item.BackColor ^ (item.UseBackColor ? 1ull << 63 : 0);
}

// Draws a 16x16 icon. The image kind gets a framed picture with a polygon and a circle; the text
// kind gets a bold centred "T".
QPixmap ListIcon(bool image) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (image) {
        p.setPen(QColor(0x40, 0x60, 0x90));
        p.setBrush(QColor(0xD8, 0xE8, 0xF8));
        p.drawRect(1, 2, 13, 11);
        p.setBrush(QColor(0x30, 0x90, 0x40));
        p.drawPolygon(QPolygon({QPoint(2, 12), QPoint(6, 7), QPoint(9, 10), QPoint(11, 8), QPoint(14, 12)}));
        p.setBrush(QColor(0xF0, 0xC0, 0x20));
        p.drawEllipse(QPoint(11, 5), 2, 2);
    } else {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(QColor(0x20, 0x40, 0xA0));
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "T");
    }
    return pm;
}

// The list's lines: 24 pixels high, icon, elided text, the focused line framed.
class TWmListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The fixed 24-pixel height matches the size hint SyncList sets and the list's fixed height of
    // four lines.
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex&) const override {
        return QSize(o.rect.width(), 24);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
        const QRect r = o.rect;
        // "Focused" here means the item's selected state, which SyncList keeps on the editor's
        // selected line.
        const bool focused = o.state & QStyle::State_Selected;
        p->save();
        p->fillRect(r, focused ? QColor(0xB9, 0xCC, 0xEC) : QColor(0xF6, 0xF7, 0xF8));
        if (focused) {
            p->setPen(QColor(0x7A, 0xA0, 0xDA));
            p->drawRect(r.adjusted(0, 0, -1, -1));
        }
        // SyncList stores each item's Kind under Qt::UserRole. Kind 1 gets the picture icon, and
        // any other value gets the "T".
        const bool image = index.data(Qt::UserRole).toInt() == 1;
        // The static icons are built on the first paint and shared by every later one.
        static const QPixmap icons[2] = {ListIcon(false), ListIcon(true)};
        p->drawPixmap(r.left() + 1, r.top() + (r.height() - 16) / 2, icons[image ? 1 : 0]);
        // Text starts at x+19: 1 pixel margin, 16 pixels of icon, 2 pixels gap. OpenInPlaceEditor
        // places its editor at 21 to line up with it.
        const QRect textRect(r.left() + 19, r.top(), r.width() - 21, r.height());
        p->setPen(Qt::black);
        const QString text =
            o.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
        p->restore();
    }
};

} // namespace

// Two thumbs on one bar: the lower one at least 1 below the upper one.
class TRangeBar : public QWidget {
public:
    // Values run from 0 to max_ across the widget's width, less Margin on each side.
    explicit TRangeBar(QWidget* parent) : QWidget(parent) {
        setMinimumHeight(22);
        setMouseTracking(false);
    }
    // max is raised to at least 1 so that XOf and ValueAt never divide by zero. low and high are
    // taken as given, without clamping; the thumbs move only through this call.
    void SetRange(int max, int low, int high) {
        max_ = std::max(max, 1), low_ = low, high_ = high;
        update();
    }
    int Low() const { return low_; }
    int High() const { return high_; }
    std::function<void(int)> OnLow, OnHigh;
    // Where a value lies, in pixels, and the value under a point.
    int XOf(int v) const { return Margin + int(std::lround(double(v) * (width() - 2 * Margin) / max_)); }
    // Inverse of XOf, and unclamped. Example: width 112 leaves a 100-pixel track; with max 50,
    // x=56 gives (50*50)/100 = 25, and XOf(25) = 6+50 = 56. Points outside the track give values
    // below 0 or above max.
    int ValueAt(int x) const {
        return int(std::lround(double(x - Margin) * max_ / std::max(1, width() - 2 * Margin)));
    }

protected:
    // Paints a rounded track, then the highlighted span between low and high, then a 10x16 thumb
    // centred on each value.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int cy = height() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Mid));
        p.drawRoundedRect(QRect(Margin, cy - 2, width() - 2 * Margin, 4), 2, 2);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRect(QRect(XOf(low_), cy - 2, XOf(high_) - XOf(low_), 4));
        for (int v : {low_, high_}) {
            p.setBrush(isEnabled() ? palette().color(QPalette::Button) : palette().color(QPalette::Window));
            p.setPen(palette().color(QPalette::Dark));
            p.drawRoundedRect(QRectF(XOf(v) - 5, cy - 8, 10, 16), 2, 2);
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        const int x = int(e->position().x());
        thumb_ = std::abs(x - XOf(low_)) <= std::abs(x - XOf(high_)) ? 0 : 1;
        if (x > XOf(high_)) thumb_ = 1;
        // A press moves the chosen thumb to the point at once, not only after a move.
        Drag(x);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Mouse tracking is off, so moves arrive only while a button is held. thumb_ -1 then means
        // no drag.
        if (thumb_ >= 0) Drag(int(e->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent*) override { thumb_ = -1; }

private:
    static constexpr int Margin = 6;
    // Only reports the value. The bar redraws at a new place only when SetRange is called back,
    // here from SyncControls after the editor has applied its rules.
    void Drag(int x) {
        const int v = ValueAt(x);
        if (thumb_ == 0 && OnLow) OnLow(v);
        if (thumb_ == 1 && OnHigh) OnHigh(v);
    }
    // thumb_: -1 means no drag, 0 the low thumb, 1 the high thumb.
    int max_ = 1, low_ = 0, high_ = 1, thumb_ = -1;
};

namespace {

// The list's in-place editor: Return and Escape end the editing and go no
// further, so they never press the dialog's OK or Cancel.
class TInPlaceEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Escape only hides the editor. Text already sent to the editor through textEdited stays.
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) {
            hide();
            e->accept();
            return;
        }
        // For Return, the base handling emits editingFinished, which hides the editor through the
        // connection in BuildWatermarkPage.
        QLineEdit::keyPressEvent(e);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) e->accept();
    }
};

// A spin edit that takes no typing, only its arrows.
class TArrowSpin : public QSpinBox {
public:
    // The range is set before any value is given, and a read-only line edit leaves only the arrows
    // and arrow keys to change it.
    TArrowSpin(QWidget* parent, int min, int max) : QSpinBox(parent) {
        setRange(min, max);
        lineEdit()->setReadOnly(true);
    }
};

// One entry per WmColourList colour: a swatch, the name without its first two characters, and the
// value as uint data. SelectColour and the change handlers match and read that data.
QComboBox* ColourBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const TWmColour& c : WmColourList()) {
        QPixmap swatch(14, 14);
        swatch.fill(BgrColor(c.Value));
        box->addItem(QIcon(swatch), QString(c.Name).mid(2), QVariant::fromValue<uint>(c.Value));
    }
    return box;
}

// Looks for an exact value match. A value not in the list is appended as six hex digits, for
// example 0x1234 as "#001234". A later call with the same value then finds that entry, so it is
// never added twice.
void SelectColour(QComboBox* box, uint32_t value) {
    int i = box->findData(QVariant::fromValue<uint>(value));
    if (i < 0) {
        // A colour outside the list still shows, as a custom entry.
        QPixmap swatch(14, 14);
        swatch.fill(BgrColor(value));
        box->addItem(QIcon(swatch), QString("#%1").arg(value, 6, 16, QChar('0')),
                     QVariant::fromValue<uint>(value));
        i = box->count() - 1;
    }
    // This emits currentIndexChanged. When called from SyncControls, the act wrapper drops it
    // because syncing_ is set.
    box->setCurrentIndex(i);
}

} // namespace

// No scrollbars, no frame and no smoothing, so scaled pixels stay sharp. FitPicture sizes the
// scene into the viewport.
TLayerView::TLayerView(QWidget* parent) : QGraphicsView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setRenderHint(QPainter::SmoothPixmapTransform, false);
    setCacheMode(QGraphicsView::CacheNone);
}

// Fits the whole scene rect, keeping its aspect. That rect is 440x330 until a file or picture sets
// it to the video's size.
void TLayerView::FitPicture() {
    if (scene()) fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
}

// Refits after every resize so the picture always fills the view.
void TLayerView::resizeEvent(QResizeEvent* e) {
    QGraphicsView::resizeEvent(e);
    FitPicture();
}

// The transform is reset, so the checks are in viewport pixels and stay 13 pixels at any zoom.
// Square (0,0) has an even sum and is grey; square (13,0) is white.
void TLayerView::drawBackground(QPainter* painter, const QRectF&) {
    // 13-pixel squares of the view itself, grey at the top left.
    painter->save();
    painter->resetTransform();
    const QSize size = viewport()->size();
    for (int y = 0; y < size.height(); y += 13)
        for (int x = 0; x < size.width(); x += 13)
            painter->fillRect(x, y, 13, 13,
                              ((x / 13 + y / 13) % 2) ? QColor(Qt::white) : QColor(0xB0, 0xB0, 0xB0));
    painter->restore();
}

// Only the left button presses, in scene coordinates, which are the layers' coordinates.
void TLayerView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnPress) OnPress(mapToScene(e->position().toPoint()));
}

void TLayerView::mouseMoveEvent(QMouseEvent* e) {
    // The dialog knows whether a drag is under way (it began with a press on a layer).
    if (OnDrag) OnDrag(mapToScene(e->position().toPoint()));
}

// Ends a drag; only the left button counts, matching the press.
void TLayerView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnRelease) OnRelease(mapToScene(e->position().toPoint()));
}

// Builds the page tabs and the preview, wires the buttons, player controls and view callbacks,
// starts the picture timer, then loads the queue entry into the editor.
TfrmWaterMark::TfrmWaterMark(TAppCore& core, int row, const TUiServices& services, QWidget* parent)
    : QDialog(parent), core_(core), row_(row), services_(services) {
    setObjectName("frmWaterMark");
    setWindowTitle("Water Mark");
    setModal(true);
    setFixedSize(786, 605);

    // Tight margins: the page and the 440-pixel picture fill the 780-pixel client area.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 5, 5, 5);
    root->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    root->addLayout(top, 1);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("pgcWaterMark");
    pages_->setFixedWidth(312);
    auto* wmPage = new QWidget;
    wmPage->setObjectName("tsWatermark");
    auto* fxPage = new QWidget;
    fxPage->setObjectName("tsEffect");
    pages_->addTab(wmPage, "Watermark");
    pages_->addTab(fxPage, "Effect");
    top->addWidget(pages_);

    auto* preview = new QGroupBox("Source Preview", this);
    preview->setObjectName("grpbxPreview");
    auto* pv = new QVBoxLayout(preview);
    pv->setContentsMargins(4, 4, 4, 4);
    stack_ = new QStackedWidget(preview);
    stack_->setFixedSize(440, 330);
    view_ = new TLayerView(stack_);
    view_->setObjectName("imgView");
    // The scene starts at the stack's 440x330 size; FileOpened and ShowLatestPicture replace it
    // with the video's size.
    scene_ = new QGraphicsScene(this);
    scene_->setSceneRect(0, 0, 440, 330);
    view_->setScene(scene_);
    picture_ = scene_->addPixmap(QPixmap());
    // The picture sits at z -1, under the layer items, whose z is their list index from 0.
    picture_->setZValue(-1);
    picture_->setTransformationMode(Qt::FastTransformation);
    // A width-0 (cosmetic) dashed frame at z 1e9 stays above every layer. It stays hidden until
    // SyncLayers finds a selected layer.
    frame_ = scene_->addRect(QRectF(), QPen(QColor(0x20, 0x60, 0xE0), 0, Qt::DashLine));
    frame_->setZValue(1e9);
    frame_->setVisible(false);
    // The handle is the frame's only child; SyncLayers reaches it as childItems().front() and
    // sizes it to the zoom.
    auto* handle = new QGraphicsRectItem(frame_);
    handle->setData(0, QString("handle"));
    handle->setPen(QPen(Qt::black, 0));
    handle->setBrush(Qt::white);
    videoPanel_ = new TVideoPanel(stack_);
    videoPanel_->setObjectName("pnlVideo");
    // Stack page 0 is the layer view and page 1 is the video panel; the tab handler switches
    // between them.
    stack_->addWidget(view_);
    stack_->addWidget(videoPanel_);
    pv->addWidget(stack_, 0, Qt::AlignHCenter);
    auto* controls = new QHBoxLayout;
    imgbtnPlay_ = new QToolButton(preview);
    imgbtnPlay_->setObjectName("imgbtnPlay");
    imgbtnPlay_->setIcon(ButtonIcon(TButtonPicture::Play));
    imgbtnPlay_->setToolTip("play");
    imgbtnPause_ = new QToolButton(preview);
    imgbtnPause_->setObjectName("imgbtnPause");
    imgbtnPause_->setIcon(ButtonIcon(TButtonPicture::Pause));
    imgbtnPause_->setToolTip("pause");
    // Both buttons stay disabled until OpenSource has opened the player.
    imgbtnPlay_->setEnabled(false);
    imgbtnPause_->setEnabled(false);
    // The 0..100 range holds only until FileOpened sets it to the bar's pixel width.
    seekBar_ = new TSeekBar(Qt::Horizontal, preview);
    seekBar_->setObjectName("trcSeek");
    seekBar_->setRange(0, 100);
    seekBar_->setEnabled(false);
    controls->addWidget(imgbtnPlay_);
    controls->addWidget(imgbtnPause_);
    controls->addWidget(seekBar_, 1);
    pv->addLayout(controls);
    auto* times = new QHBoxLayout;
    lblPlayTime_ = new QLabel("Play Time", preview);
    lblPlayTime_->setObjectName("lblPlayTime");
    lblLength_ = new QLabel("Length", preview);
    lblLength_->setObjectName("lblLength");
    times->addWidget(lblPlayTime_);
    times->addStretch(1);
    times->addWidget(lblLength_);
    pv->addLayout(times);
    pv->addStretch(1);
    top->addWidget(preview, 1);

    BuildWatermarkPage(wmPage);
    BuildEffectPage(fxPage);

    auto* buttons = new QHBoxLayout;
    auto* btnHelp = new QPushButton("&Help", this);
    btnHelp->setObjectName("btnHelp");
    auto* btnOk = new QPushButton("&Ok", this);
    btnOk->setObjectName("btnOk");
    auto* btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    btnOk->setDefault(true);

    // Nothing happens when no Desktop service is given.
    connect(btnHelp, &QPushButton::clicked, this, [this] {
        if (services_.Desktop)
            services_.Desktop->OpenUrl(Q(TGlobalObject().HomePage() + "help/watermark.html"));
    });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // The Watermark tab shows the layer view, and the Effect tab shows the video panel. The view
    // refits because it may have been resized while hidden.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int page) {
        stack_->setCurrentIndex(page == 0 ? 0 : 1);
        if (page == 0) view_->FitPicture();
    });
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] {
        player_.Resume();
        imgbtnPlay_->setEnabled(false);
        imgbtnPause_->setEnabled(true);
        seekBar_->setEnabled(true);
    });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] {
        player_.Pause();
        imgbtnPlay_->setEnabled(true);
        imgbtnPause_->setEnabled(false);
    });
    // While seeking_ is set, PositionReport stops moving the handle under the user's drag.
    connect(seekBar_, &QSlider::sliderPressed, this, [this] { seeking_ = true; });
    // Seeks to the handle's fraction of the duration. Example: maximum 300, value 150, duration
    // 10,000,000 us gives 5,000,000 us. Nothing is sought when either value is 0.
    connect(seekBar_, &QSlider::sliderReleased, this, [this] {
        const int64_t duration = editor_.DurationUS();
        if (seekBar_->maximum() > 0 && duration > 0)
            player_.Seek(0, false, int64_t(double(seekBar_->value()) / seekBar_->maximum() * duration));
        seeking_ = false;
    });

    // A press picks or drags a layer, a move drags it, and a release ends the drag.
    view_->OnPress = [this](QPointF p) { ViewPressed(p); };
    view_->OnDrag = [this](QPointF p) { ViewDragged(p); };
    view_->OnRelease = [this](QPointF) { dragging_ = false; };

    // Pictures come from the player's thread; the newest one is taken here.
    auto* timer = new QTimer(this);
    // Each tick shows at most the newest picture; earlier unshown ones have already been
    // overwritten.
    timer->setInterval(15);
    connect(timer, &QTimer::timeout, this, [this] { ShowLatestPicture(); });
    timer->start();

    // Opening: the entry's values, the controls' defaults, the caption, then the player.
    if (row_ >= 0 && row_ < core_.Queue().Count()) {
        const TQueueRow& r = core_.Queue().Row(row_);
        editor_.Load(*r.Record, cmbFont_->count() > 0 ? cmbFont_->itemText(0).toStdString() : "Sans");
        setWindowTitle(Q(TWaterMarkEditor::Caption(r.IsFile() ? r.Record->SourceFile : r.Caption)));
    } else {
        row_ = -1;
        editor_.Load(TlvFilesRecord{}, cmbFont_->count() > 0 ? cmbFont_->itemText(0).toStdString() : "Sans");
    }
    // Sync writes the watermark controls under syncing_, and SyncEffects writes the effect
    // sliders. Those sliders pass the same values back to the editor.
    Sync();
    SyncEffects();
    // A zero-time single shot opens the source from the event loop once construction has returned,
    // so the dialog shows before the player loads.
    if (row_ >= 0) QTimer::singleShot(0, this, [this] { OpenSource(); });
}

// ClosePlayer does nothing a second time, so it is harmless here after done() has already closed
// the player.
TfrmWaterMark::~TfrmWaterMark() {
    ClosePlayer();
}

void TfrmWaterMark::BuildWatermarkPage(QWidget* page) {
    auto* v = new QVBoxLayout(page);
    v->setSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // Auto-default is off so Return does not press these buttons. Each is at least its text width
    // plus 12 and stretches 2; Up and Down are then cut to 1, half the share.
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(text, page);
        b->setObjectName(name);
        b->setAutoDefault(false);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 12);
        buttons->addWidget(b, 2);
        return b;
    };
    btnAddText_ = button("btnAddText", "Add Text");
    btnAddImage_ = button("btnAddImage", "Add Image");
    btnDelete_ = button("btnDelete", "Delete");
    btnUp_ = button("btnUp", "Up");
    btnDown_ = button("btnDown", "Down");
    for (QPushButton* b : {btnUp_, btnDown_})
        buttons->setStretch(buttons->indexOf(b), 1);
    v->addLayout(buttons);

    lstWaterMark_ = new QListWidget(page);
    lstWaterMark_->setObjectName("lstWaterMark");
    lstWaterMark_->setItemDelegate(new TWmListDelegate(lstWaterMark_));
    lstWaterMark_->setUniformItemSizes(true);
    // Four 24-pixel lines plus 4 pixels of border.
    lstWaterMark_->setFixedHeight(24 * 4 + 4);
    // Lines are never edited by Qt's own triggers, only by edtInPlace_, which opens on a double
    // click or on Add Text.
    lstWaterMark_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->addWidget(lstWaterMark_);
    // As a child of the viewport, its geometry is in the same coordinates as visualItemRect.
    edtInPlace_ = new TInPlaceEdit(lstWaterMark_->viewport());
    edtInPlace_->setObjectName("edtInPlace");
    QFont small = edtInPlace_->font();
    small.setPointSize(11);
    edtInPlace_->setFont(small);
    edtInPlace_->hide();

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    // Each row is a caption, a slider and a number label in grid columns 0 to 2. SyncControls
    // later replaces the position sliders' 0..100 range.
    auto bar = [&](int row, const char* caption, const char* name, const char* label, QSlider*& slider,
                   QLabel*& number, int max) {
        grid->addWidget(new QLabel(caption, page), row, 0);
        slider = new QSlider(Qt::Horizontal, page);
        slider->setObjectName(name);
        slider->setRange(0, max);
        grid->addWidget(slider, row, 1);
        number = new QLabel("0", page);
        number->setObjectName(label);
        number->setMinimumWidth(28);
        grid->addWidget(number, row, 2);
    };
    bar(0, "Horizontal Position:", "trcHorizontal", "lblHorizontal", trcHorizontal_, lblHorizontal_, 100);
    bar(1, "Vertical Position:", "trcVertical", "lblVertical", trcVertical_, lblVertical_, 100);
    bar(2, "Transparency:", "trcTransparency", "lblTransparency", trcTransparency_, lblTransparency_, 255);
    v->addLayout(grid);

    v->addWidget(new QLabel("Set the period of time when a watermark will be \nshow in the video", page));
    rangeBar_ = new TRangeBar(page);
    rangeBar_->setObjectName("rbTimeRange");
    v->addWidget(rangeBar_);
    auto* times = new QHBoxLayout;
    // The time fields are read-only; only their arrow buttons change the times, through the
    // editor's StepStart and StepEnd.
    auto timeField = [&](const char* caption, const char* name, QLineEdit*& field, QToolButton*& up,
                         QToolButton*& down) {
        times->addWidget(new QLabel(caption, page));
        field = new QLineEdit(page);
        field->setObjectName(name);
        field->setReadOnly(true);
        field->setFixedWidth(56);
        times->addWidget(field);
        auto* arrows = new QVBoxLayout;
        arrows->setSpacing(0);
        up = new QToolButton(page);
        up->setObjectName(QString(name) + "Up");
        up->setIcon(ButtonIcon(TButtonPicture::ArrowUp));
        up->setFixedSize(16, 11);
        down = new QToolButton(page);
        down->setObjectName(QString(name) + "Down");
        down->setIcon(ButtonIcon(TButtonPicture::ArrowDown));
        down->setFixedSize(16, 11);
        arrows->addWidget(up);
        arrows->addWidget(down);
        times->addLayout(arrows);
    };
    timeField("Start time:", "edtStartTime", edtStartTime_, btnStartUp_, btnStartDown_);
    times->addStretch(1);
    timeField("End Time:", "edtEndTime", edtEndTime_, btnEndUp_, btnEndDown_);
    v->addLayout(times);

    auto* back = new QGroupBox("Font background color", page);
    auto* bl = new QHBoxLayout(back);
    rbBackColor_ = new QRadioButton("Background color", back);
    rbBackColor_->setObjectName("rbBackColor");
    rbTransparent_ = new QRadioButton("Transparent", back);
    rbTransparent_->setObjectName("rbTransparent");
    cbBackColor_ = ColourBox(back, "cbBackColor");
    auto* backChoice = new QVBoxLayout;
    backChoice->addWidget(rbBackColor_);
    backChoice->addWidget(rbTransparent_);
    bl->addLayout(backChoice);
    bl->addWidget(cbBackColor_, 1);
    v->addWidget(back);

    auto* font = new QGridLayout;
    font->setVerticalSpacing(2);
    font->addWidget(new QLabel("Font Color:", page), 0, 0);
    cbFontColor_ = ColourBox(page, "cbFontColor");
    font->addWidget(cbFontColor_, 0, 1);
    font->addWidget(new QLabel("Font:", page), 1, 0);
    cmbFont_ = new QFontComboBox(page);
    cmbFont_->setObjectName("cmbFont");
    cmbFont_->setEditable(false); // a face is chosen from the list, never typed
    font->addWidget(cmbFont_, 1, 1);
    font->addWidget(new QLabel("Font Size:", page), 2, 0);
    cmbFontSize_ = new QComboBox(page);
    cmbFontSize_->setObjectName("cmbFontSize");
    // Sizes 7 to 70. SyncControls selects by text, so a size outside this list leaves no entry
    // selected.
    for (int s = 7; s <= 70; ++s)
        cmbFontSize_->addItem(QString::number(s));
    font->addWidget(cmbFontSize_, 2, 1);
    font->addWidget(new QLabel("Font Style:", page), 3, 0);
    auto* styles = new QGridLayout;
    ckBold_ = new QCheckBox("Bold", page);
    ckBold_->setObjectName("ckBold");
    ckItalic_ = new QCheckBox("Italic", page);
    ckItalic_->setObjectName("ckItalic");
    ckUnderline_ = new QCheckBox("Underline", page);
    ckUnderline_->setObjectName("ckUnderline");
    ckStrikeOut_ = new QCheckBox("Strikeout", page);
    ckStrikeOut_->setObjectName("ckStrikeOut");
    styles->addWidget(ckBold_, 0, 0);
    styles->addWidget(ckItalic_, 0, 1);
    styles->addWidget(ckUnderline_, 1, 0);
    styles->addWidget(ckStrikeOut_, 1, 1);
    font->addLayout(styles, 3, 1);
    v->addLayout(font);
    v->addStretch(1);

    // Every change goes to the editor, and the editor's state is painted back.
    auto act = [this](auto f) {
        // The return type is spelled out so that Qt can count the arguments
        // without instantiating the body; arguments a handler does not take are dropped.
        return [this, f](auto&&... args) -> void {
            // Drops signals raised while Sync writes the controls. Without this, each write would
            // go back into the editor as a user change.
            if (syncing_) return;
            // A handler that cannot take the signal's arguments is called without them. Example:
            // clicked(bool) reaching [this]{ editor_.Up(); } calls it with no argument.
            if constexpr (std::is_invocable_v<decltype(f), decltype(args)...>)
                f(args...);
            else
                f();
            // Repaints everything after each change, so the controls show what the editor made of
            // it, such as a clamped value.
            Sync();
        };
    };
    // The add buttons are not wrapped by act, since their handlers call Sync themselves.
    connect(btnAddText_, &QPushButton::clicked, this, [this] { btnAddTextClick(); });
    connect(btnAddImage_, &QPushButton::clicked, this, [this] { btnAddImageClick(); });
    // The in-place editor is hidden first so it does not stay over a line that is about to go.
    connect(btnDelete_, &QPushButton::clicked, this, act([this] {
                edtInPlace_->hide();
                editor_.Delete();
            }));
    connect(btnUp_, &QPushButton::clicked, this, act([this] { editor_.Up(); }));
    connect(btnDown_, &QPushButton::clicked, this, act([this] { editor_.Down(); }));
    // Row -1, sent when the list is cleared or loses its current row, selects nothing.
    connect(lstWaterMark_, &QListWidget::currentRowChanged, this, act([this](int r) {
                if (r >= 0) editor_.Select(r);
            }));
    // A click selects again even when the row did not change, which currentRowChanged would not
    // report.
    connect(lstWaterMark_, &QListWidget::itemClicked, this,
            act([this](QListWidgetItem* it) { editor_.Select(lstWaterMark_->row(it)); }));
    // Opens only for text lines; OpenInPlaceEditor ignores image lines.
    connect(lstWaterMark_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* it) { OpenInPlaceEditor(lstWaterMark_->row(it)); });
    // textEdited fires only on typing, not on setText, so opening the editor with the line's text
    // sends nothing back.
    connect(edtInPlace_, &QLineEdit::textEdited, this,
            act([this](const QString& t) { editor_.SetText(editor_.Selected(), t.toStdString()); }));
    connect(edtInPlace_, &QLineEdit::editingFinished, this, [this] { edtInPlace_->hide(); });
    connect(trcHorizontal_, &QSlider::valueChanged, this, act([this](int v) { editor_.SetPosX(v); }));
    connect(trcVertical_, &QSlider::valueChanged, this, act([this](int v) { editor_.SetPosY(v); }));
    connect(trcTransparency_, &QSlider::valueChanged, this,
            act([this](int v) { editor_.SetTransparency(v); }));
    // The range bar's callbacks go through act as well, so each drag step is followed by a Sync
    // that moves the thumbs.
    rangeBar_->OnLow = act([this](int v) { editor_.SetStart(v); });
    rangeBar_->OnHigh = act([this](int v) { editor_.SetEnd(v); });
    connect(btnStartUp_, &QToolButton::clicked, this, act([this] { editor_.StepStart(1); }));
    connect(btnStartDown_, &QToolButton::clicked, this, act([this] { editor_.StepStart(-1); }));
    connect(btnEndUp_, &QToolButton::clicked, this, act([this] { editor_.StepEnd(1); }));
    connect(btnEndDown_, &QToolButton::clicked, this, act([this] { editor_.StepEnd(-1); }));
    // Both radio buttons report toggled on a switch; only the one turning on acts, so the flag is
    // set once.
    connect(rbBackColor_, &QRadioButton::toggled, this, act([this](bool on) {
                if (on) editor_.SetUseBackColor(true);
            }));
    connect(rbTransparent_, &QRadioButton::toggled, this, act([this](bool on) {
                if (on) editor_.SetUseBackColor(false);
            }));
    connect(cbBackColor_, &QComboBox::currentIndexChanged, this,
            act([this](int i) { editor_.SetBackColor(cbBackColor_->itemData(i).toUInt()); }));
    connect(cbFontColor_, &QComboBox::currentIndexChanged, this,
            act([this](int i) { editor_.SetFontColor(cbFontColor_->itemData(i).toUInt()); }));
    connect(cmbFont_, &QFontComboBox::currentTextChanged, this,
            act([this](const QString& f) { editor_.SetFontName(f.toStdString()); }));
    connect(cmbFontSize_, &QComboBox::currentTextChanged, this,
            act([this](const QString& s) { editor_.SetFontSize(s.toStdString()); }));
    const std::pair<QCheckBox*, TWmStyle> styleBoxes[] = {{ckBold_, TWmStyle::Bold},
                                                          {ckItalic_, TWmStyle::Italic},
                                                          {ckUnderline_, TWmStyle::Underline},
                                                          {ckStrikeOut_, TWmStyle::StrikeOut}};
    // The init-capture copies style into the lambda, because a structured binding cannot be
    // captured directly in C++17.
    for (auto [box, style] : styleBoxes)
        connect(box, &QCheckBox::toggled, this,
                act([this, style = style](bool on) { editor_.SetStyle(style, on); }));
}

// Each effect takes two grid rows, the caption spanning both columns above its slider and spin
// box. Reset is on row 8, and row 9 takes the spare height.
void TfrmWaterMark::BuildEffectPage(QWidget* page) {
    auto* grid = new QGridLayout(page);
    auto row = [&](int r, const char* caption, const char* trc, const char* sped, int min, int max,
                   QSlider*& slider, QSpinBox*& spin, void (TWaterMarkEditor::*set)(int32_t)) {
        grid->addWidget(new QLabel(caption, page), r * 2, 0, 1, 2);
        slider = new QSlider(Qt::Horizontal, page);
        slider->setObjectName(trc);
        slider->setRange(min, max);
        spin = new TArrowSpin(page, min, max);
        spin->setObjectName(sped);
        grid->addWidget(slider, r * 2 + 1, 0);
        grid->addWidget(spin, r * 2 + 1, 1);
        // The pair follows each other; either sets the value the hook reads.
        QSlider* s = slider;
        QSpinBox* sp = spin;
        // The slider is the source of the value. It mirrors itself into the spin box, then calls
        // the editor setter through the member pointer. Effect changes do not call Sync.
        connect(slider, &QSlider::valueChanged, this, [this, sp, set](int v) {
            if (sp->value() != v) sp->setValue(v);
            (editor_.*set)(v);
        });
        // The spin box only moves the slider, whose handler sets the editor. Example: spin 10→11
        // sets the slider to 11; the slider sees the spin already at 11, so it just calls the
        // setter. The != checks stop the pair from echoing.
        connect(spin, &QSpinBox::valueChanged, this, [s](int v) {
            if (s->value() != v) s->setValue(v);
        });
    };
    row(0, "Brightness:", "trcBrightness", "spedBrightness", 0, 512, trcBrightness_, spedBrightness_,
        &TWaterMarkEditor::SetBrightness);
    row(1, "Contrast:", "trcContrast", "spedContrast", -100, 100, trcContrast_, spedContrast_,
        &TWaterMarkEditor::SetContrast);
    row(2, "Saturation:", "trcSaturation", "spedSaturation", 0, 512, trcSaturation_, spedSaturation_,
        &TWaterMarkEditor::SetSaturation);
    row(3, "Exposure:", "trcExposure", "spedExposure", -255, 512, trcExposure_, spedExposure_,
        &TWaterMarkEditor::SetExposure);
    auto* reset = new QPushButton("Reset", page);
    reset->setObjectName("btnReset");
    reset->setAutoDefault(false);
    grid->addWidget(reset, 8, 0, 1, 2, Qt::AlignLeft);
    grid->setRowStretch(9, 1);
    // After the reset, SyncEffects moves the sliders, and each slider passes its reset value back
    // to the editor.
    connect(reset, &QPushButton::clicked, this, [this] {
        editor_.ResetEffects();
        SyncEffects();
    });
}

// Only the sliders are set; the spin boxes follow through the sliders' handlers.
void TfrmWaterMark::SyncEffects() {
    const TWmEffects fx = editor_.Effects();
    trcBrightness_->setValue(fx.Brightness);
    trcContrast_->setValue(fx.Contrast);
    trcSaturation_->setValue(fx.Saturation);
    trcExposure_->setValue(fx.Exposure);
}

void TfrmWaterMark::OpenSource() {
    if (closed_ || row_ < 0) return;
    // Gives up quietly when the dialog is closed, has no row, or the AV library cannot be loaded
    // from the plug-in folder.
    if (!player_.AVLibLoaded() && !player_.LoadAVLib(PlugInDir())) return;
    std::string source;
    try {
        const TQueueRow& r = core_.Queue().Row(row_);
        // Disc entries first need the disc's data loaded and its subtitle palette given to the
        // player.
        if (!r.IsFile()) {
            if (!core_.Dvd().EnsureLoaded()) return;
            player_.SubtitlePalette = core_.Dvd().SubtitlePalette(core_.DrivePath());
        }
        source = core_.SourceFor(row_, TTitlePurpose::Preview);
    } catch (const std::exception&) {
        return; // the dialog stays without a picture; editing still works
    }
    // All callbacks are set before SetHook and Open, so the first reports already find them.
    player_.OnFileOpen = [this](TCustomPlayer*, int64_t d, int32_t w, int32_t h, int32_t& sw, int32_t& sh) {
        FileOpened(d, w, h, sw, sh);
    };
    player_.OnPosition = [this](TCustomPlayer*, int64_t pts) { PositionReport(pts); };
    player_.OnState = [this](TCustomPlayer*, TPlayState s) { StateReport(s); };
    // The player's thread: the renderer's preview work, then a copy for the view.
    player_.OnHook = [this](TCustomPlayer*, TBgrPicture& picture, int64_t pts) {
        editor_.RenderPreview(picture);
        // Only the newest picture is kept. fresh_ tells ShowLatestPicture that it has not been
        // shown yet.
        std::lock_guard lock(pictureLock_);
        latest_ = picture;
        latestPts_ = pts;
        fresh_ = true;
    };
    player_.SetHook(true);
    // If Open fails, the play, pause and seek controls stay disabled.
    if (!player_.Open(source, videoPanel_, false)) return;
    imgbtnPlay_->setEnabled(false);
    imgbtnPause_->setEnabled(true);
    seekBar_->setEnabled(true);
}

// Reports the panel's size back through screenW and screenH, passes the stream's facts to the
// editor, and shows the duration.
void TfrmWaterMark::FileOpened(int64_t duration, int32_t width, int32_t height, int32_t& screenW,
                               int32_t& screenH) {
    screenW = videoPanel_->width();
    screenH = videoPanel_->height();
    editor_.FileOpened(duration, width, height);
    lblLength_->setText("Duration:    " + PlayerTime(editor_.DurationUS()));
    lblPlayTime_->setText("0.0");
    // The range equals the bar's pixel width, giving one step per pixel. The handle is hidden when
    // the duration is 0.
    seekBar_->setRange(0, seekBar_->width());
    seekBar_->setValue(0);
    seekBar_->SetHandleVisible(duration > 0);
    if (width > 0 && height > 0) {
        // The scene takes the video's size, so layer positions are in video pixels.
        scene_->setSceneRect(0, 0, width, height);
        view_->FitPicture();
    }
    // Sync lets the controls take the ranges that the editor's FileOpened has set.
    Sync();
}

void TfrmWaterMark::PositionReport(int64_t pts) {
    lblPlayTime_->setText("Time:    " + PlayerTime(pts));
    const int64_t duration = editor_.DurationUS();
    // Example: pts 2,500,000, duration 10,000,000 and maximum 300 give 75. The result is clamped
    // to 0..maximum, and nothing moves while the user drags or the duration is 0.
    if (!seeking_ && duration > 0)
        seekBar_->setValue(
            int(std::clamp<double>(double(pts) / duration * seekBar_->maximum(), 0, seekBar_->maximum())));
}

void TfrmWaterMark::StateReport(TPlayState state) {
    // Only the end of playback acts, and only while the dialog is open. It rewinds to 0 and
    // pauses; the seek bar stays disabled until Play enables it again.
    if (state != psEnd || closed_) return;
    seekBar_->setValue(0);
    seekBar_->setEnabled(false);
    player_.Seek(0, false, 0);
    player_.Pause();
    imgbtnPlay_->setEnabled(true);
    imgbtnPause_->setEnabled(false);
}

void TfrmWaterMark::ShowLatestPicture() {
    TBgrPicture picture;
    int64_t pts = 0;
    {
        std::lock_guard lock(pictureLock_);
        if (!fresh_) return;
        fresh_ = false;
        picture = latest_;
        pts = latestPts_;
    }
    if (picture.Empty()) return;
    picture_->setPixmap(QPixmap::fromImage(PictureImage(picture)));
    // The scene is resized and refitted only when the picture's size differs from the current
    // rect.
    if (scene_->sceneRect() != QRectF(0, 0, picture.Width(), picture.Height())) {
        scene_->setSceneRect(0, 0, picture.Width(), picture.Height());
        view_->FitPicture();
    }
    hasPicture_ = true;
    // The editor is told the picture's time before SyncLayers, so layer visibility follows the
    // time being shown.
    editor_.ShowAt(pts);
    SyncLayers();
}

// The scene point at the middle of the viewport; new layers are placed there.
QPointF TfrmWaterMark::VisibleCentre() const {
    return view_->mapToScene(view_->viewport()->rect().center());
}

// Sync runs before the editor opens, so the new line exists in the list for OpenInPlaceEditor to
// find.
void TfrmWaterMark::btnAddTextClick() {
    edtInPlace_->hide();
    const QPointF c = VisibleCentre();
    editor_.AddText(c.x(), c.y());
    Sync();
    OpenInPlaceEditor(editor_.Selected());
}

void TfrmWaterMark::btnAddImageClick() {
    const QString path = services_.Dialogs->OpenFile(this, "Add Image", "Bitmap files (*.bmp)");
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty()) return;
    const QPointF c = VisibleCentre();
    const std::string error = editor_.AddImage(path.toStdString(), c.x(), c.y());
    // A non-empty error is shown as a warning; Sync runs either way.
    if (!error.empty()) services_.Dialogs->Message(this, Q(error), "Warning", TMsgIcon::Warning);
    Sync();
}

void TfrmWaterMark::OpenInPlaceEditor(int line) {
    // Only text lines (Kind 0) within range get the editor.
    if (line < 0 || line >= int(editor_.Items().size()) || editor_.Items()[line].Kind != 0) return;
    const QRect r = lstWaterMark_->visualItemRect(lstWaterMark_->item(line));
    // Placed right of the icon, 2 pixels into the 24-pixel line and 20 pixels high, leaving 25
    // pixels of the list's width.
    edtInPlace_->setGeometry(21, r.top() + 2, lstWaterMark_->width() - 25, 20);
    edtInPlace_->setText(Q(editor_.Items()[line].Text));
    edtInPlace_->show();
    edtInPlace_->selectAll();
    edtInPlace_->setFocus();
}

void TfrmWaterMark::ViewPressed(QPointF pos) {
    // The frame's own area drags the selected layer; elsewhere the topmost
    // shown layer under the mouse is chosen and dragged.
    const auto& items = editor_.Items();
    int hit = -1;
    if (editor_.LayerSelected() && frame_->isVisible() && frame_->rect().contains(pos))
        hit = editor_.Selected();
    // Searches from the last line down, because a higher index means a higher z and the layer on
    // top.
    for (int i = int(items.size()) - 1; hit < 0 && i >= 0; --i) {
        QGraphicsPixmapItem* layer = LayerItem(i);
        if (layer && layer->isVisible() && layer->sceneBoundingRect().contains(pos)) hit = i;
    }
    if (hit < 0) {
        editor_.ClearSelection();
        dragging_ = false;
    } else {
        editor_.Select(hit);
        // A drag starts only if the editor reports a layer selected after Select.
        dragging_ = editor_.LayerSelected();
        const TWmLayer& l = editor_.Items()[hit].Layer;
        // The press's offset from the layer's top left keeps the layer from jumping. Example: a
        // layer at (100,50) pressed at (130,60) gets offset (30,10); a move to (200,90) puts its
        // top left at (170,80).
        dragOffset_ = pos - QPointF(l.Left, l.Top);
    }
    Sync();
}

// Moves arrive for any button, so this flag decides whether they drag.
void TfrmWaterMark::ViewDragged(QPointF pos) {
    if (!dragging_) return;
    const QPointF topLeft = pos - dragOffset_;
    editor_.MoveLayer(topLeft.x(), topLeft.y());
    Sync();
}

// layers_ is keyed by the item's Id, not its line, so the line is first turned into an Id. Returns
// null out of range or when no layer item exists.
QGraphicsPixmapItem* TfrmWaterMark::LayerItem(int line) const {
    if (line < 0 || line >= int(editor_.Items().size())) return nullptr;
    auto it = layers_.find(editor_.Items()[line].Id);
    return it == layers_.end() ? nullptr : it->second;
}

void TfrmWaterMark::Sync() {
    // syncing_ covers all three steps, since each can set off control signals.
    syncing_ = true;
    SyncList();
    SyncLayers();
    SyncControls();
    syncing_ = false;
}

void TfrmWaterMark::SyncList() {
    const auto& items = editor_.Items();
    while (lstWaterMark_->count() > int(items.size()))
        delete lstWaterMark_->takeItem(lstWaterMark_->count() - 1);
    while (lstWaterMark_->count() < int(items.size()))
        lstWaterMark_->addItem(new QListWidgetItem);
    for (int i = 0; i < int(items.size()); ++i) {
        QListWidgetItem* it = lstWaterMark_->item(i);
        it->setText(Q(items[i].Line()));
        it->setData(Qt::UserRole, items[i].Kind);
        it->setSizeHint(QSize(0, 24));
    }
    lstWaterMark_->setCurrentRow(editor_.Selected());
}

// Scene items are matched to editor items by Id and moved from layers_ into kept. Items whose
// layer is not Made are skipped, so their old scene item is deleted with those left over at the
// end.
void TfrmWaterMark::SyncLayers() {
    const auto& items = editor_.Items();
    std::map<uint64_t, QGraphicsPixmapItem*> kept;
    for (int i = 0; i < int(items.size()); ++i) {
        const TWmItemRec& item = items[i];
        if (!item.Layer.Made) continue;
        QGraphicsPixmapItem* layer;
        if (auto it = layers_.find(item.Id); it != layers_.end()) {
            layer = it->second;
            layers_.erase(it);
        } else {
            layer = scene_->addPixmap(QPixmap());
            layer->setTransformationMode(Qt::FastTransformation);
            // A new scene item drops any stale drawn_ entry, so its pixels are always drawn.
            drawn_.erase(item.Id);
        }
        kept[item.Id] = layer;
        // Text pixels are drawn again only when their look changed.
        const std::pair<uint32_t, uint64_t> look{item.Layer.Version, item.Kind == 0 ? LookKey(item) : 0};
        auto d = drawn_.find(item.Id);
        if (d == drawn_.end() || d->second != look) {
            layer->setPixmap(
                QPixmap::fromImage(item.Kind == 0 ? TextLayerImage(item) : PictureImage(*item.Layer.Image)));
            drawn_[item.Id] = look;
        }
        layer->setPos(item.Layer.Left, item.Layer.Top);
        // Alpha 0..255 becomes opacity 0..1; for example, 128 gives about 0.5.
        layer->setOpacity(item.Layer.Alpha / 255.0);
        layer->setZValue(i); // the list's order is the drawing order
        layer->setVisible(item.Layer.Visible);
    }
    // Anything still in layers_ belongs to a removed or unmade item, so it leaves the scene along
    // with its drawn_ key.
    for (auto& [id, layer] : layers_) {
        scene_->removeItem(layer);
        delete layer;
        drawn_.erase(id);
    }
    layers_ = std::move(kept);

    const TWmItemRec* sel = editor_.Selected() >= 0 ? &items[editor_.Selected()] : nullptr;
    // The frame is at least 1x1, so an empty layer still shows a frame.
    if (editor_.LayerSelected() && sel && sel->Layer.Made) {
        const QRectF r(sel->Layer.Left, sel->Layer.Top, std::max(sel->Layer.Width, 1.0),
                       std::max(sel->Layer.Height, 1.0));
        frame_->setRect(r);
        auto* handle = static_cast<QGraphicsRectItem*>(frame_->childItems().front());
        // Divides by the view's scale: at scale 0.5 the handle is 12 scene units. The 0.01 floor
        // keeps a zero scale from dividing by zero.
        const double s = 6 / std::max(view_->transform().m11(), 0.01); // 6 screen pixels
        handle->setRect(QRectF(r.center() - QPointF(s / 2, s / 2), QSizeF(s, s)));
        frame_->setVisible(true);
    } else {
        frame_->setVisible(false);
    }
}

void TfrmWaterMark::SyncControls() {
    const TWmControls& c = editor_.Controls();
    const bool any = editor_.Selected() >= 0;
    // Ranges are set before values so a value is not clamped against an old range.
    trcHorizontal_->setRange(0, c.PosMaxX);
    trcVertical_->setRange(0, c.PosMaxY);
    trcHorizontal_->setValue(c.PosX);
    trcVertical_->setValue(c.PosY);
    // The position sliders are enabled when the editor allows positions or any line is selected.
    trcHorizontal_->setEnabled(c.PosEnabled || any);
    trcVertical_->setEnabled(c.PosEnabled || any);
    lblHorizontal_->setText(QString::number(c.PosX));
    lblVertical_->setText(QString::number(c.PosY));
    trcTransparency_->setValue(c.Transparency);
    lblTransparency_->setText(QString::number(c.Transparency));
    rangeBar_->SetRange(c.RangeMax, c.RangeLow, c.RangeHigh);
    edtStartTime_->setText(Q(c.StartText));
    edtEndTime_->setText(Q(c.EndText));
    rbBackColor_->setChecked(c.UseBackColor);
    rbTransparent_->setChecked(!c.UseBackColor);
    SelectColour(cbBackColor_, c.BackColor);
    SelectColour(cbFontColor_, c.FontColor);
    // A face not found in the combo leaves the current face shown.
    const int face = cmbFont_->findText(Q(c.FontName));
    if (face >= 0) cmbFont_->setCurrentIndex(face);
    cmbFontSize_->setCurrentIndex(cmbFontSize_->findText(QString::number(c.FontSize)));
    ckBold_->setChecked(c.Bold);
    ckItalic_->setChecked(c.Italic);
    ckUnderline_->setChecked(c.Underline);
    ckStrikeOut_->setChecked(c.StrikeOut);
    // All font controls follow FontControls, and the back-colour box also needs the background
    // option on.
    for (QWidget* w :
         std::initializer_list<QWidget*>{cbFontColor_, cmbFont_, cmbFontSize_, ckBold_, ckItalic_,
                                         ckUnderline_, ckStrikeOut_, rbBackColor_, rbTransparent_})
        w->setEnabled(c.FontControls);
    cbBackColor_->setEnabled(c.FontControls && c.UseBackColor);
}

void TfrmWaterMark::btnOkClick() {
    // The edits are stored into the queue's record only for a valid row. accept() then ends in
    // done(), which closes the player.
    if (row_ >= 0 && row_ < core_.Queue().Count()) editor_.Store(core_.Queue().Record(row_));
    accept();
}

void TfrmWaterMark::ClosePlayer() {
    // closed_ makes later calls do nothing and tells OpenSource and StateReport to stop.
    if (closed_) return;
    closed_ = true;
    // The hook is turned off first so no more pictures are rendered for this dialog. A paused
    // player is resumed before Close.
    player_.SetHook(false);
    if (player_.Paused()) player_.Resume();
    player_.Close(true);
    // The callbacks are cleared after closing, so the player keeps nothing that points at this
    // dialog.
    player_.OnHook = nullptr;
    player_.OnFileOpen = nullptr;
    player_.OnPosition = nullptr;
    player_.OnState = nullptr;
}

void TfrmWaterMark::done(int result) {
    // OK, Cancel and the close button all end here: the player goes first, so
    // no picture arrives for a window that is going.
    ClosePlayer();
    QDialog::done(result);
}

} // namespace zarn
