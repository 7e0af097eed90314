// The passphrase dialog; its rules live in PassphrasePrompt. Both fields hide
// what is typed, ask the input method for no prediction or capitals, and are
// emptied whenever the dialog closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

AppDialog {
    id: dialog
    objectName: "passphraseDialog"
    required property PassphrasePrompt prompt

    function submit() {
        prompt.submit(passphrase.text, repetition.text)
    }

    width: Math.min(420, (parent ? parent.width : 420) - 32)
    title: prompt.title
    visible: prompt.active

    onOpened: passphrase.forceActiveFocus()
    onClosed: {
        passphrase.clear()
        repetition.clear()
        prompt.cancel()
    }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            visible: dialog.prompt.create
            wrapMode: Text.Wrap
            font: AppContext.theme.bodyMedium
            text: "Senza questa passphrase i dati originali non potranno essere ripristinati. CORVANE non può recuperarla."
        }
        Label {
            text: "Passphrase"
            font: AppContext.theme.bodySmall
            color: AppContext.theme.colors.onSurfaceVariant
        }
        TextField {
            id: passphrase
            objectName: "passphraseField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onAccepted: if (!dialog.prompt.create) dialog.submit()
        }
        Label {
            visible: dialog.prompt.create
            text: "Ripeti passphrase"
            font: AppContext.theme.bodySmall
            color: AppContext.theme.colors.onSurfaceVariant
        }
        TextField {
            id: repetition
            objectName: "repetitionField"
            Layout.fillWidth: true
            visible: dialog.prompt.create
            echoMode: TextInput.Password
            passwordCharacter: "•"
            inputMethodHints: passphrase.inputMethodHints
            onAccepted: dialog.submit()
        }
        Label {
            objectName: "passphraseError"
            Layout.fillWidth: true
            visible: dialog.prompt.errorText !== ""
            wrapMode: Text.Wrap
            text: dialog.prompt.errorText
            color: AppContext.theme.colors.error
        }
    }

    footer: DialogActions {
        TextButton {
            objectName: "passphraseCancel"
            text: "Annulla"
            onClicked: dialog.prompt.cancel()
        }
        TextButton {
            objectName: "passphraseConfirm"
            text: "Conferma"
            onClicked: dialog.submit()
        }
    }
}
