import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik
import Tarvik.Testing
import Tarvik.SettingsTesting

// The Settings tab inside the whole app on fake services whose remote document comes from a
// loopback server: the history switch and its question, the update tile, the links, clearing
// the history, and what the keyboard and a screen reader reach.
Item {
    id: window
    width: 960
    height: 800

    Component {
        id: mainMaker
        Main {}
    }
    ConfigServer { id: server }

    TestCase {
        id: test
        name: "Settings"
        when: windowShown

        property var fake

        function cleanup() {
            window.width = 960
            window.height = 800
        }

        function build() {
            const main = createTemporaryObject(mainMaker, window, { services: fake.services })
            verify(main)
            main.app.tabIndex = 2
            waitForRendering(main)
            return main
        }
        function started() {
            fake = server.freshServices()
            fake.start()
            return build()
        }
        function settings(main) {
            const found = findObject(main, "settingsScreen")
            verify(found, "the Settings page")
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
        // The dialog's button with this label.
        function dialogButton(main, label) {
            tryVerify(() => main.question.opened, 2000, "the question is shown")
            const button = findText(main.question.footer, label)
            verify(button, label)
            return button
        }

        function test_theSwitchShowsTheStoredValueAndAsksBeforeTurningOff() {
            const main = started()
            const page = settings(main)
            const toggle = page.historySwitch
            verify(toggle.checked, "history is kept when never set")
            verify(findText(page, "Off: finished downloads are forgotten when you close the app. Files are never deleted."))

            mouseClick(toggle)
            compare(main.app.dialogs.title, "Turn off history?")
            verify(toggle.checked, "the switch waits for the answer")
            mouseClick(dialogButton(main, "Cancel"))
            tryVerify(() => !main.question.visible, 2000, "the question is gone")
            fake.advance(0)
            verify(toggle.checked, "a declined question leaves it on")

            mouseClick(toggle)
            mouseClick(dialogButton(main, "Turn off"))
            tryCompare(toggle, "checked", false, 5000)

            toggle.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(toggle, "checked", true, 5000)
            verify(!main.app.dialogs.open, "turning on asks nothing")
        }

        function test_theUpdateTileShowsItsSpinnerStatusAndUpdateButton() {
            // Not started: no fetch at start-up runs beside the checks.
            fake = server.freshServices()
            const main = build()
            const fetchesBefore = server.fetches()
            const page = settings(main)
            const tile = page.updateTile
            const spinner = findObject(tile, "checkingIndicator")
            verify(spinner)
            verify(!tile.statusText.visible, "no status before the first check")

            server.serveConfig("", "99.0.0", "https://tarvik.example/get")
            mouseClick(tile)
            verify(spinner.visible && spinner.running)
            compare(spinner.Accessible.name, "Checking for updates")
            mouseClick(tile)
            tryVerify(() => !spinner.visible, 5000)
            compare(server.fetches() - fetchesBefore, 1, "a click while checking does nothing")
            compare(tile.statusText.text, "Version 99.0.0 is available.")
            verify(tile.statusText.visible)
            compare(tile.statusText.Accessible.role, Accessible.AlertMessage)
            verify(tile.updateButton.visible)
            mouseClick(tile.updateButton)
            tryVerify(() => fake.openedLinks.indexOf("https://tarvik.example/get") >= 0, 2000)

            server.serveConfig("", main.app.appVersion, "https://tarvik.example/get")
            tile.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(tile.statusText, "text", "You have the latest version.", 5000)
            verify(!tile.updateButton.visible)

            server.refuse(503)
            keyClick(Qt.Key_Space)
            tryCompare(tile.statusText, "text", "Couldn't check. Check your connection and try again.", 5000)
            verify(!tile.updateButton.visible)

            server.serveConfig("99.0.0", "99.0.0", "")
            mouseClick(tile)
            tryVerify(() => findText(main, "Please update") !== null, 5000, "the update gate follows the check")
        }

        function test_theLinksOpenOutsideAndClearingAsksWhenFilesInsideTheAppGo() {
            fake = server.freshServices()
            fake.addStoredJob("saved", "Kept inside", server.writePrivateFile(fake, "inside.mp4"))
            fake.addStoredJob("failed", "Broken")
            fake.start()
            const main = build()
            const page = settings(main)

            mouseClick(findObject(page, "privacyRow"))
            mouseClick(findObject(page, "termsRow"))
            tryVerify(() => fake.openedLinks.length === 2, 2000)
            verify(/^https:\/\/[^/]+\/privacy$/.test(fake.openedLinks[0]), fake.openedLinks[0])
            verify(/^https:\/\/[^/]+\/terms$/.test(fake.openedLinks[1]), fake.openedLinks[1])

            mouseClick(findObject(page, "clearHistoryRow"))
            compare(main.app.dialogs.title, "Clear history?")
            mouseClick(dialogButton(main, "Clear"))
            tryCompare(main.app.messages, "text", "History cleared.", 5000)
            compare(main.app.activeJobs, 0)
        }

        function test_everyControlIsNamedAndTabGoesInReadingOrder() {
            const main = started()
            const page = settings(main)
            compare(fake.unnamedFocusables(page), [])
            const order = [page.historySwitch, page.updateTile, findObject(page, "privacyRow"),
                           findObject(page, "termsRow"), findObject(page, "clearHistoryRow")]
            compare(fake.focusableCount(page), order.length)
            order[0].forceActiveFocus()
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(order[i].activeFocus, "Tab stop " + i)
            }
            compare(order[0].Accessible.name, "Keep download history")

            // In a low window the last row comes into view when Tab reaches it.
            window.height = 400
            waitForRendering(main)
            order[0].forceActiveFocus()
            const flick = findObject(page, "settingsScroller").contentItem
            compare(flick.contentY, 0)
            for (let i = 1; i < order.length; ++i)
                keyClick(Qt.Key_Tab)
            verify(order[4].activeFocus)
            const bottom = order[4].mapToItem(flick, 0, order[4].height).y
            verify(flick.contentY > 0 && bottom <= flick.height, "the focused row is in view")
            compare(order[1].Accessible.name, "Check for updates")
            compare(order[2].Accessible.role, Accessible.Link)
            compare(order[4].Accessible.name, "Clear download history. Saved files stay in Downloads.")
            verify(findText(page, "Version " + main.app.appVersion))
            verify(findText(page, "No accounts, no trackers. Downloads are saved to Downloads/Tarvik."))
        }
    }
}
