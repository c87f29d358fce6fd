/*
 * Turns an image id into a link and a corner, and a decoded picture into the finished thumbnail.
 * shapeThumbnail() settles the target size, then crops, scales and rounds in that order, so the
 * corners are cut at the final size and scaling cannot distort them. Nothing is shared between
 * calls.
 */
#include "ui/thumbnail_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>

std::optional<ThumbnailId> parseThumbnailId(const QString &id) {
    // Without a '?' this is -1, and left(-1) then returns the whole id.
    const qsizetype mark = id.indexOf(u'?');
    ThumbnailId result;
    result.link = QUrl::fromPercentEncoding(id.left(mark).toUtf8());
    if (result.link.trimmed().isEmpty())
        return std::nullopt;
    if (mark >= 0) {
        const QStringList options = id.mid(mark + 1).split(u'&', Qt::SkipEmptyParts);
        for (const QString &option : options) {
            if (!option.startsWith(QLatin1String("corner=")))
                continue;
            bool ok = false;
            // 7 is the length of "corner=". A value of 0.8 becomes 0.5, while zero, negative or
            // unreadable ones leave the corner as it was.
            const double value = option.mid(7).toDouble(&ok);
            if (ok && value > 0)
                result.corner = std::min(value, 0.5);
        }
    }
    return result;
}

namespace {

QSize boundedSize(QSize size) {
    if (std::max(size.width(), size.height()) <= maxThumbnailSide)
        return size;
    // 4000x2 scales to 1024x0, which expandedTo() lifts to 1024x1.
    return size.scaled(maxThumbnailSide, maxThumbnailSide, Qt::KeepAspectRatio).expandedTo({1, 1});
}

QSize targetSize(QSize image, QSize requested) {
    if (requested.width() > 0 && requested.height() > 0)
        return boundedSize(requested);
    // A 1920x1080 image asked for at width 320 gets height 1080 * 320 / 1920 = 180. The division
    // needs a non-empty image, which shapeThumbnail() checks first.
    if (requested.width() > 0)
        return boundedSize({requested.width(), std::max(1, qRound(qreal(image.height()) * requested.width() / image.width()))});
    if (requested.height() > 0)
        return boundedSize({std::max(1, qRound(qreal(image.width()) * requested.height() / image.height())), requested.height()});
    return boundedSize(image);
}

} // namespace

QImage shapeThumbnail(const QImage &image, QSize size, qreal corner) {
    if (image.isNull())
        return {};
    const QSize target = targetSize(image.size(), size);
    // Crop the source to the target's shape first, then scale only that part: scaling a very
    // long or very tall picture to cover the box first would make an image of hundreds of MB.
    const qint64 width = image.width();
    const qint64 height = image.height();
    QSize crop(image.size());
    // Compares the aspect ratios by cross-multiplying in 64 bits. For a 100x100 target, 1920x1080
    // is too wide: the crop becomes 1080 wide and starts at x = 420. Adding half the divisor
    // rounds to nearest.
    if (width * target.height() > height * target.width())
        crop.setWidth(int(std::clamp<qint64>((height * target.width() + target.height() / 2) / target.height(), 1, width)));
    else
        crop.setHeight(int(std::clamp<qint64>((width * target.height() + target.width() / 2) / target.width(), 1, height)));
    QImage cover = image.copy((image.width() - crop.width()) / 2, (image.height() - crop.height()) / 2, crop.width(),
                              crop.height());
    if (cover.size() != target)
        cover = cover.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (corner <= 0)
        return cover;

    QImage rounded(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the area outside the corners must be cleared.
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(cover));
    const qreal radius = corner * target.height();
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius, radius);
    painter.drawPath(path);
    // The painter must let go of the image before it is returned.
    painter.end();
    return rounded;
}
