import QtQuick
import QtQuick.Layouts
import Tarvik

// One banner: an icon in the attention colour, the text, an optional action and "Dismiss".
Card {
    id: card

    property string iconName
    property string text
    property string actionLabel
    signal actionClicked()
    signal dismissClicked()

    topPadding: 8
    bottomPadding: 8
    rightPadding: 4

    RowLayout {
        anchors.fill: parent
        spacing: 12

        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            name: card.iconName
            color: Theme.attention
        }
        Text {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: card.text
            color: Theme.text
            font.pixelSize: 14
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextButton {
            Layout.alignment: Qt.AlignVCenter
            visible: card.actionLabel.length > 0
            text: card.actionLabel
            onClicked: card.actionClicked()
        }
        IconButton {
            objectName: "dismiss"
            Layout.alignment: Qt.AlignVCenter
            iconName: "close"
            toolTip: "Dismiss"
            onClicked: card.dismissClicked()
        }
    }
}
