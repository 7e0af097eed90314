// One row of a section: an optional icon, a title with its subtitle, and
// whatever controls stand at its end.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

RowLayout {
    id: row
    property string iconName
    property string title
    property string subtitle
    property alias titleItem: titleLabel
    default property alias trailing: end.data

    Layout.fillWidth: true
    spacing: 16

    Icon {
        visible: row.iconName !== ""
        Layout.alignment: row.subtitle !== "" ? Qt.AlignTop : Qt.AlignVCenter
        name: row.iconName
        color: AppContext.theme.colors.onSurfaceVariant
    }
    ColumnLayout {
        Layout.fillWidth: true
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
        spacing: 8
    }
}
