import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// The Downloads tab: every job as a card, newest first. It lives as long as the frame, and so
// does the tick that moves the countdown of waiting jobs.
FocusScope {
    id: page
    objectName: "downloadsScreen"

    required property DownloaderApp app
    readonly property alias backend: backend
    readonly property alias list: list

    DownloadsBackend {
        id: backend
        app: page.app
    }

    ColumnLayout {
        id: column
        width: Math.min(page.width, Theme.contentMaxWidth)
        height: page.height
        x: (page.width - width) / 2
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: Theme.spacing

            Text {
                Layout.fillWidth: true
                text: "Downloads"
                color: Theme.text
                font.pixelSize: 32
                font.weight: Font.Black
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextButton {
                objectName: "clearFinished"
                visible: backend.hasFinished
                text: "Clear finished"
                onClicked: backend.clearFinished()
            }
        }

        ColumnLayout {
            objectName: "emptyState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: backend.empty
            spacing: 12

            Item { Layout.fillHeight: true }
            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "download"
                size: 72
                color: Theme.textMuted
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                horizontalAlignment: Text.AlignHCenter
                text: "Nothing here yet."
                color: Theme.textMuted
                font.pixelSize: 16
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
        }

        // Cards exist only for the rows in view (and a little beyond), so a long history costs
        // no more than a short one; their thumbnails load with them.
        ListView {
            id: list
            objectName: "jobList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !backend.empty
            clip: true
            model: backend.jobs
            spacing: Theme.spacing
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            topMargin: 4
            bottomMargin: 24
            ScrollBar.vertical: ScrollBar {}

            // Gives the card at `row` the focus, scrolled into view; false when there is none.
            function focusCard(row) {
                if (row < 0 || row >= count)
                    return false
                positionViewAtIndex(row, ListView.Contain)
                const card = itemAtIndex(row)
                if (!card)
                    return false
                card.forceActiveFocus(Qt.TabFocusReason)
                return true
            }

            delegate: JobCard {
                x: 24
                width: ListView.view.width - 48
                backend: page.backend
            }
        }
    }
}
