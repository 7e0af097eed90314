// The "Info" destination: the engine's version, the product's principles,
// the privacy contacts and the self-test.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Item {
    id: page
    objectName: "aboutPage"

    readonly property AboutModel model: aboutModel

    AboutModel {
        id: aboutModel
        context: AppContext
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth - 48
            x: 24
            spacing: 16

            Label {
                Layout.topMargin: 24
                text: "CORVANE"
                font: AppContext.theme.headlineSmall
            }
            Label {
                objectName: "aboutVersion"
                Layout.topMargin: -12
                text: aboutModel.versionLine
                font: AppContext.theme.bodySmall
                color: AppContext.theme.colors.onSurfaceVariant
            }

            Repeater {
                model: [
                    { icon: "wifi_off", title: "Elaborazione 100% sul dispositivo",
                      body: "I documenti, il loro contenuto e le chiavi di ripristino non vengono mai inviati in rete." },
                    { icon: "fact_check", title: "Revisione obbligatoria",
                      body: "Ogni documento va riletto e confermato prima dell'esportazione." },
                    { icon: "verified_user", title: "Controllo anti-fuga",
                      body: "Prima di consegnare il file, CORVANE cerca i valori originali nel risultato e blocca l'esportazione se ne trova." },
                    { icon: "key", title: "Chiave di ripristino cifrata",
                      body: "Argon2id + XChaCha20-Poly1305. Conservala separata dal documento: senza passphrase non è recuperabile." }
                ]
                delegate: SettingRow {
                    required property var modelData
                    iconName: modelData.icon
                    title: modelData.title
                    subtitle: modelData.body
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Icon {
                    Layout.alignment: Qt.AlignTop
                    name: "policy"
                    color: AppContext.theme.colors.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: "Informativa privacy e contatti"
                        font: AppContext.theme.bodyLarge
                    }
                    TextEdit {
                        objectName: "aboutContacts"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: aboutModel.contacts
                        font: AppContext.theme.bodyMedium
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                }
            }

            Section {
                objectName: "selfTestCard"
                title: "Verifica il funzionamento"
                Label {
                    Layout.fillWidth: true
                    text: "Controlla analisi, chiave di ripristino, OCR, PDF e Word su questo dispositivo con dati inventati."
                    font: AppContext.theme.bodyMedium
                    wrapMode: Text.Wrap
                }
                IconButton {
                    objectName: "selfTestRun"
                    tonal: true
                    busy: aboutModel.running
                    enabled: !aboutModel.running
                    iconName: "health_and_safety"
                    text: aboutModel.running ? "Verifica in corso…" : "Avvia la verifica"
                    onClicked: aboutModel.runSelfTest()
                }
                Repeater {
                    model: aboutModel.results
                    delegate: RowLayout {
                        id: resultRow
                        required property var modelData
                        required property int index
                        objectName: "selfTestResult" + index
                        Layout.fillWidth: true
                        spacing: 12
                        Icon {
                            name: resultRow.modelData.ok ? "check_circle" : "error"
                            color: resultRow.modelData.ok ? "#2e7d32" : AppContext.theme.colors.error
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                text: resultRow.modelData.name
                                font: AppContext.theme.bodyMedium
                            }
                            Label {
                                Layout.fillWidth: true
                                text: resultRow.modelData.line
                                font: AppContext.theme.bodySmall
                                color: AppContext.theme.colors.onSurfaceVariant
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            Item { Layout.preferredHeight: 8 }
        }
    }
}
