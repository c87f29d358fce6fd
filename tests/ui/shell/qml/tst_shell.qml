import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik
import Tarvik.Testing

// The frame of the app on fake services: the close question, the update gate, the badge, the
// 720 column, the message line and opening links. Time is virtual: fake.advance(ms).
Item {
    id: window
    width: 1200
    height: 800

    Component {
        id: servicesMaker
        FakeServices {}
    }
    Component {
        id: mainMaker
        Main {}
    }
    Component {
        id: pushedPage
        Item { objectName: "pushed" }
    }
    SignalSpy {
        id: exitSpy
        signalName: "exitGranted"
    }

    TestCase {
        id: test
        name: "Shell"
        when: windowShown

        property var fake

        function makeServices() {
            fake = createTemporaryObject(servicesMaker, test)
            return fake
        }
        function build() {
            const main = createTemporaryObject(mainMaker, window, { services: fake.services })
            verify(main)
            exitSpy.clear()
            exitSpy.target = main.app
            waitForRendering(main)
            return main
        }
        // The visible item under `item` whose text is `text`, or null.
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
            if (item.contentItem && item.contentItem !== item) {
                const inContent = findText(item.contentItem, text)
                if (inContent)
                    return inContent
            }
            return null
        }
        // The item under `item` whose objectName is `name`, or null.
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
        function overlayText(main, text) {
            return findText(main.Overlay.overlay, text)
        }

        function test_closeWithoutUnfinishedJobsQuitsAtOnce() {
            makeServices()
            fake.addStoredJob("saved", "Done")
            fake.addStoredJob("failed", "Broken")
            fake.addStoredJob("canceled", "Stopped")
            fake.start()
            fake.pauseJob(fake.addDownloadingJob("Later", 0.3))
            const main = build()
            main.app.requestExit()
            compare(exitSpy.count, 1)
            verify(!main.app.dialogs.open)
        }

        function test_closeWhileDownloadingAsksAndKeepsTheWindowUnlessClose() {
            makeServices()
            fake.start()
            fake.addDownloadingJob("Running", 0.4)
            const main = build()

            main.app.requestExit()
            verify(main.app.asking)
            tryVerify(() => overlayText(main, "Downloads are still running") !== null)
            verify(overlayText(main, "Close anyway?"))
            main.app.requestExit()
            compare(exitSpy.count, 0, "a second close while asking changes nothing")
            verify(main.app.dialogs.open)

            mouseClick(overlayText(main, "Cancel"))
            tryVerify(() => !main.app.asking)
            compare(exitSpy.count, 0)

            main.app.requestExit()
            tryVerify(() => main.app.dialogs.open)
            waitForRendering(main)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !main.app.asking)
            compare(exitSpy.count, 0, "Escape dismisses: the window stays")

            main.app.requestExit()
            tryVerify(() => main.app.dialogs.open)
            waitForRendering(main)
            mouseClick(main, 10, 10)
            tryVerify(() => !main.app.asking)
            compare(exitSpy.count, 0, "a click outside dismisses: the window stays")

            main.app.requestExit()
            tryVerify(() => overlayText(main, "Close") !== null)
            mouseClick(overlayText(main, "Close"))
            tryCompare(exitSpy, "count", 1)
            verify(!main.app.asking)
        }

        function test_theQuestionStandsAbovePushedPages() {
            makeServices()
            fake.start()
            fake.addDownloadingJob("Running", 0.4)
            const main = build()
            main.pages.push(pushedPage)
            compare(main.pages.depth, 2)
            main.app.requestExit()
            tryVerify(() => overlayText(main, "Downloads are still running") !== null)
            compare(main.pages.depth, 2, "the pushed page stays under the question")
            main.app.dialogs.answer(false)
            tryVerify(() => !main.app.asking)
        }

        function test_pleaseUpdateFromTheCachedConfiguration_data() {
            return [
                { tag: "with a link", url: "https://tarvik.example/get", getButton: true },
                { tag: "without a link", url: "", getButton: false },
            ]
        }
        function test_pleaseUpdateFromTheCachedConfiguration(data) {
            makeServices()
            fake.cacheRemoteConfig("99.0.0", "99.0.0", data.url)
            fake.start()
            const main = build()
            verify(main.app.updateRequired)
            verify(findText(main, "Please update"))
            verify(findText(main, "This version (" + main.app.appVersion + ") is too old to work with the server. Install the latest version to continue."))
            compare(findText(main, "Get the update") !== null, data.getButton)
            verify(findText(main, "Exit"))
            verify(!findText(main, "Downloads"), "no navigation bar")
            mouseClick(findText(main, "Exit"))
            compare(fake.exits, 1)
            if (data.getButton) {
                mouseClick(findText(main, "Get the update"))
                compare(fake.openedLinks, [data.url])
            }
        }

        function test_theTabsComeBackOnTheSameTabWhenTheMinimumGoes() {
            makeServices()
            fake.start()
            const main = build()
            main.app.tabIndex = 2
            fake.setRemoteConfig("99.0.0", "", "")
            tryVerify(() => findText(main, "Please update") !== null)
            fake.setRemoteConfig("", "", "")
            tryVerify(() => findText(main, "Please update") === null)
            compare(main.app.tabIndex, 2)
            verify(findText(main, "Keep download history"), "the Settings page is the one shown")
        }

        function test_theDownloadsBadgeCountsUnfinishedJobs() {
            makeServices()
            fake.addStoredJob("saved", "Done")
            fake.start()
            fake.addDownloadingJob("One", 0.1)
            fake.addDownloadingJob("Two", 0.2)
            fake.addDownloadingJob("Three", 0.3)
            const main = build()
            compare(main.app.activeJobs, 3)
            const badge = findObject(main, "downloadsBadge")
            verify(badge)
            verify(badge.visible)
            verify(findText(badge, "3"), "the badge shows 3")
            const destination = badge.parent.parent.parent
            compare(destination.Accessible.name, "Downloads")
            compare(destination.Accessible.description, "3")
            fake.cancelAll()
            compare(main.app.activeJobs, 0)
            verify(!badge.visible, "hidden when all have finished")
        }

        function test_navigationSwitchesTabsAndBackGoesHome() {
            makeServices()
            fake.start()
            const main = build()
            mouseClick(findText(main, "Downloads"))
            compare(main.app.tabIndex, 1)
            keyClick(Qt.Key_Left, Qt.AltModifier)
            compare(main.app.tabIndex, 0)
            main.app.tabIndex = 2
            keyClick(Qt.Key_Escape)
            compare(main.app.tabIndex, 0, "Escape is back")
            main.app.tabIndex = 1
            mouseClick(main, main.width / 2, 200, Qt.BackButton)
            compare(main.app.tabIndex, 0, "so is the mouse's back button")
            main.app.tabIndex = 2
            main.back()
            compare(main.app.tabIndex, 0)
            main.pages.push(pushedPage)
            main.app.tabIndex = 1
            main.back()
            compare(main.pages.depth, 1, "back pops a pushed page first")
            compare(main.app.tabIndex, 1)
        }

        function test_tabMovesThroughTheDestinationsInOrderAndKeysActivate() {
            makeServices()
            fake.start()
            const main = build()
            // The focus starts in Home's link field; the bar follows Home's controls.
            const names = []
            for (let i = 0; i < 5; ++i) {
                keyClick(Qt.Key_Tab)
                names.push(main.Window.activeFocusItem.Accessible.name)
            }
            compare(names, ["Paste from clipboard", "Get formats", "Home", "Downloads", "Settings"])
            keyClick(Qt.Key_Space)
            compare(main.app.tabIndex, 2, "Space activates")
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            keyClick(Qt.Key_Return)
            compare(main.app.tabIndex, 1, "so does Enter")
        }

        function test_pagesAndDialogsStandInACentredColumn_data() {
            return [
                { tag: "wide", width: 1200, column: 720, x: 240 },
                { tag: "narrow", width: 600, column: 600, x: 0 },
            ]
        }
        function test_pagesAndDialogsStandInACentredColumn(data) {
            window.width = data.width
            makeServices()
            fake.start()
            fake.addDownloadingJob("Running", 0.4)
            const main = build()
            const column = main.pages.parent
            compare(column.width, data.column)
            compare(column.mapToItem(main, 0, 0).x, data.x)
            main.app.requestExit()
            tryVerify(() => main.question.opened)
            const dialog = main.question
            compare(dialog.parent, column, "the dialog stands in the frame's column")
            verify(dialog.x >= 0 && dialog.x + dialog.width <= column.width)
            fuzzyCompare(dialog.x + dialog.width / 2, column.width / 2, 1, "centred in it")
            main.app.dialogs.answer(false)
            window.width = 1200
        }

        function test_aSecondMessageReplacesTheFirstForFourSeconds() {
            makeServices()
            fake.start()
            const main = build()
            main.app.messages.show("First")
            fake.advance(2000)
            main.app.messages.show("Second")
            verify(findText(main, "Second"))
            verify(!findText(main, "First"))
            fake.advance(3999)
            verify(main.app.messages.shown, "the first message's time does not cut the second short")
            fake.advance(1)
            verify(!main.app.messages.shown)
            verify(!findText(main, "Second"))
        }

        function test_openExternalOpensOnlyWebLinks_data() {
            return [
                { tag: "mail", link: "mailto:help@tarvik.example", message: "Could not open the link.", opened: [] },
                { tag: "local file", link: "file:///etc/hosts", message: "Could not open the link.", opened: [] },
                { tag: "not a link", link: "http://exa mple.com", message: "Could not open the link.", opened: [] },
                { tag: "empty", link: "", message: "", opened: [] },
                { tag: "web", link: "https://tarvik.example/privacy", message: "", opened: ["https://tarvik.example/privacy"] },
                { tag: "refused by the system", link: "https://tarvik.example/terms", refuse: true,
                  message: "Could not open the link.", opened: ["https://tarvik.example/terms"] },
            ]
        }
        function test_openExternalOpensOnlyWebLinks(data) {
            makeServices()
            fake.start()
            if (data.refuse)
                fake.refuseToOpen()
            const main = build()
            const helpers = Qt.createQmlObject("import Tarvik; ScreenHelpers {}", main)
            helpers.app = main.app
            helpers.openExternal(data.link)
            fake.advance(0)
            compare(main.app.messages.shown, data.message !== "")
            if (data.message !== "")
                compare(main.app.messages.text, data.message)
            compare(fake.openedLinks, data.opened)
            helpers.destroy()
        }

        function test_everyControlTabReachesHasAName() {
            makeServices()
            fake.start()
            fake.addDownloadingJob("Running", 0.4)
            const main = build()
            for (let tab = 0; tab < 3; ++tab) {
                main.app.tabIndex = tab
                waitForRendering(main)
                verify(fake.focusableCount(main) >= 3, "the navigation bar is reachable")
                compare(fake.unnamedFocusables(main), [], "tab " + tab)
            }
            fake.setRemoteConfig("99.0.0", "", "https://tarvik.example/get")
            waitForRendering(main)
            compare(fake.unnamedFocusables(main), [], "the update page")
        }
    }
}
