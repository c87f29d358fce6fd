import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// One row of a settings card: an icon, a title with an optional line under it, and an optional
// item at its end. A clickable row is one Tab stop that Enter and Space activate.
AbstractButton {
    id: row

    property string iconName
    property string subtitle
    property bool clickable: true
    property bool external: false
    default property alias trailing: trailingSlot.data
    property alias below: belowSlot.data
    property bool belowShown: true

    Layout.fillWidth: true
    implicitHeight: Math.max(56, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 0
    rightPadding: 0
    topPadding: 10
    bottomPadding: 10
    hoverEnabled: clickable
    focusPolicy: clickable ? Qt.StrongFocus : Qt.NoFocus
    activeFocusOnTab: clickable
    Accessible.role: clickable ? (external ? Accessible.Link : Accessible.Button) : Accessible.StaticText
    Accessible.name: subtitle.length > 0 ? text + ". " + subtitle : text
    Keys.onReturnPressed: if (clickable) row.clicked()
    Keys.onEnterPressed: if (clickable) row.clicked()

    background: Rectangle {
        radius: 8
        color: row.clickable && row.down ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.10)
             : row.clickable && row.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
        FocusRing {
            visible: row.visualFocus
            cornerRadius: parent.radius
            anchors.margins: 0
        }
    }

    contentItem: RowLayout {
        id: content
        spacing: 16

        // Rows without an icon keep its place, so every title starts in one column.
        Item {
            Layout.leftMargin: 12
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: Theme.iconSize
            implicitHeight: Theme.iconSize
            AppIcon {
                anchors.fill: parent
                name: row.iconName
                color: Theme.textMuted
                visible: row.iconName.length > 0
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    text: row.text
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
                AppIcon {
                    visible: row.external
                    name: "open_in_new"
                    size: 16
                    color: Theme.textMuted
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: Theme.textMuted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            ColumnLayout {
                id: belowSlot
                Layout.fillWidth: true
                spacing: 8
                visible: row.belowShown && children.length > 0
            }
        }
        Item {
            id: trailingSlot
            Layout.rightMargin: 12
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
