// A Material 3 segmented button: one segment per choice ({ code, label }),
// the selected one filled and checked; choosing one emits `chosen`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Row {
    id: segmented
    property var choices: []
    property string current
    property string namePrefix
    signal chosen(string code)

    Repeater {
        // Each segment is told its state through its model entry.
        model: segmented.choices.map(c => ({ code: c.code, label: c.label, selected: c.code === segmented.current,
                                             name: segmented.namePrefix + c.code }))
        onItemAdded: (index, item) => item.picked.connect(segmented.chosen)
        delegate: AbstractButton {
            id: segment
            required property var modelData
            readonly property bool selected: segment.modelData.selected
            signal picked(string code)
            objectName: segment.modelData.name
            implicitHeight: 40
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            horizontalPadding: 16
            hoverEnabled: true
            onClicked: segment.picked(segment.modelData.code)

            background: Rectangle {
                color: segment.selected ? AppContext.theme.colors.secondaryContainer
                                        : segment.hovered ? Qt.rgba(AppContext.theme.colors.onSurface.r, AppContext.theme.colors.onSurface.g, AppContext.theme.colors.onSurface.b, 0.08)
                                                          : "transparent"
                border.color: AppContext.theme.colors.outline
            }
            contentItem: RowLayout {
                id: segmentRow
                spacing: 8
                Icon {
                    visible: segment.selected
                    name: "check"
                    size: 18
                    color: AppContext.theme.colors.onSecondaryContainer
                }
                Label {
                    text: segment.modelData.label
                    font: AppContext.theme.labelLarge
                    color: segment.selected ? AppContext.theme.colors.onSecondaryContainer : AppContext.theme.colors.onSurface
                }
            }
        }
    }
}
