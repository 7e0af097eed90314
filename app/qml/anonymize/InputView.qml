// The input phase: the mode, the document kind, the opened document with
// its output form and planned clean-up, and the text to analyse.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: view
    required property AnonymizeModel model
    spacing: 12

    Label {
        text: "Nuovo documento"
        font: AppContext.theme.headlineSmall
    }
    Label {
        Layout.fillWidth: true
        Layout.topMargin: -8
        text: "Il testo viene analizzato solo su questo dispositivo. Nulla viene inviato in rete."
        wrapMode: Text.Wrap
        font: AppContext.theme.bodyMedium
        color: AppContext.theme.colors.onSurfaceVariant
    }

    SegmentedButtons {
        namePrefix: "mode_"
        options: Array.from(view.model.modes, m => ({ code: m.code, label: m.label, tooltip: m.description }))
        current: view.model.modeCode
        onPicked: code => view.model.modeCode = code
    }
    Label {
        Layout.fillWidth: true
        Layout.topMargin: -6
        text: view.model.modeDescription
        wrapMode: Text.Wrap
        font: AppContext.theme.bodySmall
        color: AppContext.theme.colors.onSurfaceVariant
    }

    ComboBox {
        objectName: "kindChoice"
        Layout.fillWidth: true
        Layout.maximumWidth: 320
        model: view.model.kindOptions
        textRole: "label"
        valueRole: "value"
        currentIndex: Math.max(0, indexOfValue(view.model.kindChoice))
        onActivated: view.model.kindChoice = currentValue
    }

    ColumnLayout {
        visible: view.model.documentOpen
        Layout.fillWidth: true
        spacing: 8

        Rectangle {
            objectName: "documentChip"
            // As wide as its name, at most the line; a longer name wraps.
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            implicitWidth: chipRow.implicitWidth + 24
            implicitHeight: Math.max(32, chipRow.implicitHeight + 8)
            radius: 8
            color: "transparent"
            border.color: AppContext.theme.colors.outline
            RowLayout {
                id: chipRow
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                width: parent.width - 24
                spacing: 8
                Icon {
                    name: "description"
                    size: 18
                    color: AppContext.theme.colors.primary
                }
                Label {
                    Layout.fillWidth: true
                    text: view.model.documentChip
                    font: AppContext.theme.labelLarge
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
                ToolButton {
                    objectName: "closeDocument"
                    implicitWidth: 28
                    implicitHeight: 28
                    padding: 0
                    contentItem: Icon {
                        name: "close"
                        size: 18
                        color: AppContext.theme.colors.onSurfaceVariant
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: "Chiudi documento"
                    onClicked: view.model.closeDocument()
                }
            }
        }

        SegmentedButtons {
            visible: view.model.hasOutputChoice
            namePrefix: "output_"
            options: [
                { code: "docx", label: "Documento Word" },
                { code: "redacted", label: "PDF oscurato" },
                { code: "txt", label: "Solo testo" }
            ]
            current: view.model.outputChoice
            onPicked: code => view.model.changePdfOutput(code)
        }

        NotesCard {
            Layout.fillWidth: true
            title: "Pulizia automatica prevista"
            notes: view.model.docNotes
        }
    }

    ScrollView {
        id: fieldScroll
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 160
        // The page's height does not grow with the text: the text scrolls.
        Layout.preferredHeight: 160
        TextArea {
            id: field
            objectName: "inputText"
            text: view.model.text
            onTextChanged: {
                // A text put here by the model (an opened document) is shown
                // from its start, once laid out: the caret, which the view
                // follows, would stand at its end.
                if (view.model.text === text)
                    startTimer.restart()
                else
                    view.model.text = text
            }
            function showStart() {
                cursorPosition = 0
                fieldScroll.contentItem.contentY = 0
            }
            Timer {
                id: startTimer
                interval: 0
                onTriggered: parent.showStart()
            }
            readOnly: view.model.documentOpen
            placeholderText: view.model.textHint
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            persistentSelection: true
            font: AppContext.theme.bodyLarge
        }
    }
    Label {
        visible: view.model.documentOpen
        Layout.fillWidth: true
        Layout.topMargin: -8
        text: "Testo estratto dal documento (sola lettura): le sostituzioni saranno applicate al file mantenendo la formattazione."
        wrapMode: Text.Wrap
        font: AppContext.theme.bodySmall
        color: AppContext.theme.colors.onSurfaceVariant
    }

    ActionFlow {
        TextButton {
            objectName: "openFile"
            text: "Apri file"
            iconName: "folder_open"
            onClicked: view.model.openFile()
        }
        FilledButton {
            objectName: "analyze"
            text: "Analizza"
            iconName: "search"
            enabled: !view.model.busy
            onClicked: view.model.analyze()
        }
    }
}
