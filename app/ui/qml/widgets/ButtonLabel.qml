import QtQuick
import Tarvik

// Icon and text of the app's buttons, centred together.
Item {
    id: root

    property string text
    property string iconName
    property color color: Theme.text
    property font font

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconName.length > 0
            name: root.iconName
            size: 20
            color: root.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: root.font
            color: root.color
            elide: Text.ElideRight
        }
    }
}
