import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// "Privacy": the history switch. It shows the stored preference and nothing else; a click asks
// the backend, and the switch moves once the preference is written.
ColumnLayout {
    id: section

    required property SettingsBackend backend
    readonly property alias historySwitch: historySwitch

    spacing: 8

    Text {
        text: "Privacy"
        color: Theme.textMuted
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Card {
        Layout.fillWidth: true
        padding: 4

        SettingsRow {
            id: historyRow
            anchors.left: parent.left
            anchors.right: parent.right
            clickable: false
            iconName: "history"
            text: "Keep download history"
            subtitle: "Off: finished downloads are forgotten when you close the app. Files are never deleted."

            Switch {
                id: historySwitch
                objectName: "historySwitch"
                checkable: false
                checked: section.backend.keepHistory
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.CheckBox
                Accessible.name: "Keep download history"
                Accessible.checkable: true
                Accessible.checked: checked
                onClicked: section.backend.requestKeepHistory(!section.backend.keepHistory)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                indicator: Rectangle {
                    implicitWidth: 44
                    implicitHeight: 24
                    x: historySwitch.leftPadding
                    y: (historySwitch.height - height) / 2
                    radius: height / 2
                    color: historySwitch.checked ? Theme.accent : Theme.inputFill
                    border.width: historySwitch.checked ? 0 : 1
                    border.color: Theme.outline

                    Rectangle {
                        width: 18
                        height: 18
                        radius: 9
                        y: 3
                        x: historySwitch.checked ? parent.width - width - 3 : 3
                        color: historySwitch.checked ? Theme.onAccent : Theme.textMuted
                        Behavior on x { NumberAnimation { duration: 120 } }
                    }
                    FocusRing {
                        visible: historySwitch.visualFocus
                        cornerRadius: parent.radius
                    }
                }
            }
        }
    }
}
