import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// The primary action: accent fill, text on accent.
Button {
    id: control

    property string iconName

    implicitHeight: Theme.buttonHeight
    topInset: 0
    bottomInset: 0
    leftPadding: 20
    rightPadding: 20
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
        color: Theme.onAccent
        opacity: control.enabled ? 1 : 0.5
    }
    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: 10
        color: control.down ? Qt.darker(Theme.accent, 1.15)
             : control.hovered ? Qt.lighter(Theme.accent, 1.1) : Theme.accent
        opacity: control.enabled ? 1 : 0.4

        FocusRing {
            visible: control.visualFocus
            cornerRadius: parent.radius
        }
    }
}
