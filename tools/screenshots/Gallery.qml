// The shared widgets on one page: thumbnails fetched from a loopback server and their
// placeholders (an empty link, a link that fails), pills, progress lines and the buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvik

DesktopFrame {
    anchors.fill: parent
    Material.theme: Material.Dark
    Material.accent: Theme.accent

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Text { text: "Widgets"; color: Theme.text; font.pixelSize: 28; font.weight: Font.Black }

        Card {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 16
                Thumbnail { link: "/thumbs/sea.png"; Layout.preferredWidth: 84; Layout.preferredHeight: 56 }
                Thumbnail { link: "https://files.tarvik.example/thumbs/forest.png"; Layout.preferredWidth: 140; Layout.preferredHeight: 79 }
                Thumbnail { link: "/thumbs/dusk.png"; Layout.preferredWidth: 72; Layout.preferredHeight: 48 }
                Item { Layout.fillWidth: true }
            }
        }
        Card {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                spacing: 16
                Thumbnail { link: ""; Layout.preferredWidth: 84; Layout.preferredHeight: 56 }
                Thumbnail { link: "/thumbs/missing.png"; Layout.preferredWidth: 140; Layout.preferredHeight: 79 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Pill { text: "Best"; iconName: "check_circle" }
                        Pill { text: "Audio only"; color: Theme.success }
                        Pill { text: "Large"; color: Theme.attention }
                    }
                    ProgressLine { Layout.fillWidth: true; value: 0.45 }
                    ProgressLine { Layout.fillWidth: true; indeterminate: true }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AppTextField {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                placeholderText: "https://..."
                Component.onCompleted: forceActiveFocus()
            }
            AppTextField {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: "not a link"
                errorText: "Paste the link of a video page (it starts with https://)."
            }
        }
        FilledButton { Layout.fillWidth: true; text: "Download 1080p60"; iconName: "download" }
        OutlinedButton { Layout.fillWidth: true; text: "Exit" }
        RowLayout {
            TextButton { text: "See all" }
            Item { Layout.fillWidth: true }
            IconButton { iconName: "content_paste"; toolTip: "Paste from clipboard" }
            IconButton { iconName: "close"; toolTip: "Dismiss" }
        }
        Item { Layout.fillHeight: true }
    }
}
