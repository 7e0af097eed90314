// A Material 3 dialog: rounded surface, headline title, actions at the foot.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

Dialog {
    id: control

    anchors.centerIn: Overlay.overlay
    modal: true
    padding: 24
    topPadding: 16
    Material.background: AppContext.theme.colors.surface

    background: Rectangle {
        radius: 28
        color: AppContext.theme.colors.surface
        border.color: AppContext.theme.colors.outlineVariant
        border.width: AppContext.theme.dark ? 1 : 0
    }

    // The Material 3 scrim: the scheme's scrim colour at 32 %, in both themes.
    Overlay.modal: Rectangle {
        color: Qt.rgba(AppContext.theme.colors.scrim.r, AppContext.theme.colors.scrim.g,
                       AppContext.theme.colors.scrim.b, 0.32)
    }

    header: Label {
        text: control.title
        visible: control.title !== ""
        padding: 24
        bottomPadding: 0
        wrapMode: Text.Wrap
        font: AppContext.theme.headlineSmall
        color: AppContext.theme.colors.onSurface
    }
}
