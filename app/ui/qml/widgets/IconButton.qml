import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// An icon-only action; its tool tip is also what assistive technology reads.
ToolButton {
    id: control

    property string iconName
    property bool filled: false
    property color iconColor: Theme.text
    property string toolTip

    implicitWidth: Theme.buttonHeight
    implicitHeight: Theme.buttonHeight
    padding: 0
    topInset: 0
    bottomInset: 0
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.description: toolTip
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    ToolTip.text: toolTip
    ToolTip.visible: toolTip.length > 0 && (hovered || visualFocus)
    ToolTip.delay: hovered ? 600 : 0

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: control.iconName
            filled: control.filled
            color: control.iconColor
            opacity: control.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        radius: width / 2
        color: control.down ? Qt.rgba(1, 1, 1, 0.12) : control.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"

        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}
