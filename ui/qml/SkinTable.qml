import QtQml 2.2

// The look of each skin: image prefix, toolbar colour, exit-button width and the volume
// slider's colours (light skins get a darker track).
QtObject {
    property string zoomBlack
    property string microsoftBlack
    property string webexWhite
    property string pureWhite
    property int stdQuitWidth
    property int zoomQuitWidth
    property int microsoftQuitWidth

    readonly property var looks: ({
        "zoom": { prefix: "zoom", toolbar: zoomBlack, quitWidth: zoomQuitWidth,
                  accent: "#2d8cff", track: "#5a5a5a" },
        "microsoft": { prefix: "msteams", toolbar: microsoftBlack, quitWidth: microsoftQuitWidth,
                       accent: "#7f85f5", track: "#5a5a5a" },
        "google": { prefix: "google", toolbar: pureWhite, quitWidth: stdQuitWidth,
                    accent: "#1a73e8", track: "#c4c7c5" },
        "webex": { prefix: "webex_light", toolbar: webexWhite, quitWidth: stdQuitWidth,
                   accent: "#0a78e0", track: "#b8b8b8" },
        "webcast": { prefix: "webex_light", toolbar: webexWhite, quitWidth: stdQuitWidth,
                     accent: "#0a78e0", track: "#b8b8b8" }
    })

    function look(skin) {
        return looks[skin]
    }
}
