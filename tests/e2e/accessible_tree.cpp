/*
 * Reads a program's accessibility tree over D-Bus and flattens it into a list of nodes that can be
 * searched, sliced and printed. A caller turns a process id into a bus name with applicationOf,
 * passes that to shownNodes, and hands the resulting list to the free functions at the end, which
 * work on the list alone and make no calls. The list is depth first, and a node refers to its
 * parent by position, so its order must be kept. The small readers at the top make blocking calls
 * and turn a failed one into an empty value, so one object that goes away during a walk doesn't
 * end it.
 */
#include "accessible_tree.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <atomic>

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// AT-SPI's state bits (first word): the object is drawn on the screen now.
constexpr uint stateActive = 1u << 1;
constexpr uint stateEnabled = 1u << 8;
constexpr uint stateShowing = 1u << 25;
constexpr uint stateVisible = 1u << 30;
// Deeper than any screen of the app: a loop in a broken tree ends here.
constexpr int depthLimit = 64;

// An object path is unique only within its service, so the two travel together.
struct ObjectReference {
    QString service;
    QString path;
};

std::vector<ObjectReference> children(const QDBusConnection &bus, const QString &service, const QString &path) {
    std::vector<ObjectReference> found;
    // A failed call gives the same empty list as an object without children.
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(service, path, accessibleInterface, QStringLiteral("GetChildren")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // The const matters: QDBusArgument's const overloads of beginArray and beginStructure read,
    // while the non-const ones write.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        ObjectReference child;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> child.service >> childPath;
        list.endStructure();
        child.path = childPath.path();
        found.push_back(child);
    }
    list.endArray();
    return found;
}

QString nameOf(const QDBusConnection &bus, const QString &service, const QString &path) {
    // The name is a D-Bus property, read through the Properties interface; the role and state
    // readers call methods of the object's own interface.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << accessibleInterface << QStringLiteral("Name");
    const QDBusReply<QDBusVariant> reply = bus.call(call);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString roleOf(const QDBusConnection &bus, const QString &service, const QString &path) {
    const QDBusReply<QString> reply =
        bus.call(QDBusMessage::createMethodCall(service, path, accessibleInterface, QStringLiteral("GetRoleName")));
    return reply.isValid() ? reply.value() : QString();
}

// The first word of the object's state set (0 when it cannot be read).
uint stateOf(const QDBusConnection &bus, const QString &service, const QString &path) {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(service, path, accessibleInterface, QStringLiteral("GetState")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // The state set comes as an array of 32-bit words. The highest bit used here is 30, so the
    // first word is enough.
    QList<uint> words;
    reply.arguments().constFirst().value<QDBusArgument>() >> words;
    return words.isEmpty() ? 0 : words.constFirst();
}

QRect extentsOf(const QDBusConnection &bus, const QString &service, const QString &path) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    call << uint(0); // screen coordinates
    const QDBusMessage reply = bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    int x = 0, y = 0, width = 0, height = 0;
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

QString uniqueConnectionName() {
    // connectToBus hands back an existing connection when its name is already taken, so each tree
    // needs its own name: e2e-accessibility-0, then -1, and so on.
    static std::atomic<int> next{0};
    return QStringLiteral("e2e-accessibility-%1").arg(next++);
}

} // namespace

// m_connectionName must stay declared before m_bus, because members are initialised in that order
// and the connection is opened with the name.
AccessibleTree::AccessibleTree(const QString &busAddress)
    : m_connectionName(uniqueConnectionName()), m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName)) {}

AccessibleTree::~AccessibleTree() {
    // This only takes the name out of Qt's list; the connection itself closes once m_bus, which
    // still refers to it, is destroyed.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString AccessibleTree::applicationOf(qint64 pid) const {
    // The registry's root has the registered applications as its children. The bus daemon, not the
    // application, is asked which process owns each connection; an application whose owner can't
    // be read is passed over.
    for (const ObjectReference &application : children(m_bus, QStringLiteral("org.a11y.atspi.Registry"), rootPath)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        call << application.service;
        const QDBusReply<uint> owner = m_bus.call(call);
        if (owner.isValid() && owner.value() == pid)
            return application.service;
    }
    return {};
}

