import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tarvik

// The Home tab. It lives as long as the frame, so what it holds survives tab switches.
FocusScope {
    id: page
    objectName: "homeScreen"

    required property DownloaderApp app
    // While the history loads, the recent downloads show nothing yet.
    property bool historyLoading: false
    readonly property alias backend: backend
    readonly property alias linkField: linkField
    readonly property alias scroller: scroller
    // Home is what the user sees: its tab, with no page pushed above the frame and no question.
    readonly property bool inFront: visible && app.tabIndex === 0 && !app.dialogs.open

    HomeBackend {
        id: backend
        app: page.app
    }
    ScreenHelpers {
        id: helpers
        app: page.app
    }

    function submit() {
        if (backend.submit()) {
            // The page keeps the focus, not the field inside it.
            linkField.input.focus = false
            page.forceActiveFocus()
        }
    }
    function focusLink() {
        linkField.input.forceActiveFocus()
        linkField.input.selectAll()
    }

    // The focus starts in the link field the first time Home shows.
    property bool _focusedOnce: false
    function _focusFirstTime() {
        if (_focusedOnce || !inFront)
            return
        _focusedOnce = true
        linkField.input.forceActiveFocus()
    }
    onInFrontChanged: _focusFirstTime()
    Component.onCompleted: Qt.callLater(_focusFirstTime)

    Connections {
        target: page.app
        function onTextDropped(text) { backend.takeDrop(text) }
    }

    // Tab may move the focus to a control outside the visible part of the column: scroll to it.
    function _reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside)
            return
        const flick = scroller.contentItem
        // Before the page is laid out there is nothing to scroll to (and heights are not final).
        if (!page.visible || flick.height <= 0 || column.height <= flick.height)
            return
        const top = item.mapToItem(column, 0, 0).y - Theme.spacing
        const bottom = item.mapToItem(column, 0, item.height).y + Theme.spacing
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), bottom - flick.height)
    }
    Connections {
        target: page.Window.window
        enabled: page.inFront
        function onActiveFocusItemChanged() { page._reveal(page.Window.activeFocusItem) }
    }

    // A text field that has the focus takes Ctrl+V for itself before this shortcut sees it.
    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: page.inFront
        onActivated: backend.paste()
    }
    Shortcut {
        sequences: ["Ctrl+L", "Alt+D"]
        enabled: page.inFront
        onActivated: page.focusLink()
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: column
            width: scroller.availableWidth
            spacing: Theme.spacing

            Text {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: "Tarvik"
                color: Theme.text
                font.pixelSize: 32
                font.weight: Font.Black
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            HomeBanners {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 8
                backend: backend
                helpers: helpers
            }

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 8
                text: "Paste a video link"
                color: Theme.text
                font.pixelSize: 16
                font.weight: Font.DemiBold
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            AppTextField {
                id: linkField
                objectName: "linkField"
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                placeholderText: "https://..."
                label: "Video link"
                // Tab lands in the text itself, which carries the name.
                activeFocusOnTab: false
                errorText: backend.errorText
                trailingSpace: pasteButton.width
                text: backend.text
                onTextChanged: backend.text = text
                onAccepted: page.submit()

                IconButton {
                    id: pasteButton
                    objectName: "pasteButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 2
                    y: (linkField.input.height - height) / 2
                    iconName: "content_paste"
                    toolTip: "Paste from clipboard"
                    onClicked: backend.paste()
                }
            }

            FilledButton {
                objectName: "getFormats"
                Layout.leftMargin: 24
                Layout.topMargin: 4
                text: "Get formats"
                onClicked: page.submit()
            }

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 8
                text: "Tip: copy the video link in your browser, then use the paste button."
                color: Theme.textMuted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: backend.sitesTip
                color: Theme.textMuted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            HomeRecentDownloads {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 16
                Layout.bottomMargin: 24
                app: page.app
                helpers: helpers
                loading: page.historyLoading
            }
        }
    }
}
