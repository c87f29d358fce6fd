import QtQuick
import QtQuick.Controls
import Tarvik

// The window's message line, floating above the content on the raised surface.
Item {
    id: snack

    property MessageCenter messages
    implicitHeight: box.implicitHeight
    visible: messages && messages.shown
    z: 10

    Rectangle {
        id: box
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        implicitHeight: Math.max(48, label.implicitHeight + 28)
        radius: 8
        color: Theme.surfaceRaised
        border.width: 1
        border.color: Theme.outline

        Text {
            id: label
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            text: snack.messages ? snack.messages.text : ""
            color: Theme.text
            font.pixelSize: 14
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
}
