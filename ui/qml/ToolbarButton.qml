import QtQuick 2.2

// A toolbar button drawn by images named prefix + name + "_active" + "_highlighted" or
// "_pressed" + ".png". The image follows the state, so a skin change shows at once.
Item {
    id: button

    property string prefix: ""
    property string name: ""
    property bool active: false
    // Only the exit images come with a pressed look.
    property bool hasPressedImage: false
    property string imageObjectName: ""

    signal clicked()

    Image {
        objectName: button.imageObjectName
        anchors.fill: parent
        source: button.prefix + button.name + (button.active ? "_active" : "")
                + (button.hasPressedImage && area.pressed ? "_pressed"
                   : area.containsMouse ? "_highlighted" : "") + ".png"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
