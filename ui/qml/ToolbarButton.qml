import QtQuick 2.2
import QtQuick.Controls 2.15

// A toolbar button drawn by images named prefix + name + "_active" + "_highlighted" or
// "_pressed" + ".png". The image follows the state, so a skin change shows at once.
// Tab reaches it; Space or Return presses it. The mouse resting on it shows its tip.
Item {
    id: button

    property string prefix: ""
    property string name: ""
    property bool active: false
    // Only the exit images come with a pressed look.
    property bool hasPressedImage: false
    property string imageObjectName: ""
    property string accessibleName: ""
    // The name and, where there is one, the key.
    property string tip: accessibleName
    // A button that switches something on and off (a panel) tells whether it is on.
    property bool checkable: false
    property color focusColor: "#2d8cff"

    signal clicked()

    activeFocusOnTab: true
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Accessible.role: Accessible.Button
    Accessible.name: button.accessibleName
    Accessible.focusable: true
    Accessible.checkable: button.checkable
    Accessible.checked: button.checkable && button.active
    Accessible.onPressAction: button.clicked()

    Image {
        objectName: button.imageObjectName
        anchors.fill: parent
        source: button.prefix + button.name + (button.active ? "_active" : "")
                + (button.hasPressedImage && area.pressed ? "_pressed"
                   : area.containsMouse || button.activeFocus ? "_highlighted" : "") + ".png"
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        visible: button.activeFocus
        color: "transparent"
        radius: 6
        border.width: 2
        border.color: button.focusColor
    }

    ToolTip.text: button.tip
    ToolTip.visible: area.containsMouse && button.tip !== ""
    ToolTip.delay: 600

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
