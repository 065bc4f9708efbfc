/*
 * Draws the program's pictures with QPainter at fixed pixel sizes, onto transparent pixmaps for
 * icons and opaque images for the larger pictures. A category icon maps the category number to a
 * device kind, which picks the glyph, and to a hue, which colours it. The program icon is drawn on
 * a 64-unit grid scaled to any size, and the empty-queue and splash pictures embed it at their own
 * sizes. No state is kept between calls; each call paints and returns a new picture.
 */
#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace zarn {

namespace {

// The kind of device a category stands for, which decides its glyph.
enum class TDevice { Player, Phone, Console, Screen, Disc, Film, Audio, Codec };

// Any number not listed here, negative ones included, gets the Player glyph.
TDevice DeviceOf(int category) {
    switch (category) {
    case 1:
    case 3:
    case 14:
    case 15:
    case 16:
    case 17:
        return TDevice::Phone;
    case 12:
    case 13:
        return TDevice::Console;
    case 2:
    case 21:
        return TDevice::Screen;
    case 22:
    case 23:
    case 24:
        return TDevice::Disc;
    case 18:
    case 19:
    case 25:
    case 26:
        return TDevice::Film;
    case 27:
        return TDevice::Audio;
    case 28:
        return TDevice::Codec;
    default:
        return TDevice::Player;
    }
}

// For example, category 8 gives 376 % 360 = hue 16; saturation and value are the same for every
// category.
QColor CategoryColour(int category) {
    // Hues spread around the circle, so neighbouring categories differ.
    return QColor::fromHsv((category * 47) % 360, 150, 190);
}

QPixmap Canvas(int w, int h) {
    QPixmap pm(w, h);
    // A new QPixmap's pixels are undefined, so it is cleared first; pixels a glyph does not touch
    // then stay transparent.
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

// Outlines sit on half-pixel coordinates such as 4.5, which centres a 1-pixel antialiased pen on a
// pixel row.
QPixmap CategoryIcon(int category) {
    QPixmap pm = Canvas(20, 20);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = CategoryColour(category);
    // darker(170) divides the colour's value by 1.7, so the outline of a value-190 fill has a
    // value of about 112.
    QColor dark = c.darker(170);
    p.setPen(QPen(dark, 1));
    switch (DeviceOf(category)) {
    case TDevice::Player:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(4.5, 1.5, 11, 17), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6.5, 3.5, 7, 6));
        p.drawEllipse(QPointF(10, 14), 2.5, 2.5);
        break;
    case TDevice::Phone:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(5.5, 1.5, 9, 17), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 4, 6, 10));
        p.drawLine(QPointF(9, 16.5), QPointF(11, 16.5));
        break;
    case TDevice::Console: {
        p.setBrush(c);
        QPainterPath pad;
        pad.addRoundedRect(QRectF(1.5, 6.5, 17, 9), 4, 4);
        p.drawPath(pad);
        // The cross is drawn after the pad with a white pen, so it paints over the pad's fill.
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(QPointF(5, 11), QPointF(8, 11));
        p.drawLine(QPointF(6.5, 9.5), QPointF(6.5, 12.5));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(13, 10), 1.2, 1.2);
        p.drawEllipse(QPointF(15, 12), 1.2, 1.2);
        break;
    }
    case TDevice::Screen:
        p.setBrush(c);
        p.drawRoundedRect(QRectF(1.5, 3.5, 17, 11), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 5.5, 13, 7));
        p.setPen(QPen(dark, 2));
        p.drawLine(QPointF(7, 17.5), QPointF(13, 17.5));
        break;
    case TDevice::Disc:
        p.setBrush(c);
        p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 10), 2.5, 2.5);
        // Angles are given in sixteenths of a degree, so this draws a 60-degree arc starting at 30
        // degrees, in translucent white over the disc.
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 4, 12, 12), 30 * 16, 60 * 16);
        break;
    case TDevice::Film:
        p.setBrush(c);
        p.drawRect(QRectF(2.5, 3.5, 15, 13));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        // Draws four holes down each side at 3-pixel steps, at y 4.5, 7.5, 10.5 and 13.5.
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(3.5, 4.5 + i * 3, 2, 2));
            p.drawRect(QRectF(14.5, 4.5 + i * 3, 2, 2));
        }
        p.drawRect(QRectF(7, 6, 6, 8));
        break;
    case TDevice::Audio:
        p.setBrush(c);
        p.drawEllipse(QPointF(6.5, 15), 3.5, 2.5);
        p.drawEllipse(QPointF(14.5, 13), 3.5, 2.5);
        p.setPen(QPen(dark, 1.5));
        p.drawLine(QPointF(9.5, 15), QPointF(9.5, 3));
        p.drawLine(QPointF(17.5, 13), QPointF(17.5, 1.5));
        p.drawLine(QPointF(9.5, 3), QPointF(17.5, 1.5));
        break;
    case TDevice::Codec: {
        // A play button squeezed between two arrows: the same picture, smaller.
        p.setBrush(c);
        p.drawRoundedRect(QRectF(4.5, 3.5, 11, 13), 2, 2);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        QPainterPath play;
        play.moveTo(8, 6.5);
        play.lineTo(13, 10);
        play.lineTo(8, 13.5);
        play.closeSubpath();
        p.drawPath(play);
        p.setPen(QPen(dark, 1.5));
        // The arrow tips stop at x 3.5 and 16.5, which are the body's left and right edges.
        p.drawLine(QPointF(0.5, 10), QPointF(3.5, 10));
        p.drawLine(QPointF(2, 8.5), QPointF(3.5, 10));
        p.drawLine(QPointF(2, 11.5), QPointF(3.5, 10));
        p.drawLine(QPointF(19.5, 10), QPointF(16.5, 10));
        p.drawLine(QPointF(18, 8.5), QPointF(16.5, 10));
        p.drawLine(QPointF(18, 11.5), QPointF(16.5, 10));
        break;
    }
    }
    return pm;
}

