import QtQuick
import QtQuick.Layouts
import Tarvik

// The three tabs, created together and kept alive, over the navigation bar. Which tab shows is
// the services' tabIndex, so any screen can switch tabs and the choice outlives this frame.
Item {
    id: shell

    required property DownloaderApp app
    property bool historyLoading: false

    StackLayout {
        id: tabs
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: navigation.top
        currentIndex: shell.app.tabIndex

        HomeScreen {
            app: shell.app
            historyLoading: shell.historyLoading
        }
        // The other tabs are made the first time they show, not before the first frame; once
        // made they stay, like Home.
        Loader {
            active: false
            onVisibleChanged: if (visible) active = true
            Component.onCompleted: if (shell.app.tabIndex === 1) active = true
            sourceComponent: DownloadsScreen { app: shell.app }
        }
        Loader {
            active: false
            onVisibleChanged: if (visible) active = true
            Component.onCompleted: if (shell.app.tabIndex === 2) active = true
            sourceComponent: SettingsScreen { app: shell.app }
        }
    }

    NavigationBar {
        id: navigation
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        currentIndex: shell.app.tabIndex
        badgeCount: shell.app.activeJobs
        onSelected: index => shell.app.tabIndex = index
    }
}
