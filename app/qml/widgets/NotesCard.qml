// A title and one bullet line per note; a note that begins with ATTENZIONE
// in the error colour. Nothing at all without notes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Rectangle {
    id: card
    property string title
    property var notes: []

    visible: notes.length > 0
    implicitHeight: visible ? column.implicitHeight + 24 : 0
    radius: 12
    color: AppContext.theme.colors.surfaceVariant

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 4
        Label {
            Layout.fillWidth: true
            text: card.title
            font: AppContext.theme.titleSmall
            color: AppContext.theme.colors.onSurfaceVariant
        }
        Repeater {
            model: card.notes
            delegate: Label {
                required property string modelData
                Layout.fillWidth: true
                text: "• " + modelData
                wrapMode: Text.Wrap
                font: AppContext.theme.bodySmall
                color: modelData.startsWith("ATTENZIONE") ? AppContext.theme.colors.error
                                                          : AppContext.theme.colors.onSurfaceVariant
            }
        }
    }
}
