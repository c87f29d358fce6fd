import QtQuick
import QtTest
import Tarvik

// The text field's border tells focus and errors apart; Enter reaches the screen; the error
// line sits under the field and is announced with it.
Item {
    id: scene
    width: 400
    height: 300

    Component { id: fieldComponent; AppTextField { width: 300; placeholderText: "https://..." } }
    Component { id: otherComponent; AppTextField { width: 300; y: 150; placeholderText: "other" } }
    SignalSpy { id: acceptedSpy; signalName: "accepted" }

    TestCase {
        name: "AppTextField"
        when: windowShown

        function test_theBorderFollowsFocusAndErrors() {
            const field = createTemporaryObject(fieldComponent, scene)
            const other = createTemporaryObject(otherComponent, scene)
            const border = field.input.background.border
            other.forceActiveFocus()
            compare(border.width, Theme.fieldBorderWidth)
            verify(Qt.colorEqual(border.color, Theme.outline))
            field.forceActiveFocus()
            verify(field.input.activeFocus)
            compare(border.width, Theme.fieldFocusBorderWidth)
            verify(Qt.colorEqual(border.color, Theme.accent))
            field.errorText = "Paste the link of a video page (it starts with https://)."
            verify(Qt.colorEqual(border.color, Theme.error))
            verify(field.height > field.input.height, "the error line stands under the field")
            compare(field.input.Accessible.description, field.errorText)
            field.errorText = ""
            compare(field.height, field.input.height)
        }

        function test_enterAccepts() {
            const field = createTemporaryObject(fieldComponent, scene)
            acceptedSpy.target = field
            acceptedSpy.clear()
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            compare(field.text, "a")
            compare(acceptedSpy.count, 1)
        }
    }
}
