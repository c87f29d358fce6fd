// Reading the provider's ids and shaping the picture to the widget's box.
#include "ui/thumbnail_image.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

TEST(ThumbnailIdTest, ReadsLinkAndCorner) {
    struct Row {
        QString id;
        std::optional<QString> link;
        qreal corner;
    };
    const Row rows[] = {
        {QStringLiteral("https%3A%2F%2Fcdn.example%2Fa.jpg"), QStringLiteral("https://cdn.example/a.jpg"), 0},
        // The link's own query is encoded; the first literal '?' starts the options.
        {QStringLiteral("%2Fthumb%3Fid%3D7%26s%3D2?corner=0.25"), QStringLiteral("/thumb?id=7&s=2"), 0.25},
        {QStringLiteral("a.jpg?corner=3"), QStringLiteral("a.jpg"), 0.5},
        {QStringLiteral("a.jpg?corner=-1&other=2"), QStringLiteral("a.jpg"), 0},
        {QStringLiteral("a.jpg?corner=x"), QStringLiteral("a.jpg"), 0},
        {QStringLiteral("caf%C3%A9.png"), QStringLiteral(u"café.png"), 0},
        {QString(), std::nullopt, 0},
        {QStringLiteral("%20?corner=0.2"), std::nullopt, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const auto parsed = parseThumbnailId(row.id);
        ASSERT_EQ(parsed.has_value(), row.link.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->link, *row.link);
        EXPECT_DOUBLE_EQ(parsed->corner, row.corner);
    }
}

// A wide picture: red on the left third, green in the middle, blue on the right.
QImage stripes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const QRgb colour = x < width / 3 ? qRgb(255, 0, 0) : x < 2 * width / 3 ? qRgb(0, 255, 0) : qRgb(0, 0, 255);
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, colour);
    }
    return image;
}

TEST(ShapeThumbnailTest, CoversTheBoxAndKeepsTheCentre) {
    struct Row {
        QSize source;
        QSize requested;
        QSize expected;
    };
    const Row rows[] = {
        {{300, 100}, {84, 56}, {84, 56}},   // wider than the box: sides cut
        {{100, 300}, {72, 48}, {72, 48}},   // taller: top and bottom cut
        {{300, 100}, {150, 0}, {150, 50}},  // one side asked: the other from the ratio
        {{300, 100}, {0, 20}, {60, 20}},
        {{300, 100}, {}, {300, 100}},       // no size: as it came
        {{2048, 512}, {}, {1024, 256}},    // but never larger than the bound
        {{300, 100}, {8000, 2000}, {1024, 256}},
        {{300, 100}, {0, 3000}, {1024, 341}},
        {{20000, 1}, {84, 56}, {84, 56}},   // a sliver: only its middle is scaled, never the whole
        {{1, 20000}, {84, 56}, {84, 56}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.source.width() << "x" << row.source.height() << " to "
                                        << row.requested.width() << "x" << row.requested.height());
        const QImage shaped = shapeThumbnail(stripes(row.source.width(), row.source.height()), row.requested, 0);
        EXPECT_EQ(shaped.size(), row.expected);
        if (row.source.width() >= 3) { // a picture one pixel wide has only its right stripe
            EXPECT_EQ(QColor(shaped.pixel(shaped.width() / 2, shaped.height() / 2)).rgb(), qRgb(0, 255, 0));
        }
    }
}

TEST(ShapeThumbnailTest, CornersAreCutRound) {
    const QImage shaped = shapeThumbnail(stripes(300, 100), {84, 56}, 10.0 / 56);
    ASSERT_EQ(shaped.size(), QSize(84, 56));
    for (const QPoint corner : {QPoint(0, 0), QPoint(83, 0), QPoint(0, 55), QPoint(83, 55)}) {
        SCOPED_TRACE(testing::Message() << corner.x() << "," << corner.y());
        EXPECT_EQ(qAlpha(shaped.pixel(corner)), 0);
    }
    // Inside the rounding, and along the straight edges, the picture is whole.
    EXPECT_EQ(qAlpha(shaped.pixel(42, 0)), 255);
    EXPECT_EQ(qAlpha(shaped.pixel(0, 28)), 255);
    EXPECT_EQ(qAlpha(shaped.pixel(5, 5)), 255);
}

TEST(ShapeThumbnailTest, NothingFromANullImage) {
    EXPECT_TRUE(shapeThumbnail(QImage(), {84, 56}, 0.2).isNull());
}

} // namespace
