// Shown at every start until the user acknowledges it; neither a click outside
// nor Escape closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

AppDialog {
    id: dialog
    objectName: "onboardingDialog"

    width: Math.min(480 + leftPadding + rightPadding, (parent ? parent.width : 480) - 32)
    closePolicy: Popup.NoAutoClose
    title: "Benvenuto in CORVANE"

    onOpened: understood.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 0
        Repeater {
            model: [
                { icon: "wifi_off", title: "Tutto avviene su questo dispositivo",
                  body: "I documenti, il loro contenuto e le chiavi di ripristino non vengono mai inviati in rete." },
                { icon: "fact_check", title: "Rileggi sempre prima di esportare",
                  body: "CORVANE propone cosa oscurare: la conferma finale è tua. Controlla in particolare le parti evidenziate come \"da verificare\"." },
                { icon: "key", title: "Conserva la chiave separata dal documento",
                  body: "In modalità reversibile la chiave di ripristino è protetta da una passphrase che nessuno può recuperare." }
            ]
            delegate: RowLayout {
                id: principle
                required property var modelData
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                spacing: 12
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: principle.modelData.icon
                    color: AppContext.theme.colors.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: principle.modelData.title
                        font: AppContext.theme.titleSmall
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        text: principle.modelData.body
                        font: AppContext.theme.bodyMedium
                        wrapMode: Text.Wrap
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                }
            }
        }
    }

    footer: DialogActions {
        FilledButton {
            id: understood
            objectName: "onboardingAccept"
            text: "Ho capito"
            onClicked: dialog.accept()
        }
    }

    onAccepted: AppContext.shell.acknowledgeOnboarding()
}
