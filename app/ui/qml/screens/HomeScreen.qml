import QtQuick
import QtQuick.Layouts
import Tarvik

// The Home tab. It lives as long as the frame, so what it holds survives tab switches.
Item {
    id: page

    required property DownloaderApp app

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 8

        Text {
            text: "Tarvik"
            color: Theme.text
            font.pixelSize: 28
            font.weight: Font.Black
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: "Paste a video link to get started."
            color: Theme.textMuted
            font.pixelSize: 15
            wrapMode: Text.Wrap
            Accessible.name: text
        }
        Item { Layout.fillHeight: true }
    }
}
