import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik
import Tarvik.Testing
import Tarvik.FormatsTesting

// The Formats page pushed above the frame on fake services: its three views, the choice by
// mouse and keyboard, the download, back, and what assistive technology and Tab reach.
// Time is virtual: fake.advance(ms).
Item {
    id: window
    width: 960
    height: 640

    Component {
        id: servicesMaker
        FakeServices {}
    }
    Component {
        id: scriptMaker
        FormatsScript {}
    }
    Component {
        id: mainMaker
        Main {}
    }

    TestCase {
        id: test
        name: "Formats"
        when: windowShown

        property var fake
        property var script

        // Fake services with the engine's server job held in preparation; the lookup answers
        // as `scriptLookup` scripts it.
        function open(scriptLookup) {
            fake = createTemporaryObject(servicesMaker, test)
            script = createTemporaryObject(scriptMaker, test, { fake: fake })
            fake.start()
            scriptLookup()
            const main = createTemporaryObject(mainMaker, window, { services: fake.services })
            verify(main)
            waitForRendering(main)
            main.app.openFormats("https://videos.example/watch?v=abc")
            tryVerify(() => main.pages.depth === 2 && !main.pages.busy)
            return main
        }
        // Virtual time and the event loop run until `done` (the history is written on a worker
        // thread).
        function settle(done) {
            tryVerify(() => { fake.advance(0); return done() }, 5000)
        }
        function page(main) {
            return main.pages.currentItem
        }
        function loaded(main) {
            tryVerify(() => !page(main).backend.loading)
            waitForRendering(main)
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

        function test_aClickOnARowMovesTheChoiceAndTheButtonLabel() {
            const main = open(() => script.answerVideo("Night train", 3, 500))
            verify(findText(page(main), "Looking up this video..."), "the spinner shows while looking up")
            fake.advance(500)
            loaded(main)
            verify(findText(page(main), "Night train"))
            verify(findText(page(main), "3:32"), "the duration under the title")
            const button = page(main).downloadButton
            compare(button.text, "Download 1080p")
            verify(button.enabled)

            mouseClick(findObject(page(main).list, "formatRow1"))
            compare(page(main).backend.selectedRow, 1)
            compare(button.text, "Download 720p")
            verify(!findObject(page(main).list, "formatRow0").selected)
            verify(findObject(page(main).list, "formatRow1").selected)
        }

        function test_arrowKeysMoveTheChoiceAndEnterDownloads() {
            const main = open(() => script.answerVideo("Night train", 3))
            loaded(main)
            const backend = page(main).backend
            tryVerify(() => findObject(page(main).list, "formatRow0").activeFocus, 5000, "the chosen row takes the focus")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(backend.selectedRow, 2, "the choice stops at the last row")
            verify(findObject(page(main).list, "formatRow2").activeFocus, "the focus follows the choice")
            keyClick(Qt.Key_Up)
            compare(backend.selectedRow, 1)
            compare(page(main).downloadButton.text, "Download 720p")

            keyClick(Qt.Key_Return)
            settle(() => main.pages.depth === 1)
            compare(main.app.tabIndex, 1)
            compare(script.jobCount(), 1)
            compare(script.firstJobQuality(), "720p")
        }

        function test_theDownloadButtonStartsOneJob() {
            const main = open(() => script.answerVideo("Night train", 3))
            loaded(main)
            const button = page(main).downloadButton
            mouseClick(button)
            verify(!button.enabled, "disabled at once")
            mouseClick(button)
            settle(() => main.pages.depth === 1)
            compare(main.app.tabIndex, 1)
            compare(script.jobCount(), 1)
            compare(script.firstJobQuality(), "1080p")
        }

        function test_aVideoWithoutFormats() {
            const main = open(() => script.answerVideo("Silent", 0))
            loaded(main)
            verify(findText(page(main), "No downloadable format was found for this video."))
            verify(findText(page(main), "Silent"))
            compare(page(main).downloadButton.text, "Pick a quality")
            verify(!page(main).downloadButton.enabled)
        }

        function test_failuresAndTryAgain_data() {
            return [
                { tag: "retryable", status: 503, retryable: true, offered: true },
                { tag: "no answer", status: 0, retryable: false, offered: true },
                { tag: "refused", status: 422, retryable: false, offered: false },
            ]
        }
        function test_failuresAndTryAgain(data) {
            const main = open(() => script.failLookup(data.status, "The lookup went wrong.", data.retryable))
            loaded(main)
            verify(findText(page(main).errorView, "The lookup went wrong."))
            verify(!page(main).downloadButton.visible)
            const retry = findText(page(main).errorView, "Try again")
            compare(retry !== null, data.offered)
            if (!data.offered)
                return
            script.answerVideo("Night train", 3)
            mouseClick(retry)
            loaded(main)
            verify(!page(main).errorView.visible)
            compare(page(main).downloadButton.text, "Download 1080p")
        }

        function test_backAndEscapeLeaveThePage_data() {
            return [ { tag: "back button" }, { tag: "Escape" }, { tag: "Escape from the rows" } ]
        }
        function test_backAndEscapeLeaveThePage(data) {
            if (data.tag === "Escape from the rows") {
                const shown = open(() => script.answerVideo("Night train", 3))
                loaded(shown)
                verify(findObject(page(shown).list, "formatRow0").activeFocus)
                keyClick(Qt.Key_Escape)
                tryCompare(shown.pages, "depth", 1)
                compare(script.jobCount(), 0)
                return
            }
            const main = open(() => script.failLookup(0, "Can't reach the server.", true, 2000))
            if (data.tag === "Escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(page(main).backButton)
            tryCompare(main.pages, "depth", 1)
            fake.advance(2000)
            wait(0)
            compare(main.app.messages.shown, false, "a lookup ending after back says nothing")
            compare(main.app.tabIndex, 0)
        }

        function test_twoHundredRowsAreListedWithoutBuildingThemAll() {
            const main = open(() => script.answerVideo("Long list", 200))
            loaded(main)
            const list = page(main).list
            compare(list.count, 200)
            let built = 0
            for (let i = 0; i < list.contentItem.children.length; ++i)
                if (list.contentItem.children[i].row !== undefined && list.contentItem.children[i].visible)
                    ++built
            verify(built > 3 && built < 40, "only the rows in view are built: " + built)
            for (let i = 0; i < 199; ++i)
                page(main).backend.moveSelection(1)
            compare(page(main).backend.selectedRow, 199)
            waitForRendering(main)
            verify(findObject(list, "formatRow199"), "the chosen row is scrolled into view")
        }

        function test_tabOrderIsBackRowsDownload() {
            const main = open(() => script.answerVideo("Night train", 3))
            loaded(main)
            page(main).backend.select(1)
            page(main).backButton.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(findObject(page(main).list, "formatRow1").activeFocus, "the chosen row after back")
            keyClick(Qt.Key_Tab)
            verify(page(main).downloadButton.activeFocus, "then the download button")
            keyClick(Qt.Key_Backtab)
            keyClick(Qt.Key_Backtab)
            verify(page(main).backButton.activeFocus, "and back again")
        }

        function test_everyControlTabReachesHasAName() {
            const main = open(() => script.failLookup(503, "The server is refreshing.", true, 1000))
            compare(fake.unnamedFocusables(page(main)), [], "while loading")
            fake.advance(1000)
            loaded(main)
            verify(fake.focusableCount(page(main)) >= 2, "back and Try again")
            compare(fake.unnamedFocusables(page(main)), [], "the failure")
            script.answerVideo("Night train", 3)
            page(main).backend.load()
            loaded(main)
            verify(fake.focusableCount(page(main)) >= 3, "back, the chosen row and the button")
            compare(fake.unnamedFocusables(page(main)), [], "the list")
        }
    }
}
