import QtQuick 2.12
import QtQuick.Controls 2.12

// Where a viewer pastes a link while the window has nothing to play: a tamso:// link or a
// multicast address (rtp://@group:port). Enter or "Play" hands it on as `linkEntered`; the
// application answers a refused one with `refuse`.
Rectangle {
    id: entry

    property bool shown: false
    // Why the last link was refused, empty until one is.
    property string refusal: ""
    property SkinLook look: null
    property color ink: look ? look.ink : "#d9d9d9"
    property string fontFamily: look ? look.font : ""
    property real maximumWidth: 600

    signal linkEntered(string text)

    // The reason comes from the application as it is; anything but text is nothing.
    function refuse(why) {
        refusal = why === undefined || why === null ? "" : String(why)
    }

    function submit() {
        refusal = ""
        linkEntered(field.text)
    }

    visible: shown
    color: look ? look.shade : "#3a3a3a"
    radius: 6
    width: Math.min(maximumWidth, 560)
    height: column.height + 2 * padding
    readonly property real padding: 10

    // Ready for a paste as soon as it shows.
    onShownChanged: {
        if (shown)
            field.forceActiveFocus()
    }

    Column {
        id: column
        anchors.centerIn: parent
        width: entry.width - 2 * entry.padding
        spacing: 8

        Row {
            spacing: 8
            width: parent.width

            TextField {
                id: field
                objectName: "linkField"
                width: parent.width - play.width - parent.spacing
                placeholderText: "tamso://... or rtp://@239.255.42.1:5004"
                selectByMouse: true
                font.family: entry.fontFamily
                onAccepted: entry.submit()
            }

            Button {
                id: play
                objectName: "linkPlay"
                text: "Play"
                font.family: entry.fontFamily
                onClicked: entry.submit()
            }
        }

        Text {
            width: parent.width
            visible: entry.refusal !== ""
            text: entry.refusal
            // The refusal quotes the link, which came from outside: never markup.
            textFormat: Text.PlainText
            color: entry.ink
            font.family: entry.fontFamily
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
