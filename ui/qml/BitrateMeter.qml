import QtQml 2.2

// The increments of a running byte counter over its last `size` updates; the rate is
// their mean times `scale`.
QtObject {
    property int size: 10
    property real scale: 1
    property var increments: []
    // The counters are unsigned 32-bit: past 2 GB an int would wrap to negative.
    property real total: 0

    function add(newTotal) {
        var value = parseInt(newTotal, 10)
        if (isNaN(value))
            return
        var increment = value - total
        var counts = increments
        if (increment < 0) {
            // The counter started again (a new source): the old increments mean nothing now.
            counts = []
            increment = value
        }
        if (counts.length > size - 1)
            counts.shift()
        counts.push(increment)
        increments = counts
        total = value
    }

    // 0 while nothing flows, or less than a byte per update.
    function rate() {
        var counts = increments
        if (counts.length === 0)
            return 0
        var sum = 0
        for (var i = 0; i < counts.length; ++i)
            sum += parseInt(counts[i], 10)
        var mean = sum / counts.length
        return mean >= 1 ? scale * mean : 0
    }
}
