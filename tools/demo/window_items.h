#pragma once

#include <QAccessible>
#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QQuickItem;
class QQuickWindow;

// What a user sees of the window and how they touch it: the items shown now, found by what a
// screen reader calls them or by their text, and mouse clicks delivered to the window.
namespace window_items {

// What assistive technology calls the item (empty when nothing).
QString accessibleName(QQuickItem *item);
// The item's accessible role (NoRole when it has no accessible side).
QAccessible::Role accessibleRole(QQuickItem *item);
// Whether the item's accessible state says it is checked.
bool isChecked(QQuickItem *item);
// The item's own text, when it shows one (Text, TextInput, a control's text).
QString shownText(QQuickItem *item);

// Whether a user could click the item now: shown, enabled, its centre inside the window and
// inside every clipping item above it, and no page transition above it running.
bool clickable(QQuickItem *item);
// Where the item lies in the window now.
QRectF sceneRect(QQuickItem *item);

// The first item under `root`, in the order it is drawn in, that is shown and satisfies `match`;
// nullptr when none.
QQuickItem *find(QQuickItem *root, const std::function<bool(QQuickItem *)> &match);
QQuickItem *findByName(QQuickItem *root, const QString &name);
QQuickItem *findByText(QQuickItem *root, const QString &text);

// Every accessible name and text shown under `root`, once each, in drawing order: what the window
// says to a person looking at it.
QStringList shownTexts(QQuickItem *root);

// Moves the mouse onto the item's centre and clicks it with the left button.
class Mouse {
public:
    Mouse();
    void click(QQuickWindow &window, QQuickItem *item);

private:
    void _send(QQuickWindow &window, int type, QPointF at, int button, int buttons);

    QElapsedTimer m_time;
};

} // namespace window_items
