import QtQuick
import QtTest
import Corvane

// TestCase itself is invisible: what a test shows stands on this stage.
Item {
    id: stage
    width: 800
    height: 1000

    TestCase {
        name: "MinHeightScroll"
        when: windowShown

        Component {
            id: scrollComponent
            MinHeightScroll {
                width: 600
                Rectangle {
                    objectName: "child"
                    anchors.fill: parent
                    color: "steelblue"
                }
            }
        }

        function test_height_data() {
            return [
                { tag: "679 scrolls a 680 box", height: 679, scrolls: true, child: 680 },
                { tag: "680 fills", height: 680, scrolls: false, child: 680 },
                { tag: "900 fills", height: 900, scrolls: false, child: 900 },
                { tag: "300 scrolls a 680 box", height: 300, scrolls: true, child: 680 },
            ]
        }

        function test_height(data) {
            const scroll = createTemporaryObject(scrollComponent, stage, { height: data.height })
            const child = findChild(scroll, "child")
            const flick = findChild(scroll, "minHeightFlickable")
            compare(scroll.scrolls, data.scrolls)
            compare(child.height, data.child)
            compare(child.width, 600)
            compare(flick.interactive, data.scrolls)
            compare(flick.contentHeight, data.child)
        }

        // Growing the window past the minimum ends the scrolling.
        function test_resize() {
            const scroll = createTemporaryObject(scrollComponent, stage, { height: 500 })
            verify(scroll.scrolls)
            scroll.height = 700
            verify(!scroll.scrolls)
            compare(findChild(scroll, "child").height, 700)
        }
    }
}
