/*
 * Takes the app's colours from the brand configuration once, at construction, and afterwards looks
 * some of them up by tone name.
 */
#include "ui/theme.h"

#include "brand/brand_config.h"

namespace {

// The top byte is kept as alpha, so a value written without it, such as 0x101014, would be fully
// transparent.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

} // namespace

Theme::Theme(QObject *parent)
    : QObject(parent) {
    const BrandColors &colors = brandConfig().colors;
    m_background = argb(colors.background);
    m_surface = argb(colors.surface);
    m_surfaceRaised = argb(colors.surfaceRaised);
    m_outline = argb(colors.outline);
    m_text = argb(colors.text);
    m_textMuted = argb(colors.textMuted);
    m_accent = argb(colors.accent);
    m_onAccent = argb(colors.onAccent);
    m_success = argb(colors.success);
    m_attention = argb(colors.attention);
    // The theme's own two colours, not the brand's.
    m_error = argb(0xFFFF6B6B);
    m_inputFill = argb(0xFF101014);
}

// Matching is case-sensitive: "Error" gets the plain text colour.
QColor Theme::toneColor(const QString &tone) const {
    if (tone == QLatin1String("error"))
        return m_error;
    if (tone == QLatin1String("success"))
        return m_success;
    if (tone == QLatin1String("muted"))
        return m_textMuted;
    return m_text;
}
