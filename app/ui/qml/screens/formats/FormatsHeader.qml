import QtQuick
import QtQuick.Layouts
import Tarvik

// The looked-up video above its formats: thumbnail, title and length.
RowLayout {
    id: header

    property string title
    property string thumbnail
    property string durationText

    spacing: 14

    Thumbnail {
        Layout.preferredWidth: 140
        Layout.preferredHeight: 79
        Layout.alignment: Qt.AlignTop
        link: header.thumbnail
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 4

        Text {
            objectName: "videoTitle"
            Layout.fillWidth: true
            text: header.title
            color: Theme.text
            font.pixelSize: 17
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "videoDuration"
            Layout.fillWidth: true
            visible: header.durationText.length > 0
            text: header.durationText
            color: Theme.textMuted
            font.pixelSize: 14
            Accessible.name: text
        }
    }
}
