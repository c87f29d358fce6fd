import QtQuick
import QtQuick.Controls.impl
import Tarvik

// A Material icon from the module's resources, drawn from its SVG at the size shown (sharp at
// any scale) and tinted in one colour.
IconImage {
    id: root

    property string name
    property bool filled: false
    property int size: Theme.iconSize

    width: size
    height: size
    sourceSize: Qt.size(size, size)
    fillMode: Image.PreserveAspectFit
    color: Theme.text
    source: name.length > 0
            ? "qrc:/qt/qml/Tarvik/icons/" + name + (filled ? "_filled" : "_outlined") + ".svg"
            : ""
    Accessible.ignored: true
}
