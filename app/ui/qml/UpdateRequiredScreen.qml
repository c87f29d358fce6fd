import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// Shown instead of the tabs while the service needs a newer version of the app.
Item {
    id: page

    required property DownloaderApp app

    ScreenHelpers {
        id: helpers
        app: page.app
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Item { Layout.fillHeight: true }

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "browser_updated"
            size: 72
            color: Theme.accent
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: "Please update"
            color: Theme.text
            font.pixelSize: 24
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: "This version (" + page.app.appVersion + ") is too old to work with the server. Install the latest version to continue."
            color: Theme.textMuted
            font.pixelSize: 15
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.name: text
        }

        Item { Layout.fillHeight: true }

        FilledButton {
            Layout.fillWidth: true
            visible: page.app.updateUrl.length > 0
            text: "Get the update"
            onClicked: helpers.openExternal(page.app.updateUrl)
        }
        OutlinedButton {
            Layout.fillWidth: true
            text: "Exit"
            onClicked: page.app.exitApp()
        }
    }
}
