// Writes the pictures of the skin folder: the one behind the empty queue (a
// 24-bit bitmap file) and the splash picture (JPEG).
#include "ui/Pictures.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zarn_make_skin FOLDER\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    QImage back = zarn::EmptyQueuePicture().convertToFormat(QImage::Format_RGB888);
    if (!back.save(dir + "/lvBack.bmp", "BMP") ||
        !zarn::CoverPicture().save(dir + "/zarndvdrippercover.jpg", "JPG", 90)) {
        std::fprintf(stderr, "zarn_make_skin: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
