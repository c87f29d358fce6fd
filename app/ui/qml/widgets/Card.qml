import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvik

// A flat card: surface fill, 1-pixel outline border, rounded corners, no shadow.
Pane {
    padding: 16
    Material.elevation: 0
    background: Rectangle {
        color: Theme.surface
        radius: Theme.cardRadius
        border.width: 1
        border.color: Theme.outline
    }
}
