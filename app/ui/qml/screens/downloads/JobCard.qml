import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tarvik

// One job of the Downloads list: thumbnail, title and subtitle, the progress bar, the status
// line and the actions its state allows. Everything it shows comes from its row; it keeps no
// state of its own. As one focus stop it reads as one sentence and takes the keys of its
// actions: Delete removes a finished job, Space pauses or resumes, Enter opens a saved file,
// Up and Down go to the neighbouring cards.
FocusScope {
    id: card

    required property int index
    required property string jobId
    required property string title
    required property var thumbnailUrl
    required property string subtitle
    required property string dateText
    required property string statusText
    required property string statusTone
    required property string spokenText
    required property real progress
    required property bool showProgress
    required property bool indeterminate
    required property bool saved
    required property bool canPause
    required property bool canResume
    required property bool canCancel
    required property bool canRetry
    required property bool canOpen
    required property bool canShowInFolder
    required property bool canRemove

    property DownloadsBackend backend

    implicitHeight: frame.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: spokenText
    Accessible.focusable: true

    // Tab or a click may reach a card that is partly out of view.
    onActiveFocusChanged: if (activeFocus && ListView.view) ListView.view.positionViewAtIndex(index, ListView.Contain)

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Delete:
            if (card.canRemove)
                card.backend.remove(card.jobId)
            break
        case Qt.Key_Space:
            if (card.canPause)
                card.backend.pause(card.jobId)
            else if (card.canResume)
                card.backend.resume(card.jobId)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (card.saved)
                card.backend.open(card.jobId)
            break
        case Qt.Key_Up:
            if (card.ListView.view)
                card.ListView.view.focusCard(card.index - 1)
            break
        case Qt.Key_Down:
            if (card.ListView.view)
                card.ListView.view.focusCard(card.index + 1)
            break
        default:
            return
        }
        event.accepted = true
    }

    Card {
        id: frame
        anchors.left: parent.left
        anchors.right: parent.right
        padding: 12

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 10

            Item {
                Layout.fillWidth: true
                implicitHeight: heading.implicitHeight

                RowLayout {
                    id: heading
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 12

                    Thumbnail {
                        Layout.preferredWidth: 84
                        Layout.preferredHeight: 56
                        Layout.alignment: Qt.AlignTop
                        link: card.thumbnailUrl
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 4

                        Text {
                            Layout.fillWidth: true
                            text: card.title
                            color: Theme.text
                            font.pixelSize: 15
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                        Text {
                            Layout.fillWidth: true
                            text: card.subtitle + " - " + card.dateText
                            color: Theme.textMuted
                            font.pixelSize: 13
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Accessible.ignored: true
                        }
                    }
                }

                // Only a saved job's row reacts: it opens the file.
                MouseArea {
                    objectName: "openArea"
                    anchors.fill: parent
                    enabled: card.saved
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: card.backend.open(card.jobId)
                }
            }

            ProgressLine {
                Layout.fillWidth: true
                visible: card.showProgress
                value: Math.max(0, card.progress)
                indeterminate: card.indeterminate
                Accessible.ignored: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: card.statusText
                    color: card.statusTone === "error" ? Theme.error
                         : card.statusTone === "success" ? Theme.success : Theme.textMuted
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
                IconButton {
                    visible: card.canPause
                    iconName: "pause"
                    toolTip: "Pause"
                    onClicked: card.backend.pause(card.jobId)
                }
                IconButton {
                    visible: card.canResume
                    iconName: "play_arrow"
                    toolTip: "Resume"
                    onClicked: card.backend.resume(card.jobId)
                }
                IconButton {
                    visible: card.canRetry
                    iconName: "refresh"
                    toolTip: "Try again"
                    onClicked: card.backend.retry(card.jobId)
                }
                IconButton {
                    visible: card.canCancel
                    iconName: "close"
                    toolTip: "Cancel"
                    onClicked: card.backend.cancel(card.jobId)
                }
                IconButton {
                    visible: card.canOpen
                    iconName: "open_in_new"
                    toolTip: "Open"
                    onClicked: card.backend.open(card.jobId)
                }
                IconButton {
                    visible: card.canShowInFolder
                    iconName: "folder_open"
                    toolTip: "Show in folder"
                    onClicked: card.backend.showInFolder(card.jobId)
                }
                IconButton {
                    visible: card.canRemove
                    iconName: "delete"
                    toolTip: "Remove from list"
                    onClicked: card.backend.remove(card.jobId)
                }
            }
        }
    }

    FocusRing {
        anchors.fill: frame
        visible: card.Window.activeFocusItem === card
        cornerRadius: Theme.cardRadius
    }
}
