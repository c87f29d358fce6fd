import QtQuick
import Tarvik

// A small rounded label outlined in its colour.
Item {
    id: root

    property string text
    property color color: Theme.textMuted
    property string iconName

    implicitWidth: row.implicitWidth + 20
    implicitHeight: Math.max(label.implicitHeight, Theme.pillIconSize) + 8
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(root.color.r, root.color.g, root.color.b, Theme.pillOutlineOpacity)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4

        AppIcon {
            objectName: "pillIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName.length > 0
            name: root.iconName
            size: Theme.pillIconSize
            color: root.color
        }
        Text {
            id: label
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: root.color
            font.pixelSize: Theme.pillFontSize
            font.bold: true
        }
    }
}
