// A transient message, centred at the foot of its parent unless placed
// elsewhere; a tap closes it.
import QtQml
import QtQuick
import QtQuick.Controls
import Corvane

Popup {
    id: bar
    objectName: "snackBar"
    property alias text: label.text

    function show(message, milliseconds) {
        label.text = message
        timer.interval = milliseconds
        open()
        timer.restart()
    }

    x: (parent.width - width) / 2
    y: parent.height - height - 24
    width: Math.min(parent.width - 32, Math.max(344, label.implicitWidth + leftPadding + rightPadding))
    padding: 16
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false

    background: Rectangle {
        radius: 4
        color: AppContext.theme.colors.inverseSurface
    }
    contentItem: Label {
        id: label
        wrapMode: Text.Wrap
        color: AppContext.theme.colors.inverseOnSurface
        font: AppContext.theme.bodyMedium
    }
    Timer {
        id: timer
        onTriggered: bar.close()
    }
    TapHandler {
        onTapped: bar.close()
    }
}
