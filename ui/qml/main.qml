import QtQuick 2.12
import QtQuick.Window 2.12

// The main window. The application drives it only through the tamso_set_... functions
// and tamso_update_statistics; it answers with mute()/unmute() and "setVolume(N)".
Window {
    id: mainWindow
    objectName: "tamsoRoot"
    title: qsTr("Tamso")
    color: "#212121"
    visible: true
    // Where the window opens; fixed once it is open, so a move to another screen is the user's.
    x: startGeometry.x
    y: startGeometry.y
    width: startGeometry.width
    height: startGeometry.height
    // Below this the panels would leave the picture no room.
    minimumWidth: 400
    minimumHeight: 300

    property string zoom_black: "#212121"
    property string microsoft_black: "#1d1d1d"
    property string webex_white: "#E9E9E9"
    property string pure_white: "#ffffff"
    property int std_quit_button_width: 51
    property int zoom_quit_button_width: 60
    property int microsoft_quit_button_width: 110
    property string headerColor: pure_white
    property int windowWidth: 1280
    property int windowHeight: 771
    property string imagesPrefix: "zoom"
    property real quitButtonWidth: zoom_quit_button_width
    property string toolbarColor: zoom_black
    property bool ignore_certificate_errors: false
    property alias lastTen: meter.increments
    property alias lastTotal: meter.total
    property int numberOfCyclesInSeconds: 10
    property int secondsInMinute: 60
    property string protocol: "passthrough"
    property bool usingNativePlayer: false
    property int sliderWidth: 120
    property bool muted: false
    // The statistics toggles of the logo strip and of the picture.
    property int logoToggle: 1
    property int videoToggle: 1

    // The slider follows the skin's own accent; light skins get a darker track.
    property string sliderAccent: "#2d8cff"
    property string sliderTrack: "#5a5a5a"

    // The texts over the picture: the skin's mark colour on its hover shade, in its font.
    property string skinInk: "#d9d9d9"
    property string skinShade: "#3a3a3a"
    property string skinFont: "Lato"

    // Every button image is this path, then its own name and look.
    property string imagesPath: "./images/" + imagesPrefix + "_"

    // What the status line shows, empty while it is hidden.
    readonly property string statusText: statusLine.message

    readonly property bool fullscreen: visibility === Window.FullScreen
    // In full screen the toolbar and panels show only for a while after a key or a visit
    // of the mouse to the bottom edge.
    property bool chromeRevealed: false
    readonly property bool chromeShown: !fullscreen || chromeRevealed
    property rect windowedGeometry
    property int windowedVisibility: Window.Windowed

    // The picture keeps at least this much when a panel opens.
    readonly property int minimumPictureWidth: 160
    readonly property int minimumPictureHeight: 90

    readonly property rect startGeometry: fitted(Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)

    signal mute()
    signal unmute()

    onWidthChanged: {
        if (width < 475)
            console.log("Hiding volume slider")
        toolAreaWrapper.sliderVisible = width >= 475
    }

    Component.onCompleted: {
        x = x
        y = y
        width = width
        height = height
    }

    // The window's size and place on a screen whose free area is the given size: those of
    // the window's settings where they fit, otherwise as much as fits, centred. The top
    // keeps the settings' room for a title bar.
    function fitted(availableWidth, availableHeight) {
        var left = Screen.virtualX
        var top = Screen.virtualY
        var titleRoom = 30
        if (windowWidth <= availableWidth && titleRoom + windowHeight <= availableHeight)
            return Qt.rect(left, top + titleRoom, windowWidth, windowHeight)
        var w = Math.min(windowWidth, availableWidth)
        var h = Math.min(windowHeight, availableHeight - titleRoom)
        return Qt.rect(left + Math.floor((availableWidth - w) / 2),
                       top + titleRoom + Math.floor((availableHeight - titleRoom - h) / 2), w, h)
    }

    // ---- Functions the application calls ----

    function tamso_set_player(type) {
        console.log("Video player now is: ", type)
        allVideoWrapper.player = type === "native" ? "native" : "gst"
    }

    function tamso_set_native_player_source(source) {
        console.log("Native video player source: ", source)
        allVideoWrapper.nativeSource = source
        usingNativePlayer = true
    }

    function tamso_set_headerColor(color) {
        // Clearing brings the strip back to its default rather than to no colour at all.
        headerColor = (color === undefined || color === null || String(color) === "") ? pure_white : color
        console.log("Header color is: ", color)
    }

    function tamso_set_logo(logo) {
        if (logo === undefined || logo === null || String(logo) === "")
            return
        logoArea.height = 90
        logoArea.used = true
        logoArea.logo = logo
        console.log("Logo is set to: ", logo)
    }

    function tamso_set_ignoreCertificateErrors(ignore) {
        // The value arrives as text: only an explicit yes turns certificate checks off.
        var text = (ignore === undefined || ignore === null) ? "" : String(ignore).trim().toLowerCase()
        ignore_certificate_errors = (ignore === true || text === "true" || text === "1")
        console.log("ignore certificate errors is set to: ", ignore_certificate_errors)
    }

    function tamso_set_protocol(_protocol) {
        protocol = _protocol
    }

    function tamso_set_sha(value) {
        console.log("SHA: ", value)
        popup.sha = value
    }

    function tamso_set_version(value) {
        console.log("Version is: ", value)
        popup.version = value
    }

    function tamso_set_ccUrl(value, open) {
        console.log("Updating ccUrl", value, open)
        ccContainer.showPage(value)
        toolAreaWrapper.captionsVisible = String(value) !== ""
        ccContainer.used = true
        ccContainer.open = Boolean(open)
        console.log("Final state for cc webview", ccContainer.state)
    }

    function tamso_set_qaUrl(value, open) {
        console.log("Updating qaUrl", value, open)
        qaWebviewContainer.showPage(value)
        toolAreaWrapper.qaVisible = String(value) !== ""
        qaWebviewContainer.used = true
        qaWebviewContainer.open = Boolean(open)
        // A failure page opened while the sources fail takes the status line's place.
        if (Boolean(open) && String(value) !== "" && statusLine.failing)
            statusLine.yielded = true
        console.log("Final state for qa webview", qaWebviewContainer.state)
    }

    function tamso_set_skin(skin) {
        var setups = { "zoom": setupZoom, "microsoft": setupMicrosoft, "webex": setupWebex,
                       "google": setupGoogle, "webcast": setupWebcast }
        var name = String(skin)
        if (!setups.hasOwnProperty(name)) {
            console.log("Incorrect skin value: ", skin, " must be one of: ", Object.keys(setups).join(", "))
            return
        }
        console.log("skin value is " + skin)
        try {
            if (name === "microsoft")
                console.log("Inside microsoft")
            setups[name]()
        } catch (error) {
            console.log("Got an error", error)
        }
    }

    // state: "connecting", "waiting", "playing", "nosignal", "error" or "nosource"; source
    // as text; position and count: the source tried next and the number of sources, both
    // from 1 (position 0 when none is tried next); retrySeconds: the pause before the next
    // try, -1 for none.
    function tamso_set_status(state, source, position, count, reason, retrySeconds) {
        var text = function(v) { return v === undefined || v === null ? "" : String(v) }
        var number = function(v, otherwise) { var n = Number(v); return isNaN(n) ? otherwise : Math.round(n) }
        statusLine.say(text(state), text(source), number(position, 0), number(count, 0), text(reason),
                       number(retrySeconds, -1))
        // One log line, however many the window shows.
        console.log("Status:", text(state), "-", statusLine.message.replace(/\n/g, " "))
    }

    function tamso_update_statistics(audio0, audio1, video0, video1) {
        popup.videoDataName = ""
        popup.audioDataName = ""
        popup.videoRtcpName = ""
        popup.audioRtcpName = ""
        popup.video0 = ""
        popup.audio1 = ""
        popup.video1 = ""
        if (protocol !== "fec") {
            addCountAtInterval(video0)
            popup.audioDataName = "Bitrate"
            popup.audio0 = getBitrate()
        } else {
            popup.audioDataName = "Video Data"
            popup.audio0 = video0
        }
    }

    // Loss and repair in the rows the byte counts leave empty; FEC repairs are for "fec" only.
    // Called right after tamso_update_statistics, which empties those rows.
    function tamso_update_loss_statistics(lost, lostPerMinute, recovered, recoveredPerMinute, unrecovered,
                                          unrecoveredPerMinute) {
        var figure = function(total, perMinute) { return total + " (" + Math.round(perMinute) + "/min)" }
        popup.videoDataName = "Lost"
        popup.video0 = figure(lost, lostPerMinute)
        if (protocol === "fec") {
            popup.audioRtcpName = "Recovered"
            popup.audio1 = figure(recovered, recoveredPerMinute)
            popup.videoRtcpName = "Unrecovered"
            popup.video1 = figure(unrecovered, unrecoveredPerMinute)
        }
        var shown = [popup.video0, popup.audio1, popup.video1].join(" ")
        if (shown !== lastLossShown)
            console.log("Loss statistics shown:", shown)
        lastLossShown = shown
    }
    property string lastLossShown: ""

    // ---- Skins ----

    function setupZoom() { applySkin(skins.look("zoom")) }

    function setupMicrosoft() {
        console.log("Inside setupMicrosoft")
        applySkin(skins.look("microsoft"))
    }

    function setupGoogle() { applySkin(skins.look("google")) }

    function setupWebex() { applySkin(skins.look("webex")) }

    function setupWebcast() { applySkin(skins.look("webcast")) }

    function applySkin(look) {
        imagesPrefix = look.prefix
        toolbarColor = look.toolbar
        quitButtonWidth = look.quitWidth
        sliderAccent = look.accent
        sliderTrack = look.track
        skinInk = look.ink
        skinShade = look.shade
        skinFont = look.font
    }

    SkinTable {
        id: skins
        zoomBlack: zoom_black
        microsoftBlack: microsoft_black
        webexWhite: webex_white
        pureWhite: pure_white
        stdQuitWidth: std_quit_button_width
        zoomQuitWidth: zoom_quit_button_width
        microsoftQuitWidth: microsoft_quit_button_width
    }

    // ---- Volume and mute ----

    function handleVolumeSlider(value) {
        console.log("Mute value via slider: ", value)
        toolAreaWrapper.volume = value
        if (value === 0) {
            console.log("Muting it")
            setMute(true)
            setMuteStateForImages("mute")
            sendMuteSignals(true)
        } else {
            console.log("Unmuted via slider")
            setMuteStateForImages("unmute")
            setMute(false)
            sendMuteSignals(false)
        }
        if (usingNativePlayer) {
            console.log("Setting volume on native player: ", value)
            allVideoWrapper.nativeVolume = value / 100
        }
        console.log("setVolume(" + value + ")")
    }

    function setMute(onOff) {
        muted = onOff
    }

    function sendMuteSignals(onOff) {
        if (onOff)
            mute()
        else
            unmute()
    }

    function setMuteStateForImages(state) {
        if (state !== "mute" && state !== "unmute") {
            console.error("Invalid state, must be unmute or mute: ", state)
            return
        }
        toolAreaWrapper.muteState = state
        console.log("Mute state is:", state)
    }

    function toggleMute() {
        muted = !muted
        handleVolumeSlider(muted ? 0 : 50)
    }

    // The arrow keys move the slider as a drag would.
    function stepVolume(step) {
        var value = Math.max(0, Math.min(100, toolAreaWrapper.volume + step))
        if (value !== toolAreaWrapper.volume)
            handleVolumeSlider(value)
    }

    function leave() {
        Qt.callLater(Qt.quit)
    }

    // ---- Full screen ----

    function toggleFullscreen() {
        if (fullscreen)
            leaveFullscreen()
        else
            enterFullscreen()
    }

    function enterFullscreen() {
        windowedVisibility = visibility === Window.Maximized ? Window.Maximized : Window.Windowed
        windowedGeometry = Qt.rect(x, y, width, height)
        chromeRevealed = false
        // A window manager makes a full-screen window cover its screen; without one only
        // this does.
        x = Screen.virtualX
        y = Screen.virtualY
        width = Screen.width
        height = Screen.height
        visibility = Window.FullScreen
        console.log("Full screen on")
    }

    function leaveFullscreen() {
        chromeTimer.stop()
        chromeRevealed = false
        visibility = windowedVisibility
        // Made full screen by other means, the window manager knows the way back.
        if (windowedGeometry.width > 0) {
            x = windowedGeometry.x
            y = windowedGeometry.y
            width = windowedGeometry.width
            height = windowedGeometry.height
        }
        windowedGeometry = Qt.rect(0, 0, 0, 0)
        console.log("Full screen off")
    }

    function revealChrome() {
        if (!fullscreen)
            return
        chromeRevealed = true
        chromeTimer.restart()
    }

    onChromeShownChanged: {
        // A hidden control cannot keep the keys: they go back to the window.
        if (!chromeShown)
            content.forceActiveFocus()
    }

    Timer {
        id: chromeTimer
        interval: 3000
        onTriggered: {
            if (toolAreaWrapper.hovered || popup.opened)
                restart()
            else
                chromeRevealed = false
        }
    }

    // Keys that a web page or a control did not take. F11 and Ctrl+Q work everywhere.
    function handleKey(event) {
        var plain = (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
        if (fullscreen)
            revealChrome()
        if (!plain) {
            event.accepted = false
            return
        }
        switch (event.key) {
        case Qt.Key_F:
            if (!event.isAutoRepeat)
                toggleFullscreen()
            break
        case Qt.Key_Escape:
            if (!fullscreen) {
                event.accepted = false
                return
            }
            leaveFullscreen()
            break
        case Qt.Key_M:
            if (!event.isAutoRepeat) {
                console.log("toggleMute()")
                toggleMute()
            }
            break
        case Qt.Key_Up:
            stepVolume(10)
            break
        case Qt.Key_Down:
            stepVolume(-10)
            break
        default:
            event.accepted = false
            return
        }
        event.accepted = true
    }

    Shortcut {
        sequence: "F11"
        onActivated: toggleFullscreen()
    }

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: leave()
    }

    // ---- Statistics ----

    function addCountAtInterval(newTotal) {
        meter.add(newTotal)
    }

    function getBitrate() {
        return formatBytes(meter.rate())
    }

    BitrateMeter {
        id: meter
        size: numberOfCyclesInSeconds
        scale: secondsInMinute / numberOfCyclesInSeconds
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

    // Each click area keeps its own toggle, which starts at 1 though the popup starts
    // closed: the first click closes it again. Returns the area's new toggle.
    function toggleStatsPopup(toggle) {
        if (toggle === 0) {
            popup.open()
            return 1
        }
        popup.close()
        return 0
    }

    // ---- Regions ----

    // Holds the window's keys: those no control or page took come up to it.
    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        focus: true
        Keys.onPressed: handleKey(event)

        Toolbar {
            id: toolAreaWrapper
            objectName: "toolAreaWrapper"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            width: mainWindow.width
            z: 2
            visible: chromeShown
            color: toolbarColor
            imagesPath: mainWindow.imagesPath
            quitButtonWidth: mainWindow.quitButtonWidth
            sliderWidth: mainWindow.sliderWidth
            sliderAccent: mainWindow.sliderAccent
            sliderTrack: mainWindow.sliderTrack
            captionsOpen: ccContainer.open
            qaOpen: qaWebviewContainer.open
            onMuteClicked: {
                console.log("toggleMute()")
                toggleMute()
            }
            onVolumeMoved: handleVolumeSlider(value)
            onCaptionsClicked: {
                console.log("Window width: ", mainWindow.width)
                ccContainer.open = !ccContainer.open
            }
            onQaClicked: qaWebviewContainer.open = !qaWebviewContainer.open
            onExitClicked: leave()
            onHoveredChanged: {
                if (!hovered && chromeRevealed)
                    chromeTimer.restart()
            }
        }

        LogoStrip {
            id: logoArea
            objectName: "logoArea"
            anchors.top: parent.top
            anchors.left: parent.left
            width: mainWindow.width
            height: 0
            z: 1
            concealed: !chromeShown
            color: headerColor
            onClicked: {
                if (protocol === "fec" || protocol === "rtp")
                    logoToggle = toggleStatsPopup(logoToggle)
            }
        }

        SlidingPanel {
            id: qaWebviewContainer
            objectName: "qaWebviewContainer"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: toolAreaWrapper.top
            z: 1
            concealed: !chromeShown
            color: mainWindow.color
            openSize: Math.max(0, Math.min(300, mainWindow.width - minimumPictureWidth))
            loaderObjectName: "qaLoader"
            viewObjectName: "tamsoQaWebview"
            label: "QA"
            opensExternalLinks: true
            ignoreCertificateErrors: ignore_certificate_errors
        }

        SlidingPanel {
            id: ccContainer
            objectName: "ccContainer"
            anchors.left: parent.left
            anchors.right: qaWebviewContainer.left
            anchors.bottom: toolAreaWrapper.top
            z: 1
            vertical: true
            concealed: !chromeShown
            color: mainWindow.color
            openSize: Math.max(0, Math.min(150, toolAreaWrapper.y - logoArea.height - minimumPictureHeight))
            loaderObjectName: "ccLoader"
            viewObjectName: "ccWebView"
            label: "captions"
            ignoreCertificateErrors: ignore_certificate_errors
        }

        VideoArea {
            id: allVideoWrapper
            objectName: "allVideoWrapper"
            // In full screen the picture takes the whole screen; the rest comes over it.
            anchors.top: fullscreen ? parent.top : logoArea.bottom
            anchors.bottom: fullscreen ? parent.bottom : ccContainer.top
            anchors.left: parent.left
            anchors.right: fullscreen ? parent.right : qaWebviewContainer.left
            color: toolbarColor
            nativeActive: usingNativePlayer
            muted: mainWindow.muted
            onClicked: videoToggle = toggleStatsPopup(videoToggle)
        }

        StatusLine {
            id: statusLine
            objectName: "statusLine"
            anchors.centerIn: allVideoWrapper
            z: 1
            maximumWidth: allVideoWrapper.width - 24
            active: allVideoWrapper.player !== "native"
            color: skinShade
            ink: skinInk
            fontFamily: skinFont
        }

        // In full screen a visit of the mouse to the bottom edge brings the toolbar back.
        MouseArea {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 4
            z: 3
            visible: fullscreen && !chromeRevealed
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            onEntered: revealChrome()
        }
    }

    StatsPopup {
        id: popup
        objectName: "statsPopup"
    }
}
