import QtQuick 2.12

// Captions over the bottom of the picture, light on a dark box. The letters scale with the
// picture (a full screen of caption rows takes four fifths of its height) and never shrink
// below what one can read, so a small window wraps the rows instead.
Item {
    id: overlay

    property string text: ""
    property bool shown: false
    readonly property int fontPixels: Math.max(13, Math.round(height * 0.8 / 15))
    readonly property int margin: Math.round(fontPixels / 3)

    visible: shown && text !== ""

    Rectangle {
        objectName: "captionBox"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Math.round(overlay.height * 0.06)
        width: label.contentWidth + 2 * overlay.margin
        height: label.contentHeight + overlay.margin
        color: "#000000"

        Text {
            id: label
            objectName: "captionText"
            anchors.centerIn: parent
            width: overlay.width * 0.9
            text: overlay.text
            color: "#ffffff"
            font.pixelSize: overlay.fontPixels
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
