import QtQml 2.12

// What the launch link set for the window: how the source arrives and whether the panels'
// pages skip certificate checks.
QtObject {
    property string protocol: "passthrough"
    property bool ignoreCertificateErrors: false
    // The statistics popup opens from the logo only for RTP sources.
    readonly property bool logoShowsStatistics: protocol === "fec" || protocol === "rtp"

    // The value arrives as text: only an explicit yes turns certificate checks off.
    function setIgnoreCertificateErrors(value) {
        var text = (value === undefined || value === null) ? "" : String(value).trim().toLowerCase()
        ignoreCertificateErrors = (value === true || text === "true" || text === "1")
        console.log("ignore certificate errors is set to: ", ignoreCertificateErrors)
    }
}
