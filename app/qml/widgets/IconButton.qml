// A text button with an icon before its label; `tonal` gives it the
// secondary container's fill.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Button {
    id: control
    property string iconName
    property bool tonal: false
    property bool busy: false

    flat: !tonal
    hoverEnabled: true
    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    Material.background: tonal ? AppContext.theme.colors.secondaryContainer : "transparent"
    Material.foreground: tonal ? AppContext.theme.colors.onSecondaryContainer : AppContext.theme.colors.primary

    contentItem: RowLayout {
        spacing: 8
        BusyIndicator {
            visible: control.busy
            running: control.busy
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            padding: 0
        }
        Icon {
            visible: !control.busy && control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.Material.foreground
            opacity: control.enabled ? 1 : 0.38
        }
        Label {
            text: control.text
            font: control.font
            color: control.Material.foreground
            opacity: control.enabled ? 1 : 0.38
        }
    }
}
