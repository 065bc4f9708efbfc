// The effects and watermark dialog ("Water Mark"): its own preview player,
// the picture view with the watermark layers, and the two pages over
// TWaterMarkEditor. The window turns events into editor calls and paints
// the editor's state.
#pragma once

#include "app/AppCore.h"
#include "app/WaterMarkEditor.h"
#include "ui/UiServices.h"

#include <QDialog>
#include <QGraphicsView>

#include <map>
#include <mutex>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QToolButton;

namespace zarn {

class TSeekBar;
class TVideoPanel;
class TRangeBar;

// The picture view: the preview picture over a checkerboard, scaled to fit,
// and the layers. Mouse presses and drags are handed to the dialog.
class TLayerView : public QGraphicsView {
public:
    explicit TLayerView(QWidget* parent);
    std::function<void(QPointF scenePos)> OnPress, OnDrag, OnRelease;
    void FitPicture();

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class TfrmWaterMark : public QDialog {
public:
    // Edits queue row `row` of the core (-1: the queue is empty).
    TfrmWaterMark(TAppCore& core, int row, const TUiServices& services, QWidget* parent = nullptr);
    ~TfrmWaterMark() override;

    const TWaterMarkEditor& Editor() const { return editor_; }
    TLayerView* PictureView() const { return view_; }
    // The layer item of a line (nullptr when its layer was not made).
    QGraphicsPixmapItem* LayerItem(int line) const;
    // Whether a picture from the player has been shown.
    bool HasPicture() const { return hasPicture_; }

    void done(int result) override;

private:
    void BuildWatermarkPage(QWidget* page);
    void BuildEffectPage(QWidget* page);
    void OpenSource();
    void FileOpened(int64_t duration, int32_t width, int32_t height, int32_t& screenW, int32_t& screenH);
    void PositionReport(int64_t pts);
    void StateReport(TPlayState state);
    void ShowLatestPicture();
    QPointF VisibleCentre() const;

    void btnAddTextClick();
    void btnAddImageClick();
    void OpenInPlaceEditor(int line);
    void ViewPressed(QPointF pos);
    void ViewDragged(QPointF pos);
    void btnOkClick();
    void ClosePlayer();

    // Paints the editor's state: list, layers, controls.
    void Sync();
    void SyncList();
    void SyncLayers();
    void SyncControls();
    void SyncEffects();

    TAppCore& core_;
    int row_;
    TUiServices services_;
    TWaterMarkEditor editor_;
    TPreviewPlayer player_;
    bool syncing_ = false, closed_ = false, seeking_ = false, hasPicture_ = false;

    // The newest hooked picture, handed from the player's thread.
    std::mutex pictureLock_;
    TBgrPicture latest_;
    int64_t latestPts_ = 0;
    bool fresh_ = false;

    QTabWidget* pages_;
    QStackedWidget* stack_;
    TLayerView* view_;
    TVideoPanel* videoPanel_;
    QGraphicsScene* scene_;
    QGraphicsPixmapItem* picture_;
    QGraphicsRectItem* frame_;
    std::map<uint64_t, QGraphicsPixmapItem*> layers_;
    std::map<uint64_t, std::pair<uint32_t, uint64_t>> drawn_; // version and look of each layer's pixels
    bool dragging_ = false;
    QPointF dragOffset_;

    QListWidget* lstWaterMark_;
    QLineEdit* edtInPlace_;
    QPushButton *btnAddText_, *btnAddImage_, *btnDelete_, *btnUp_, *btnDown_;
    QSlider *trcHorizontal_, *trcVertical_, *trcTransparency_;
    QLabel *lblHorizontal_, *lblVertical_, *lblTransparency_;
    TRangeBar* rangeBar_;
    QLineEdit *edtStartTime_, *edtEndTime_;
    QToolButton *btnStartUp_, *btnStartDown_, *btnEndUp_, *btnEndDown_;
    QRadioButton *rbBackColor_, *rbTransparent_;
    QComboBox *cbBackColor_, *cbFontColor_, *cmbFontSize_;
    QFontComboBox* cmbFont_;
    QCheckBox *ckBold_, *ckItalic_, *ckUnderline_, *ckStrikeOut_;

    QSlider *trcBrightness_, *trcContrast_, *trcSaturation_, *trcExposure_;
    QSpinBox *spedBrightness_, *spedContrast_, *spedSaturation_, *spedExposure_;

    QToolButton *imgbtnPlay_, *imgbtnPause_;
    TSeekBar* seekBar_;
    QLabel *lblPlayTime_, *lblLength_;
};

} // namespace zarn
