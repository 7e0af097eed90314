// The Material 3 segmented button with one choice: a segment per option
// ({ code, label, tooltip }; the tooltip may be left out), the selected one
// filled and ticked. Each segment is named `namePrefix` + its code. It takes
// the width it is given: the segments stand side by side when they fit in it
// and one below the other, each as wide as it, when they do not.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Item {
    id: segments
    property var options: []
    property string current
    property string namePrefix: "segment_"
    signal picked(string code)

    // The segments side by side; the widest label decides so the ticked
    // segment does not make the others jump.
    readonly property real naturalWidth: {
        let width = 0
        for (let i = 0; i < repeater.count; ++i) {
            const segment = repeater.itemAt(i)
            if (segment)
                width += segment.implicitWidth
        }
        return Math.ceil(width)
    }
    // Layouts round the widths they hand out: half a pixel less still fits.
    readonly property bool stacked: width + 1 < naturalWidth

    Layout.fillWidth: true
    Layout.maximumWidth: naturalWidth
    implicitWidth: naturalWidth
    implicitHeight: grid.implicitHeight

    Grid {
        id: grid
        columns: segments.stacked ? 1 : Math.max(1, repeater.count)

        Repeater {
            id: repeater
            model: segments.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property bool selected: modelData.code === segments.current
                readonly property string tooltip: modelData.tooltip || ""
                objectName: segments.namePrefix + modelData.code
                hoverEnabled: true
                width: segments.stacked ? segments.width : implicitWidth
                implicitHeight: 40
                // Room for the tick whether shown or not.
                implicitWidth: label.implicitWidth + 24 + 32
                ToolTip.visible: hovered && tooltip !== ""
                ToolTip.text: tooltip
                ToolTip.delay: 500
                onClicked: segments.picked(modelData.code)

                background: Rectangle {
                    color: segment.selected ? AppContext.theme.colors.secondaryContainer : "transparent"
                    border.color: AppContext.theme.colors.outline
                    border.width: 1
                    Rectangle {
                        anchors.fill: parent
                        color: AppContext.theme.colors.onSurface
                        opacity: segment.down ? 0.12 : segment.hovered ? 0.08 : 0
                    }
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            visible: segment.selected
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check"
                            size: 18
                            color: AppContext.theme.colors.onSecondaryContainer
                        }
                        Label {
                            id: label
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.modelData.label
                            font: AppContext.theme.labelLarge
                            color: segment.selected ? AppContext.theme.colors.onSecondaryContainer
                                                    : AppContext.theme.colors.onSurface
                        }
                    }
                }
            }
        }
    }
}
