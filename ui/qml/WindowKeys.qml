import QtQuick 2.12

// Takes the window's keys that no control or page took; F11 and Ctrl+Q work everywhere,
// the statistics popup included (a modal popup blocks a window's shortcuts).
// Every key it sees is reported as keyPressed, whether it means anything or not.
Item {
    id: keys

    property bool fullscreen: false

    signal keyPressed()
    signal fullscreenToggled()
    signal fullscreenLeft()
    signal muteToggled()
    signal volumeStepped(int step)
    signal quitRequested()

    focus: true

    Keys.onPressed: {
        keys.keyPressed()
        event.accepted = (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier && handled(event)
    }

    function handled(event) {
        switch (event.key) {
        case Qt.Key_F:
            if (!event.isAutoRepeat)
                fullscreenToggled()
            return true
        case Qt.Key_Escape:
            if (!fullscreen)
                return false
            fullscreenLeft()
            return true
        case Qt.Key_M:
            if (!event.isAutoRepeat)
                muteToggled()
            return true
        case Qt.Key_Up:
            volumeStepped(10)
            return true
        case Qt.Key_Down:
            volumeStepped(-10)
            return true
        }
        return false
    }

    Shortcut {
        sequence: "F11"
        context: Qt.ApplicationShortcut
        onActivated: keys.fullscreenToggled()
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: keys.quitRequested()
    }
}
