// The "Info" destination; its screen comes with its own view-model.
import QtQuick
import QtQuick.Controls
import Corvane

Item {
    objectName: "aboutPage"
}
