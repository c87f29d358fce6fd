import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// One recent job as a clickable card: thumbnail, title and one muted line of its state.
ItemDelegate {
    id: tile

    required property string title
    required property var thumbnailUrl
    required property string recentLine

    padding: 12
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: recentLine
    Keys.onReturnPressed: tile.clicked()
    Keys.onEnterPressed: tile.clicked()

    background: Rectangle {
        color: tile.down ? Theme.surfaceRaised : tile.hovered ? Qt.lighter(Theme.surface, 1.15) : Theme.surface
        radius: Theme.cardRadius
        border.width: 1
        border.color: Theme.outline

        FocusRing {
            visible: tile.visualFocus
            cornerRadius: parent.radius
        }
    }

    contentItem: RowLayout {
        spacing: 12

        Thumbnail {
            Layout.preferredWidth: 72
            Layout.preferredHeight: 48
            link: tile.thumbnailUrl
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                Layout.fillWidth: true
                text: tile.title
                color: Theme.text
                font.pixelSize: 15
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                text: tile.recentLine
                color: Theme.textMuted
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }
}
