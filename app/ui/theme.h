/*
 * Hands QML a set of read-only values: colours, which the constructor fills per object, and sizes
 * and opacities, which are compile-time constants of the class. The properties have no notify
 * signal, so a binding is not told of later changes; each value must be final when the constructor
 * returns. toneColor() picks among the same colours for callers that hold a tone as text.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The app's one colour theme (always dark) and the shape numbers the widgets share. Constant:
// one per QML engine, holding no services.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor background MEMBER m_background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor surfaceRaised MEMBER m_surfaceRaised CONSTANT)
    Q_PROPERTY(QColor outline MEMBER m_outline CONSTANT)
    Q_PROPERTY(QColor text MEMBER m_text CONSTANT)
    Q_PROPERTY(QColor textMuted MEMBER m_textMuted CONSTANT)
    Q_PROPERTY(QColor accent MEMBER m_accent CONSTANT)
    Q_PROPERTY(QColor onAccent MEMBER m_onAccent CONSTANT)
    Q_PROPERTY(QColor success MEMBER m_success CONSTANT)
    Q_PROPERTY(QColor attention MEMBER m_attention CONSTANT)
    Q_PROPERTY(QColor error MEMBER m_error CONSTANT)
    Q_PROPERTY(QColor inputFill MEMBER m_inputFill CONSTANT)

    Q_PROPERTY(int cardRadius MEMBER cardRadius CONSTANT)
    Q_PROPERTY(int thumbnailRadius MEMBER thumbnailRadius CONSTANT)
    Q_PROPERTY(int navBarHeight MEMBER navBarHeight CONSTANT)
    Q_PROPERTY(qreal navSelectionOpacity MEMBER navSelectionOpacity CONSTANT)
    Q_PROPERTY(int progressHeight MEMBER progressHeight CONSTANT)
    Q_PROPERTY(qreal progressTrackOpacity MEMBER progressTrackOpacity CONSTANT)
    Q_PROPERTY(int buttonHeight MEMBER buttonHeight CONSTANT)
    Q_PROPERTY(int contentMaxWidth MEMBER contentMaxWidth CONSTANT)
    Q_PROPERTY(qreal fieldBorderWidth MEMBER fieldBorderWidth CONSTANT)
    Q_PROPERTY(qreal fieldFocusBorderWidth MEMBER fieldFocusBorderWidth CONSTANT)
    Q_PROPERTY(int focusRingWidth MEMBER focusRingWidth CONSTANT)
    Q_PROPERTY(int iconSize MEMBER iconSize CONSTANT)
    Q_PROPERTY(int pillIconSize MEMBER pillIconSize CONSTANT)
    Q_PROPERTY(int pillFontSize MEMBER pillFontSize CONSTANT)
    Q_PROPERTY(qreal pillOutlineOpacity MEMBER pillOutlineOpacity CONSTANT)
    Q_PROPERTY(int spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(int pagePadding MEMBER pagePadding CONSTANT)

public:
    // The parent must keep its default: the QML engine creates the singleton through a constructor
    // it can call without arguments.
    explicit Theme(QObject *parent = nullptr);

    // The colour of a status tone: "error", "success" or "muted"; anything else is plain text.
    Q_INVOKABLE QColor toneColor(const QString &tone) const;

    // Being static, these can be read from C++ without a Theme object; QML sees one only through
    // its Q_PROPERTY line above.
    static constexpr int cardRadius = 12;
    static constexpr int thumbnailRadius = 10;
    static constexpr int navBarHeight = 68;
    // A fraction of 1; stored as an int, 0.18 would be cut to 0.
    static constexpr qreal navSelectionOpacity = 0.18;
    static constexpr int progressHeight = 8;
    static constexpr qreal progressTrackOpacity = 0.12;
    static constexpr int buttonHeight = 48;
    static constexpr int contentMaxWidth = 720;
    static constexpr qreal fieldBorderWidth = 1;
    // As an int this would be cut to 1, the same as fieldBorderWidth.
    static constexpr qreal fieldFocusBorderWidth = 1.5;
    static constexpr int focusRingWidth = 2;
    static constexpr int iconSize = 24;
    static constexpr int pillIconSize = 12;
    static constexpr int pillFontSize = 12;
    static constexpr qreal pillOutlineOpacity = 0.6;
    static constexpr int spacing = 8;
    static constexpr int pagePadding = 16;

private:
    // Not constants, since the brand values are read at run time. A colour added here needs its
    // own assignment in the constructor, or it stays an invalid QColor.
    QColor m_background;
    QColor m_surface;
    QColor m_surfaceRaised;
    QColor m_outline;
    QColor m_text;
    QColor m_textMuted;
    QColor m_accent;
    QColor m_onAccent;
    QColor m_success;
    // No tone name leads to this one: toneColor("attention") gives m_text.
    QColor m_attention;
    QColor m_error;
    QColor m_inputFill;
};
