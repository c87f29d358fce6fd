import QtQuick
import QtQuick.Controls.impl
import Tarvik

// A Material icon from the module's resources, drawn from its SVG at the size shown (sharp at
// any scale) and tinted in one colour.
Item {
    id: root

    property string name
    property bool filled: false
    property color color: Theme.text
    property int size: Theme.iconSize
    readonly property alias status: image.status

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    IconImage {
        id: image
        anchors.fill: parent
        sourceSize: Qt.size(root.size, root.size)
        fillMode: Image.PreserveAspectFit
        color: root.color
        source: root.name.length > 0
                ? "qrc:/qt/qml/Tarvik/icons/" + root.name + (root.filled ? "_filled" : "_outlined") + ".svg"
                : ""
    }
}
