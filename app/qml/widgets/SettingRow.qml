// One row of a section: an optional icon, a title with its subtitle, and
// whatever controls stand at its end. When the row is too narrow to leave
// the text a readable width beside the controls, the controls go below it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

GridLayout {
    id: row
    property string iconName
    property string title
    property string subtitle
    property alias titleItem: titleLabel
    default property alias trailing: end.data

    // The narrowest text column that still reads as sentences.
    readonly property real textMinimum: 200
    readonly property real iconSpace: icon.visible ? icon.implicitWidth + columnSpacing : 0
    readonly property bool stacked: end.implicitWidth > 0
                                    && width - iconSpace - columnSpacing - end.implicitWidth < textMinimum

    Layout.fillWidth: true
    columns: 3
    columnSpacing: 16
    rowSpacing: 8

    Icon {
        id: icon
        Layout.row: 0
        Layout.column: 0
        visible: row.iconName !== ""
        Layout.alignment: row.subtitle !== "" ? Qt.AlignTop : Qt.AlignVCenter
        name: row.iconName
        color: AppContext.theme.colors.onSurfaceVariant
    }
    ColumnLayout {
        Layout.row: 0
        Layout.column: 1
        Layout.fillWidth: true
        Layout.columnSpan: row.stacked ? 2 : 1
        spacing: 2
        Label {
            id: titleLabel
            Layout.fillWidth: true
            text: row.title
            font: AppContext.theme.bodyLarge
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: row.subtitle !== ""
            text: row.subtitle
            font: AppContext.theme.bodyMedium
            color: AppContext.theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        id: end
        Layout.row: row.stacked ? 1 : 0
        Layout.column: row.stacked ? 1 : 2
        Layout.columnSpan: row.stacked ? 2 : 1
        Layout.fillWidth: row.stacked
        spacing: 8
    }
}
