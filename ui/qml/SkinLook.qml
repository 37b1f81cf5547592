import QtQml 2.2

// The skin the window wears, zoom until told otherwise, and the logo strip's colour.
QtObject {
    id: skin

    property string name: "zoom"
    readonly property var look: table.look(name)
    // Every button image is this path, then its own name and look.
    readonly property string imagesPath: "./images/" + look.prefix + "_"
    readonly property string toolbarColor: look.toolbar
    readonly property real quitButtonWidth: look.quitWidth
    // The slider follows the skin's own accent; light skins get a darker track.
    readonly property string sliderAccent: look.accent
    readonly property string sliderTrack: look.track
    // The texts over the picture: the skin's mark colour on its hover shade, in its font.
    readonly property string ink: look.ink
    readonly property string shade: look.shade
    readonly property string font: installed(look.font)
    property string headerColor: table.pureWhite

    readonly property SkinTable table: SkinTable {
        id: table
    }

    // The free fonts closest to each skin's own, for a desktop that lacks it.
    readonly property var fallbacks: ({
        "Segoe UI": ["Lato", "Roboto"],
        "Arial": ["Liberation Sans", "Roboto", "Lato"],
        "Lato": ["Roboto"],
        "Roboto": ["Lato"]
    })
    readonly property var families: Qt.fontFamilies()

    // The first of the font and its stand-ins that is installed; the font itself when none is
    // (the system then picks one).
    function installed(wanted) {
        var chain = [wanted].concat(fallbacks[wanted] || [])
        for (var i = 0; i < chain.length; ++i) {
            if (families.indexOf(chain[i]) >= 0)
                return chain[i]
        }
        return wanted
    }

    // An unknown name leaves the skin as it was.
    function choose(value) {
        var wanted = String(value)
        if (!table.looks.hasOwnProperty(wanted)) {
            // An empty value only clears the setting before the default comes.
            if (wanted === "")
                console.log("Incorrect skin value: ", value, " must be one of: ", Object.keys(table.looks).join(", "))
            else
                console.warn("Incorrect skin value: ", value, " must be one of: ", Object.keys(table.looks).join(", "))
            return
        }
        console.log("skin value is " + value)
        if (wanted === "microsoft") {
            console.log("Inside microsoft")
            console.log("Inside setupMicrosoft")
        }
        name = wanted
    }

    // Clearing brings the strip back to its default rather than to no colour at all.
    function setHeaderColor(color) {
        headerColor = (color === undefined || color === null || String(color) === "") ? table.pureWhite : color
    }
}
