import QtQuick
import QtTest
import Corvane

// TestCase itself is invisible: what a test shows stands on this stage.
Item {
    id: stage
    width: 1200
    height: 800

    SignalSpy {
        id: hiding
        signalName: "aboutToHide"
    }

    TestCase {
        name: "Shell"
        when: windowShown

        Component {
            id: shellComponent
            HomeShell {}
        }

        function makeShell(width, height) {
            const shell = createTemporaryObject(shellComponent, stage, { width: width, height: height })
            verify(shell)
            return shell
        }

        // Waits until the item's window has drawn a frame asked for now:
        // whatever was changed before has then been handled and painted.
        function nextFrame(item) {
            const window = item.Window.window
            let frames = 0
            const count = function() { frames += 1 }
            window.frameSwapped.connect(count)
            window.update()
            tryVerify(function() { return frames > 0 })
            window.frameSwapped.disconnect(count)
        }

        function init() {
            AppContext.shell.currentIndex = 0
            rig.acknowledgeOnboarding()
        }

        function test_layout_switch_data() {
            return [
                { tag: "839 shows the bottom bar", width: 839, wide: false },
                { tag: "840 shows the rail", width: 840, wide: true },
                { tag: "360 shows the bottom bar", width: 360, wide: false },
            ]
        }

        function test_layout_switch(data) {
            const shell = makeShell(data.width, 700)
            compare(shell.wide, data.wide)
            compare(findChild(shell, "navigationRail").visible, data.wide)
            compare(findChild(shell, "bottomBar").visible, !data.wide)
            compare(findChild(shell, "appBar").visible, !data.wide)
            const pages = shell.pages
            compare(pages.x + pages.width, data.width)
            verify(pages.height > 0)
        }

        // Switching destinations, also across the breakpoint, keeps every page.
        function test_pages_keep_state() {
            const shell = makeShell(1000, 700)
            const anonymize = shell.pages.children[0]
            anonymize.opacity = 0.5
            AppContext.shell.currentIndex = 2
            compare(shell.pages.currentIndex, 2)
            verify(!anonymize.visible)
            shell.width = 500
            AppContext.shell.currentIndex = 0
            compare(shell.pages.children[0], anonymize)
            compare(anonymize.opacity, 0.5)
            verify(anonymize.visible)
        }

        function test_onboarding_not_dismissible() {
            rig.clearPreferences()
            const shell = makeShell(1000, 700)
            const onboarding = shell.onboarding
            tryCompare(onboarding, "opened", true)
            // A popup that starts to close says so while the key or the click
            // is handled; a frame drawn after them shows their outcome.
            hiding.target = onboarding
            keyClick(Qt.Key_Escape)
            mouseClick(shell, 10, 10)
            mouseClick(shell, shell.width - 10, shell.height - 10)
            nextFrame(shell)
            verify(onboarding.opened)
            compare(hiding.count, 0)
            verify(!rig.onboardingDone)
            const accept = findChild(onboarding.footer, "onboardingAccept")
            mouseClick(accept)
            tryCompare(onboarding, "visible", false)
            verify(rig.onboardingDone)
        }

        function test_onboarding_not_shown_once_done() {
            const shell = makeShell(1000, 700)
            // The onboarding would open on the first frame of the new shell.
            nextFrame(shell)
            verify(!shell.onboarding.visible)
        }

        function test_snack_bar() {
            const shell = makeShell(1000, 700)
            AppContext.shell.snack("Documento salvato.", 800)
            tryCompare(shell.snackBar, "opened", true)
            compare(shell.snackBar.text, "Documento salvato.")
            tryCompare(shell.snackBar, "visible", false)
        }
    }
}
