// The Material 3 filled button: label in mixed case on the primary colour,
// with an icon before it when iconName is set.
import QtQuick
import QtQuick.Controls
import Corvane

Button {
    id: control

    property string iconName

    font: AppContext.theme.labelLarge
    horizontalPadding: 24
    hoverEnabled: true

    contentItem: Row {
        spacing: 8
        readonly property color ink: control.enabled ? AppContext.theme.colors.onPrimary : AppContext.theme.colors.onSurface
        opacity: control.enabled ? 1 : 0.38
        Icon {
            visible: control.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: 18
            color: parent.ink
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: parent.ink
        }
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        color: control.enabled ? AppContext.theme.colors.primary
                               : Qt.rgba(AppContext.theme.colors.onSurface.r, AppContext.theme.colors.onSurface.g,
                                         AppContext.theme.colors.onSurface.b, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppContext.theme.colors.onPrimary
            opacity: control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }
}
