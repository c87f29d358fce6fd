import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// The bottom bar: Home, Downloads (with the count of unfinished jobs) and Settings. The selected
// destination shows its filled icon on an accent marker; the others their outlined icon.
Rectangle {
    id: bar

    property int currentIndex: 0
    property int badgeCount: 0
    signal selected(int index)

    implicitHeight: Theme.navBarHeight
    color: Theme.surface

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.outline
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: [
                { label: "Home", icon: "home" },
                { label: "Downloads", icon: "download" },
                { label: "Settings", icon: "settings" }
            ]

            delegate: AbstractButton {
                id: destination

                required property int index
                required property var modelData
                readonly property bool current: bar.currentIndex === index

                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.StrongFocus
                checkable: false
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                // The badge is drawn, not named: the destination tells its count instead.
                Accessible.description: index === 1 && bar.badgeCount > 0 ? String(bar.badgeCount) : ""
                Accessible.selected: current
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: bar.selected(index)

                contentItem: Item {
                    Rectangle {
                        id: marker
                        width: 60
                        height: 30
                        radius: height / 2
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.top
                        anchors.topMargin: 8
                        color: destination.current ? Qt.alpha(Theme.accent, 0.18)
                                                   : destination.hovered ? Qt.alpha(Theme.text, 0.06) : "transparent"
                        border.width: destination.visualFocus ? 2 : 0
                        border.color: Theme.accent

                        AppIcon {
                            anchors.centerIn: parent
                            name: destination.modelData.icon
                            filled: destination.current
                            size: 22
                            color: destination.current ? Theme.text : Theme.textMuted
                        }

                        Rectangle {
                            id: badge
                            objectName: destination.index === 1 ? "downloadsBadge" : ""
                            visible: destination.index === 1 && bar.badgeCount > 0
                            x: parent.width / 2 + 4
                            y: -2
                            height: 18
                            width: Math.max(height, badgeText.implicitWidth + 10)
                            radius: height / 2
                            color: Theme.accent
                            Accessible.ignored: true

                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: bar.badgeCount
                                color: Theme.onAccent
                                font.pixelSize: 11
                                font.bold: true
                            }
                        }
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: marker.bottom
                        anchors.topMargin: 4
                        text: destination.modelData.label
                        color: destination.current ? Theme.text : Theme.textMuted
                        font.pixelSize: 12
                        font.bold: destination.current
                    }
                }
            }
        }
    }
}
