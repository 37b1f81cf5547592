import QtQuick 2.2
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.12

// The main window. The application drives it only through the tamso_set_... functions
// and tamso_update_statistics; it answers with mute()/unmute() and "setVolume(N)".
Window {
    id: mainWindow
    objectName: "tamsoRoot"
    title: qsTr("Tamso")
    color: "#212121"
    visible: true
    width: windowWidth
    height: windowHeight
    x: 0
    y: 30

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
    property var lastTen: []
    // The counters are unsigned 32-bit: past 2 GB an int would wrap to negative.
    property real lastTotal: 0
    property int numberOfCyclesInSeconds: 10
    property int secondsInMinute: 60
    property string protocol: "passthrough"
    property bool usingNativePlayer: false
    property int sliderWidth: 120
    property bool muted: false

    // The slider follows the skin's own accent; light skins get a darker track.
    property string sliderAccent: "#2d8cff"
    property string sliderTrack: "#5a5a5a"

    property string quitButton: "./images/" + imagesPrefix + "_end.png"
    property string quitButtonHighlighted: "./images/" + imagesPrefix + "_end_highlighted.png"
    property string quitButtonPressed: "./images/" + imagesPrefix + "_end_pressed.png"
    property string qaButton: "./images/" + imagesPrefix + "_chat.png"
    property string qaButtonActive: "./images/" + imagesPrefix + "_chat_active.png"
    property string qaButtonHighlighted: "./images/" + imagesPrefix + "_chat_highlighted.png"
    property string qaButtonActiveHighlighted: "./images/" + imagesPrefix + "_chat_active_highlighted.png"
    property string ccButton: "./images/" + imagesPrefix + "_cc.png"
    property string ccButtonActive: "./images/" + imagesPrefix + "_cc_active.png"
    property string ccButtonHighlighted: "./images/" + imagesPrefix + "_cc_highlighted.png"
    property string ccButtonActiveHighlighted: "./images/" + imagesPrefix + "_cc_active_highlighted.png"
    property string mutedButton: "./images/" + imagesPrefix + "_muted.png"
    property string unmutedButton: "./images/" + imagesPrefix + "_unmuted.png"
    property string mutedButtonHighlighted: "./images/" + imagesPrefix + "_muted_highlighted.png"
    property string unmutedButtonHighlighted: "./images/" + imagesPrefix + "_unmuted_highlighted.png"

    signal mute()
    signal unmute()

    onWidthChanged: {
        if (width < 475) {
            console.log("Hiding volume slider")
            tamsoVolumeSlider.visible = false
        } else {
            tamsoVolumeSlider.visible = true
        }
    }

    // ---- Functions the application calls ----

    function tamso_set_player(type) {
        console.log("Video player now is: ", type)
        nativeVideoContainer.visible = false
        gstVideoContainer.visible = false
        if (type === "native")
            nativeVideoContainer.visible = true
        else
            gstVideoContainer.visible = true
    }

    function tamso_set_native_player_source(source) {
        console.log("Native video player source: ", source)
        usingNativePlayer = true
        nativePlayerLoader.item.player.source = source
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
        logoArea.visible = true
        logoImage.source = logo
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
        statsShaId.text = value
    }

    function tamso_set_version(value) {
        console.log("Version is: ", value)
        statsVersionId.text = value
    }

    function tamso_set_ccUrl(value, open) {
        console.log("Updating ccUrl", value, open)
        showPage(ccLoader, value)
        tamsoCC.visible = String(value) !== ""
        ccContainer.visible = true
        ccContainer.state = open ? "open" : "close"
        console.log("Final state for cc webview", ccContainer.state)
    }

    function tamso_set_qaUrl(value, open) {
        console.log("Updating qaUrl", value, open)
        showPage(qaLoader, value)
        tamsoQA.visible = String(value) !== ""
        qaWebviewContainer.visible = true
        qaWebviewContainer.state = open ? "open" : "close"
        console.log("Final state for qa webview", qaWebviewContainer.state)
    }

    function tamso_set_skin(skin) {
        var skins = ["zoom", "microsoft", "webex", "google", "webcast"]
        if (skins.indexOf(String(skin)) < 0) {
            console.log("Incorrect skin value: ", skin, " must be one of: ", skins.join(", "))
            return
        }
        console.log("skin value is " + skin)
        try {
            switch (String(skin)) {
            case "zoom":
                setupZoom()
                break
            case "microsoft":
                console.log("Inside microsoft")
                setupMicrosoft()
                break
            case "webex":
                setupWebex()
                break
            case "google":
                setupGoogle()
                break
            case "webcast":
                setupWebcast()
                break
            }
        } catch (error) {
            console.log("Got an error", error)
        }
    }

    function tamso_update_statistics(audio0, audio1, video0, video1) {
        videoDataName.text = ""
        audioDataName.text = ""
        videoRtcpName.text = ""
        audioRtcpName.text = ""
        statsVideo0Id.text = ""
        statsAudio1Id.text = ""
        statsVideo1Id.text = ""
        if (protocol !== "fec") {
            addCountAtInterval(video0)
            audioDataName.text = "Bitrate"
            statsAudio0Id.text = getBitrate()
        } else {
            audioDataName.text = "Video Data"
            statsAudio0Id.text = video0
        }
    }

    // ---- Skins ----

    function setupZoom() {
        imagesPrefix = "zoom"
        toolbarColor = zoom_black
        quitButtonWidth = zoom_quit_button_width
        sliderAccent = "#2d8cff"
        sliderTrack = "#5a5a5a"
    }

    function setupMicrosoft() {
        console.log("Inside setupMicrosoft")
        imagesPrefix = "msteams"
        toolbarColor = microsoft_black
        quitButtonWidth = microsoft_quit_button_width
        sliderAccent = "#7f85f5"
        sliderTrack = "#5a5a5a"
    }

    function setupGoogle() {
        imagesPrefix = "google"
        toolbarColor = pure_white
        quitButtonWidth = std_quit_button_width
        sliderAccent = "#1a73e8"
        sliderTrack = "#c4c7c5"
    }

    function setupWebex() {
        imagesPrefix = "webex_light"
        toolbarColor = webex_white
        quitButtonWidth = std_quit_button_width
        sliderAccent = "#0a78e0"
        sliderTrack = "#b8b8b8"
    }

    function setupWebcast() {
        imagesPrefix = "webex_light"
        toolbarColor = webex_white
        quitButtonWidth = std_quit_button_width
        sliderAccent = "#0a78e0"
        sliderTrack = "#b8b8b8"
    }

    // ---- Volume and mute ----

    function handleVolumeSlider(value) {
        console.log("Mute value via slider: ", value)
        tamsoVolumeSlider.value = value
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
            nativePlayerLoader.item.player.volume = value / 100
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
        tamsoMute.state = state
        console.log("Mute state is:", state)
    }

    function toggleMute() {
        muted = !muted
        handleVolumeSlider(muted ? 0 : 50)
    }

    // ---- Statistics ----

    function addCountAtInterval(newTotal) {
        var total = parseInt(newTotal, 10)
        if (isNaN(total))
            return
        var increment = total - lastTotal
        var counts = lastTen
        if (increment < 0) {
            // The counter started again (a new source): the old increments mean nothing now.
            counts = []
            increment = total
        }
        if (counts.length > numberOfCyclesInSeconds - 1)
            counts.shift()
        counts.push(increment)
        lastTen = counts
        lastTotal = total
    }

    function getBitrate() {
        var counts = lastTen
        if (counts.length === 0)
            return formatBytes(0)
        var sum = 0
        for (var i = 0; i < counts.length; ++i)
            sum += parseInt(counts[i], 10)
        var mean = sum / counts.length
        if (!(mean >= 1))
            return formatBytes(0)
        return formatBytes((secondsInMinute / numberOfCyclesInSeconds) * mean)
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

    // A panel's view is made with its first page, and only then.
    function showPage(loader, value) {
        if (String(value) === "" && !loader.item)
            return
        loader.active = true
        loader.item.url = value
    }

    function toggleStatsPopup(area) {
        if (area.toggle === 0) {
            popup.open()
            area.toggle = 1
        } else {
            popup.close()
            area.toggle = 0
        }
    }

    // ---- Regions ----

    Rectangle {
        id: logoArea
        objectName: "logoArea"
        anchors.top: parent.top
        anchors.left: parent.left
        width: mainWindow.width
        height: 0
        visible: false
        color: headerColor

        Image {
            id: logoImage
            objectName: "logoImage"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 150
            fillMode: Image.PreserveAspectFit
        }

        MouseArea {
            property int toggle: 1
            anchors.fill: parent
            onClicked: {
                if (protocol === "fec" || protocol === "rtp")
                    toggleStatsPopup(this)
            }
        }
    }

    Rectangle {
        id: qaWebviewContainer
        objectName: "qaWebviewContainer"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: toolAreaWrapper.top
        width: 0
        z: 1
        visible: false
        clip: true
        color: mainWindow.color
        state: "close"

        states: [
            State {
                name: "open"
                PropertyChanges { target: qaWebviewContainer; width: 300 }
            },
            State {
                name: "close"
                PropertyChanges { target: qaWebviewContainer; width: 0 }
            }
        ]
        transitions: Transition {
            NumberAnimation { properties: "width"; duration: 500; easing.type: Easing.InOutBack }
        }

        Loader {
            id: qaLoader
            objectName: "qaLoader"
            anchors.fill: parent
            active: false
            // By file, not as an inline type: the web engine's module is then not even
            // loaded until a page comes.
            source: "PanelWebView.qml"
            onLoaded: {
                item.objectName = "tamsoQaWebview"
                item.label = "QA"
                item.opensExternalLinks = true
                item.ignoreCertificateErrors = Qt.binding(function() { return ignore_certificate_errors })
            }
        }
    }

    Rectangle {
        id: ccContainer
        objectName: "ccContainer"
        anchors.left: parent.left
        anchors.right: qaWebviewContainer.left
        anchors.bottom: toolAreaWrapper.top
        height: 0
        visible: false
        clip: true
        color: mainWindow.color
        state: "close"

        states: [
            State {
                name: "open"
                PropertyChanges { target: ccContainer; height: 150 }
            },
            State {
                name: "close"
                PropertyChanges { target: ccContainer; height: 0 }
            }
        ]
        transitions: Transition {
            NumberAnimation { properties: "height"; duration: 500; easing.type: Easing.InOutBack }
        }

        Loader {
            id: ccLoader
            objectName: "ccLoader"
            anchors.fill: parent
            active: false
            source: "PanelWebView.qml"
            onLoaded: {
                item.objectName = "ccWebView"
                item.label = "captions"
                item.ignoreCertificateErrors = Qt.binding(function() { return ignore_certificate_errors })
            }
        }
    }

    Rectangle {
        id: allVideoWrapper
        objectName: "allVideoWrapper"
        anchors.top: logoArea.bottom
        anchors.bottom: ccContainer.top
        anchors.left: parent.left
        anchors.right: qaWebviewContainer.left
        color: toolbarColor

        Rectangle {
            id: nativeVideoContainer
            objectName: "nativeVideoContainer"
            anchors.fill: parent
            visible: false
            color: toolbarColor

            Loader {
                id: nativePlayerLoader
                objectName: "nativePlayerLoader"
                anchors.fill: parent
                active: usingNativePlayer
                source: "NativePlayer.qml"
            }
        }

        Rectangle {
            id: gstVideoContainer
            objectName: "gstVideoContainer"
            anchors.fill: parent
            visible: false
            color: toolbarColor

            VideoWindow {}

            MouseArea {
                property int toggle: 1
                anchors.fill: parent
                onClicked: toggleStatsPopup(this)
            }
        }
    }

    Rectangle {
        id: toolAreaWrapper
        objectName: "toolAreaWrapper"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: mainWindow.width
        height: 51
        z: 2
        color: toolbarColor

        RowLayout {
            id: toolArea
            anchors.left: parent.left
            anchors.right: parent.right
            height: 51
            spacing: 6

            Item {
                id: tamsoMute
                objectName: "tamsoMute"
                Layout.preferredWidth: toolArea.width / 3
                Layout.fillHeight: true
                state: "unmute"

                states: [
                    State {
                        name: "mute"
                        PropertyChanges { target: tamsoMuteImage; source: mutedButton }
                    },
                    State {
                        name: "unmute"
                        PropertyChanges { target: tamsoMuteImage; source: unmutedButton }
                    }
                ]

                Image {
                    id: tamsoMuteImage
                    objectName: "tamsoMuteImage"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 51
                    height: 51
                    source: unmutedButton

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            console.log("toggleMute()")
                            toggleMute()
                        }
                        onEntered: tamsoMuteImage.source = tamsoMute.state === "mute"
                                   ? mutedButtonHighlighted : unmutedButtonHighlighted
                        onExited: tamsoMuteImage.source = tamsoMute.state === "mute"
                                  ? mutedButton : unmutedButton
                    }
                }

                Slider {
                    id: tamsoVolumeSlider
                    objectName: "tamsoVolumeSlider"
                    anchors.left: tamsoMuteImage.right
                    anchors.leftMargin: 4
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: sliderWidth
                    from: 0
                    to: 100
                    value: 50
                    onMoved: handleVolumeSlider(value)

                    background: Rectangle {
                        x: tamsoVolumeSlider.leftPadding
                        y: tamsoVolumeSlider.topPadding + tamsoVolumeSlider.availableHeight / 2 - height / 2
                        width: tamsoVolumeSlider.availableWidth
                        height: 4
                        radius: 2
                        color: sliderTrack

                        Rectangle {
                            width: tamsoVolumeSlider.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: sliderAccent
                        }
                    }

                    handle: Rectangle {
                        x: tamsoVolumeSlider.leftPadding
                           + tamsoVolumeSlider.visualPosition * (tamsoVolumeSlider.availableWidth - width)
                        y: tamsoVolumeSlider.topPadding + tamsoVolumeSlider.availableHeight / 2 - height / 2
                        width: 16
                        height: 16
                        radius: 8
                        color: tamsoVolumeSlider.pressed ? Qt.lighter(sliderAccent, 1.2) : "#ffffff"
                        border.color: sliderAccent
                        border.width: 2
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Row {
                    anchors.centerIn: parent
                    height: parent.height

                    Item {
                        id: tamsoCC
                        objectName: "tamsoCC"
                        width: 51
                        height: parent.height
                        visible: true

                        Image {
                            id: tamsoCCImage
                            objectName: "tamsoCCImage"
                            anchors.fill: parent
                            source: ccButton
                        }

                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                console.log("Window width: ", mainWindow.width)
                                if (ccContainer.state === "close") {
                                    ccContainer.state = "open"
                                    tamsoCCImage.source = ccButtonActive
                                } else {
                                    ccContainer.state = "close"
                                    tamsoCCImage.source = ccButton
                                }
                            }
                            onEntered: tamsoCCImage.source = ccContainer.state === "open"
                                       ? ccButtonActiveHighlighted : ccButtonHighlighted
                            onExited: tamsoCCImage.source = ccContainer.state === "open"
                                      ? ccButtonActive : ccButton
                        }
                    }

                    Item {
                        id: tamsoQA
                        objectName: "tamsoQA"
                        width: 51
                        height: parent.height
                        visible: true

                        Image {
                            id: tamsoQAImage
                            objectName: "tamsoQAImage"
                            anchors.fill: parent
                            source: qaButton
                        }

                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (qaWebviewContainer.state === "close") {
                                    qaWebviewContainer.state = "open"
                                    tamsoQAImage.source = qaButtonActive
                                } else {
                                    qaWebviewContainer.state = "close"
                                    tamsoQAImage.source = qaButton
                                }
                            }
                            onEntered: tamsoQAImage.source = qaWebviewContainer.state === "open"
                                       ? qaButtonActiveHighlighted : qaButtonHighlighted
                            onExited: tamsoQAImage.source = qaWebviewContainer.state === "open"
                                      ? qaButtonActive : qaButton
                        }
                    }
                }
            }

            Item {
                Layout.preferredWidth: toolArea.width / 3
                Layout.fillHeight: true
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 6

                Item {
                    id: tamsoExit
                    objectName: "tamsoExit"
                    anchors.right: parent.right
                    width: quitButtonWidth
                    height: parent.height

                    Image {
                        id: tamsoExitImage
                        objectName: "tamsoExitImage"
                        anchors.fill: parent
                        source: quitButton
                    }

                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: Qt.callLater(Qt.quit)
                        onEntered: tamsoExitImage.source = quitButtonHighlighted
                        onExited: tamsoExitImage.source = quitButton
                        onPressed: tamsoExitImage.source = quitButtonPressed
                        onReleased: tamsoExitImage.source = containsMouse ? quitButtonHighlighted : quitButton
                    }
                }
            }
        }
    }

    Popup {
        id: popup
        objectName: "statsPopup"
        x: 100
        y: 100
        width: 200
        height: 250
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        padding: 10

        background: Rectangle {
            color: "#ffffff"
            radius: 6
            border.color: "#c8c8c8"
        }

        GridLayout {
            columns: 2
            rowSpacing: 10
            columnSpacing: 10

            component Cell: Rectangle {
                property alias text: label.text
                property bool bold: false
                Layout.preferredHeight: 20
                color: "#ffffff"
                Text {
                    id: label
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.bold: parent.bold
                    color: "#202124"
                }
            }

            Cell { id: popupText; objectName: "popupText"; Layout.preferredWidth: 70; bold: true }
            Button {
                text: "Close"
                Layout.preferredWidth: 100
                Layout.preferredHeight: 20
                onClicked: popup.close()
            }

            Cell { Layout.preferredWidth: 70; bold: true; text: "Version" }
            Cell { id: statsVersionId; objectName: "statsVersionId"; Layout.preferredWidth: 100 }

            Cell { Layout.preferredWidth: 70; bold: true; text: "SHA" }
            Cell { id: statsShaId; objectName: "statsShaId"; Layout.preferredWidth: 100 }

            Cell { id: audioDataName; objectName: "audioDataName"; Layout.preferredWidth: 70; bold: true }
            Cell { id: statsAudio0Id; objectName: "statsAudio0Id"; Layout.preferredWidth: 100 }

            Cell { id: videoDataName; objectName: "videoDataName"; Layout.preferredWidth: 70; bold: true }
            Cell { id: statsVideo0Id; objectName: "statsVideo0Id"; Layout.preferredWidth: 100 }

            Cell { id: audioRtcpName; objectName: "audioRtcpName"; Layout.preferredWidth: 70; bold: true }
            Cell { id: statsAudio1Id; objectName: "statsAudio1Id"; Layout.preferredWidth: 100 }

            Cell { id: videoRtcpName; objectName: "videoRtcpName"; Layout.preferredWidth: 70; bold: true }
            Cell { id: statsVideo1Id; objectName: "statsVideo1Id"; Layout.preferredWidth: 100 }
        }
    }
}
