import QtQuick
import QtQuick.Layouts
import Tarvik

// Up to two banners: a newer version, then the service's notice. Takes no room without one.
ColumnLayout {
    id: banners

    required property HomeBackend backend
    required property ScreenHelpers helpers

    spacing: Theme.spacing
    visible: backend.updateShown || backend.noticeShown

    HomeBannerCard {
        objectName: "updateBanner"
        Layout.fillWidth: true
        visible: banners.backend.updateShown
        iconName: "browser_updated"
        text: banners.backend.updateText
        actionLabel: banners.backend.updateLink.length > 0 ? "Update" : ""
        onActionClicked: banners.helpers.openExternal(banners.backend.updateLink)
        onDismissClicked: banners.backend.dismissUpdate()
    }
    HomeBannerCard {
        objectName: "noticeBanner"
        Layout.fillWidth: true
        visible: banners.backend.noticeShown
        iconName: "info"
        text: banners.backend.noticeText
        actionLabel: banners.backend.noticeLink.length > 0 ? "Open" : ""
        onActionClicked: banners.helpers.openExternal(banners.backend.noticeLink)
        onDismissClicked: banners.backend.dismissNotice()
    }
}
