// The findings grouped by kind and value: a group's checkbox accepts or
// rejects all of its findings.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Rectangle {
    id: panel
    required property AnonymizeModel model

    radius: 12
    color: "transparent"
    border.color: AppContext.theme.colors.outlineVariant

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        AppSwitch {
            objectName: "onlyToVerify"
            compact: true
            Layout.leftMargin: 8
            text: "Solo da verificare"
            font: AppContext.theme.labelLarge
            checked: panel.model.onlyToVerify
            onToggled: panel.model.onlyToVerify = checked
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: AppContext.theme.colors.outlineVariant
        }
        Label {
            visible: groups.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: "Nessun elemento"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: AppContext.theme.colors.onSurfaceVariant
        }
        ListView {
            id: groups
            objectName: "findingGroups"
            visible: count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.model.groups
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property var indices
                required property bool allAccepted
                required property string typeCode
                required property string title
                required property string subtitle
                required property int index
                width: ListView.view.width
                padding: 4
                leftPadding: 8
                onClicked: box.flip()
                contentItem: RowLayout {
                    spacing: 8
                    CheckBox {
                        id: box
                        objectName: "group_" + row.index
                        padding: 0
                        checked: row.allAccepted
                        onToggled: panel.model.toggleGroup(row.indices, checked)
                        function flip() {
                            panel.model.toggleGroup(row.indices, !checked)
                        }
                    }
                    Rectangle {
                        implicitWidth: 12
                        implicitHeight: 12
                        radius: 6
                        color: AppContext.theme.entityColor(row.typeCode)
                        border.color: AppContext.theme.colors.outline
                        border.width: 0.5
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        // A long value wraps: the user decides on what they can read.
                        Label {
                            Layout.fillWidth: true
                            text: row.title
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            font: AppContext.theme.bodyMedium
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.subtitle
                            wrapMode: Text.Wrap
                            font: AppContext.theme.bodySmall
                            color: AppContext.theme.colors.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }
}
