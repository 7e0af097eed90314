// The "Anonimizza" destination: input, review and result of one text or
// document, over one state that lives as long as the shell.
import QtQuick
import QtQuick.Controls
import Corvane

Item {
    id: page
    objectName: "anonymizePage"
    property alias model: state

    AnonymizeModel {
        id: state
        objectName: "anonymizeModel"
        context: AppContext
    }

    // Each phase scrolls when the window is lower than it needs (its texts
    // wrap onto more lines in a narrow one).
    MinHeightScroll {
        anchors.fill: parent
        visible: state.phase === AnonymizeModel.Input
        minHeight: Math.max(680, input.implicitHeight + 48)
        InputView {
            id: input
            anchors.fill: parent
            anchors.margins: 24
            model: state
        }
    }

    ReviewView {
        anchors.fill: parent
        anchors.margins: 24
        visible: state.phase === AnonymizeModel.Review
        model: state
    }

    MinHeightScroll {
        anchors.fill: parent
        visible: state.phase === AnonymizeModel.Result
        minHeight: Math.max(680, result.implicitHeight + 48)
        ResultView {
            id: result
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
