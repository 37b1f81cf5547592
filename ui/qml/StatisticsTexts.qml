import QtQml 2.2

// The texts of the statistics popup, each a label and its value. For "fec" the video bytes
// so far show, for the rest the bit rate over the last ten statistics ticks. The picture and
// delivery rows stay empty until the application fills them.
QtObject {
    id: texts

    property string protocol: "passthrough"
    property string version: ""
    property string sha: ""
    property string audioDataName: ""
    property string audio0: ""
    property string videoDataName: ""
    property string video0: ""
    property string audioRtcpName: ""
    property string audio1: ""
    property string videoRtcpName: ""
    property string video1: ""
    property string picture: ""
    property string frames: ""
    property string source: ""
    property string delivery: ""
    property string programme: ""
    property string language: ""
    property alias increments: meter.increments
    property alias total: meter.total
    property alias lastCountAt: meter.lastAt
    // The time of the next count in ms, for the tests; -1: the clock's.
    property real countAt: -1
    property string lastLossShown: ""

    readonly property BitrateMeter meter: BitrateMeter {
        id: meter
        size: 10
    }

    function setSha(value) {
        console.log("SHA: ", value)
        // The build hands it padded with blanks.
        sha = String(value).trim()
    }

    // Each part may be missing; the row stays empty without a size.
    function setPicture(width, height, framesPerSecond, shown, dropped) {
        var w = Math.round(Number(width))
        var h = Math.round(Number(height))
        var fps = Number(framesPerSecond)
        var shape = w > 0 && h > 0 ? w + " x " + h + (fps > 0 ? ", " + parseFloat(fps.toFixed(2)) + " fps" : "") : ""
        if (shape !== picture)
            console.log("Statistics picture:", shape)
        picture = shape
        var s = Number(shown)
        frames = isNaN(s) ? "" : Math.round(s) + " shown, " + Math.round(Number(dropped) || 0) + " dropped"
    }

    function setSource(where, how) {
        var text = function(v) { return v === undefined || v === null ? "" : String(v) }
        var shown = text(where).replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
        if (shown !== source || text(how) !== delivery)
            console.log("Statistics source:", shown, "by", text(how))
        source = shown
        delivery = text(how)
    }

    // What of a transport stream plays; each stays empty where the stream does not say.
    function setProgramme(number, soundLanguage) {
        var text = function(v) { return v === undefined || v === null ? "" : String(v) }
        if (text(number) !== programme || text(soundLanguage) !== language)
            console.log("Statistics programme:", text(number), "sound:", text(soundLanguage))
        programme = text(number)
        language = text(soundLanguage)
    }

    function setVersion(value) {
        console.info("Version is: ", value)
        version = value
    }

    function update(audio0Count, audio1Count, video0Count, video1Count) {
        videoDataName = ""
        audioDataName = ""
        videoRtcpName = ""
        audioRtcpName = ""
        video0 = ""
        audio1 = ""
        video1 = ""
        if (protocol !== "fec") {
            meter.add(video0Count, countAt >= 0 ? countAt : Date.now())
            audioDataName = "Bitrate"
            audio0 = formatBitRate(meter.rate())
        } else {
            audioDataName = "Video Data"
            audio0 = formatBytes(video0Count)
        }
    }

    // Loss and repair in the rows the byte counts leave empty; FEC repairs are for "fec" only.
    // Comes right after update, which empties those rows.
    function updateLoss(lost, lostPerMinute, recovered, recoveredPerMinute, unrecovered, unrecoveredPerMinute) {
        var figure = function(total, perMinute) { return total + " (" + Math.round(perMinute) + "/min)" }
        videoDataName = "Lost"
        video0 = figure(lost, lostPerMinute)
        if (protocol === "fec") {
            audioRtcpName = "Recovered"
            audio1 = figure(recovered, recoveredPerMinute)
            videoRtcpName = "Unrecovered"
            video1 = figure(unrecovered, unrecoveredPerMinute)
        }
        var shown = [video0, audio1, video1].join(" ")
        if (shown !== lastLossShown)
            console.log("Loss statistics shown:", shown)
        lastLossShown = shown
    }

    // Three figures in the largest unit below a thousand; a dash while unknown.
    function formatBitRate(bitsPerSecond) {
        var value = Number(bitsPerSecond)
        if (!(value >= 0))
            return "\u2014"
        var units = ["bit/s", "kbit/s", "Mbit/s", "Gbit/s"]
        var i = 0
        while (value >= 999.5 && i < units.length - 1) {
            value /= 1000
            ++i
        }
        return (i === 0 ? Math.round(value) : parseFloat(value.toPrecision(3))) + " " + units[i]
    }

    function formatBytes(bytes, decimals) {
        if (decimals === undefined || decimals === null)
            decimals = 2
        var value = Number(bytes)
        // Below one byte there is no unit to speak of.
        if (!(value >= 1))
            return "0 Bytes"
        var k = 1024
        var dm = decimals < 0 ? 0 : decimals
        var sizes = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"]
        var i = Math.min(Math.floor(Math.log(value) / Math.log(k)), sizes.length - 1)
        return parseFloat((value / Math.pow(k, i)).toFixed(dm)) + " " + sizes[i]
    }
}
