import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// A one-line text field on the input fill: a 1-pixel outline border, 1.5 pixels of accent while
// it has the focus, and the error text (when there is one) under it in the error colour.
FocusScope {
    id: root

    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property string errorText
    // What a screen reader calls the field when it has no visible label.
    property string label: placeholderText
    // Room at the end of the field for a button laid over it (a paste button, say).
    property real trailingSpace: 0
    readonly property alias input: input
    signal accepted()

    implicitWidth: 280
    implicitHeight: input.height + (errorText.length > 0 ? errorLine.implicitHeight + 6 : 0)

    TextField {
        id: input
        anchors.left: parent.left
        anchors.right: parent.right
        height: 52
        focus: true
        activeFocusOnTab: true
        leftPadding: 14
        rightPadding: 14 + root.trailingSpace
        topPadding: 0
        bottomPadding: 0
        topInset: 0
        bottomInset: 0
        verticalAlignment: TextInput.AlignVCenter
        color: Theme.text
        placeholderTextColor: Theme.textMuted
        selectionColor: Qt.alpha(Theme.accent, 0.45)
        selectedTextColor: Theme.text
        font.pixelSize: 16
        Accessible.role: Accessible.EditableText
        Accessible.name: root.label
        Accessible.description: root.errorText
        onAccepted: root.accepted()

        background: Rectangle {
            radius: 10
            color: Theme.inputFill
            border.width: input.activeFocus ? Theme.fieldFocusBorderWidth : Theme.fieldBorderWidth
            border.color: root.errorText.length > 0 ? Theme.error
                        : input.activeFocus ? Theme.accent : Theme.outline
        }
    }

    Text {
        id: errorLine
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: input.bottom
        anchors.topMargin: 6
        leftPadding: 14
        visible: root.errorText.length > 0
        text: root.errorText
        color: Theme.error
        font.pixelSize: 13
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
