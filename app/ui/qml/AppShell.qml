import QtQuick
import QtQuick.Layouts
import Tarvik

// The three tabs, created together and kept alive, over the navigation bar. Which tab shows is
// the services' tabIndex, so any screen can switch tabs and the choice outlives this frame.
Item {
    id: shell

    required property DownloaderApp app

    StackLayout {
        id: tabs
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: navigation.top
        currentIndex: shell.app.tabIndex

        HomeScreen { app: shell.app }
        DownloadsScreen { app: shell.app }
        SettingsScreen { app: shell.app }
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
