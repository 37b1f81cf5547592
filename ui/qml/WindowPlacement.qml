import QtQml 2.2

// Where the window opens on a screen: at the settings' size where it fits, otherwise as
// much as fits, centred. The top keeps room for a title bar.
QtObject {
    property int windowWidth: 1280
    property int windowHeight: 771
    // The screen's top left corner on the desktop.
    property int left: 0
    property int top: 0
    readonly property int titleRoom: 30

    // The window's rectangle on a screen whose free area is the given size.
    function fitted(availableWidth, availableHeight) {
        if (windowWidth <= availableWidth && titleRoom + windowHeight <= availableHeight)
            return Qt.rect(left, top + titleRoom, windowWidth, windowHeight)
        var w = Math.min(windowWidth, availableWidth)
        var h = Math.min(windowHeight, availableHeight - titleRoom)
        return Qt.rect(left + Math.floor((availableWidth - w) / 2),
                       top + titleRoom + Math.floor((availableHeight - titleRoom - h) / 2), w, h)
    }
}
