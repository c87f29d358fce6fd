#pragma once

#include <QDBusConnection>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One object of a program's accessibility tree as AT-SPI reports it: its name and role, and where
// it is on the screen.
struct AccessibleNode {
    QString name;
    QString role;  // AT-SPI's role name: "push button", "page tab", "radio button", "list item", …
    QRect extents; // in screen coordinates
    bool enabled = false;
    bool active = false; // a window: the one the keyboard goes to
    QString service;     // the program's connection on the accessibility bus
    QString path;
    int parent = -1; // its parent's place in the list it came in (-1: a window)

    QPoint centre() const { return extents.center(); }
};

// The accessibility tree of the programs on a desktop, read over the accessibility bus the way a
// screen reader reads it.
class AccessibleTree {
public:
    explicit AccessibleTree(const QString &busAddress);
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree &) = delete;
    AccessibleTree &operator=(const AccessibleTree &) = delete;

    bool isConnected() const { return m_bus.isConnected(); }

    // The connection of the program with process id `pid` that is registered as an application
    // (empty while it is not).
    QString applicationOf(qint64 pid) const;

    // The objects of `service` that are shown on the screen, in the tree's order (depth first).
    std::vector<AccessibleNode> shownNodes(const QString &service) const;

    // The text an editable or text object holds (its Text interface), empty when it has none.
    QString textOf(const AccessibleNode &node) const;

private:
    void _walk(const QString &service, const QString &path, int depth, int parent,
               std::vector<AccessibleNode> &nodes) const;

    QString m_connectionName;
    QDBusConnection m_bus;
};

// The first node with role `role` whose name `matches`.
std::optional<AccessibleNode> findNode(const std::vector<AccessibleNode> &nodes, const QString &role,
                                       const std::function<bool(const QString &)> &matches);

// The nodes below `nodes[index]` (its descendants, in the same order).
std::vector<AccessibleNode> descendantsOf(const std::vector<AccessibleNode> &nodes, int index);

// The tree as shownNodes answers it, as indented lines ("role 'name' at x,y wxh"), for failure
// messages.
QString describe(const std::vector<AccessibleNode> &nodes);
