import QtQuick 2.12
import QtQuick.Window 2.12

// Placeholder main window: the root contract that the application relies on.
Window {
    id: root
    objectName: "tamsoRoot"
    title: qsTr("Tamso")
    visible: true
    width: 1280
    height: 720
    color: "#202124"

    property bool usingNativePlayer: false

    signal mute()
    signal unmute()

    // The GStreamer video container.
    Item {
        id: gstContainer
        anchors.fill: parent
        VideoWindow {}
    }
}
