// The "Ripristina" destination: the pseudonymised text or document, the
// recovery key, and the originals put back.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Item {
    id: page
    objectName: "restorePage"

    readonly property RestoreModel model: restoreModel

    RestoreModel {
        id: restoreModel
        context: AppContext
    }

    MinHeightScroll {
        anchors.fill: parent
        minHeight: 680

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 12

            Label {
                text: "Ripristina i dati originali"
                font: AppContext.theme.headlineSmall
            }
            Label {
                Layout.fillWidth: true
                text: "Incolla il testo pseudonimizzato oppure apri il documento (anche modificato da altri o da un assistente IA), poi apri la chiave di ripristino."
                font: AppContext.theme.bodyMedium
                color: AppContext.theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                IconButton {
                    objectName: "restoreOpenDocument"
                    iconName: "folder_open"
                    text: "Apri documento"
                    onClicked: restoreModel.openDocument()
                }
                IconButton {
                    objectName: "restoreOpenKey"
                    iconName: "key"
                    text: "Apri chiave .crv"
                    onClicked: restoreModel.openKey()
                }
                Label {
                    objectName: "restoreKeyLabel"
                    Layout.fillWidth: true
                    visible: restoreModel.keyOpen
                    text: restoreModel.keyLabel
                    font: AppContext.theme.bodyMedium
                    elide: Text.ElideMiddle
                }
            }

            Rectangle {
                objectName: "restoreDocumentChip"
                visible: restoreModel.documentOpen
                implicitHeight: 32
                implicitWidth: chipRow.implicitWidth + 16
                radius: 8
                color: "transparent"
                border.color: AppContext.theme.colors.outline
                RowLayout {
                    id: chipRow
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    spacing: 8
                    Icon {
                        name: "description"
                        size: 18
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                    Label {
                        text: restoreModel.documentLabel
                        font: AppContext.theme.labelLarge
                    }
                    ToolButton {
                        objectName: "restoreCloseDocument"
                        implicitWidth: 24
                        implicitHeight: 24
                        padding: 0
                        contentItem: Icon {
                            name: "close"
                            size: 18
                            color: AppContext.theme.colors.onSurfaceVariant
                        }
                        onClicked: restoreModel.closeDocument()
                    }
                }
            }

            Label {
                objectName: "restoreError"
                Layout.fillWidth: true
                visible: restoreModel.errorText !== ""
                text: restoreModel.errorText
                color: AppContext.theme.colors.error
                wrapMode: Text.Wrap
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 120
                TextArea {
                    id: input
                    objectName: "restoreInput"
                    text: restoreModel.text
                    onTextChanged: restoreModel.text = text
                    readOnly: restoreModel.documentOpen
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    placeholderText: "Incolla qui il testo con i segnaposto, es. [PERSONA_1]"
                    font: AppContext.theme.bodyLarge
                }
            }

            SettingRow {
                title: "Applica anche i segnaposto deformati"
                subtitle: "Es. \"[Persona 1]\" o \"PERSON_1\". Verifica il risultato prima di usarlo."
                AppSwitch {
                    objectName: "restoreLenient"
                    checked: restoreModel.lenient
                    onToggled: restoreModel.lenient = checked
                }
            }

            FilledButton {
                objectName: "restoreRun"
                Layout.alignment: Qt.AlignRight
                enabled: restoreModel.keyOpen
                text: "Ripristina"
                onClicked: restoreModel.restore()
            }

            ColumnLayout {
                objectName: "restoreResult"
                visible: restoreModel.hasResult
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "restoreSummary"
                    text: restoreModel.summary
                    font: AppContext.theme.titleSmall
                }
                Label {
                    objectName: "restoreUnknown"
                    Layout.fillWidth: true
                    visible: restoreModel.unknownLine !== ""
                    text: restoreModel.unknownLine
                    color: AppContext.theme.colors.error
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 200
                    radius: 12
                    color: "transparent"
                    border.color: AppContext.theme.colors.outlineVariant
                    ScrollView {
                        id: restoredScroll
                        anchors.fill: parent
                        anchors.margins: 12
                        clip: true
                        TextEdit {
                            objectName: "restoredText"
                            // The view's width, so long lines wrap instead of running off the card.
                            width: restoredScroll.availableWidth
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: restoreModel.restoredText
                            font: AppContext.theme.bodyMedium
                            color: AppContext.theme.colors.onSurface
                        }
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    IconButton {
                        objectName: "restoreCopy"
                        iconName: "content_copy"
                        text: "Copia testo"
                        onClicked: restoreModel.copyText()
                    }
                    IconButton {
                        objectName: "restoreSave"
                        iconName: "save"
                        text: restoreModel.saveLabel
                        onClicked: restoreModel.save()
                    }
                }
            }
        }
    }
}
