import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvik

// The Formats page for one link, pushed above the frame: the lookup, the video's formats as a
// radio group, and the download button under the list.
Item {
    id: page

    required property DownloaderApp app
    required property string link
    readonly property alias backend: backend
    readonly property alias list: list
    readonly property alias backButton: backButton
    readonly property alias downloadButton: downloadButton
    readonly property alias errorView: errorView

    function goBack() {
        if (StackView.view)
            StackView.view.pop()
        else
            page.app.closePages()
    }

    FormatsBackend {
        id: backend
        app: page.app
        link: page.link
        onSelectionChanged: {
            if (selectedRow >= 0)
                list.positionViewAtIndex(selectedRow, ListView.Contain)
        }
        // The rows take the keyboard when they appear, so the arrow keys and Enter work at once.
        onStateChanged: {
            if (hasResult && !loading && formats.count > 0)
                list.forceActiveFocus(Qt.OtherFocusReason)
        }
    }
    // The page holds the keyboard (Escape goes back) until the rows appear; the lookup starts
    // once the page has been drawn.
    Component.onCompleted: {
        page.forceActiveFocus(Qt.OtherFocusReason)
        Qt.callLater(() => backend.load())
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: Theme.pagePadding
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: 56

            IconButton {
                id: backButton
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconName: "arrow_back"
                toolTip: "Back"
                onClicked: page.goBack()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "loadingView"
                anchors.centerIn: parent
                visible: backend.loading
                spacing: 16

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                    Accessible.name: loadingText.text
                }
                Text {
                    id: loadingText
                    Layout.alignment: Qt.AlignHCenter
                    text: "Looking up this video..."
                    color: Theme.textMuted
                    font.pixelSize: 15
                    Accessible.name: text
                }
            }

            FormatsErrorView {
                id: errorView
                objectName: "errorView"
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.pagePadding
                visible: !backend.loading && backend.hasError
                message: backend.errorText
                canRetry: backend.canRetry
                onRetryRequested: backend.load()
            }

            ListView {
                id: list
                objectName: "formatList"
                anchors.fill: parent
                anchors.leftMargin: Theme.pagePadding
                anchors.rightMargin: Theme.pagePadding
                visible: !backend.loading && !backend.hasError
                clip: true
                // One Tab stop for the whole group: the chosen row has the focus inside.
                activeFocusOnTab: backend.formats.count > 0
                Accessible.role: Accessible.List
                Accessible.name: "Formats"
                model: backend.formats
                currentIndex: backend.selectedRow
                spacing: 0
                reuseItems: true
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds
                highlightFollowsCurrentItem: false
                ScrollBar.vertical: ScrollBar {}

                Keys.onUpPressed: backend.moveSelection(-1)
                Keys.onDownPressed: backend.moveSelection(1)
                Keys.onReturnPressed: backend.download()
                Keys.onEnterPressed: backend.download()

                header: Column {
                    width: page.list.width
                    topPadding: 4
                    bottomPadding: 16
                    spacing: 16

                    FormatsHeader {
                        width: parent.width
                        title: page.backend.title
                        thumbnail: page.backend.thumbnail
                        durationText: page.backend.durationText
                    }
                    Text {
                        objectName: "noFormats"
                        width: parent.width
                        visible: page.backend.hasResult && page.list.count === 0
                        text: "No downloadable format was found for this video."
                        color: Theme.textMuted
                        font.pixelSize: 15
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                }

                delegate: FocusScope {
                    required property int index
                    required property string title
                    required property string badge
                    required property string sizeText
                    required property bool selected
                    readonly property alias row: formatRow

                    width: page.list.width
                    height: formatRow.height + 8

                    FormatRow {
                        id: formatRow
                        objectName: "formatRow" + parent.index
                        width: parent.width
                        height: implicitHeight
                        focus: true
                        title: parent.title
                        badge: parent.badge
                        sizeText: parent.sizeText
                        selected: parent.selected
                        onTapped: page.backend.select(parent.index)
                    }
                }
            }
        }

        FilledButton {
            id: downloadButton
            objectName: "downloadButton"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.pagePadding
            Layout.rightMargin: Theme.pagePadding
            Layout.topMargin: 8
            visible: !backend.loading && !backend.hasError
            iconName: "download"
            text: backend.buttonText
            enabled: backend.canDownload
            onClicked: backend.download()
        }
    }
}
