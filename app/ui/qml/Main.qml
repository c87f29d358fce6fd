import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// The root of the screens: one dark Material theme, the 720-wide frame around every page and
// dialog, the page stack whose first page is the update gate, the message line and the close
// question. Back (Escape, Alt+Left, the mouse's back button) pops a pushed page, then goes Home.
Item {
    id: root

    required property AppServices services
    readonly property DownloaderApp app: downloaderApp
    readonly property alias pages: stack
    // The close question, made the first time something asks (null before).
    readonly property var question: questionLoader.item
    // Set while the services load the history (see showScreens' caller).
    property bool historyLoading: false

    anchors.fill: parent
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.background
    Material.foreground: Theme.text

    DownloaderApp {
        id: downloaderApp
        services: root.services
        pagesReady: stack.depth > 0
    }

    function back() {
        if (downloaderApp.dialogs.open)
            downloaderApp.dialogs.answer(false)
        else if (stack.depth > 1)
            stack.pop()
        else
            downloaderApp.backOnFrame()
    }

    Shortcut {
        // The platform's Back key binding is Alt+Left here too; naming both would be ambiguous.
        sequences: ["Alt+Left"]
        context: Qt.WindowShortcut
        onActivated: root.back()
    }
    // Escape reaches the root only when no control used it (an open dialog closes itself).
    Keys.onEscapePressed: root.back()
    Keys.onBackPressed: root.back()
    focus: true

    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: root.back()
    }

    // A link dragged onto the window (or text holding one) goes to Home.
    DropArea {
        anchors.fill: parent
        keys: ["text/plain", "text/uri-list"]
        onDropped: drop => {
            const text = drop.hasText ? drop.text : (drop.hasUrls ? drop.urls[0].toString() : "")
            if (text.length > 0) {
                if (stack.depth > 1)
                    stack.pop(null)
                downloaderApp.dropText(text)
                drop.accept()
            }
        }
    }

    Connections {
        target: downloaderApp
        function onFormatsRequested(link) {
            stack.push(formatsPage, { app: downloaderApp, link: link })
        }
        function onPagesCloseRequested() {
            if (stack.depth > 1)
                stack.pop(null)
        }
    }

    DesktopFrame {
        id: frame
        anchors.fill: parent

        StackView {
            id: stack
            anchors.fill: parent
            initialItem: gate
        }

        SnackBar {
            messages: downloaderApp.messages
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: downloaderApp.updateRequired || stack.depth > 1 ? 16 : Theme.navBarHeight + 12
        }

        // Made the first time a question is asked, not before the first frame; then kept.
        Loader {
            id: questionLoader
            active: false
            Connections {
                target: downloaderApp.dialogs
                enabled: !questionLoader.active
                function onChanged() { if (downloaderApp.dialogs.open) questionLoader.active = true }
            }
            Component.onCompleted: if (downloaderApp.dialogs.open) active = true
            sourceComponent: ConfirmDialog {
                // A popup finds no parent item of its own in a loader: it stands in the column.
                parent: frame.column
                dialogs: downloaderApp.dialogs
            }
        }
    }

    // The first page: the tabs, or "Please update" while the configuration requires a newer
    // version. Switching builds the other page anew; the tab shown comes from the services.
    Component {
        id: gate
        Loader {
            sourceComponent: downloaderApp.updateRequired ? updatePage : shell
        }
    }
    Component {
        id: shell
        AppShell {
            app: downloaderApp
            historyLoading: root.historyLoading
        }
    }
    Component {
        id: updatePage
        UpdateRequiredScreen { app: downloaderApp }
    }
    Component {
        id: formatsPage
        FormatsScreen {}
    }
}