// Integer coordinates without antialiasing. The minus is the horizontal stroke at y 7, and the
// collapsed glyph adds a vertical stroke to make a plus.
QPixmap ExpanderGlyph(bool expanded) {
    QPixmap pm = Canvas(16, 16);
    QPainter p(&pm);
    p.setPen(QColor(120, 130, 150));
    p.setBrush(QColor(250, 250, 252));
    p.drawRect(3, 3, 9, 9);
    p.setPen(QPen(QColor(40, 50, 80), 1));
    p.drawLine(5, 7, 10, 7);
    if (!expanded) p.drawLine(7, 5, 7, 10);
    return pm;
}

// Every picture uses the same dark fill with no outline. ArrowDown and DropDown share one
// triangle.
QIcon ButtonIcon(TButtonPicture picture) {
    const int s = 16;
    QPixmap pm = Canvas(s, s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 60, 110));
    switch (picture) {
    case TButtonPicture::Play: {
        QPolygonF tri{{4, 2}, {14, 8}, {4, 14}};
        p.drawPolygon(tri);
        break;
    }
    case TButtonPicture::Pause:
        p.drawRect(QRectF(3.5, 2.5, 3.5, 11));
        p.drawRect(QRectF(9, 2.5, 3.5, 11));
        break;
    case TButtonPicture::Stop:
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case TButtonPicture::Snapshot:
        p.drawRoundedRect(QRectF(1, 4, 14, 10), 2, 2);
        p.drawRect(QRectF(5, 2, 6, 3));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 9), 3, 3);
        // The dark brush is restored so the inner dot shows dark inside the white ring.
        p.setBrush(QColor(40, 60, 110));
        p.drawEllipse(QPointF(8, 9), 1.5, 1.5);
        break;
    case TButtonPicture::ArrowUp:
        p.drawPolygon(QPolygonF{{3, 11}, {8, 5}, {13, 11}});
        break;
    case TButtonPicture::ArrowDown:
    case TButtonPicture::DropDown:
        p.drawPolygon(QPolygonF{{3, 5}, {8, 11}, {13, 5}});
        break;
    }
    return QIcon(pm);
}

// The drawing works in 64 by 64 units. For size 32 the scale is 0.5, so the outer circle's radius
// of 29 becomes 14.5 pixels.
QImage ProgramIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale must be set before any drawing, because it applies only to painting done after it.
    p.scale(size / 64.0, size / 64.0);
    QRadialGradient g(QPointF(26, 24), 34);
    g.setColorAt(0, QColor(236, 242, 252));
    g.setColorAt(0.6, QColor(150, 178, 226));
    g.setColorAt(1, QColor(86, 112, 170));
    p.setPen(QPen(QColor(50, 70, 120), 2));
    p.setBrush(g);
    p.drawEllipse(QPointF(32, 32), 29, 29);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 32), 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 60, 48));
    p.drawPolygon(QPolygonF{{40, 36}, {60, 47}, {40, 58}});
    return img;
}

// The image is opaque and starts uninitialised, so the white fill is what shows wherever no text
// or icon is drawn.
QImage EmptyQueuePicture() {
    QImage img(300, 160, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is rendered at 72 and drawn into a 72 by 72 rectangle, so it is not resampled.
    p.drawImage(QRect(24, 28, 72, 72), ProgramIcon(72));
    QFont big;
    big.setPixelSize(16);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(70, 90, 140));
    p.drawText(QRect(110, 30, 185, 24), Qt::AlignLeft | Qt::AlignVCenter, "The queue is empty");
    QFont small;
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(110, 120, 140));
    p.drawText(QRect(110, 58, 185, 70), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               "Press \"Add DVD\" or drop a disc image, a VIDEO_TS folder or video files here.");
    return img;
}

QImage CoverPicture() {
    QImage img(420, 240, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient covers the whole image, so no separate fill is needed before it.
    QLinearGradient g(0, 0, 420, 240);
    g.setColorAt(0, QColor(36, 52, 96));
    g.setColorAt(1, QColor(86, 112, 170));
    p.fillRect(img.rect(), g);
    // A few film frames across the back.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    // Frames 56 wide step every 68 pixels from x 20, so the sixth spans 360 to 416 within the
    // 420-pixel width.
    for (int i = 0; i < 6; ++i)
        p.drawRoundedRect(QRectF(20 + i * 68, 170, 56, 40), 4, 4);
    p.drawImage(QRect(28, 36, 112, 112), ProgramIcon(112));
    QFont title;
    title.setPixelSize(25);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(156, 52, 258, 40), Qt::AlignLeft | Qt::AlignVCenter, "Zarn DVD Ripper");
    QFont sub;
    sub.setPixelSize(14);
    p.setFont(sub);
    p.setPen(QColor(220, 228, 245));
    p.drawText(QRect(158, 94, 250, 48), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               "DVD titles and video files for phones, players, consoles and discs");
    return img;
}

} // namespace zarn
