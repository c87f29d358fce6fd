import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvik

// A secondary action across the full width of its column or layout cell, with an outline border.
Button {
    id: control

    property string iconName
    property color textColor: Theme.text

    Layout.fillWidth: true
    width: parent ? parent.width : implicitWidth
    implicitHeight: Theme.buttonHeight
    topInset: 0
    bottomInset: 0
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold
    flat: true
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: ButtonLabel {
        text: control.text
        iconName: control.iconName
        font: control.font
        color: control.textColor
        opacity: control.enabled ? 1 : 0.5
    }
    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: 10
        color: control.down ? Qt.rgba(1, 1, 1, 0.08) : control.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
        border.width: 1
        border.color: Theme.outline

        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}
