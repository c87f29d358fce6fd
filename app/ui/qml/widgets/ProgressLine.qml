import QtQuick
import Tarvik

// A rounded progress line: the known fraction, or a bar that keeps moving when none is known.
Item {
    id: root

    property real value: 0 // 0..1
    property bool indeterminate: false

    implicitWidth: 200
    implicitHeight: Theme.progressHeight
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: indeterminate ? qsTr("In progress") : Math.floor(root.value * 100) + "%"

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 1, 1, Theme.progressTrackOpacity)
    }
    Rectangle {
        id: bar
        objectName: "bar"
        height: parent.height
        radius: height / 2
        color: Theme.accent
        x: 0
        width: root.indeterminate ? root.width * 0.3
                                  : root.width * Math.max(0, Math.min(1, root.value))

        NumberAnimation on x {
            running: root.indeterminate && root.visible
            loops: Animation.Infinite
            from: -root.width * 0.3
            to: root.width
            duration: 1400
            easing.type: Easing.InOutQuad
        }
    }
    // Back in place when the fraction becomes known again.
    onIndeterminateChanged: if (!indeterminate) bar.x = 0
}
