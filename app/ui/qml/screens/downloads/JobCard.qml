import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// One job of the Downloads list: thumbnail, title and subtitle, the progress bar, the status
// line and the actions its state allows. Everything it shows comes from its row; it keeps no
// state of its own. As one focus stop it reads as one sentence and takes the keys of its
// actions: Delete removes a finished job, Space pauses or resumes, Enter opens a saved file,
// Up and Down go to the neighbouring cards.
Item {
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
    Accessible.role: Accessible.ListItem
    Accessible.name: spokenText
    Accessible.focusable: true

    // Tab or a click may reach a card, or one of its actions, that is partly out of view.
    function _reveal() {
        if (ListView.view)
            ListView.view.positionViewAtIndex(index, ListView.Contain)
    }
    onActiveFocusChanged: if (activeFocus) _reveal()

    readonly property var _buttons: [pauseButton, resumeButton, retryButton, cancelButton, openButton, folderButton,
                                     removeButton]
    function _lastStop() {
        for (let i = _buttons.length - 1; i >= 0; --i)
            if (_buttons[i].visible)
                return _buttons[i]
        return card
    }
    // Tab moves through the card and its actions, then on to the next card (made on the way when
    // it is not there yet), and past the last card out of the list; Shift+Tab the other way. The
    // list's own order of children is no guide: it keeps cards aside in any order.
    function _tab(from, event) {
        const view = ListView.view
        if ((event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab) || !view) {
            event.accepted = false
            return
        }
        const backward = event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier)
        const stops = [card].concat(_buttons.filter(button => button.visible))
        const to = stops.indexOf(from) + (backward ? -1 : 1)
        if (to >= 0 && to < stops.length)
            stops[to].forceActiveFocus(backward ? Qt.BacktabFocusReason : Qt.TabFocusReason)
        else if (backward)
            view.focusCard(index - 1, true) || view.leave(false)
        else
            view.focusCard(index + 1, false) || view.leave(true)
        event.accepted = true
    }

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            card._tab(card, event)
            return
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
                card.ListView.view.focusCard(card.index - 1, false)
            break
        case Qt.Key_Down:
            if (card.ListView.view)
                card.ListView.view.focusCard(card.index + 1, false)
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
            spacing: 8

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
                JobCardButton {
                    id: pauseButton
                    owner: card
                    visible: card.canPause
                    iconName: "pause"
                    toolTip: "Pause"
                    onClicked: card.backend.pause(card.jobId)
                }
                JobCardButton {
                    id: resumeButton
                    owner: card
                    visible: card.canResume
                    iconName: "play_arrow"
                    toolTip: "Resume"
                    onClicked: card.backend.resume(card.jobId)
                }
                JobCardButton {
                    id: retryButton
                    owner: card
                    visible: card.canRetry
                    iconName: "refresh"
                    toolTip: "Try again"
                    onClicked: card.backend.retry(card.jobId)
                }
                JobCardButton {
                    id: cancelButton
                    owner: card
                    visible: card.canCancel
                    iconName: "close"
                    toolTip: "Cancel"
                    onClicked: card.backend.cancel(card.jobId)
                }
                JobCardButton {
                    id: openButton
                    owner: card
                    visible: card.canOpen
                    iconName: "open_in_new"
                    toolTip: "Open"
                    onClicked: card.backend.open(card.jobId)
                }
                JobCardButton {
                    id: folderButton
                    owner: card
                    visible: card.canShowInFolder
                    iconName: "folder_open"
                    toolTip: "Show in folder"
                    onClicked: card.backend.showInFolder(card.jobId)
                }
                JobCardButton {
                    id: removeButton
                    owner: card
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
        visible: card.activeFocus
        cornerRadius: Theme.cardRadius
    }
}
