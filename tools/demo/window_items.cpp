/*
 * Walks the live Qt Quick item tree, reads what items say through Qt's accessibility interfaces or
 * their `text` property, and sends synthetic mouse events to the window. Lookups by name or text
 * and the list of shown texts share one depth-first walk, find(), and differ only in the predicate
 * they pass. Nothing is cached, so each answer holds only for the moment of the call. clickable()
 * tests the same centre point that Mouse::click() later aims at.
 */
#include "window_items.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

namespace window_items {

QString accessibleName(QQuickItem *item) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name).trimmed() : QString();
}

QAccessible::Role accessibleRole(QQuickItem *item) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face ? face->role() : QAccessible::NoRole;
}

bool isChecked(QQuickItem *item) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face && face->state().checked;
}

QString shownText(QQuickItem *item) {
    // property() gives an invalid variant when the item has no `text`; the type check also turns
    // away a `text` that is not a string, such as a number.
    const QVariant text = item->property("text");
    return text.typeId() == QMetaType::QString ? text.toString().trimmed() : QString();
}

namespace {

// Shown to the eye: visible, and neither it nor anything above it fully transparent.
bool shown(QQuickItem *item) {
    if (!item->isVisible())
        return false;
    // isVisible() already accounts for hidden ancestors, but opacity() is the item's own value, so
    // the parents have to be checked one by one.
    for (QQuickItem *at = item; at; at = at->parentItem())
        if (at->opacity() <= 0)
            return false;
    return true;
}

QPointF centreInScene(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

} // namespace

QRectF sceneRect(QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool clickable(QQuickItem *item) {
    QQuickWindow *window = item ? item->window() : nullptr;
    if (!window || !shown(item) || !item->isEnabled() || item->width() <= 0 || item->height() <= 0)
        return false;
    const QPointF centre = centreInScene(item);
    if (!QRectF(QPointF(0, 0), window->size()).contains(centre))
        return false;
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        // contains() expects the ancestor's own coordinates, hence the mapping back from the
        // scene.
        if (above->clip() && !above->contains(above->mapFromScene(centre)))
            return false;
        // A page view that is changing pages takes no input until its transition ends.
        if (above->property("busy").toBool())
            return false;
    }
    return true;
}

QQuickItem *find(QQuickItem *root, const std::function<bool(QQuickItem *)> &match) {
    if (!root || !shown(root))
        return nullptr;
    // The item is tested before its children, so a button is found rather than the label inside it
    // that carries the same text. A hidden item ends the search for its whole subtree.
    if (match(root))
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = find(child, match))
            return found;
    return nullptr;
}

QQuickItem *findByName(QQuickItem *root, const QString &name) {
    return find(root, [&name](QQuickItem *item) { return accessibleName(item) == name; });
}

QQuickItem *findByText(QQuickItem *root, const QString &text) {
    return find(root, [&text](QQuickItem *item) { return shownText(item) == text; });
}

QStringList shownTexts(QQuickItem *root) {
    QStringList texts;
    QSet<QString> seen;
    // The predicate is used for its side effect: the accessible name wins over the text, and
    // `seen` drops repeats while the list keeps the order of first sight.
    find(root, [&](QQuickItem *item) {
        QString text = accessibleName(item);
        if (text.isEmpty())
            text = shownText(item);
        if (!text.isEmpty() && !seen.contains(text)) {
            seen.insert(text);
            texts << text;
        }
        return false; // visits every shown item
    });
    return texts;
}

Mouse::Mouse() {
    m_time.start();
}

void Mouse::click(QQuickWindow &window, QQuickItem *item) {
    const QPointF at = centreInScene(item);
    // The pointer arrives with no button down, so hover handling comes before the press. On
    // release, `button` names the one that changed while `buttons` is already empty.
    _send(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    _send(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    _send(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void Mouse::_send(QQuickWindow &window, int type, QPointF at, int button, int buttons) {
    QMouseEvent event(static_cast<QEvent::Type>(type), at, at, window.mapToGlobal(at),
                      static_cast<Qt::MouseButton>(button), Qt::MouseButtons(buttons), Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    // Handlers tell a tap from a long press by the time between press and release.
    event.setTimestamp(static_cast<quint64>(m_time.elapsed()));
    QCoreApplication::sendEvent(&window, &event);
}

} // namespace window_items
