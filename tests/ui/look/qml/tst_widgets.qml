import QtQuick
import QtQuick.Controls
import QtTest
import Tarvik

Item {
    id: scene
    width: 400
    height: 400

    Component { id: iconComponent; AppIcon {} }
    Component { id: filledComponent; FilledButton { text: "Get the update"; iconName: "open_in_new" } }
    Component { id: outlinedComponent; OutlinedButton { text: "Exit" } }
    Component { id: textComponent; TextButton { text: "See all" } }
    Component { id: iconButtonComponent; IconButton { iconName: "close"; toolTip: "Remove" } }
    Component { id: pillComponent; Pill { text: "1080p" } }
    Component { id: progressComponent; ProgressLine { width: 200 } }
    Component { id: cardComponent; Card { Item { implicitWidth: 100; implicitHeight: 40 } } }

    function countPixels(image, colour, width, height) {
        let count = 0
        for (let x = 0; x < width; ++x) {
            for (let y = 0; y < height; ++y) {
                if (Qt.colorEqual(image.pixel(x, y), colour))
                    ++count
            }
        }
        return count
    }

    TestCase {
        name: "AppIcon"
        when: windowShown

        function test_everyIconDrawsInItsColour_data() {
            const outlinedOnly = ["system_update", "browser_updated", "movie", "info", "close", "error", "content_paste",
                                  "open_in_new", "history", "pause", "play_arrow", "refresh", "delete",
                                  "folder_open", "cancel", "check_circle", "radio_button_checked",
                                  "radio_button_unchecked", "arrow_back"]
            let rows = []
            for (const name of ["home", "download", "settings"]) {
                rows.push({ tag: name + " outlined", name: name, filled: false })
                rows.push({ tag: name + " filled", name: name, filled: true })
            }
            for (const name of outlinedOnly)
                rows.push({ tag: name, name: name, filled: false })
            return rows
        }

        function test_everyIconDrawsInItsColour(data) {
            const icon = createTemporaryObject(iconComponent, scene,
                                               { name: data.name, filled: data.filled, color: "#00ff00", size: 48 })
            tryCompare(icon, "status", Image.Ready)
            compare(icon.width, 48)
            const grabbed = grabImage(icon)
            verify(countPixels(grabbed, "#00ff00", 48, 48) > 30)
        }

        function test_filledAndOutlinedDiffer() {
            const outlined = createTemporaryObject(iconComponent, scene, { name: "home", color: "#00ff00", size: 48 })
            const filled = createTemporaryObject(iconComponent, scene,
                                                 { x: 60, name: "home", filled: true, color: "#00ff00", size: 48 })
            tryCompare(outlined, "status", Image.Ready)
            tryCompare(filled, "status", Image.Ready)
            verify(countPixels(grabImage(filled), "#00ff00", 48, 48)
                   > countPixels(grabImage(outlined), "#00ff00", 48, 48) + 50)
        }
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function test_keyboardAndAccessibility_data() {
            return [
                { tag: "filled", component: filledComponent, label: "Get the update" },
                { tag: "outlined", component: outlinedComponent, label: "Exit" },
                { tag: "text", component: textComponent, label: "See all" },
                { tag: "icon", component: iconButtonComponent, label: "Remove" },
            ]
        }

        function test_keyboardAndAccessibility(data) {
            const button = createTemporaryObject(data.component, scene)
            const clicks = spyOn(button, "clicked")
            compare(button.Accessible.role, Accessible.Button)
            compare(button.Accessible.name, data.label)
            verify(button.activeFocusOnTab)
            verify(button.height >= Theme.buttonHeight - 8)

            const ring = findChild(button, "focusRing")
            verify(ring)
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(button.visualFocus)
            verify(ring.visible)
            compare(ring.border.color, Theme.accent)
            compare(ring.border.width, 2)

            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space])
                keyClick(key)
            compare(clicks.count, 3)

            // Focus from a mouse press is not marked.
            scene.forceActiveFocus()
            verify(!button.activeFocus)
            button.forceActiveFocus(Qt.MouseFocusReason)
            verify(button.activeFocus)
            verify(!ring.visible)
        }

        function spyOn(target, signalName) {
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", scene)
            spy.target = target
            spy.signalName = signalName
            return spy
        }

        function test_textsKeepTheirCase() {
            for (const component of [filledComponent, outlinedComponent, textComponent]) {
                const button = createTemporaryObject(component, scene)
                compare(button.font.capitalization, Font.MixedCase)
            }
        }

        function test_filledButtonIsAccentWithTextOnAccent() {
            const button = createTemporaryObject(filledComponent, scene)
            waitForRendering(button)
            const grabbed = grabImage(button)
            verify(Qt.colorEqual(grabbed.pixel(4, button.height / 2), Theme.accent))
            verify(countPixels(grabbed, Theme.onAccent, button.width, button.height) > 10)
        }

        function test_outlinedButtonTakesTheFullWidth() {
            const column = createTemporaryQmlObject("import QtQuick; Column { width: 300 }", scene)
            const button = outlinedComponent.createObject(column)
            compare(button.width, 300)
            verify(button.height >= Theme.buttonHeight)
            compare(button.background.border.color, Theme.outline)
            compare(button.background.border.width, 1)
        }

        function test_iconButtonShowsItsToolTipOnKeyboardFocus() {
            const button = createTemporaryObject(iconButtonComponent, scene)
            verify(!button.ToolTip.visible)
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(button.ToolTip.visible)
            compare(button.ToolTip.text, "Remove")
        }
    }

    TestCase {
        name: "Shapes"
        when: windowShown

        function test_pillDrawsInItsColour_data() {
            return [{ tag: "default", colour: undefined, expected: Theme.textMuted },
                    { tag: "error", colour: Theme.error, expected: Theme.error }]
        }

        function test_pillDrawsInItsColour(data) {
            const pill = createTemporaryObject(pillComponent, scene)
            if (data.colour !== undefined)
                pill.color = data.colour
            compare(pill.color, data.expected)
            const outline = pill.children[0]
            compare(outline.radius, pill.height / 2)
            compare(outline.border.color.a.toFixed(2), "0.60")
            verify(Qt.colorEqual(Qt.rgba(outline.border.color.r, outline.border.color.g, outline.border.color.b, 1),
                                 data.expected))
            const label = findChild(pill, "pillText")
            verify(label.font.bold)
            compare(label.font.pixelSize, 12)
            compare(label.color, data.expected)
        }

        function test_pillIconStandsBeforeTheText() {
            const pill = createTemporaryObject(pillComponent, scene, { iconName: "check_circle" })
            const icon = findChild(pill, "pillIcon")
            verify(icon.visible)
            compare(icon.size, 12)
            verify(icon.x < findChild(pill, "pillText").x)
        }

        function test_progressLine() {
            const line = createTemporaryObject(progressComponent, scene, { value: 0.25 })
            const bar = findChild(line, "bar")
            compare(line.height, 8)
            compare(bar.radius, 4)
            compare(bar.width, 50)
            compare(bar.x, 0)
            line.value = 1.5
            compare(bar.width, 200)
            line.indeterminate = true
            compare(bar.width, 60)
            tryVerify(function() { return bar.x !== -60 && bar.x !== 0 })
            line.indeterminate = false
            compare(bar.x, 0)
        }

        function test_cardIsFlatAndOutlined() {
            const card = createTemporaryObject(cardComponent, scene)
            compare(card.background.color, Theme.surface)
            compare(card.background.border.color, Theme.outline)
            compare(card.background.border.width, 1)
            compare(card.background.radius, 12)
            compare(card.implicitHeight, 40 + 2 * card.padding)
        }
    }
}
