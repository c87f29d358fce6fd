import QtQuick
import QtTest
import Tarvik

Item {
    id: scene
    width: 400
    height: 300

    Component {
        id: thumbnailComponent
        Thumbnail {
            width: 84
            height: 56
        }
    }

    TestCase {
        name: "Thumbnail"
        when: windowShown

        function placeholderOf(thumbnail) {
            return findChild(thumbnail, "placeholder")
        }

        function test_emptyLinkShowsPlaceholderAndFetchesNothing_data() {
            return [{ tag: "empty", link: "" }, { tag: "absent", link: undefined }, { tag: "null", link: null }]
        }

        function test_emptyLinkShowsPlaceholderAndFetchesNothing(data) {
            const before = thumbnailServer.totalRequests()
            const thumbnail = createTemporaryObject(thumbnailComponent, scene, { link: data.link })
            verify(thumbnail)
            wait(0)
            compare(String(thumbnail.source), "")
            verify(placeholderOf(thumbnail).visible)
            compare(thumbnailServer.totalRequests(), before)
        }

        function test_failingLinkKeepsPlaceholder_data() {
            return [{ tag: "404", link: "/thumbs/missing", path: "/thumbs/missing" },
                    { tag: "not an image", link: "https://tarvik.example/thumbs/text", path: "/thumbs/text" }]
        }

        function test_failingLinkKeepsPlaceholder(data) {
            const before = thumbnailServer.requestCount(data.path)
            const thumbnail = createTemporaryObject(thumbnailComponent, scene, { link: data.link })
            verify(placeholderOf(thumbnail).visible)
            tryCompare(thumbnail, "status", Image.Error, 10000)
            verify(placeholderOf(thumbnail).visible)
            verify(!thumbnail.loaded)
            compare(thumbnailServer.requestCount(data.path), before + 1)
        }

        // Links with their own query, fragment or characters outside ASCII reach the server whole.
        function test_goodLinkShowsTheRoundedPicture_data() {
            return [{ tag: "relative", link: "/thumbs/red.png", target: "/thumbs/red.png" },
                    { tag: "query", link: "https://files.tarvik.example/thumbs/red.png?w=84&h=56%2C1",
                      target: "/thumbs/red.png?w=84&h=56%2C1" },
                    { tag: "fragment", link: "/thumbs/red.png?corner=0#top", target: "/thumbs/red.png?corner=0" },
                    { tag: "unicode query", link: "/thumbs/red.png?name=caf\u00e9 au lait",
                      target: "/thumbs/red.png?name=caf%C3%A9%20au%20lait" }]
        }

        function test_goodLinkShowsTheRoundedPicture(data) {
            const before = thumbnailServer.requestCount("/thumbs/red.png")
            const thumbnail = createTemporaryObject(thumbnailComponent, scene, { x: 10, y: 10, link: data.link })
            tryCompare(thumbnail, "loaded", true, 10000)
            compare(thumbnailServer.requestCount("/thumbs/red.png"), before + 1)
            compare(thumbnailServer.lastTarget(), data.target)
            verify(!placeholderOf(thumbnail).visible)
            const grabbed = grabImage(thumbnail)
            verify(Qt.colorEqual(grabbed.pixel(42, 28), "#ff0000"))
            // The corner is cut: the scene behind shows through.
            verify(!Qt.colorEqual(grabbed.pixel(0, 0), "#ff0000"))
        }

        function test_placeholderShowsTheFilmIcon() {
            const thumbnail = createTemporaryObject(thumbnailComponent, scene, { link: "" })
            wait(0)
            const grabbed = grabImage(thumbnail)
            // Raised surface at the edge, the muted icon colour somewhere in the middle.
            verify(Qt.colorEqual(grabbed.pixel(42, 2), Theme.surfaceRaised))
            let iconPixels = 0
            for (let x = 20; x < 64; ++x) {
                for (let y = 10; y < 46; ++y) {
                    if (Qt.colorEqual(grabbed.pixel(x, y), Theme.textMuted))
                        ++iconPixels
                }
            }
            verify(iconPixels > 20, "icon pixels: " + iconPixels)
        }
    }
}
