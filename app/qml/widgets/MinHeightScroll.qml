// Keeps a screen usable in a window too low for it: below minHeight its
// content keeps that height inside a vertical scroll view instead of being
// squeezed; at minHeight and above the content fills the space.
import QtQuick
import QtQuick.Controls

Item {
    id: root
    property real minHeight: 680
    default property alias content: box.data
    readonly property bool scrolls: height < minHeight

    Flickable {
        id: flick
        objectName: "minHeightFlickable"
        anchors.fill: parent
        contentWidth: width
        contentHeight: box.height
        interactive: root.scrolls
        clip: root.scrolls
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: root.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Item {
            id: box
            objectName: "minHeightBox"
            width: flick.width
            height: root.scrolls ? root.minHeight : root.height
        }
    }
}
