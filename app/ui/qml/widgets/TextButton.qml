import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// A quiet action: accent text, no fill until hovered.
Button {
    id: control

    property string iconName

    implicitHeight: Theme.buttonHeight
    topInset: 4
    bottomInset: 4
    leftPadding: 12
    rightPadding: 12
    flat: true
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: ButtonLabel {
        text: control.text
        iconName: control.iconName
        font: control.font
        color: Theme.accent
        opacity: control.enabled ? 1 : 0.5
    }
    background: Rectangle {
        radius: 10
        color: control.down ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
             : control.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08) : "transparent"

        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}
