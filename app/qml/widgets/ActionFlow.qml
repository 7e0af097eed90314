// Buttons at the end of their line, wrapping onto further lines (from the
// start) when the line is too short for all of them.
import QtQuick
import QtQuick.Layouts

Item {
    id: root
    default property alias buttons: flow.data
    property alias spacing: flow.spacing
    // The width of the shown buttons on one line.
    readonly property real naturalWidth: {
        let width = 0
        let shown = 0
        for (let i = 0; i < flow.children.length; ++i) {
            const child = flow.children[i]
            if (!child.visible)
                continue
            width += child.implicitWidth
            ++shown
        }
        return width + Math.max(0, shown - 1) * flow.spacing
    }

    Layout.fillWidth: true
    implicitWidth: naturalWidth
    implicitHeight: flow.implicitHeight

    Flow {
        id: flow
        x: Math.max(0, root.width - root.naturalWidth)
        width: root.width - x
        spacing: 8
    }
}
