import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik
import Tarvik.Testing
import Tarvik.DownloadsTesting

// The Downloads tab inside the whole app on fake services: the empty page, a card per state
// with its buttons, what the buttons, the row and the keys do, and what a screen reader and the
// keyboard reach. Time is virtual: fake.advance(ms).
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
    DownloadsProbe { id: probe }

    TestCase {
        id: test
        name: "Downloads"
        when: windowShown

        property var fake

        function cleanup() {
            window.width = 960
            window.height = 800
        }

        function makeServices() {
            fake = createTemporaryObject(servicesMaker, test)
            return fake
        }
        function build() {
            const main = createTemporaryObject(mainMaker, window, { services: fake.services })
            verify(main)
            main.app.tabIndex = 1
            waitForRendering(main)
            return main
        }
        function downloads(main) {
            const found = findObject(main, "downloadsScreen")
            verify(found, "the Downloads page")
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
        // The card of a job, scrolled into view.
        function cardOf(page, jobId) {
            const list = page.list
            for (let row = 0; row < list.count; ++row) {
                list.positionViewAtIndex(row, ListView.Contain)
                const card = list.itemAtIndex(row)
                if (card && card.jobId === jobId) {
                    waitForRendering(list)
                    return card
                }
            }
            fail("no card for " + jobId)
        }
        // The buttons a card shows, in their order.
        function buttonsOf(item, found) {
            found = found || []
            if (!item.visible)
                return found
            if (item instanceof IconButton) {
                if (found.indexOf(item) < 0)
                    found.push(item)
                return found
            }
            const children = item.children || []
            for (let i = 0; i < children.length; ++i)
                buttonsOf(children[i], found)
            if (item.contentItem && item.contentItem !== item)
                buttonsOf(item.contentItem, found)
            return found
        }
        function namesOf(card) {
            return buttonsOf(card).map(button => button.Accessible.name)
        }
        function button(card, name) {
            const found = buttonsOf(card).filter(button => button.Accessible.name === name)
            compare(found.length, 1, name)
            return found[0]
        }
        function dialogButton(main, label) {
            tryVerify(() => main.question.opened, 2000, "the question is shown")
            const found = findText(main.question.footer, label)
            verify(found, label)
            return found
        }

        // One job in each state the fake services reach; ids by state.
        function jobsInEveryState() {
            makeServices()
            const jobs = {}
            jobs.savedPath = probe.writeFile(fake, "sea.mp4", false)
            jobs.saved = fake.addStoredJob("saved", "Sea", jobs.savedPath)
            jobs.privatePath = probe.writeFile(fake, "forest.mp4", true)
            jobs.privateSaved = fake.addStoredJob("saved", "Forest", jobs.privatePath)
            jobs.failed = fake.addStoredJob("failed", "Dusk")
            jobs.canceled = fake.addStoredJob("canceled", "Dawn")
            fake.start()
            jobs.downloading = fake.addDownloadingJob("Rose", 0.45)
            jobs.paused = fake.addDownloadingJob("Tulip", 0.2)
            fake.pauseJob(jobs.paused)
            jobs.waiting = probe.addWaitingJob(fake, "Later", 1)
            jobs.reconnecting = fake.addDownloadingJob("Iris", 0.3)
            probe.breakTransfer(fake, jobs.reconnecting)
            return jobs
        }

        function test_theEmptyPageSaysSoAndOffersNothingToClear() {
            makeServices()
            fake.start()
            const main = build()
            const page = downloads(main)
            verify(findText(page, "Downloads"))
            verify(findText(page, "Nothing here yet."))
            verify(!findObject(page, "clearFinished").visible)
            verify(!page.list.visible)

            const running = fake.addDownloadingJob("Rose")
            tryVerify(() => page.list.visible)
            verify(!findText(page, "Nothing here yet."))
            verify(!findObject(page, "clearFinished").visible, "nothing is finished yet")
            mouseClick(button(cardOf(page, running), "Cancel"))
            fake.advance(0)
            tryVerify(() => findObject(page, "clearFinished").visible)
            mouseClick(findObject(page, "clearFinished"))
            fake.advance(0)
            verify(!main.app.dialogs.open, "clearing asks nothing")
            tryVerify(() => findText(page, "Nothing here yet.") !== null)
        }

        function test_aCardPerStateShowsItsButtonsAndStatus() {
            const jobs = jobsInEveryState()
            const main = build()
            const page = downloads(main)
            const expected = [
                { id: jobs.reconnecting, buttons: ["Cancel"], bar: true,
                  spoken: "Iris, Download interrupted at 30%. Trying again..., 30 percent" },
                { id: jobs.waiting, buttons: ["Cancel"], bar: false },
                { id: jobs.downloading, buttons: ["Pause", "Cancel"], bar: true,
                  spoken: "Rose, 45%, 4.5 MB of 10.0 MB, 1.8 MB/s, 45 percent" },
                { id: jobs.paused, buttons: ["Resume", "Cancel"], bar: true, spoken: "Tulip, Paused at 20%, 20 percent" },
                { id: jobs.saved, buttons: ["Open", "Show in folder", "Remove from list"], bar: false,
                  tone: Theme.success, spoken: "Sea, Saved to Downloads" },
                { id: jobs.failed, buttons: ["Remove from list"], bar: false, tone: Theme.error,
                  spoken: "Dusk, The server could not prepare this video." },
                { id: jobs.canceled, buttons: ["Try again", "Remove from list"], bar: false, tone: Theme.textMuted },
            ]
            for (const row of expected) {
                const card = cardOf(page, row.id)
                compare(namesOf(card), row.buttons, card.title)
                for (const shown of buttonsOf(card))
                    compare(shown.ToolTip.text, shown.Accessible.name)
                if (row.tone !== undefined)
                    compare(findObject(card, "statusLine").color, row.tone, card.title)
                if (row.spoken !== undefined)
                    compare(card.Accessible.name, row.spoken)
                compare(card.showProgress, row.bar, card.title)
            }
            compare(cardOf(page, jobs.waiting).statusText, "Waiting for a free slot, trying again in 15s")
            fake.advance(1000)
            compare(cardOf(page, jobs.waiting).statusText, "Waiting for a free slot, trying again in 14s")
            verify(findObject(page, "clearFinished").visible)
        }

        function test_theButtonsReachTheEngine() {
            const jobs = jobsInEveryState()
            probe.openFilesSucceed(fake)
            probe.pausesSucceed(fake, true)
            const main = build()
            const page = downloads(main)

            mouseClick(button(cardOf(page, jobs.downloading), "Pause"))
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.downloading), "paused")
            mouseClick(button(cardOf(page, jobs.paused), "Resume"))
            fake.advance(0)
            verify(probe.stateOf(fake, jobs.paused) !== "paused")
            mouseClick(button(cardOf(page, jobs.waiting), "Cancel"))
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.waiting), "canceled")
            probe.acceptNextStart(fake, "server-again")
            mouseClick(button(cardOf(page, jobs.canceled), "Try again"))
            fake.advance(0)
            verify(probe.stateOf(fake, jobs.canceled) !== "canceled")

            mouseClick(button(cardOf(page, jobs.saved), "Open"))
            fake.advance(0)
            compare(probe.openedFiles(fake), [jobs.savedPath])
            mouseClick(button(cardOf(page, jobs.saved), "Show in folder"))
            fake.advance(0)
            compare(probe.shownFiles(fake), [jobs.savedPath])
            mouseClick(button(cardOf(page, jobs.failed), "Remove from list"))
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.failed), "gone")

            mouseClick(button(cardOf(page, jobs.privateSaved), "Remove from list"))
            compare(main.app.dialogs.title, "Delete this file?")
            mouseClick(dialogButton(main, "Delete"))
            fake.advance(0)
            tryVerify(() => probe.stateOf(fake, jobs.privateSaved) === "gone", 2000)
        }

        function test_theRowOpensOnlyASavedFile() {
            const jobs = jobsInEveryState()
            probe.openFilesSucceed(fake)
            const main = build()
            const page = downloads(main)

            const failedArea = findObject(cardOf(page, jobs.failed), "openArea")
            verify(!failedArea.enabled)
            compare(failedArea.cursorShape, Qt.ArrowCursor)
            mouseClick(failedArea)
            fake.advance(0)
            compare(probe.openedFiles(fake), [])

            const savedArea = findObject(cardOf(page, jobs.saved), "openArea")
            compare(savedArea.cursorShape, Qt.PointingHandCursor)
            mouseClick(savedArea)
            fake.advance(0)
            compare(probe.openedFiles(fake), [jobs.savedPath])
        }

        function test_theKeysOfAFocusedCard() {
            const jobs = jobsInEveryState()
            probe.openFilesSucceed(fake)
            probe.pausesSucceed(fake, true)
            const main = build()
            const page = downloads(main)

            cardOf(page, jobs.downloading).forceActiveFocus()
            keyClick(Qt.Key_Space)
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.downloading), "paused")
            keyClick(Qt.Key_Delete)
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.downloading), "paused", "Delete leaves an unfinished job")
            keyClick(Qt.Key_Space)
            fake.advance(0)
            verify(probe.stateOf(fake, jobs.downloading) !== "paused", "Space resumes a paused card")

            cardOf(page, jobs.saved).forceActiveFocus()
            keyClick(Qt.Key_Return)
            fake.advance(0)
            compare(probe.openedFiles(fake), [jobs.savedPath])
            cardOf(page, jobs.failed).forceActiveFocus()
            keyClick(Qt.Key_Return)
            fake.advance(0)
            compare(probe.openedFiles(fake), [jobs.savedPath], "Enter opens only a saved file")

            keyClick(Qt.Key_Delete)
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.failed), "gone")

            cardOf(page, jobs.privateSaved).forceActiveFocus()
            keyClick(Qt.Key_Delete)
            compare(main.app.dialogs.title, "Delete this file?")
            mouseClick(dialogButton(main, "Cancel"))
            tryVerify(() => !main.question.visible, 2000)
            fake.advance(0)
            compare(probe.stateOf(fake, jobs.privateSaved), "saved", "Cancel keeps it")
        }

        function test_tabAndTheArrowsGoThroughTheCardsAndEverythingHasAName() {
            const jobs = jobsInEveryState()
            const main = build()
            const page = downloads(main)
            compare(fake.unnamedFocusables(page), [])

            // What Tab reaches from the header to the navigation bar, each with a name and a role.
            findObject(page, "clearFinished").forceActiveFocus()
            const walked = []
            for (let step = 0; step < 60; ++step) {
                keyClick(Qt.Key_Tab)
                const focused = main.Window.activeFocusItem
                if (focused.Accessible.name === "Home")
                    break
                verify(focused.Accessible.name.length > 0, "stop " + step + " has a name")
                verify(focused.Accessible.role !== Accessible.NoRole, focused.Accessible.name)
                walked.push(focused.Accessible.name)
            }
            compare(walked.length, 8 + 15, "every card and every one of its actions, once")
            compare(walked.slice(0, 4), ["Iris, Download interrupted at 30%. Trying again..., 30 percent", "Cancel",
                                         "Later, Waiting for a free slot, trying again in 15s", "Cancel"])

            const list = page.list
            list.positionViewAtBeginning()
            const first = list.itemAtIndex(0)
            first.forceActiveFocus()
            // A card, then its buttons, then the next card.
            const firstButtons = buttonsOf(first)
            for (const shown of firstButtons) {
                keyClick(Qt.Key_Tab)
                verify(shown.activeFocus, shown.Accessible.name)
            }
            keyClick(Qt.Key_Tab)
            compare(main.Window.activeFocusItem, list.itemAtIndex(1))
            compare(list.itemAtIndex(1).Accessible.role, Accessible.ListItem)

            // Down walks to the last card and keeps it in view; Up comes back.
            for (let row = 2; row < list.count; ++row) {
                keyClick(Qt.Key_Down)
                const card = list.itemAtIndex(row)
                verify(card && card.activeFocus, "card " + row)
                const top = card.mapToItem(list, 0, 0).y
                verify(top >= 0 && top + card.height <= list.height, "card " + row + " in view")
            }
            keyClick(Qt.Key_Down)
            verify(list.itemAtIndex(list.count - 1).activeFocus, "the last card keeps the focus")
            keyClick(Qt.Key_Up)
            verify(list.itemAtIndex(list.count - 2).activeFocus)
        }

        function test_tabFollowsTheListOrderAfterScrolling() {
            makeServices()
            for (let i = 0; i < 12; ++i)
                fake.addStoredJob(i % 2 ? "failed" : "canceled", "Clip " + i)
            fake.start()
            window.height = 500
            const main = build()
            const page = downloads(main)
            const list = page.list
            // Cards made while scrolling up come after the others among the list's children.
            list.positionViewAtEnd()
            waitForRendering(list)
            list.positionViewAtBeginning()
            waitForRendering(list)
            // In from the header, then card after card.
            findObject(page, "clearFinished").forceActiveFocus()
            keyClick(Qt.Key_Tab)
            compare(main.Window.activeFocusItem, list.itemAtIndex(0))
            const rows = [0]
            for (let step = 0; step < 40 && rows.length < 12; ++step) {
                keyClick(Qt.Key_Tab)
                const focused = main.Window.activeFocusItem
                if (focused && focused.jobId !== undefined && focused.index !== undefined)
                    rows.push(focused.index)
            }
            compare(rows, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
            // And back.
            for (let step = 0; step < 40 && rows.length < 23; ++step) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                const focused = main.Window.activeFocusItem
                if (focused && focused.jobId !== undefined && focused.index !== undefined)
                    rows.push(focused.index)
            }
            compare(rows.slice(12), [10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0])
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(main.Window.activeFocusItem.Accessible.name, "Clear finished", "out above the first card")
            verify(list.focusCard(11, true))
            keyClick(Qt.Key_Tab)
            compare(main.Window.activeFocusItem.Accessible.name, "Home", "out below the last card")
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            compare(main.Window.activeFocusItem, buttonsOf(list.itemAtIndex(11)).pop(), "back in at the last card")
        }

        function test_theColumnAtEachWidth_data() {
            return [
                { tag: "1200", width: 1200, height: 800, column: 720 },
                { tag: "960", width: 960, height: 640, column: 720 },
                { tag: "420", width: 420, height: 640, column: 420 },
            ]
        }
        function test_theColumnAtEachWidth(data) {
            jobsInEveryState()
            window.width = data.width
            window.height = data.height
            const main = build()
            const page = downloads(main)
            const list = page.list
            compare(list.width, data.column)
            compare(list.mapToItem(page, 0, 0).x, (page.width - data.column) / 2)
            for (let row = 0; row < list.count; ++row) {
                list.positionViewAtIndex(row, ListView.Contain)
                const card = list.itemAtIndex(row)
                const status = findObject(card, "statusLine")
                verify(status.width > 40, "the status keeps room beside the buttons")
                for (const shown of buttonsOf(card)) {
                    const left = shown.mapToItem(card, 0, 0).x
                    verify(left >= status.mapToItem(card, status.width, 0).x, "the buttons stand right of the status")
                    verify(left + shown.width <= card.width, "the buttons stay on the card")
                }
            }
        }
    }
}
