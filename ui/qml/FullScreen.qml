import QtQuick 2.12
import QtQuick.Window 2.12

// Full screen and its chrome: there the toolbar and panels show only for a while after a
// key or a visit of the mouse to the bottom edge. It asks the window to move; it only
// remembers where the window was. Laid over the window, it takes nothing but that visit.
Item {
    id: full

    // The window's, bound in.
    property int visibility: Window.Windowed
    property rect geometry
    property rect screenGeometry
    // The chrome in use (the mouse on the toolbar, the popup open) stays a while longer.
    property bool held: false

    readonly property bool active: visibility === Window.FullScreen
    property bool chromeRevealed: false
    readonly property bool chromeShown: !active || chromeRevealed
    property rect windowedGeometry
    property int windowedVisibility: Window.Windowed

    signal placeRequested(rect place)
    signal visibilityRequested(int wanted)

    function toggle() {
        if (active)
            leave()
        else
            enter()
    }

    function enter() {
        windowedVisibility = visibility === Window.Maximized ? Window.Maximized : Window.Windowed
        windowedGeometry = geometry
        chromeRevealed = false
        // A window manager makes a full-screen window cover its screen; without one only
        // this does.
        placeRequested(screenGeometry)
        visibilityRequested(Window.FullScreen)
        console.log("Full screen on")
    }

    function leave() {
        chromeTimer.stop()
        chromeRevealed = false
        visibilityRequested(windowedVisibility)
        // Made full screen by other means, the window manager knows the way back.
        if (windowedGeometry.width > 0)
            placeRequested(windowedGeometry)
        windowedGeometry = Qt.rect(0, 0, 0, 0)
        console.log("Full screen off")
    }

    function reveal() {
        if (!active)
            return
        chromeRevealed = true
        chromeTimer.restart()
    }

    // The chrome was let go (the mouse left the toolbar): its while starts again.
    function release() {
        if (chromeRevealed)
            chromeTimer.restart()
    }

    Timer {
        id: chromeTimer
        interval: 3000
        onTriggered: {
            if (full.held)
                restart()
            else
                full.chromeRevealed = false
        }
    }

    MouseArea {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 4
        visible: full.active && !full.chromeRevealed
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onEntered: full.reveal()
    }
}
