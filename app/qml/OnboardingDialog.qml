// Shown at every start until the user acknowledges it; neither a click outside
// nor Escape closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Dialog {
    id: dialog
    objectName: "onboardingDialog"

    anchors.centerIn: Overlay.overlay
    modal: true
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
                required property var modelData
                Layout.preferredWidth: Math.min(480, (dialog.parent ? dialog.parent.width : 480) - 96)
                Layout.bottomMargin: 12
                spacing: 12
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: modelData.icon
                    color: AppContext.theme.colors.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: modelData.title
                        font: AppContext.theme.titleSmall
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.body
                        wrapMode: Text.Wrap
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                }
            }
        }
    }

    footer: DialogButtonBox {
        FilledButton {
            id: understood
            objectName: "onboardingAccept"
            text: "Ho capito"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: AppContext.shell.acknowledgeOnboarding()
}
