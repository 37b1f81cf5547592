import QtQml 2.2

// The increments of a running byte counter over its last `size` updates and the time each
// took; the rate is their sum over that time, in bits per second. The variants count at
// ticks of their own (one to five seconds), so the time is measured, not assumed.
QtObject {
    property int size: 10
    property var increments: []
    property var intervals: []
    // The counters are unsigned 32-bit: past 2 GB an int would wrap to negative.
    property real total: 0
    // When the last count came, in ms; -1 before the first.
    property real lastAt: -1

    function add(newTotal, atMs) {
        var value = parseInt(newTotal, 10)
        if (isNaN(value))
            return
        var counts = increments
        var spans = intervals
        var increment = value - total
        if (increment < 0 || lastAt < 0) {
            // The counter started again (a new source) or the counting did: the old
            // increments mean nothing now.
            counts = []
            spans = []
            increment = value
        }
        // The first count has no time to go with it: it only sets the start.
        if (lastAt >= 0 && atMs > lastAt) {
            if (counts.length > size - 1) {
                counts.shift()
                spans.shift()
            }
            counts.push(increment)
            spans.push(atMs - lastAt)
        }
        increments = counts
        intervals = spans
        total = value
        lastAt = atMs
    }

    // Bits per second; -1 until two counts came.
    function rate() {
        var bytes = 0
        var ms = 0
        for (var i = 0; i < increments.length; ++i) {
            bytes += Number(increments[i])
            ms += Number(intervals[i])
        }
        return ms > 0 ? bytes * 8 * 1000 / ms : -1
    }
}
