import QtQml 2.2

// The sound as the viewer set it: the slider's volume and the mute state. Each setting
// goes out as muteSwitched and then volumeSet, for the window to hand on, and as noted with
// the few words that tell the viewer.
QtObject {
    id: sound

    // The native player follows the slider only once it plays; until then it keeps its own.
    property bool nativeActive: false
    property real nativeVolume: 1
    property real volume: 50
    property bool muted: false
    // "mute" or "unmute": which of the two images the mute button shows.
    property string muteState: "unmute"

    signal muteSwitched(bool muting)
    signal volumeSet(real value)
    signal noted(string words)

    // A slider value from 0 to 100; 0 is muted.
    function set(value) {
        console.log("Mute value via slider: ", value)
        var wasMuted = muted
        volume = value
        if (value === 0) {
            console.log("Muting it")
            muted = true
            showMuteState("mute")
        } else {
            console.log("Unmuted via slider")
            showMuteState("unmute")
            muted = false
        }
        muteSwitched(value === 0)
        if (nativeActive) {
            console.log("Setting volume on native player: ", value)
            nativeVolume = value / 100
        }
        volumeSet(value)
        noted(value === 0 ? "Muted" : wasMuted ? "Unmuted" : "Volume " + Math.round(value) + " %")
    }

    // Unmuting comes back at 50, whatever the volume was.
    function toggle() {
        console.log("toggleMute()")
        set(muted ? 50 : 0)
    }

    // The arrow keys move the slider as a drag would.
    function step(by) {
        var value = Math.max(0, Math.min(100, volume + by))
        if (value !== volume)
            set(value)
    }

    function showMuteState(state) {
        if (state !== "mute" && state !== "unmute") {
            console.error("Invalid state, must be unmute or mute: ", state)
            return
        }
        muteState = state
        console.log("Mute state is:", state)
    }
}
