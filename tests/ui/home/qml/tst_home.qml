import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik
import Tarvik.Testing
import Tarvik.HomeTesting

// The Home tab inside the whole app on fake services: the link field, paste, submit, a drop,
// the keyboard, the banners and the recent tiles. Time is virtual: fake.advance(ms).
Item {
    id: window
    width: 960
    height: 800

    Component {
        id: servicesMaker
        FakeServices {}
    }
    Component {
        id: mainMaker
        Main {}
    }
    TransportProbe { id: probe }
    // Puts text on the clipboard the way a user's copy does.
    TextEdit {
        id: clipSource
        visible: false
        function copyText(text) {
            clipSource.text = text
            clipSource.selectAll()
            clipSource.copy()
        }
    }

    TestCase {
        id: test
        name: "Home"
        when: windowShown

        property var fake

        function cleanup() {
            window.height = 800
        }

        function makeServices() {
            fake = createTemporaryObject(servicesMaker, test)
            probe.answerLookups(fake)
            return fake
        }
        function build() {
            const main = createTemporaryObject(mainMaker, window, { services: fake.services })
            verify(main)
            waitForRendering(main)
            return main
        }
        function home(main) {
            const found = findObject(main, "homeScreen")
            verify(found, "the Home page")
            return found
        }
        function findText(item, text) {
            if (!item || !item.visible)
                return null
            if (item.text === text)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findText(children[i], text)
                if (found)
                    return found
            }
            if (item.contentItem && item.contentItem !== item)
                return findText(item.contentItem, text)
            return null
        }
        function findObject(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findObject(children[i], name)
                if (found)
                    return found
            }
            if (item.contentItem && item.contentItem !== item)
                return findObject(item.contentItem, name)
            return null
        }
        function typeText(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }
        // The Formats page the app pushed, or null.
        function pushedLink(main) {
            return main.pages.depth > 1 ? main.pages.currentItem.link : null
        }

        function test_typingAndEnterOpenTheFormatsOrShowTheError() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            tryVerify(() => page.linkField.input.activeFocus, 2000, "the focus starts in the link field")

            typeText("cats")
            keyClick(Qt.Key_Return)
            compare(main.pages.depth, 1)
            verify(findText(page, "Paste the link of a video page (it starts with https://)."))

            page.linkField.input.selectAll()
            typeText(" https://videos.example/w?v=1 ")
            keyClick(Qt.Key_Return)
            compare(pushedLink(main), "https://videos.example/w?v=1")
            verify(!page.linkField.input.activeFocus, "the field gives up the focus")
            compare(page.backend.errorText, "")

            main.pages.pop()
            tryCompare(main.pages, "depth", 1)
            tryCompare(main.pages, "busy", false)
            compare(page.linkField.text, " https://videos.example/w?v=1 ", "the link is still there on the way back")
            mouseClick(findText(page, "Get formats"))
            compare(pushedLink(main), "https://videos.example/w?v=1")
        }

        function test_thePasteButtonAndCtrlVFillTheField() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            const pasteButton = findObject(page, "pasteButton")
            verify(pasteButton)

            clipSource.copyText("Look (HTTPS://Videos.Example/v/Ab1). Fun")
            mouseClick(pasteButton)
            compare(page.linkField.text, "HTTPS://Videos.Example/v/Ab1")
            compare(main.pages.depth, 1, "paste never submits")

            clipSource.copyText("   ")
            mouseClick(pasteButton)
            compare(main.app.messages.text, "The clipboard is empty.")
            compare(page.linkField.text, "HTTPS://Videos.Example/v/Ab1")

            page.forceActiveFocus()
            clipSource.copyText("https://videos.example/shortcut")
            keySequence(StandardKey.Paste)
            compare(page.linkField.text, "https://videos.example/shortcut")
            verify(!page.linkField.input.activeFocus)

            keySequence("Ctrl+L")
            verify(page.linkField.input.activeFocus, "Ctrl+L goes to the link field")
            page.forceActiveFocus()
            keySequence("Alt+D")
            verify(page.linkField.input.activeFocus, "Alt+D goes to the link field")
        }

        function test_aDroppedLinkIsSubmittedFromHome() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            main.app.tabIndex = 2
            main.app.dropText("from the page: https://videos.example/d?v=7).")
            compare(main.app.tabIndex, 0)
            compare(page.linkField.text, "https://videos.example/d?v=7")
            compare(pushedLink(main), "https://videos.example/d?v=7")
        }

        function test_recentTilesOpenTheFileOrTheDownloadsTab() {
            makeServices()
            const file = probe.writeDownloadedFile(fake, "Saved clip - 720p.mp4")
            fake.addStoredJob("saved", "Saved clip", file)
            fake.start()
            fake.addDownloadingJob("Running clip", 0.4)
            probe.openFilesSucceed(fake)
            const main = build()
            const page = home(main)
            verify(findText(page, "Recent"))
            verify(!findText(page, "Your downloads will show up here."))

            mouseClick(findText(page, "Saved clip"))
            tryVerify(() => probe.openFileCalls(fake) === 1, 2000)
            compare(main.app.tabIndex, 0)

            mouseClick(findText(page, "Running clip"))
            compare(main.app.tabIndex, 1)
            compare(probe.openFileCalls(fake), 1)
        }

        function test_theNewestFiveOrTheEmptyState() {
            makeServices()
            fake.start()
            const empty = build()
            verify(findText(home(empty), "Your downloads will show up here."))
            verify(!findText(home(empty), "Recent"))
            empty.destroy()

            makeServices()
            for (let i = 1; i <= 7; ++i)
                fake.addStoredJob(i % 2 ? "saved" : "failed", "Clip " + i)
            fake.start()
            const main = build()
            const page = home(main)
            verify(!findText(page, "Your downloads will show up here."))
            for (let i = 3; i <= 7; ++i)
                verify(findText(page, "Clip " + i), "Clip " + i)
            verify(!findText(page, "Clip 2"))
            verify(!findText(page, "Clip 1"))
            mouseClick(findText(page, "See all"))
            compare(main.app.tabIndex, 1)
        }

        // While the history loads, Home does not claim there is nothing yet.
        function test_noEmptyStateWhileTheHistoryLoads() {
            makeServices()
            fake.start()
            const main = createTemporaryObject(mainMaker, window, { services: fake.services, historyLoading: true })
            verify(main)
            waitForRendering(main)
            verify(!findText(home(main), "Your downloads will show up here."))
            main.historyLoading = false
            waitForRendering(main)
            verify(findText(home(main), "Your downloads will show up here."))
        }

        function test_tabScrollsTheFocusedTileIntoView() {
            window.height = 640
            makeServices()
            for (let i = 1; i <= 5; ++i)
                fake.addStoredJob("saved", "Clip " + i)
            fake.start()
            fake.setRemoteConfig("", "99.0.0", "https://tarvik.example/get")
            const main = build()
            const page = home(main)
            const flick = page.scroller.contentItem
            compare(flick.contentY, 0)
            page.focusLink()
            for (let i = 0; i < 8; ++i)
                keyClick(Qt.Key_Tab)
            const focused = main.Window.activeFocusItem
            compare(focused.Accessible.name, "Clip 1", "the last tile")
            const top = focused.mapToItem(flick, 0, 0).y
            verify(top >= 0 && top + focused.height <= flick.height, "the tile is in view: " + top)
            page.focusLink()
            const field = page.linkField.mapToItem(flick, 0, 0).y
            verify(field >= 0, "back up to the field: " + field)
        }

        function test_theUpdateBannerOpensItsLinkAndGoesAwayWhenDismissed() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            verify(!findObject(page, "updateBanner").visible)
            fake.setRemoteConfig("", "99.0.0", "https://tarvik.example/get")
            const banner = findObject(page, "updateBanner")
            tryVerify(() => banner.visible)
            verify(findText(banner, "Version 99.0.0 is available."))
            mouseClick(findText(banner, "Update"))
            tryCompare(fake, "openedLinks", ["https://tarvik.example/get"])
            mouseClick(findObject(banner, "dismiss"))
            tryVerify(() => !banner.visible, 5000)
        }

        function test_theNoticeBannerOpensItsLinkAndGoesAwayWhenDismissed() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            probe.showNotice(fake, "n1", "We changed our terms.", "")
            const banner = findObject(page, "noticeBanner")
            verify(banner.visible)
            verify(findText(banner, "We changed our terms."))
            verify(!findText(banner, "Open"), "no link: no action")
            verify(!findObject(page, "updateBanner").visible)

            probe.showNotice(fake, "n1", "We changed our terms.", "https://tarvik.example/terms")
            mouseClick(findText(banner, "Open"))
            tryCompare(fake, "openedLinks", ["https://tarvik.example/terms"])
            mouseClick(findObject(banner, "dismiss"))
            tryVerify(() => !banner.visible, 5000)
            probe.showNotice(fake, "n2", "Another word.", "")
            verify(banner.visible, "a new notice comes back")
        }

        function test_theKeysWaitWhileAPageStandsAboveHome() {
            makeServices()
            fake.start()
            const main = build()
            const page = home(main)
            page.backend.text = "https://videos.example/w?v=3"
            page.submit()
            tryCompare(main.pages, "busy", false)
            clipSource.copyText("https://videos.example/other")
            keySequence("Ctrl+L")
            keySequence(StandardKey.Paste)
            verify(!page.linkField.input.activeFocus)
            compare(page.linkField.text, "https://videos.example/w?v=3")
            main.pages.pop()
            tryCompare(main.pages, "busy", false)
            main.app.tabIndex = 1
            keySequence("Ctrl+L")
            verify(!page.linkField.input.activeFocus, "nor on another tab")
        }

        function test_everyControlTabReachesHasAName() {
            makeServices()
            fake.addStoredJob("saved", "Saved clip")
            fake.start()
            fake.addDownloadingJob("Running", 0.4)
            fake.setRemoteConfig("", "99.0.0", "https://tarvik.example/get")
            const main = build()
            const page = home(main)
            page.backend.submit()
            main.pages.pop()
            tryCompare(main.pages, "depth", 1)
            verify(fake.focusableCount(page) >= 7, "field, paste, button, banner actions, see all, tiles")
            compare(fake.unnamedFocusables(page), [])

            // Reading order: the banner's actions, the field, paste, "Get formats", "See all".
            page.focusLink()
            keyClick(Qt.Key_Tab)
            verify(findObject(page, "pasteButton").activeFocus, "paste follows the field")
            keyClick(Qt.Key_Tab)
            verify(findObject(page, "getFormats").activeFocus, "then Get formats")
            keyClick(Qt.Key_Tab)
            verify(findObject(page, "seeAll").activeFocus, "then See all")
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Backtab)
            verify(page.linkField.input.activeFocus, "and back to the field")
            keyClick(Qt.Key_Backtab)
            verify(findObject(findObject(page, "updateBanner"), "dismiss").activeFocus, "the banner comes before")
        }
    }
}
