// The action row at the foot of an AppDialog: its buttons at the right, in
// the order they are declared.
import QtQuick
import QtQuick.Layouts

Item {
    default property alias actions: row.data

    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 32

    RowLayout {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.top: parent.top
        anchors.topMargin: 8
        spacing: 8
    }
}
