import QtQuick
import QtQuick.Layouts
import Tarvik

// The thin line between two rows of a card.
Rectangle {
    Layout.fillWidth: true
    Layout.leftMargin: 12
    Layout.rightMargin: 12
    implicitHeight: 1
    color: Theme.outline
    Accessible.ignored: true
}
