import QtQuick
import Tarvik

// Keeps pages readable in a wide window: the content stands in a column at most 720 wide,
// centred on the background colour; in a narrower window it takes the whole width.
Rectangle {
    id: frame

    default property alias content: column.data
    readonly property alias column: column

    color: Theme.background

    Item {
        id: column
        width: Math.min(frame.width, Theme.contentMaxWidth)
        height: frame.height
        anchors.horizontalCenter: frame.horizontalCenter
        clip: true
    }
}
