import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// "Check for updates": the status of the last check, a spinner while one runs, and "Update"
// when a newer version names its page.
SettingsRow {
    id: tile

    required property SettingsBackend backend
    required property ScreenHelpers helpers
    readonly property alias updateButton: updateButton
    readonly property alias statusText: status

    iconName: "browser_updated"
    text: "Check for updates"
    belowShown: backend.updateStatus.length > 0
    onClicked: if (!backend.checking) backend.checkForUpdates()
    Accessible.name: backend.updateStatus.length > 0 ? text + ". " + backend.updateStatus : text

    below: [
        Text {
            id: status
            objectName: "updateStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            text: tile.backend.updateStatus
            color: Theme.textMuted
            font.pixelSize: 13
            wrapMode: Text.Wrap
            // An alert whose name changes is read out by screen readers when it changes.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        },
        FilledButton {
            id: updateButton
            objectName: "updateButton"
            visible: tile.backend.updateLink.length > 0 && !tile.backend.checking
            text: "Update"
            onClicked: tile.helpers.openExternal(tile.backend.updateLink)
        }
    ]

    BusyIndicator {
        objectName: "checkingIndicator"
        implicitWidth: 32
        implicitHeight: 32
        running: tile.backend.checking
        visible: running
        Accessible.role: Accessible.Animation
        Accessible.name: "Checking for updates"
    }
}
