import QtQml 2.2

// The texts of the statistics popup, each a label and its value. For "fec" the raw video
// bytes show, for the rest a bitrate: six times the mean of the last ten increments.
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
    property alias increments: meter.increments
    property alias total: meter.total

    readonly property int numberOfCyclesInSeconds: 10
    readonly property int secondsInMinute: 60
    property string lastLossShown: ""

    readonly property BitrateMeter meter: BitrateMeter {
        id: meter
        size: texts.numberOfCyclesInSeconds
        scale: texts.secondsInMinute / texts.numberOfCyclesInSeconds
    }

    function setSha(value) {
        console.log("SHA: ", value)
        sha = value
    }

    function setVersion(value) {
        console.log("Version is: ", value)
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
            meter.add(video0Count)
            audioDataName = "Bitrate"
            audio0 = formatBytes(meter.rate())
        } else {
            audioDataName = "Video Data"
            audio0 = video0Count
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
