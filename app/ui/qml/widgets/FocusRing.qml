import QtQuick
import Tarvik

// The keyboard focus mark: an accent ring just outside the control's shape.
Rectangle {
    objectName: "focusRing"
    property real cornerRadius: 0

    anchors.fill: parent
    anchors.margins: -(Theme.focusRingWidth + 1)
    radius: cornerRadius > 0 ? cornerRadius + Theme.focusRingWidth + 1 : 0
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.accent
}
