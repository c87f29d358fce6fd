import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvik

// The window's confirmation question. Its answer goes back to whoever asked: the confirm
// button answers true; "Cancel", Escape and a click outside answer false.
Dialog {
    id: dialog

    property DialogCenter dialogs

    // Stands in the frame's column like the pages; the dim below it covers the whole window.
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 440)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: dialogs && dialogs.open
    title: dialogs ? dialogs.title : ""
    // The overlay stands outside the page tree: the dialog takes the app's theme itself.
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.background: Theme.surface
    Material.foreground: Theme.text
    padding: 24
    topPadding: 12

    Overlay.modal: Rectangle {
        color: Qt.alpha("black", 0.6)
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.cardRadius
        border.width: 1
        border.color: Theme.outline
    }

    header: Text {
        text: dialog.title
        color: Theme.text
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    onClosed: if (dialogs && dialogs.open) dialogs.answer(false)

    contentItem: Text {
        text: dialog.dialogs ? dialog.dialogs.message : ""
        color: Theme.textMuted
        font.pixelSize: 15
        wrapMode: Text.Wrap
        Accessible.name: text
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        TextButton {
            text: "Cancel"
            Layout.bottomMargin: 16
            onClicked: dialog.dialogs.answer(false)
        }
        FilledButton {
            text: dialog.dialogs ? dialog.dialogs.confirmLabel : ""
            Layout.bottomMargin: 16
            Layout.rightMargin: 16
            focus: true
            onClicked: dialog.dialogs.answer(true)
        }
    }
}
