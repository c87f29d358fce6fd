import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tarvik

// The Settings tab. It lives as long as the frame, so an update check's state survives tab
// switches.
FocusScope {
    id: page
    objectName: "settingsScreen"

    required property DownloaderApp app
    readonly property alias backend: backend
    readonly property alias historySwitch: privacy.historySwitch
    readonly property alias updateTile: updateTile

    SettingsBackend {
        id: backend
        app: page.app
    }
    ScreenHelpers {
        id: helpers
        app: page.app
    }

    // Tab may move the focus to a row outside the view: scroll to it.
    function _reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside)
            return
        const flick = scroller.contentItem
        if (flick.height <= 0 || column.height <= flick.height)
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
        enabled: page.visible && page.app.tabIndex === 2 && !page.app.dialogs.open
        function onActiveFocusItemChanged() { page._reveal(page.Window.activeFocusItem) }
    }

    ScrollView {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(scroller.availableWidth, Theme.contentMaxWidth)
            x: (scroller.availableWidth - width) / 2
            spacing: Theme.spacing

            Text {
                Layout.topMargin: 24
                Layout.leftMargin: 24
                text: "Settings"
                color: Theme.text
                font.pixelSize: 32
                font.weight: Font.Black
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            SettingsPrivacySection {
                id: privacy
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 8
                backend: backend
            }

            Text {
                Layout.leftMargin: 24
                Layout.topMargin: 8
                text: "About"
                color: Theme.textMuted
                font.pixelSize: 14
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Card {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                padding: 4

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    SettingsRow {
                        clickable: false
                        iconName: "info"
                        text: "Tarvik"
                        subtitle: "Version " + backend.appVersion
                    }
                    SettingsDivider {}
                    SettingsUpdateCheckTile {
                        id: updateTile
                        objectName: "updateTile"
                        backend: backend
                        helpers: helpers
                    }
                    SettingsDivider {}
                    SettingsRow {
                        objectName: "privacyRow"
                        external: true
                        text: "Privacy policy"
                        onClicked: helpers.openExternal(backend.privacyUrl)
                    }
                    SettingsDivider {}
                    SettingsRow {
                        objectName: "termsRow"
                        external: true
                        text: "Terms of use"
                        onClicked: helpers.openExternal(backend.termsUrl)
                    }
                    SettingsDivider {}
                    SettingsRow {
                        objectName: "clearHistoryRow"
                        text: "Clear download history"
                        subtitle: "Saved files stay in Downloads."
                        onClicked: backend.clearHistory()
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 24
                text: "No accounts, no trackers. Downloads are saved to Downloads/Tarvik."
                color: Theme.textMuted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
