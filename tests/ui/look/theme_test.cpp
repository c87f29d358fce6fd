// The theme's colours are the palette's, whichever way the QML reads them.
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QMetaProperty>

namespace {

// role is a property name handed to QObject::property(); argb holds alpha in the top byte, the
// layout QColor::rgba() returns.
struct PaletteRow {
    const char *role;
    quint32 argb;
};

constexpr PaletteRow kPalette[] = {
    {"background", 0xFF0A0C12}, {"surface", 0xFF131620},   {"surfaceRaised", 0xFF1B1F2E},
    {"outline", 0xFF2D3347},    {"text", 0xFFF3F4F8},      {"textMuted", 0xFFA7AEC0},
    {"accent", 0xFF6366F1},     {"onAccent", 0xFFFFFFFF},  {"success", 0xFF5ED39B},
    {"attention", 0xFFFFCC66},  {"error", 0xFFFF6B6B},     {"inputFill", 0xFF101014},
};

TEST(ThemeTest, ColoursMatchThePalette) {
    const Theme theme;
    for (const PaletteRow &row : kPalette) {
        SCOPED_TRACE(row.role);
        const QVariant value = theme.property(row.role);
        // property() gives an invalid QVariant for a name the theme lacks, so a renamed role stops
        // here instead of showing up as a wrong colour.
        ASSERT_TRUE(value.isValid());
        EXPECT_EQ(value.value<QColor>().rgba(), row.argb);
    }
}

TEST(ThemeTest, EveryPropertyIsConstant) {
    const QMetaObject &meta = Theme::staticMetaObject;
    // Starting at propertyOffset() skips what Theme inherits, such as QObject's writable
    // objectName, which would fail both checks.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        SCOPED_TRACE(meta.property(i).name());
        EXPECT_TRUE(meta.property(i).isConstant());
        EXPECT_FALSE(meta.property(i).isWritable());
    }
}

TEST(ThemeTest, ShapesReadThroughProperties) {
    const Theme theme;
    const std::pair<const char *, double> shapes[] = {
        {"cardRadius", 12},   {"thumbnailRadius", 10}, {"navBarHeight", 68},
        {"progressHeight", 8}, {"buttonHeight", 48},    {"contentMaxWidth", 720},
        {"progressTrackOpacity", 0.12}, {"navSelectionOpacity", 0.18},
        {"fieldFocusBorderWidth", 1.5}, {"pillOutlineOpacity", 0.6},
    };
    for (const auto &[name, expected] : shapes) {
        SCOPED_TRACE(name);
        // A missing property reads as 0.0 here. No expected value is 0, so a renamed shape still
        // fails without a separate validity check.
        EXPECT_DOUBLE_EQ(theme.property(name).toDouble(), expected);
    }
}

// The three known tones give the palette's error, success and textMuted. An empty tone and "Error"
// both give the text colour, so matching is case sensitive and an unknown tone falls back.
TEST(ThemeTest, ToneColours) {
    const Theme theme;
    const std::pair<QString, quint32> tones[] = {
        {QStringLiteral("error"), 0xFFFF6B6B},
        {QStringLiteral("success"), 0xFF5ED39B},
        {QStringLiteral("muted"), 0xFFA7AEC0},
        {QString(), 0xFFF3F4F8},
        {QStringLiteral("Error"), 0xFFF3F4F8},
    };
    for (const auto &[tone, argb] : tones) {
        SCOPED_TRACE(tone.toStdString());
        EXPECT_EQ(theme.toneColor(tone).rgba(), argb);
    }
}

} // namespace
