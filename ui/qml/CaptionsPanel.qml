import QtQuick 2.2

// The captions page under the picture: 150 px at most, less where the picture would keep
// less than pictureHeight of `room`, the height between the logo strip and the toolbar.
SlidingPanel {
    property real room: 0
    property real pictureHeight: 90

    vertical: true
    openSize: Math.max(0, Math.min(150, room - pictureHeight))
    kind: "cc"
    loaderObjectName: "ccLoader"
    viewObjectName: "ccWebView"
    label: "captions"
}
