import QtQuick
import Tarvik

// A picture of a video from a link, with rounded corners (cut by the "thumbnail" image
// provider, which crops it to this size). The placeholder shows while it loads, when it cannot
// be loaded, and for no link at all, when nothing is fetched.
Item {
    id: root

    property var link
    property real radius: Theme.thumbnailRadius

    readonly property string _link: link === undefined || link === null ? "" : String(link)
    readonly property bool loaded: image.status === Image.Ready
    readonly property alias status: image.status
    readonly property alias source: image.source

    implicitWidth: 84
    implicitHeight: 56
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("Thumbnail")

    Rectangle {
        objectName: "placeholder"
        anchors.fill: parent
        visible: !root.loaded
        radius: root.radius
        color: Theme.surfaceRaised

        AppIcon {
            anchors.centerIn: parent
            name: "movie"
            color: Theme.textMuted
            size: Math.max(12, Math.round(Math.min(root.width, root.height) * 0.45))
        }
    }
    Image {
        id: image
        anchors.fill: parent
        visible: root.loaded
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(root.width, root.height)
        source: root._link.length > 0 && root.width > 0 && root.height > 0
                ? "image://thumbnail/" + encodeURIComponent(root._link) + "?corner=" + (root.radius / root.height)
                : ""
    }
}
