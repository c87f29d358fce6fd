import QtQuick
import Tarvik

// An action of a job card. The card leads Tab through its actions and on to the next card.
IconButton {
    id: control

    required property Item owner

    activeFocusOnTab: false
    // A little smaller than elsewhere: the card stays compact with a row of them.
    implicitWidth: 40
    implicitHeight: 40

    Keys.onPressed: event => control.owner._tab(control, event)
    onActiveFocusChanged: if (activeFocus) control.owner._reveal()
}
