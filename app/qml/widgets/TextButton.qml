// The Material 3 text button: a label in mixed case in the primary colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

Button {
    flat: true
    font: AppContext.theme.labelLarge
    Material.foreground: AppContext.theme.colors.primary
}
