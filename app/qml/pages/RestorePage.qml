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

    ProgressBar {
        objectName: "restoreBusy"
        visible: restoreModel.busy
        indeterminate: true
        width: parent.width
        height: 4
        z: 1
    }

    MinHeightScroll {
        anchors.fill: parent
        minHeight: Math.max(680, content.implicitHeight + 48)

        ColumnLayout {
            id: content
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

            Flow {
                id: openRow
                Layout.fillWidth: true
                spacing: 8
                IconButton {
                    objectName: "restoreOpenDocument"
                    iconName: "folder_open"
                    text: "Apri documento"
                    enabled: !restoreModel.busy
                    onClicked: restoreModel.openDocument()
                }
                IconButton {
                    id: openKey
                    objectName: "restoreOpenKey"
                    iconName: "key"
                    text: "Apri chiave .crv"
                    enabled: !restoreModel.busy
                    onClicked: restoreModel.openKey()
                }
                // Beside the buttons while it fits there; a long name wraps.
                Label {
                    objectName: "restoreKeyLabel"
                    visible: restoreModel.keyOpen
                    width: Math.min(implicitWidth, openRow.width)
                    height: Math.max(openKey.height, implicitHeight)
                    verticalAlignment: Text.AlignVCenter
                    text: restoreModel.keyLabel
                    font: AppContext.theme.bodyMedium
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
            }

            Rectangle {
                objectName: "restoreDocumentChip"
                visible: restoreModel.documentOpen
                // As wide as its name, at most the line; a longer name wraps.
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                implicitHeight: Math.max(32, chipRow.implicitHeight + 8)
                implicitWidth: chipRow.implicitWidth + 16
                radius: 8
                color: "transparent"
                border.color: AppContext.theme.colors.outline
                RowLayout {
                    id: chipRow
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    width: parent.width - 16
                    spacing: 8
                    Icon {
                        name: "description"
                        size: 18
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                    Label {
                        Layout.fillWidth: true
                        text: restoreModel.documentLabel
                        font: AppContext.theme.labelLarge
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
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
                id: inputScroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 120
                // The page's height does not grow with the text: the text scrolls.
                Layout.preferredHeight: 120
                TextArea {
                    id: input
                    objectName: "restoreInput"
                    text: restoreModel.text
                    onTextChanged: {
                        // An opened document is shown from its start (see InputView).
                        if (restoreModel.text === text)
                            startTimer.restart()
                        else
                            restoreModel.text = text
                    }
                    function showStart() {
                        cursorPosition = 0
                        inputScroll.contentItem.contentY = 0
                    }
                    Timer {
                        id: startTimer
                        interval: 0
                        onTriggered: parent.showStart()
                    }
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

            ActionFlow {
                FilledButton {
                    objectName: "restoreRun"
                    enabled: restoreModel.keyOpen && !restoreModel.busy
                    text: "Ripristina"
                    iconName: "settings_backup_restore"
                    onClicked: restoreModel.restore()
                }
            }

            ColumnLayout {
                objectName: "restoreResult"
                visible: restoreModel.hasResult
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "restoreSummary"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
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
                ActionFlow {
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
