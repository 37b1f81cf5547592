import QtQml 2.12

// The stream's own captions: whether the stream carries any, their text now, and whether the
// viewer has them on. A stream without captions leaves every part of it as it was.
QtObject {
    property bool carried: false
    property string text: ""
    property bool on: false

    // The link's or tamso.ini's "captions": only an explicit yes turns them on.
    function setDefault(value) {
        var word = (value === undefined || value === null) ? "" : String(value).trim().toLowerCase()
        on = word === "on" || word === "true" || word === "1" || word === "yes"
    }

    function show(isCarried, words) {
        carried = isCarried
        text = words
    }

    function toggle() { on = !on }
}
