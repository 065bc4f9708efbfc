// Writes the picture behind the empty queue (a 24-bit bitmap file).
#include "ui/Pictures.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zarn_make_skin OUT.bmp\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QImage picture = zarn::EmptyQueuePicture().convertToFormat(QImage::Format_RGB888);
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "BMP")) {
        std::fprintf(stderr, "zarn_make_skin: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
