import QtQuick 2.12
import QtQuick.Window 2.12

// The main window. The application drives it only through the tamso_set_... functions
// and tamso_update_statistics; it answers with mute()/unmute() and "setVolume(N)". The
// state lives in the models below; the views bind to them.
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

    property alias ignore_certificate_errors: launch.ignoreCertificateErrors
    property alias protocol: launch.protocol
    property alias usingNativePlayer: allVideoWrapper.nativeActive
    property alias muted: sound.muted
    property alias headerColor: skin.headerColor
    property alias lastTotal: statistics.total
    property alias lastCountAt: statistics.lastCountAt
    property alias countAt: statistics.countAt

    // What the status line shows, empty while it is hidden.
    readonly property string statusText: sourceStatus.message
    readonly property bool fullscreen: fullScreen.active

    readonly property rect startGeometry: fitted(Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
    function fitted(availableWidth, availableHeight) { return placement.fitted(availableWidth, availableHeight) }

    signal mute()
    signal unmute()
    signal linkEntered(string text)

    // Assigning ends the start bindings above; the full-screen model places the window too.
    function place(r) { x = r.x; y = r.y; width = r.width; height = r.height }
    Component.onCompleted: place(startGeometry)

    // ---- Functions the application calls ----

    function tamso_set_player(type) { allVideoWrapper.choose(type) }
    function tamso_set_native_player_source(source) { allVideoWrapper.playNative(source) }

    function tamso_set_headerColor(color) {
        skin.setHeaderColor(color)
        console.log("Header color is: ", color)
    }

    function tamso_set_logo(logo) { logoArea.show(logo) }
    function tamso_set_ignoreCertificateErrors(ignore) { launch.setIgnoreCertificateErrors(ignore) }
    function tamso_set_protocol(_protocol) { protocol = _protocol }
    function tamso_set_sha(value) { statistics.setSha(value) }
    function tamso_set_version(value) { statistics.setVersion(value) }
    function tamso_set_ccUrl(value, open) { ccContainer.setPage(value, open) }
    function tamso_set_qaUrl(value, open) { qaWebviewContainer.setPage(value, open) }
    function tamso_set_skin(value) { skin.choose(value) }
    function tamso_set_linkRefusal(value) { sourceStatus.refuse(value) }

    function tamso_set_status(state, source, position, count, reason, retrySeconds) {
        sourceStatus.report(state, source, position, count, reason, retrySeconds)
    }

    function tamso_update_statistics(audio0, audio1, video0, video1) { statistics.update(audio0, audio1, video0, video1) }

    // Comes right after tamso_update_statistics.
    function tamso_update_loss_statistics(lost, lostPerMinute, recovered, recoveredPerMinute, unrecovered,
                                          unrecoveredPerMinute) {
        statistics.updateLoss(lost, lostPerMinute, recovered, recoveredPerMinute, unrecovered, unrecoveredPerMinute)
    }

    // The picture as the pipeline shows it: its size, frames per second, frames shown and
    // dropped. Its rows stay empty until the first call.
    function tamso_update_picture(width, height, framesPerSecond, shown, dropped) {
        statistics.setPicture(width, height, framesPerSecond, shown, dropped)
    }

    // The source playing and how it arrives ("multicast", "web stream" ...).
    function tamso_set_source(source, delivery) { statistics.setSource(source, delivery) }
    function tamso_set_programme(program, language) { statistics.setProgramme(program, language) }
    function tamso_set_captions(value) { captions.setDefault(value) }
    function tamso_show_captions(carried, text) { captions.show(carried, text) }

    // ---- The window's own ----

    function handleVolumeSlider(value) { sound.set(value) }
    function toggleMute() { sound.toggle() }
    function setMuteStateForImages(state) { sound.showMuteState(state) }
    function formatBytes(bytes, decimals) { return statistics.formatBytes(bytes, decimals) }

    // ---- Models ----

    WindowPlacement {
        id: placement
        left: Screen.virtualX
        top: Screen.virtualY
    }

    SkinLook {
        id: skin
    }

    LaunchSettings {
        id: launch
    }

    SoundState {
        id: sound
        nativeActive: usingNativePlayer
        onMuteSwitched: muting ? mainWindow.mute() : mainWindow.unmute()
        // The application takes this line as the volume request.
        onVolumeSet: console.log("setVolume(" + value + ")")
        onNoted: soundNote.show(words)
    }

    CaptionState {
        id: captions
    }

    StatisticsTexts {
        id: statistics
        protocol: mainWindow.protocol
    }

    // ---- Regions ----

    WindowKeys {
        id: content
        objectName: "content"
        anchors.fill: parent
        fullscreen: fullScreen.active
        onKeyPressed: fullScreen.reveal()
        onFullscreenToggled: fullScreen.toggle()
        onFullscreenLeft: fullScreen.leave()
        onMuteToggled: sound.toggle()
        onVolumeStepped: sound.step(step)
        onQuitRequested: Qt.callLater(Qt.quit)

        FullScreen {
            id: fullScreen
            anchors.fill: parent
            z: 3
            visibility: mainWindow.visibility
            geometry: Qt.rect(mainWindow.x, mainWindow.y, mainWindow.width, mainWindow.height)
            screenGeometry: Qt.rect(Screen.virtualX, Screen.virtualY, Screen.width, Screen.height)
            held: toolAreaWrapper.hovered || popup.opened
            onPlaceRequested: mainWindow.place(place)
            onVisibilityRequested: mainWindow.visibility = wanted
            // A hidden control cannot keep the keys: they go back to the window.
            onChromeShownChanged: if (!chromeShown) content.forceActiveFocus()
        }

        Toolbar {
            id: toolAreaWrapper
            objectName: "toolAreaWrapper"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            width: mainWindow.width
            z: 2
            visible: fullScreen.chromeShown
            look: skin
            volume: sound.volume
            muteState: sound.muteState
            // A captions page takes the button; without one it switches the stream's captions.
            captionsVisible: ccContainer.hasPage || captions.carried
            captionsOpen: ccContainer.hasPage ? ccContainer.open : captions.on
            qaVisible: qaWebviewContainer.hasPage
            qaOpen: qaWebviewContainer.open
            fullscreen: fullScreen.active
            onMuteClicked: sound.toggle()
            onVolumeMoved: sound.set(value)
            onCaptionsClicked: {
                console.log("Window width: ", mainWindow.width)
                ccContainer.hasPage ? (ccContainer.open = !ccContainer.open) : captions.toggle()
            }
            onQaClicked: qaWebviewContainer.open = !qaWebviewContainer.open
            onFullscreenClicked: fullScreen.toggle()
            onExitClicked: Qt.callLater(Qt.quit)
            onHoveredChanged: if (!hovered) fullScreen.release()
        }

        LogoStrip {
            id: logoArea
            objectName: "logoArea"
            anchors.top: parent.top
            anchors.left: parent.left
            width: mainWindow.width
            z: 1
            concealed: !fullScreen.chromeShown
            color: skin.headerColor
            onClicked: if (launch.logoShowsStatistics) popup.open()
        }

        QaPanel {
            id: qaWebviewContainer
            objectName: "qaWebviewContainer"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: toolAreaWrapper.top
            z: 1
            concealed: !fullScreen.chromeShown
            color: mainWindow.color
            windowWidth: mainWindow.width
            ignoreCertificateErrors: ignore_certificate_errors
            // A failure page opened while the sources fail takes the status line's place.
            onPageOpened: sourceStatus.giveWay()
        }

        CaptionsPanel {
            id: ccContainer
            objectName: "ccContainer"
            anchors.left: parent.left
            // In full screen the captions stay while the rest hides; they take its room.
            anchors.right: qaWebviewContainer.visible ? qaWebviewContainer.left : parent.right
            anchors.bottom: toolAreaWrapper.visible ? toolAreaWrapper.top : parent.bottom
            z: 1
            concealed: !fullScreen.chromeShown && !open
            color: mainWindow.color
            room: toolAreaWrapper.y - logoArea.height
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
            color: skin.toolbarColor
            nativeVolume: sound.nativeVolume
            muted: sound.muted
            onClicked: popup.open()
            onDoubleClicked: fullScreen.toggle()
        }

        CaptionOverlay {
            objectName: "streamCaptions"
            anchors.fill: allVideoWrapper
            z: 1
            text: captions.text
            shown: captions.on && allVideoWrapper.player !== "native"
        }

        SourceStatus {
            id: sourceStatus
            anchors.fill: allVideoWrapper
            z: 1
            active: allVideoWrapper.player !== "native"
            look: skin
            onLinkEntered: mainWindow.linkEntered(text)
            onEntryHidden: content.forceActiveFocus()
        }

        OnScreenNote {
            id: soundNote
            objectName: "soundNote"
            anchors.top: allVideoWrapper.top
            anchors.topMargin: 24
            anchors.horizontalCenter: allVideoWrapper.horizontalCenter
            z: 4
            look: skin
        }
    }

    StatsPopup {
        id: popup
        objectName: "statsPopup"
        texts: statistics
    }
}
