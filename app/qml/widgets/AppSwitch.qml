// The Material 3 switch: off, an outlined track with a small handle in the
// outline colour; on, a track filled in the primary colour with a large
// handle. Qt 6.4's Material style draws the Material 2 switch, whose white
// handle disappears on the light surface when off. `compact` draws it at
// three quarters of its size, for dense panels.
import QtQuick
import QtQuick.Controls
import Corvane

Switch {
    id: control
    property bool compact: false
    readonly property real factor: compact ? 0.75 : 1

    indicator: Rectangle {
        id: track
        readonly property var colors: AppContext.theme.colors
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 52 * control.factor
        implicitHeight: 32 * control.factor
        radius: height / 2
        opacity: control.enabled ? 1 : 0.38
        color: control.checked ? colors.primary : colors.surfaceVariant
        border.width: control.checked ? 0 : 2 * control.factor
        border.color: colors.outline

        // The hover and press layer around the handle.
        Rectangle {
            width: 40 * control.factor
            height: width
            radius: width / 2
            x: handle.x + (handle.width - width) / 2
            y: handle.y + (handle.height - height) / 2
            color: control.checked ? track.colors.primary : track.colors.onSurface
            opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
        Rectangle {
            id: handle
            width: (control.down ? 28 : control.checked ? 24 : 16) * control.factor
            height: width
            radius: width / 2
            y: (track.height - height) / 2
            x: control.checked ? track.width - width - (track.height - height) / 2 : (track.height - height) / 2
            color: control.checked ? track.colors.onPrimary : track.colors.outline
            Behavior on x {
                NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
            }
            Behavior on width {
                NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
            }
        }
    }
}
