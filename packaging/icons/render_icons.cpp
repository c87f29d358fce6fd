// Renders the program's icon from its SVG into every size the desktops and Windows ask for:
//   tarvik-icon-render <svg> <folder>
// writes <folder>/hicolor/<n>x<n>/apps/tarvik.png and <folder>/tarvik.ico. The results are
// committed; run it again (packaging/icons/render) after changing the SVG.

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <cstdio>
#include <vector>

namespace {

constexpr std::array sizes{16, 24, 32, 48, 64, 128, 256};

QImage render(QSvgRenderer &svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 32-bit device-independent bitmap as an icon holds it: the colour rows bottom-up in BGRA
// (Format_ARGB32 in little-endian memory), then a one-bit mask set where the image is clear.
QByteArray iconBitmap(const QImage &image) {
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size) << qint32(2 * size) << quint16(1) << quint16(32) << quint32(0)
        << quint32(size * size * 4 + size * maskStride) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = size - 1; y >= 0; --y)
        out.writeRawData(reinterpret_cast<const char *>(image.constScanLine(y)), size * 4);
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            if (qAlpha(pixels[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(row.constData(), maskStride);
    }
    return bytes;
}

// Icon file: a header, one directory entry per image, then the images; the largest as PNG, the
// others as bitmaps, which every Windows version reads.
QByteArray iconFile(const std::vector<QImage> &images) {
    std::vector<QByteArray> data;
    for (const QImage &image : images)
        data.push_back(image.width() >= 256 ? png(image) : iconBitmap(image));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out << quint8(size >= 256 ? 0 : size) << quint8(size >= 256 ? 0 : size) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(data[i].size()) << offset;
        offset += quint32(data[i].size());
    }
    for (const QByteArray &image : data)
        out.writeRawData(image.constData(), int(image.size()));
    return bytes;
}

bool write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: tarvik-icon-render <svg> <folder>\n");
        return 2;
    }
    QSvgRenderer svg(arguments.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    const QDir folder(arguments.at(2));
    std::vector<QImage> images;
    for (const int size : sizes) {
        images.push_back(render(svg, size));
        const QString path = folder.filePath(QStringLiteral("hicolor/%1x%1/apps/tarvik.png").arg(size));
        if (!QDir().mkpath(QFileInfo(path).path()) || !write(path, png(images.back()))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (!write(folder.filePath(QStringLiteral("tarvik.ico")), iconFile(images))) {
        std::fprintf(stderr, "cannot write the icon file\n");
        return 1;
    }
    return 0;
}
