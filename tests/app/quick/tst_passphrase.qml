import QtQuick
import QtTest
import Corvane

// TestCase itself is invisible: what a test shows stands on this stage.
Item {
    id: stage
    width: 900
    height: 700

    PassphraseDialog {
        id: dialog
        prompt: AppContext.passphrase
    }

    TestCase {
        name: "PassphraseDialog"
        when: windowShown

        property Item passphrase: findChild(dialog.contentItem, "passphraseField")
        property Item repetition: findChild(dialog.contentItem, "repetitionField")
        property Item error: findChild(dialog.contentItem, "passphraseError")

        function open(create) {
            rig.askPassphrase(create)
            tryCompare(dialog, "opened", true)
            tryVerify(function() { return passphrase.activeFocus })
        }

        function cleanup() {
            if (dialog.visible) AppContext.passphrase.cancel()
            tryCompare(dialog, "visible", false)
        }

        function test_fields_hide_and_stop_prediction() {
            open(true)
            for (const field of [passphrase, repetition]) {
                compare(field.echoMode, TextInput.Password)
                compare(field.passwordCharacter, "•")
                verify(field.inputMethodHints & Qt.ImhSensitiveData)
                verify(field.inputMethodHints & Qt.ImhNoPredictiveText)
                verify(field.inputMethodHints & Qt.ImhNoAutoUppercase)
                verify(field.inputMethodHints & Qt.ImhHiddenText)
            }
            compare(dialog.title, "Proteggi la chiave di ripristino")
        }

        function test_create_rules_data() {
            return [
                { tag: "11 units", first: "abcdefghijk", second: "abcdefghijk", error: "Almeno 12 caratteri." },
                { tag: "12 units, other repetition", first: "abcdefghijkl", second: "abcdefghijkX",
                  error: "Le due passphrase non coincidono." },
                { tag: "six astral characters", first: "\u{1F511}".repeat(6), second: "\u{1F511}".repeat(6), error: "" },
                { tag: "blanks at both ends kept", first: "  dodici car ", second: "  dodici car ", error: "" },
            ]
        }

        function test_create_rules(data) {
            open(true)
            passphrase.text = data.first
            repetition.text = data.second
            repetition.forceActiveFocus()
            keyClick(Qt.Key_Return)
            if (data.error === "") {
                tryCompare(rig, "answered", true)
                compare(rig.answer, data.first)
            } else {
                verify(dialog.visible)
                compare(error.text, data.error)
                verify(error.visible)
                verify(!rig.answered)
            }
        }

        function test_enter_in_first_field_does_not_submit_a_new_one() {
            open(true)
            passphrase.text = "abcdefghijklmn"
            repetition.text = "abcdefghijklmn"
            passphrase.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(!rig.answered)
            verify(dialog.visible)
            // A cancel after the key is answered after anything the key had
            // set going: the answer is the cancel's, so the key sent nothing.
            AppContext.passphrase.cancel()
            tryVerify(function() { return rig.answered })
            verify(rig.cancelled)
        }

        function test_unlock_submits_from_the_field() {
            open(false)
            verify(!repetition.visible)
            compare(dialog.title, "Sblocca la chiave")
            passphrase.text = " x "
            keyClick(Qt.Key_Return)
            tryCompare(rig, "answered", true)
            compare(rig.answer, " x ")
        }

        function test_unlock_with_empty_field() {
            open(false)
            keyClick(Qt.Key_Enter)
            tryCompare(rig, "answered", true)
            verify(!rig.cancelled)
            compare(rig.answer, "")
        }

        function test_cancel_clears_fields() {
            open(true)
            passphrase.text = "segreta segreta"
            repetition.text = "segreta"
            mouseClick(findChild(dialog.footer, "passphraseCancel"))
            tryCompare(rig, "answered", true)
            verify(rig.cancelled)
            tryCompare(dialog, "visible", false)
            compare(passphrase.text, "")
            compare(repetition.text, "")
        }

        function test_escape_cancels() {
            open(false)
            passphrase.text = "segreta"
            keyClick(Qt.Key_Escape)
            tryCompare(rig, "answered", true)
            verify(rig.cancelled)
        }
    }
}
