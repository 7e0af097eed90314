// The root window: title, theme and the navigation shell.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

ApplicationWindow {
    id: window
    objectName: "corvaneWindow"
    title: "CORVANE"
    width: 1200
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true

    Material.theme: AppContext.theme.dark ? Material.Dark : Material.Light
    Material.primary: AppContext.theme.colors.primary
    Material.accent: AppContext.theme.colors.primary
    Material.background: AppContext.theme.colors.surface
    Material.foreground: AppContext.theme.colors.onSurface

    HomeShell {
        anchors.fill: parent
    }
}
