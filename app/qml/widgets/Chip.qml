// A Material 3 assist chip: an optional icon and a label in an outlined
// rounded box, optionally filled.
import QtQuick
import QtQuick.Controls
import Corvane

Rectangle {
    id: chip
    property string text
    property string iconName
    property color fill: "transparent"

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32
    radius: 8
    color: fill
    border.color: AppContext.theme.colors.outline

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Icon {
            visible: chip.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: chip.iconName
            size: 18
            color: AppContext.theme.colors.primary
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            font: AppContext.theme.labelLarge
        }
    }
}
