import QtQuick
import QtQuick.Layouts
import Tarvik

// One format to choose: the whole row is the click target. The rows form one radio group: the
// list is one Tab stop whose chosen row has the focus, and the arrow keys move the choice.
Rectangle {
    id: row

    property string title
    property string badge
    property string sizeText
    property bool selected: false

    signal tapped()

    implicitHeight: Math.max(64, content.implicitHeight + 24)
    radius: Theme.cardRadius
    color: selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                    : hover.hovered ? Theme.surfaceRaised : Theme.surface
    border.width: selected ? 1.5 : 1
    border.color: selected ? Theme.accent : Theme.outline
    Accessible.role: Accessible.RadioButton
    Accessible.name: title + (badge.length > 0 ? ", " + badge : "") + ", " + sizeText
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: row.tapped()
    Keys.onSpacePressed: row.tapped()

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: row.tapped()
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12

        AppIcon {
            objectName: "radioMark"
            Layout.alignment: Qt.AlignVCenter
            name: row.selected ? "radio_button_checked" : "radio_button_unchecked"
            color: row.selected ? Theme.accent : Theme.textMuted
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Flow {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "formatTitle"
                    text: row.title
                    color: Theme.text
                    font.pixelSize: 16
                    font.bold: true
                    height: Math.max(implicitHeight, badgePill.visible ? badgePill.implicitHeight : 0)
                    verticalAlignment: Text.AlignVCenter
                }
                Pill {
                    id: badgePill
                    visible: row.badge.length > 0
                    text: row.badge
                    color: Theme.accent
                }
            }
            Text {
                objectName: "formatSize"
                Layout.fillWidth: true
                text: row.sizeText
                color: Theme.textMuted
                font.pixelSize: 14
                elide: Text.ElideRight
            }
        }
    }

    FocusRing {
        visible: row.activeFocus
        cornerRadius: row.radius
    }
}
