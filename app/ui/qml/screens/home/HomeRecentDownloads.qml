import QtQuick
import QtQuick.Layouts
import Tarvik

// The five newest jobs, or a word on where downloads will appear (not while the history loads:
// it would say there are none before they are in).
ColumnLayout {
    id: recent

    required property DownloaderApp app
    required property ScreenHelpers helpers
    readonly property alias model: jobs
    property bool loading: false

    spacing: Theme.spacing

    JobListModel {
        id: jobs
        services: recent.app.services
        limit: 5
    }

    RowLayout {
        Layout.fillWidth: true
        visible: jobs.count > 0

        Text {
            Layout.fillWidth: true
            text: "Recent"
            color: Theme.text
            font.pixelSize: 18
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextButton {
            objectName: "seeAll"
            text: "See all"
            onClicked: recent.app.tabIndex = 1
        }
    }

    Repeater {
        model: jobs
        delegate: HomeRecentTile {
            required property string jobId
            required property bool saved
            Layout.fillWidth: true
            onClicked: {
                if (saved)
                    recent.helpers.openSavedJob(jobId)
                else
                    recent.app.tabIndex = 1
            }
        }
    }

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 32
        visible: jobs.count === 0 && !recent.loading
        name: "download"
        size: 40
        color: Theme.textMuted
    }
    Text {
        Layout.fillWidth: true
        visible: jobs.count === 0 && !recent.loading
        horizontalAlignment: Text.AlignHCenter
        text: "Your downloads will show up here."
        color: Theme.textMuted
        font.pixelSize: 14
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
