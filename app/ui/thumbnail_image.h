#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// What the Thumbnail widget asks the "thumbnail" image provider for. The id is the
// percent-encoded link, optionally followed by "?corner=<radius as a fraction of the height>";
// the link's own '?' is encoded, so the first literal one starts the options.
struct ThumbnailId {
    QString link;
    qreal corner = 0; // 0..0.5
};

// None when the id holds no link.
std::optional<ThumbnailId> parseThumbnailId(const QString &id);

// The image as the widget shows it: scaled to cover `size` and cropped to its centre, with its
// corners cut round (transparent outside). An invalid or empty size keeps the image's own size
// and a missing side follows the aspect ratio; no side grows beyond maxThumbnailSide.
QImage shapeThumbnail(const QImage &image, QSize size, qreal corner);

inline constexpr int maxThumbnailSide = 1024;
