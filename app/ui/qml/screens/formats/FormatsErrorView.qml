import QtQuick
import QtQuick.Layouts
import Tarvik

// Why the lookup failed, and "Try again" when asking again may help.
ColumnLayout {
    id: view

    property string message
    property bool canRetry: false
    readonly property alias retryButton: retry

    signal retryRequested()

    spacing: 12

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        name: "error"
        size: 48
        color: Theme.error
    }
    Text {
        objectName: "errorMessage"
        Layout.fillWidth: true
        text: view.message
        color: Theme.text
        font.pixelSize: 15
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    FilledButton {
        id: retry
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        visible: view.canRetry
        iconName: "refresh"
        text: "Try again"
        onClicked: view.retryRequested()
    }
}
