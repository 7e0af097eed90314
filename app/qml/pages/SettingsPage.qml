// The "Impostazioni" destination: defaults of the anonymize screen, the
// browser extension, privacy and statistics, updates.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Item {
    id: page
    objectName: "settingsPage"

    readonly property SettingsModel model: settingsModel
    readonly property AppSettings settings: AppContext.settings

    SettingsModel {
        id: settingsModel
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
                text: "Impostazioni"
                font: AppContext.theme.headlineSmall
            }

            Section {
                title: "Valori predefiniti"
                SettingRow {
                    title: "Modalità"
                    subtitle: settingsModel.modeDescription
                    SegmentedButtons {
                        namePrefix: "settings_mode_"
                        options: settingsModel.modes
                        current: page.settings.defaultMode
                        onPicked: code => page.settings.defaultMode = code
                    }
                }
                SettingRow {
                    title: "Uscita per i PDF"
                    SegmentedButtons {
                        namePrefix: "settings_pdf_"
                        options: [{ code: "docx", label: "Word" }, { code: "redacted", label: "PDF oscurato" },
                                  { code: "txt", label: "Testo" }]
                        current: page.settings.pdfOutput || "docx"
                        onPicked: code => page.settings.pdfOutput = code
                    }
                }
            }

            Section {
                objectName: "browserSection"
                visible: settingsModel.hostAvailable
                title: "Estensione del browser"
                SettingRow {
                    iconName: "extension"
                    title: "Collega Chrome, Edge, Brave e Firefox"
                    subtitle: settingsModel.hostSubtitle
                    TextButton {
                        objectName: "hostUnlink"
                        text: "Scollega"
                        onClicked: settingsModel.unlink()
                    }
                    FilledButton {
                        objectName: "hostLink"
                        text: "Collega"
                        onClicked: settingsModel.link()
                    }
                }
            }

            Section {
                title: "Privacy e statistiche"
                SettingRow {
                    iconName: "wifi_off"
                    title: "I documenti non lasciano mai il dispositivo"
                    subtitle: "Analisi, anonimizzazione, chiavi e report sono elaborati solo su questo dispositivo."
                }
                SettingRow {
                    title: "Statistiche anonime per migliorare il riconoscimento"
                    subtitle: "Solo conteggi e categorie (es. \"una persona aggiunta a mano\"), mai testo dei documenti. Restano sul dispositivo finché non attivi l'invio qui sotto."
                    AppSwitch {
                        objectName: "telemetrySwitch"
                        checked: page.settings.telemetryEnabled
                        onToggled: page.settings.telemetryEnabled = checked
                    }
                }
                SettingRow {
                    objectName: "sendRow"
                    visible: settingsModel.netAvailable
                    title: settingsModel.sendTitle
                    subtitle: settingsModel.sendSubtitle
                    AppSwitch {
                        objectName: "sendSwitch"
                        checked: page.settings.telemetrySend
                        onToggled: page.settings.telemetrySend = checked
                    }
                }
                SettingRow {
                    objectName: "offlineRow"
                    visible: !settingsModel.netAvailable
                    iconName: "signal_wifi_off"
                    title: "Questa app non ha accesso a Internet"
                    subtitle: "Su Android CORVANE non chiede il permesso di rete: nessun dato può uscire."
                }
                SettingRow {
                    title: settingsModel.queueTitle
                    ToolButton {
                        id: queueToggle
                        objectName: "queueToggle"
                        checkable: true
                        contentItem: Icon {
                            name: queueToggle.checked ? "expand_less" : "expand_more"
                            color: AppContext.theme.colors.onSurfaceVariant
                        }
                    }
                }
                ColumnLayout {
                    objectName: "queueView"
                    visible: queueToggle.checked
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        objectName: "queueEmpty"
                        visible: settingsModel.queueText === ""
                        text: "Nessun evento."
                        font: AppContext.theme.bodyMedium
                    }
                    Rectangle {
                        visible: settingsModel.queueText !== ""
                        Layout.fillWidth: true
                        Layout.preferredHeight: 220
                        color: "transparent"
                        border.color: AppContext.theme.colors.outlineVariant
                        radius: 8
                        ScrollView {
                            anchors.fill: parent
                            anchors.margins: 8
                            clip: true
                            TextEdit {
                                objectName: "queueEvents"
                                readOnly: true
                                selectByMouse: true
                                text: settingsModel.queueText
                                font.family: "Consolas"
                                font.pixelSize: 12
                                color: AppContext.theme.colors.onSurface
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Item { Layout.fillWidth: true }
                        TextButton {
                            objectName: "sendNow"
                            visible: settingsModel.canSendNow
                            text: "Invia ora"
                            onClicked: settingsModel.sendNow()
                        }
                        TextButton {
                            objectName: "clearEvents"
                            text: "Svuota"
                            onClicked: page.settings.clearEvents()
                        }
                    }
                }
            }

            Section {
                objectName: "updatesSection"
                visible: settingsModel.netAvailable
                title: "Aggiornamenti e verifica online"
                SettingRow {
                    title: "Controlla gli aggiornamenti all'avvio"
                    subtitle: settingsModel.updateSubtitle
                    AppSwitch {
                        objectName: "updateSwitch"
                        checked: page.settings.updateCheck
                        onToggled: page.settings.updateCheck = checked
                    }
                }
                SettingRow {
                    iconName: "sync"
                    title: settingsModel.statusTitle
                    titleItem.objectName: "statusLine"
                    TextButton {
                        objectName: "checkNow"
                        text: "Controlla ora"
                        onClicked: settingsModel.checkUpdate()
                    }
                }
                SettingRow {
                    objectName: "downloadRow"
                    visible: settingsModel.updateUrl !== ""
                    iconName: "download"
                    TextEdit {
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: settingsModel.updateUrl
                        color: AppContext.theme.colors.onSurface
                        font: AppContext.theme.bodyMedium
                    }
                    TextButton {
                        objectName: "openDownload"
                        text: "Apri nel browser"
                        onClicked: settingsModel.openUrl(settingsModel.updateUrl)
                    }
                }
            }

            Item { Layout.preferredHeight: 8 }
        }
    }
}
