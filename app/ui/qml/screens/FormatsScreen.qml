import QtQuick
import Tarvik

// The Formats page for one link, pushed above the frame.
Item {
    id: page

    required property DownloaderApp app
    required property string link
}
