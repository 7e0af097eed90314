// The result phase: the outcome of the leak check, the masked text and the
// exports, or only the way back when the export is blocked.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: view
    required property AnonymizeModel model
    spacing: 12

    Label {
        objectName: "resultHeading"
        text: view.model.blocked ? "Esportazione bloccata" : "Documento pronto"
        font: AppContext.theme.headlineSmall
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: message.implicitHeight + 32
        radius: 12
        color: view.model.blocked ? AppContext.theme.colors.errorContainer : AppContext.theme.colors.secondaryContainer
        Label {
            id: message
            objectName: "resultMessage"
            x: 16
            y: 16
            width: parent.width - 32
            text: view.model.resultMessage
            wrapMode: Text.Wrap
            font: AppContext.theme.bodyMedium
            color: view.model.blocked ? AppContext.theme.colors.onErrorContainer
                                      : AppContext.theme.colors.onSecondaryContainer
        }
    }

    NotesCard {
        visible: !view.model.blocked && view.model.outputNotes.length > 0
        Layout.fillWidth: true
        title: "Pulizia effettuata sul file"
        notes: view.model.outputNotes
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 120
        radius: 12
        color: "transparent"
        border.color: AppContext.theme.colors.outlineVariant
        ScrollView {
            id: scroll
            anchors.fill: parent
            anchors.margins: 1
            contentWidth: availableWidth
            clip: true
            TextEdit {
                id: result
                objectName: "resultText"
                width: scroll.availableWidth
                padding: 16
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font: AppContext.theme.bodyLarge
                color: AppContext.theme.colors.onSurface
                selectionColor: AppContext.theme.colors.primaryContainer
                text: view.model.outputText
                LineSpacing {
                    textEdit: result
                }
            }
        }
    }

    ActionFlow {
        FilledButton {
            visible: view.model.blocked
            objectName: "backToReview"
            text: "Torna alla revisione"
            onClicked: view.model.backToReview()
        }
        TextButton {
            visible: !view.model.blocked
            objectName: "newDocument"
            text: "Nuovo documento"
            onClicked: view.model.reset()
        }
        TextButton {
            visible: !view.model.blocked && view.model.offerReturnText
            objectName: "returnText"
            text: "Sostituisci il testo selezionato"
            iconName: "swap_horiz"
            onClicked: view.model.returnOutputText()
        }
        TextButton {
            visible: !view.model.blocked
            objectName: "copyOutput"
            text: "Copia"
            iconName: "content_copy"
            onClicked: view.model.copyOutput()
        }
        TextButton {
            visible: !view.model.blocked
            objectName: "saveDocument"
            text: "Salva documento (." + view.model.outputExt + ")"
            iconName: "save"
            onClicked: view.model.saveDocument()
        }
        TextButton {
            visible: !view.model.blocked
            objectName: "saveReport"
            text: "Salva report"
            iconName: "summarize"
            onClicked: view.model.saveReport()
        }
        FilledButton {
            visible: !view.model.blocked && view.model.reversible
            objectName: "saveKey"
            text: view.model.keySaved ? "Chiave salvata" : "Salva chiave di ripristino"
            iconName: view.model.keySaved ? "check" : "key"
            enabled: !view.model.busy
            onClicked: view.model.saveVault()
        }
    }
}
