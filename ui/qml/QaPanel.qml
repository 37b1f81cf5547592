import QtQuick 2.2

// The Q&A page at the window's right, whose links open in the browser: a third of the window
// at most, and below 900 px it gives way to the picture, which keeps pictureWidth.
SlidingPanel {
    property real windowWidth: 0
    property real pictureWidth: 160

    openSize: Math.max(0, Math.min(300, Math.round(windowWidth / 3), windowWidth - pictureWidth))
    kind: "qa"
    loaderObjectName: "qaLoader"
    viewObjectName: "tamsoQaWebview"
    label: "QA"
    opensExternalLinks: true
}