std::vector<AccessibleNode> AccessibleTree::shownNodes(const QString &service) const {
    std::vector<AccessibleNode> nodes;
    // The walk starts at the application object with depth 0 and parent -1.
    if (!service.isEmpty())
        _walk(service, rootPath, 0, -1, nodes);
    return nodes;
}

void AccessibleTree::_walk(const QString &service, const QString &path, int depth, int parent,
                           std::vector<AccessibleNode> &nodes) const {
    if (depth > depthLimit)
        return;
    // The application object has no place on the screen; below it only what is shown counts.
    if (depth > 0) {
        const uint state = stateOf(m_bus, service, path);
        // A hidden object ends its whole branch: its children aren't even asked for. A state that
        // can't be read is 0 and so counts as hidden.
        if ((state & stateShowing) == 0 || (state & stateVisible) == 0)
            return;
        AccessibleNode node;
        node.name = nameOf(m_bus, service, path);
        node.role = roleOf(m_bus, service, path);
        node.extents = extentsOf(m_bus, service, path);
        node.enabled = (state & stateEnabled) != 0;
        node.active = (state & stateActive) != 0;
        node.service = service;
        node.path = path;
        node.parent = parent;
        nodes.push_back(node);
        // From here on, parent is this node's own place, which its children record: the third node
        // added hands down 2. The application object is not added, so its children, the windows,
        // keep -1.
        parent = static_cast<int>(nodes.size()) - 1;
    }
    // A child may live on another connection than its parent, so the walk follows the service in
    // the reference.
    for (const ObjectReference &child : children(m_bus, service, path))
        _walk(child.service, child.path, depth + 1, parent, nodes);
}

QString AccessibleTree::textOf(const AccessibleNode &node) const {
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Text"),
                                                       QStringLiteral("GetText"));
    call << 0 << -1; // all of it
    const QDBusReply<QString> reply = m_bus.call(call);
    return reply.isValid() ? reply.value() : QString();
}

std::optional<AccessibleNode> findNode(const std::vector<AccessibleNode> &nodes, const QString &role,
                                       const std::function<bool(const QString &)> &matches) {
    // The role must be equal to the letter, and the name is tested only on nodes that have it.
    for (const AccessibleNode &node : nodes)
        if (node.role == role && matches(node.name))
            return node;
    return std::nullopt;
}

std::vector<AccessibleNode> descendantsOf(const std::vector<AccessibleNode> &nodes, int index) {
    std::vector<AccessibleNode> below;
    // Depth first: the descendants follow the node, up to the first node outside it.
    std::vector<bool> inside(nodes.size(), false);
    // With parents -1, 0, 1, 0, -1 and index 0, nodes 1 to 3 are taken and node 4 stops the loop;
    // with index 1, only node 2 is taken, since node 3 belongs to node 0.
    for (std::size_t i = static_cast<std::size_t>(index) + 1; i < nodes.size(); ++i) {
        const int parent = nodes[i].parent;
        if (parent != index && (parent < 0 || !inside[static_cast<std::size_t>(parent)]))
            break;
        inside[i] = true;
        // The copy keeps its parent number from the full list, not from the returned one.
        below.push_back(nodes[i]);
    }
    return below;
}

QString describe(const std::vector<AccessibleNode> &nodes) {
    QString lines;
    for (const AccessibleNode &node : nodes) {
        int depth = 0;
        // A slice of a list (a node's descendants) indents as far as its parents are in it.
        for (int parent = node.parent;
             parent >= 0 && static_cast<std::size_t>(parent) < nodes.size() && depth < depthLimit;
             parent = nodes[static_cast<std::size_t>(parent)].parent)
            ++depth;
        // A window is indented by 2 spaces, its child by 4, a grandchild by 6.
        lines += QString(2 + 2 * depth, u' ') +
                 QStringLiteral("%1 '%2'%3 at %4,%5 %6x%7\n")
                     .arg(node.role, node.name, node.enabled ? QString() : QStringLiteral(" (disabled)"))
                     .arg(node.extents.x())
                     .arg(node.extents.y())
                     .arg(node.extents.width())
                     .arg(node.extents.height());
    }
    return lines;
}
