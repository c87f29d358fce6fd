import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tarvik

// The Downloads tab: every job as a card, newest first. It lives as long as the frame, and so
// does the tick that moves the countdown of waiting jobs.
FocusScope {
    id: page
    objectName: "downloadsScreen"

    required property DownloaderApp app
    readonly property alias backend: backend
    readonly property alias list: list

    // The list is made the first time the page shows, not at start: the tab may never be opened,
    // and a long history would cost a row per job before the window's first frame.
    property bool _shown: false
    onVisibleChanged: if (visible) _shown = true
    // Hidden tabs are hidden by their layout once it is built, after this page is complete.
    Component.onCompleted: Qt.callLater(() => { if (page.visible) page._shown = true })

    DownloadsBackend {
        id: backend
        app: page._shown ? page.app : null
    }

    // Where the focus was before the list took it: the way Tab came in.
    property Item _focusBefore: null
    Connections {
        target: page.Window.window
        enabled: page.visible
        function onActiveFocusItemChanged() {
            const item = page.Window.activeFocusItem
            if (item !== list)
                page._focusBefore = item
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(page.width, Theme.contentMaxWidth)
        height: page.height
        x: (page.width - width) / 2
        spacing: Theme.spacing

        // Anchored, not a row layout: a layout hidden with its tab misses the button showing up
        // meanwhile, and would draw it over the heading once the tab comes back.
        Item {
            Layout.fillWidth: true
            // As tall with "Clear finished" as without: the heading stays put.
            implicitHeight: Math.max(heading.implicitHeight, clearFinished.implicitHeight)
            Layout.topMargin: 24
            Layout.leftMargin: 24
            Layout.rightMargin: 24

            Text {
                id: heading
                anchors.left: parent.left
                anchors.right: clearFinished.visible ? clearFinished.left : parent.right
                anchors.rightMargin: clearFinished.visible ? Theme.spacing : 0
                anchors.verticalCenter: parent.verticalCenter
                text: "Downloads"
                color: Theme.text
                font.pixelSize: 32
                font.weight: Font.Black
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextButton {
                id: clearFinished
                objectName: "clearFinished"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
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
            // No row is current: the view would keep its card alive and in place off screen.
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            topMargin: 4
            bottomMargin: 24
            ScrollBar.vertical: ScrollBar {}

            // Gives the card at `row` the focus (or its last action, `atEnd`), scrolled into view;
            // false when there is no such row.
            function focusCard(row, atEnd) {
                if (row < 0 || row >= count)
                    return false
                positionViewAtIndex(row, ListView.Contain)
                const card = itemAtIndex(row)
                if (!card)
                    return false
                const stop = atEnd ? card._lastStop() : card
                stop.forceActiveFocus(atEnd ? Qt.BacktabFocusReason : Qt.TabFocusReason)
                return true
            }

            // Moves the focus to the first stop outside the list, forward or back.
            function leave(forward) {
                let next = list.nextItemInFocusChain(forward)
                for (let guard = 0; next && next !== list && _holds(next) && guard < 1000; ++guard)
                    next = next.nextItemInFocusChain(forward)
                if (!next || next === list)
                    return false
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return true
            }
            function _holds(item) {
                for (let at = item; at; at = at.parent)
                    if (at === list)
                        return true
                return false
            }
            function _rowAt(y) {
                const row = indexAt(width / 2, y)
                return row >= 0 ? row : indexAt(width / 2, y + spacing + 1)
            }

            // The list is one stop in the page's Tab order and hands the focus on at once: to the
            // first card in view, or coming back from below, to the last stop of the last one.
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: "Downloads list"
            onActiveFocusChanged: {
                // Only when Tab lands on the list itself, not when a card inside takes the focus.
                if (!activeFocus || page.Window.activeFocusItem !== list)
                    return
                const before = page._focusBefore
                const fromBelow = before !== null && !_holds(before) && before.mapToItem(list, 0, 0).y > 0
                if (fromBelow) {
                    const last = _rowAt(contentY + height - bottomMargin - 1)
                    focusCard(last >= 0 ? last : count - 1, true)
                } else {
                    const first = _rowAt(contentY + topMargin)
                    focusCard(first >= 0 ? first : 0, false)
                }
            }

            delegate: JobCard {
                x: 24
                width: ListView.view.width - 48
                backend: page.backend
            }
        }
    }
}
