import QtQuick 2.12

// The strip above the picture, with the customer's logo at its left.
Rectangle {
    id: strip

    property alias logo: logoImage.source
    // Shown once a logo is set, except while concealed (full screen).
    property bool used: false
    property bool concealed: false

    signal clicked()

    height: used ? 90 : 0
    visible: used && !concealed
    Accessible.role: Accessible.Graphic
    Accessible.name: "Logo"

    // The logo fills the strip's height less a margin, up to two fifths of its width.
    readonly property int margin: 10

    Image {
        id: logoImage
        objectName: "logoImage"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: strip.margin
        width: Math.max(0, Math.round(strip.width * 0.4) - strip.margin)
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignLeft
        // The logos are drawn at a fraction of their size: thin strokes need the filtering.
        smooth: true
        mipmap: true
    }

    // An empty logo keeps the strip as it is.
    function show(value) {
        if (value === undefined || value === null || String(value) === "")
            return
        used = true
        logo = value
        console.log("Logo is set to: ", value)
    }

    MouseArea {
        anchors.fill: parent
        onClicked: strip.clicked()
    }
}
