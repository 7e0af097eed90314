// The review phase: the document with its findings beside the grouped list
// in windows at least 900 pixels wide, in two tabs below that; marking by
// hand, the confirmation and the generate button.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: view
    required property AnonymizeModel model
    readonly property bool wide: !(Window.width < 900)
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        ToolButton {
            objectName: "reviewBack"
            contentItem: Icon { name: "arrow_back" }
            ToolTip.visible: !view.wide && hovered
            ToolTip.text: "Indietro"
            onClicked: view.model.back()
        }
        Label {
            text: "Revisione"
            font: AppContext.theme.headlineSmall
        }
        Label {
            visible: !view.wide
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            text: view.model.toRedact + " da oscurare · " + view.model.toVerify + " da verificare"
            font: AppContext.theme.bodySmall
            color: AppContext.theme.colors.onSurfaceVariant
        }
        Item {
            visible: view.wide
            Layout.fillWidth: true
        }
    }

    Flow {
        visible: view.wide
        Layout.fillWidth: true
        spacing: 8
        Chip {
            visible: view.model.kindLabel !== ""
            iconName: "category"
            text: view.model.kindLabel
        }
        Chip {
            objectName: "toRedactChip"
            text: view.model.toRedact + " da oscurare"
        }
        Chip {
            objectName: "toVerifyChip"
            text: view.model.toVerify + " da verificare"
            fill: view.model.toVerify >= 1 ? AppContext.theme.colors.tertiaryContainer : "transparent"
        }
    }
    Label {
        visible: view.wide
        Layout.fillWidth: true
        text: "Tocca un elemento per oscurarlo o lasciarlo. Seleziona del testo per aggiungere ciò che manca (tutte le occorrenze)."
        wrapMode: Text.Wrap
        font: AppContext.theme.bodySmall
        color: AppContext.theme.colors.onSurfaceVariant
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ComboBox {
            objectName: "manualKind"
            Layout.fillWidth: !view.wide
            Layout.preferredWidth: view.wide ? 260 : -1
            model: view.model.manualKinds
            textRole: "label"
            valueRole: "value"
            currentIndex: Math.max(0, indexOfValue(view.model.manualKind))
            onActivated: view.model.manualKind = currentValue
        }
        TextButton {
            objectName: "markSelection"
            text: view.wide ? "Oscura la selezione" : "Oscura selezione"
            iconName: "add"
            enabled: view.model.hasSelection
            onClicked: {
                view.model.addSelection()
                reviewDocument.edit.deselect()
            }
        }
    }

    TabBar {
        id: tabs
        visible: !view.wide
        Layout.fillWidth: true
        // The Material style writes tabs in capitals; these read as written.
        TabButton {
            text: "Testo"
            font.capitalization: Font.MixedCase
        }
        TabButton {
            text: "Elenco (" + view.model.findingCount + ")"
            font.capitalization: Font.MixedCase
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true
        ReviewDocument {
            id: reviewDocument
            objectName: "reviewDocument"
            model: view.model
            visible: view.wide || tabs.currentIndex === 0
            width: view.wide ? (parent.width - 12) * 3 / 5 : parent.width
            height: parent.height
        }
        EntityPanel {
            objectName: "entityPanel"
            model: view.model
            visible: view.wide || tabs.currentIndex === 1
            x: view.wide ? parent.width - width : 0
            width: view.wide ? (parent.width - 12) * 2 / 5 : parent.width
            height: parent.height
        }
    }

    // The sentence the user confirms is shown whole: it wraps, and in a
    // narrow window the button goes below it.
    GridLayout {
        Layout.fillWidth: true
        columns: view.width < 560 ? 1 : 2
        columnSpacing: 8
        rowSpacing: 4
        CheckBox {
            id: confirm
            objectName: "confirmReview"
            Layout.fillWidth: true
            text: view.wide ? "Ho riletto il documento e confermo che i dati da oscurare sono quelli evidenziati."
                            : "Ho riletto e confermo i dati da oscurare"
            checked: view.model.confirmed
            onToggled: view.model.confirmed = checked
            contentItem: Label {
                leftPadding: confirm.indicator.width + confirm.spacing
                verticalAlignment: Text.AlignVCenter
                text: confirm.text
                font: confirm.font
                wrapMode: Text.Wrap
            }
        }
        FilledButton {
            objectName: "generate"
            Layout.alignment: Qt.AlignRight
            text: view.model.generateLabel
            iconName: "lock"
            enabled: view.model.confirmed && !view.model.busy
            onClicked: view.model.generate()
        }
    }
}
