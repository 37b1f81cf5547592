import QtQuick 2.2

// The picture: the GStreamer video element, or the Qt Multimedia player for sources that
// are not multicast. Neither shows until a player is chosen.
Rectangle {
    id: area

    // "native", "gst", or "" before the choice.
    property string player: ""
    property bool nativeActive: false
    property url nativeSource: ""
    property real nativeVolume: 1
    property bool muted: false

    // Only the GStreamer picture answers a click; the native player keeps its own. A click
    // waits out the double-click time, so a double-click is never also a click.
    signal clicked()
    signal doubleClicked()

    function choose(type) {
        console.log("Video player now is: ", type)
        player = type === "native" ? "native" : "gst"
    }

    function playNative(source) {
        console.log("Native video player source: ", source)
        nativeSource = source
        nativeActive = true
    }

    Accessible.role: Accessible.Graphic
    Accessible.name: "Picture"

    Rectangle {
        objectName: "nativeVideoContainer"
        anchors.fill: parent
        visible: area.player === "native"
        color: area.color

        Loader {
            objectName: "nativePlayerLoader"
            anchors.fill: parent
            active: area.nativeActive
            source: "NativePlayer.qml"
            onLoaded: {
                item.source = Qt.binding(function() { return area.nativeSource })
                item.volume = Qt.binding(function() { return area.nativeVolume })
                item.muted = Qt.binding(function() { return area.muted })
            }
        }
    }

    Rectangle {
        objectName: "gstVideoContainer"
        anchors.fill: parent
        visible: area.player === "gst"
        color: area.color

        VideoWindow {}

        MouseArea {
            anchors.fill: parent
            onClicked: singleClick.restart()
            onDoubleClicked: {
                singleClick.stop()
                area.doubleClicked()
            }
        }

        Timer {
            id: singleClick
            interval: Qt.styleHints.mouseDoubleClickInterval
            onTriggered: area.clicked()
        }
    }
}
