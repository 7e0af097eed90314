// An outlined card with its title above its rows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Rectangle {
    id: section
    property string title
    default property alias rows: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: "transparent"
    border.color: AppContext.theme.colors.outlineVariant

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12
        Label {
            Layout.fillWidth: true
            text: section.title
            font: AppContext.theme.titleMedium
        }
    }
}
