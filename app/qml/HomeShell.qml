// The navigation shell: a rail on the left in windows at least 840 pixels
// wide, an app bar and a bottom bar below that; the four pages stay alive in
// one stack so each keeps its state while the user is elsewhere.
import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Item {
    id: shell
    objectName: "homeShell"

    readonly property bool wide: width >= 840
    readonly property ShellModel model: AppContext.shell
    readonly property var destinations: [
        { key: "anonymize", icon: "shield", selectedIcon: "shield", label: "Anonimizza" },
        { key: "restore", icon: "settings_backup_restore", selectedIcon: "settings_backup_restore", label: "Ripristina" },
        { key: "settings", icon: "tune", selectedIcon: "tune", label: "Impostazioni" },
        { key: "about", icon: "info_outline", selectedIcon: "info", label: "Info" }
    ]
    property alias pages: pages
    property alias onboarding: onboarding
    property alias snackBar: snackBar

    Component.onCompleted: {
        model.start()
        if (model.onboardingPending())
            shell.Window.window.frameSwapped.connect(shell.showOnboardingOnce)
    }

    function showOnboardingOnce() {
        shell.Window.window.frameSwapped.disconnect(shell.showOnboardingOnce)
        onboarding.open()
    }

    Connections {
        target: shell.model
        function onSnackRequested(text, milliseconds) {
            snackBar.show(text, milliseconds)
        }
    }

    Pane {
        id: rail
        objectName: "navigationRail"
        visible: shell.wide
        width: Math.max(88, railColumn.implicitWidth + 16)
        height: parent.height
        padding: 0
        Material.background: AppContext.theme.colors.surface

        ColumnLayout {
            id: railColumn
            width: parent.width
            spacing: 4
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                text: "CORVANE"
                font.bold: true
                font.letterSpacing: 2
                font.pixelSize: 16
            }
            Repeater {
                model: shell.destinations
                delegate: NavigationButton {
                    id: railButton
                    required property var modelData
                    required property int index
                    objectName: "rail_" + modelData.key
                    Layout.alignment: Qt.AlignHCenter
                    text: modelData.label
                    iconName: modelData.icon
                    selectedIconName: modelData.selectedIcon
                    selected: AppContext.shell.currentIndex === railButton.index
                    onClicked: AppContext.shell.currentIndex = railButton.index
                }
            }
        }
    }

    Rectangle {
        id: divider
        visible: shell.wide
        x: rail.width
        width: 1
        height: parent.height
        color: AppContext.theme.colors.outlineVariant
    }

    ToolBar {
        id: appBar
        objectName: "appBar"
        visible: !shell.wide
        width: parent.width
        Material.background: AppContext.theme.colors.surface
        Material.foreground: AppContext.theme.colors.onSurface
        Material.elevation: 0
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "CORVANE"
            font.bold: true
            font.letterSpacing: 2
            font.pixelSize: 18
        }
    }

    StackLayout {
        id: pages
        objectName: "pages"
        x: shell.wide ? rail.width + divider.width : 0
        y: shell.wide ? 0 : appBar.height
        width: parent.width - x
        height: parent.height - y - (shell.wide ? 0 : bottomBar.height)
        currentIndex: shell.model.currentIndex

        AnonymizePage {}
        RestorePage {}
        SettingsPage {}
        AboutPage {}
    }

    Pane {
        id: bottomBar
        objectName: "bottomBar"
        visible: !shell.wide
        width: parent.width
        y: parent.height - height
        padding: 0
        topPadding: 8
        bottomPadding: 8
        Material.background: AppContext.theme.colors.surfaceVariant

        RowLayout {
            width: parent.width
            spacing: 0
            Repeater {
                model: shell.destinations
                delegate: NavigationButton {
                    id: barButton
                    required property var modelData
                    required property int index
                    objectName: "bar_" + modelData.key
                    Layout.fillWidth: true
                    text: modelData.label
                    iconName: modelData.icon
                    selectedIconName: modelData.selectedIcon
                    selected: AppContext.shell.currentIndex === barButton.index
                    onClicked: AppContext.shell.currentIndex = barButton.index
                }
            }
        }
    }

    OnboardingDialog {
        id: onboarding
    }

    PassphraseDialog {
        prompt: AppContext.passphrase
    }

    // At the top of the pages: every page keeps its actions at its foot,
    // where a message would hide them.
    SnackBar {
        id: snackBar
        y: pages.y + 16
    }
}
