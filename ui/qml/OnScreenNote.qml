import QtQuick 2.12

// A short note over the picture that answers a setting (the sound, from a key, the wheel or
// a control), as players do: it shows at once and fades out after a moment.
Rectangle {
    id: note

    // The skin it wears (a SkinLook); without one, the plain defaults below.
    property SkinLook look: null
    property color ink: look ? look.ink : "#d9d9d9"
    property string fontFamily: look ? look.font : ""
    property alias text: label.text
    // How long a note stays before it fades.
    property int holdMs: 1500

    function show(value) {
        console.log("On-screen note:", value)
        text = value
        fade.stop()
        opacity = 1
        hold.restart()
    }

    visible: opacity > 0
    opacity: 0
    color: look ? look.shade : "#3a3a3a"
    radius: 6
    width: label.implicitWidth + 2 * padding
    height: label.implicitHeight + padding
    readonly property real padding: 14

    Accessible.role: Accessible.StaticText
    Accessible.name: visible ? text : ""

    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        color: note.ink
        font.family: note.fontFamily
        font.pixelSize: 18
    }

    Timer {
        id: hold
        interval: note.holdMs
        onTriggered: fade.start()
    }

    NumberAnimation {
        id: fade
        target: note
        property: "opacity"
        to: 0
        duration: 400
    }
}
