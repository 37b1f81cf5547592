import QtQml 2.2

// The look of each skin: image prefix, toolbar colour, exit-button width, the volume
// slider's colours (light skins get a darker track), and the ink, shade and font of the
// texts drawn over the picture (the ink and shade are those of the skin's button marks).
QtObject {
    readonly property string zoomBlack: "#212121"
    readonly property string microsoftBlack: "#1d1d1d"
    readonly property string webexWhite: "#E9E9E9"
    readonly property string pureWhite: "#ffffff"
    readonly property int stdQuitWidth: 51
    readonly property int zoomQuitWidth: 60
    readonly property int microsoftQuitWidth: 110

    // In the order an unknown skin's message lists them.
    readonly property var looks: ({
        "zoom": { prefix: "zoom", toolbar: zoomBlack, quitWidth: zoomQuitWidth,
                  accent: "#2d8cff", track: "#5a5a5a",
                  ink: "#d9d9d9", shade: "#3a3a3a", font: "Lato" },
        "microsoft": { prefix: "msteams", toolbar: microsoftBlack, quitWidth: microsoftQuitWidth,
                       accent: "#7f85f5", track: "#5a5a5a",
                       ink: "#ffffff", shade: "#3b3a39", font: "Segoe UI" },
        "webex": { prefix: "webex_light", toolbar: webexWhite, quitWidth: stdQuitWidth,
                   accent: "#0a78e0", track: "#b8b8b8",
                   ink: "#2b2b2b", shade: "#d3d3d3", font: "Arial" },
        "google": { prefix: "google", toolbar: pureWhite, quitWidth: stdQuitWidth,
                    accent: "#1a73e8", track: "#c4c7c5",
                    ink: "#3c4043", shade: "#e8eaed", font: "Roboto" },
        "webcast": { prefix: "webex_light", toolbar: webexWhite, quitWidth: stdQuitWidth,
                     accent: "#0a78e0", track: "#b8b8b8",
                     ink: "#2b2b2b", shade: "#d3d3d3", font: "Arial" }
    })

    function look(skin) {
        return looks[skin]
    }
}
