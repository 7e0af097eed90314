// The analysed text with its findings drawn in, selectable: a tap on a
// finding accepts or rejects it, a selection can be marked by hand.
import QtQuick
import QtQuick.Controls
import Corvane

Rectangle {
    id: card
    required property AnonymizeModel model
    property alias edit: edit

    radius: 12
    color: "transparent"
    border.color: AppContext.theme.colors.outlineVariant

    ScrollView {
        id: scroll
        anchors.fill: parent
        anchors.margins: 1
        contentWidth: availableWidth
        clip: true

        TextEdit {
            id: edit
            objectName: "reviewText"
            width: scroll.availableWidth
            padding: 16
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font: AppContext.theme.bodyLarge
            color: AppContext.theme.colors.onSurface
            selectionColor: AppContext.theme.colors.primaryContainer
            selectedTextColor: AppContext.theme.colors.onPrimaryContainer
            text: card.model.analysedText

            onSelectionStartChanged: card.model.setSelection(selectionStart, selectionEnd)
            onSelectionEndChanged: card.model.setSelection(selectionStart, selectionEnd)

            // The character under a point, not the nearest caret position.
            function characterAt(point) {
                let position = positionAt(point.x, point.y)
                if (position > 0 && positionToRectangle(position).x > point.x)
                    position -= 1
                return position
            }

            TapHandler {
                onTapped: eventPoint => {
                    const finding = card.model.findingAt(edit.characterAt(eventPoint.position))
                    if (finding >= 0)
                        card.model.toggle(finding)
                }
            }
            HoverHandler {
                id: hover
                cursorShape: card.model.findingAt(edit.characterAt(hover.point.position)) >= 0
                             ? Qt.PointingHandCursor : Qt.IBeamCursor
            }

            ReviewDecorator {
                model: card.model
                textEdit: edit
                viewport: scroll.contentItem
                dark: AppContext.theme.dark
                underlineColor: AppContext.theme.colors.tertiary
            }
        }
    }
}
