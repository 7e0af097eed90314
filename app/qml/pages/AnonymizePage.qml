// The "Anonimizza" destination: input, review and result of one text or
// document, over one state that lives as long as the shell.
import QtQuick
import QtQuick.Controls
import Corvane

Item {
    id: page
    objectName: "anonymizePage"
    property alias model: state

    AnonymiseModel {
        id: state
        objectName: "anonymiseModel"
        context: AppContext
    }

    MinHeightScroll {
        anchors.fill: parent
        visible: state.phase === AnonymiseModel.Input
        InputView {
            anchors.fill: parent
            anchors.margins: 24
            model: state
        }
    }

    ReviewView {
        anchors.fill: parent
        anchors.margins: 24
        visible: state.phase === AnonymiseModel.Review
        model: state
    }

    MinHeightScroll {
        anchors.fill: parent
        visible: state.phase === AnonymiseModel.Result
        ResultView {
            anchors.fill: parent
            anchors.margins: 24
            model: state
        }
    }

    ProgressBar {
        objectName: "busyBar"
        visible: state.busy
        indeterminate: true
        width: parent.width
        height: 4
    }
}
