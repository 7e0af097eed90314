// The Material 3 text button: a label in mixed case in the primary colour,
// with an icon before it when iconName is set.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

Button {
    id: control

    property string iconName

    flat: true
    font: AppContext.theme.labelLarge
    Material.foreground: AppContext.theme.colors.primary

    contentItem: Row {
        spacing: 8
        opacity: control.enabled ? 1 : 0.38
        Icon {
            visible: control.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: 18
            color: AppContext.theme.colors.primary
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: AppContext.theme.colors.primary
        }
    }
}
