import QtQuick 2.2
import QtMultimedia 5.12

// The Qt Multimedia player for sources that are not multicast. Loaded only when such a
// source is set, so a multicast viewer never loads the multimedia stack.
Item {
    id: nativePlayer

    property alias source: nativeVideoPlayer.source
    property alias volume: nativeVideoPlayer.volume
    property bool muted: false

    MediaPlayer {
        id: nativeVideoPlayer
        objectName: "nativeVideoPlayer"
        autoPlay: true
        muted: nativePlayer.muted
    }

    VideoOutput {
        anchors.fill: parent
        source: nativeVideoPlayer
    }

    MouseArea {
        property int toggle: 0
        anchors.fill: parent
        onClicked: {
            console.log("Got click in video area")
            if (toggle === 0) {
                nativeVideoPlayer.play()
                console.log("Set to Play")
                toggle = 1
            } else {
                nativeVideoPlayer.stop()
                console.log("Set to Stop")
                toggle = 0
            }
        }
    }
}
