// The Material 3 segmented button with one choice: a segment per option
// ({ code, label, tooltip }; the tooltip may be left out), the selected one
// filled and ticked. Each segment is named `namePrefix` + its code.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane

Row {
    id: segments
    property var options: []
    property string current
    property string namePrefix: "segment_"
    signal picked(string code)

    Repeater {
        model: segments.options
        delegate: AbstractButton {
            id: segment
            required property var modelData
            readonly property bool selected: modelData.code === segments.current
            readonly property string tooltip: modelData.tooltip || ""
            objectName: segments.namePrefix + modelData.code
            hoverEnabled: true
            implicitHeight: 40
            implicitWidth: row.implicitWidth + 32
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
                    id: row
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
