// One destination of the navigation rail or bar: icon over label, the
// selected one on a pill.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

AbstractButton {
    id: control
    property string iconName
    property string selectedIconName: iconName
    property bool selected: false

    implicitWidth: 80
    implicitHeight: 64
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    contentItem: ColumnLayout {
        spacing: 4
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 56
            implicitHeight: 32
            radius: 16
            color: control.selected ? AppContext.theme.colors.secondaryContainer
                                    : control.hovered ? Qt.rgba(AppContext.theme.colors.onSurface.r, AppContext.theme.colors.onSurface.g, AppContext.theme.colors.onSurface.b, 0.08)
                                                      : "transparent"
            Icon {
                anchors.centerIn: parent
                name: control.selected ? control.selectedIconName : control.iconName
                color: control.selected ? AppContext.theme.colors.onSecondaryContainer
                                        : AppContext.theme.colors.onSurfaceVariant
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: control.text
            font: AppContext.theme.labelMedium
            color: control.selected ? AppContext.theme.colors.onSurface : AppContext.theme.colors.onSurfaceVariant
        }
    }
}
