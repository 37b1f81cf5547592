import QtQuick 2.2

// The strip above the picture, with the customer's logo at its left.
Rectangle {
    id: strip

    property alias logo: logoImage.source

    signal clicked()

    Image {
        id: logoImage
        objectName: "logoImage"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 150
        fillMode: Image.PreserveAspectFit
    }

    MouseArea {
        anchors.fill: parent
        onClicked: strip.clicked()
    }
}
