import QtQuick 2.2
import QtQuick.Layouts 1.15

// The toolbar: mute button and volume slider on the left, the panel buttons in the
// middle, the full-screen and exit buttons on the right.
Rectangle {
    id: toolbar

    // The skin it wears (a SkinLook); without one, the plain defaults below.
    property SkinLook look: null
    property string imagesPath: look ? look.imagesPath : ""
    property real quitButtonWidth: look ? look.quitButtonWidth : 51
    property int sliderWidth: 120
    property string sliderAccent: look ? look.sliderAccent : ""
    property string sliderTrack: look ? look.sliderTrack : ""
    // Narrower than this, the toolbar has no room for the slider.
    readonly property int sliderRoom: 475
    readonly property bool sliderVisible: width >= sliderRoom
    property alias volume: tamsoVolumeSlider.value
    // "mute" or "unmute": which of the two images the mute button shows.
    property string muteState: "unmute"
    property bool captionsVisible: true
    property bool captionsOpen: false
    property bool qaVisible: true
    property bool qaOpen: false
    property bool fullscreen: false
    // The mouse is over the toolbar, its controls included.
    readonly property alias hovered: hoverArea.containsMouse

    signal muteClicked()
    signal volumeMoved(real value)
    signal captionsClicked()
    signal qaClicked()
    signal fullscreenClicked()
    signal exitClicked()

    height: 51
    color: look ? look.toolbarColor : "white"

    onWidthChanged: {
        if (width < sliderRoom)
            console.log("Hiding volume slider")
    }

    Accessible.role: Accessible.ToolBar
    Accessible.name: "Controls"

    // Holds the controls, so it stays hovered while the mouse is on one of them.
    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton

        RowLayout {
            id: toolArea
            anchors.left: parent.left
            anchors.right: parent.right
            height: 51
            spacing: 6

            Item {
                id: tamsoMute
                objectName: "tamsoMute"
                // Without the slider only the button needs room: the middle buttons get it.
                Layout.preferredWidth: toolbar.sliderVisible ? toolArea.width / 3 : 51
                Layout.fillHeight: true
                state: toolbar.muteState

                ToolbarButton {
                    id: muteButton
                    objectName: "tamsoMuteButton"
                    imageObjectName: "tamsoMuteImage"
                    accessibleName: toolbar.muteState === "mute" ? "Unmute" : "Mute"
                    tip: accessibleName + " (M)"
                    focusColor: toolbar.sliderAccent
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 51
                    height: 51
                    prefix: toolbar.imagesPath
                    name: toolbar.muteState === "mute" ? "muted" : "unmuted"
                    onClicked: toolbar.muteClicked()
                }

                VolumeSlider {
                    id: tamsoVolumeSlider
                    objectName: "tamsoVolumeSlider"
                    anchors.left: muteButton.right
                    anchors.leftMargin: 4
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: toolbar.sliderWidth
                    visible: toolbar.sliderVisible
                    accent: toolbar.sliderAccent
                    track: toolbar.sliderTrack
                    onMoved: toolbar.volumeMoved(value)
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Row {
                    anchors.centerIn: parent
                    height: parent.height

                    // A panel button is lit while its panel is open, however it was opened.
                    ToolbarButton {
                        objectName: "tamsoCC"
                        imageObjectName: "tamsoCCImage"
                        accessibleName: "Captions"
                        checkable: true
                        focusColor: toolbar.sliderAccent
                        width: 51
                        height: parent.height
                        visible: toolbar.captionsVisible
                        prefix: toolbar.imagesPath
                        name: "cc"
                        active: toolbar.captionsOpen
                        onClicked: toolbar.captionsClicked()
                    }

                    ToolbarButton {
                        objectName: "tamsoQA"
                        imageObjectName: "tamsoQAImage"
                        accessibleName: "Questions and answers"
                        checkable: true
                        focusColor: toolbar.sliderAccent
                        width: 51
                        height: parent.height
                        visible: toolbar.qaVisible
                        prefix: toolbar.imagesPath
                        name: "chat"
                        active: toolbar.qaOpen
                        onClicked: toolbar.qaClicked()
                    }
                }
            }

            Item {
                // Room for the exit and full-screen buttons however narrow the window.
                Layout.preferredWidth: Math.max(toolArea.width / 3, toolbar.quitButtonWidth + 6 + 51)
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 6

                ToolbarButton {
                    id: exitButton
                    objectName: "tamsoExit"
                    imageObjectName: "tamsoExitImage"
                    accessibleName: "Leave"
                    tip: "Leave (Ctrl+Q)"
                    focusColor: toolbar.sliderAccent
                    anchors.right: parent.right
                    width: toolbar.quitButtonWidth
                    height: parent.height
                    prefix: toolbar.imagesPath
                    name: "end"
                    hasPressedImage: true
                    onClicked: toolbar.exitClicked()
                }

                // Left of the exit button, after it in the Tab order.
                ToolbarButton {
                    objectName: "tamsoFullScreen"
                    imageObjectName: "tamsoFullScreenImage"
                    accessibleName: toolbar.fullscreen ? "Leave full screen" : "Full screen"
                    tip: accessibleName + (toolbar.fullscreen ? " (F, Esc)" : " (F, F11)")
                    checkable: true
                    focusColor: toolbar.sliderAccent
                    anchors.right: exitButton.left
                    anchors.rightMargin: 6
                    width: 51
                    height: parent.height
                    prefix: toolbar.imagesPath
                    name: "fullscreen"
                    active: toolbar.fullscreen
                    onClicked: toolbar.fullscreenClicked()
                }
            }
        }
    }
}
