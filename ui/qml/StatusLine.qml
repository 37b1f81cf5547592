import QtQuick 2.12

// Says why there is no picture. Shows from the first report until the picture comes and
// again when it is lost. Nothing runs while it is hidden; the countdown only while it counts.
Rectangle {
    id: line

    // "connecting", "waiting", "playing", "nosignal", "error", "nosource", "nosound"; "" until told.
    property string status: ""
    property string source: ""
    // 1-based number of the source tried next and the number of sources; 0 when no try follows.
    property int position: 0
    property int count: 0
    property string reason: ""
    property int secondsLeft: -1
    // A failure page opened in the meantime says it better.
    property bool yielded: false
    // The reports are about the GStreamer picture; the native player shows its own.
    property bool active: true
    // The skin it wears (a SkinLook); without one, the plain defaults below.
    property SkinLook look: null
    property color ink: look ? look.ink : "#d9d9d9"
    property string fontFamily: look ? look.font : ""
    property real maximumWidth: 400

    readonly property bool failing: status === "nosignal" || status === "error"
    readonly property string message: active && !yielded ? describe() : ""

    // The application's report, as it comes: any of it may be missing or of another type.
    // state: "connecting", "waiting", "playing", "nosignal", "error" or "nosource"; where:
    // the source; next and sources: the source tried next and the number of sources, both
    // from 1 (next 0 when none is tried next); retrySeconds: the pause before the next try,
    // -1 for none.
    function report(state, where, next, sources, why, retrySeconds) {
        var text = function(v) { return v === undefined || v === null ? "" : String(v) }
        var number = function(v, otherwise) { var n = Number(v); return isNaN(n) ? otherwise : Math.round(n) }
        say(text(state), text(where), number(next, 0), number(sources, 0), text(why), number(retrySeconds, -1))
        // One log line, however many the window shows.
        console.info("Status:", text(state), "-", message.replace(/\n/g, " "))
    }

    // A failure page opened while the sources fail says it better.
    function giveWay() {
        if (failing)
            yielded = true
    }

    function say(state, where, next, sources, why, retrySeconds) {
        secondsLeft = -1
        status = state
        // The scheme says nothing to a viewer.
        source = where.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
        position = next
        count = sources
        reason = why
        yielded = false
        secondsLeft = retrySeconds
    }

    function describe() {
        switch (status) {
        case "connecting":
            return "Connecting to " + source + " ..."
        case "waiting":
            return reason !== "" ? reason : "Waiting for the picture ..."
        // The reason is the application's whole sentence about the source.
        case "nosignal":
            return (reason !== "" ? reason : "No signal from " + source) + whatNext()
        case "error":
            return (reason !== "" ? reason : "Cannot receive " + source) + whatNext()
        case "nosound":
            return reason
        case "nosource":
            return "This link names no broadcast\n"
                    + "A broadcast opens from the link in its invitation or on its event page."
        }
        return ""
    }

    function whatNext() {
        if (secondsLeft > 0)
            return " - trying again in " + secondsLeft + " s"
        if (position <= 0)
            return ""
        if (count > 1)
            return " - trying " + position + " of " + count
        return " - trying again"
    }

    visible: message !== ""
    color: look ? look.shade : "#3a3a3a"
    radius: 6
    // As wide as the lines the text wrapped into, which may be narrower than the room it had.
    width: Math.ceil(label.contentWidth) + 2 * padding
    height: label.height + padding
    readonly property real padding: Math.round(label.font.pixelSize * 0.8)

    Accessible.role: Accessible.StaticText
    Accessible.name: message

    // The address in one piece: word joiners between its characters keep a line from
    // breaking inside it, and the line is never narrower than it.
    readonly property string wholeSource: source.split("").join("\u2060")

    TextMetrics {
        id: sourceMetrics
        font: label.font
        text: line.source
    }

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(Math.ceil(sourceMetrics.advanceWidth),
                                                line.maximumWidth - 2 * line.padding))
        text: line.source === "" ? line.message : line.message.split(line.source).join(line.wholeSource)
        // The source and the reason come from outside: never markup.
        textFormat: Text.PlainText
        color: line.ink
        font.family: line.fontFamily
        // Readable on a small window, not shouting on a large one.
        font.pixelSize: Math.round(Math.max(12, Math.min(20, line.maximumWidth / 40)))
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    Timer {
        interval: 1000
        repeat: true
        running: line.visible && line.secondsLeft > 0
        onTriggered: line.secondsLeft -= 1
    }
}
