// The committed icon files: every size the desktops and Windows ask for, rendered from the one mark.

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

const QList<int> sizes{16, 24, 32, 48, 64, 128, 256};

QString iconFolder() {
    return QStringLiteral(TARVIK_PACKAGING_DIR "/icons");
}

TEST(IconFiles, HoldEverySizeOfTheSameMark) {
    QImageReader ico(iconFolder() + QStringLiteral("/tarvik.ico"), "ico");
    ASSERT_EQ(ico.imageCount(), sizes.size()) << ico.errorString().toStdString();
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        const QImage png(iconFolder() + QStringLiteral("/hicolor/%1x%1/apps/tarvik.png").arg(size));
        ASSERT_EQ(png.size(), QSize(size, size)) << size;
        ASSERT_TRUE(ico.jumpToImage(i));
        const QImage fromIco = ico.read();
        ASSERT_EQ(fromIco.size(), QSize(size, size)) << ico.errorString().toStdString();
        // The same pixels in both files; the corners are clear and the middle is painted.
        EXPECT_EQ(fromIco.convertToFormat(QImage::Format_ARGB32), png.convertToFormat(QImage::Format_ARGB32))
            << size;
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255) << size;
    }
}

} // namespace
