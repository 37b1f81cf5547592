import QtQuick 2.12

// What the window says of the source over the picture: the status line, and under it the
// link entry while there is no source. Fills the picture's area; takes no input of its own.
Item {
    id: sourceStatus

    property bool active: true
    property SkinLook look: null

    readonly property string message: statusLine.message

    signal linkEntered(string text)
    // The entry went: the keys go back to the window.
    signal entryHidden()

    function report(state, source, position, count, reason, retrySeconds) {
        statusLine.report(state, source, position, count, reason, retrySeconds)
    }
    function giveWay() { statusLine.giveWay() }
    function refuse(why) { linkEntry.refuse(why) }

    StatusLine {
        id: statusLine
        objectName: "statusLine"
        anchors.centerIn: parent
        maximumWidth: parent.width - 24
        active: sourceStatus.active
        look: sourceStatus.look
    }

    LinkEntry {
        id: linkEntry
        objectName: "linkEntry"
        anchors { top: statusLine.bottom; topMargin: 12; horizontalCenter: parent.horizontalCenter }
        shown: statusLine.status === "nosource" && sourceStatus.active
        maximumWidth: parent.width - 24
        look: sourceStatus.look
        onLinkEntered: sourceStatus.linkEntered(text)
        onShownChanged: if (!shown) sourceStatus.entryHidden()
    }
}
