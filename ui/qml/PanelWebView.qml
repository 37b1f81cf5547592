import QtQuick 2.2
import QtWebEngine 1.10

// One web panel. Loaded only once the panel is given a page: the web engine starts with
// the first view, and a window without panels should not pay for it.
WebEngineView {
    id: view

    // The Q&A panel may ask for links to open in the system browser.
    property bool opensExternalLinks: false
    property bool ignoreCertificateErrors: false
    property string label: ""

    url: ""

    // Schemes the view shows itself. The engine hands every other one (smb:, custom
    // handlers) to the system, which a page must not be able to trigger.
    function shownInView(target) {
        var scheme = String(target).split(":")[0].toLowerCase()
        return ["http", "https", "about", "data", "blob", "file", "qrc"].indexOf(scheme) !== -1
    }

    function refuseSystemHandler(request) {
        console.warn("Refusing to hand a URL to the system", request.url)
        request.action = WebEngineNavigationRequest.IgnoreRequest
    }

    onCertificateError: {
        console.log("Certificate error in " + label + " view", error.url, error.description)
        if (ignoreCertificateErrors)
            error.ignoreCertificateError()
    }

    onNavigationRequested: {
        var target = request.url.toString()
        if (opensExternalLinks) {
            console.log("QA request onNavigationRequested", request)
            console.log("Request URL", request.url)
            if (request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
                    && target.indexOf("TAMSO_EXTERNAL=1") !== -1) {
                var scheme = target.split(":")[0].toLowerCase()
                if (scheme === "http" || scheme === "https") {
                    console.log("Opening URL in external browser", request.url)
                    Qt.openUrlExternally(request.url)
                } else {
                    // Only web pages go to the system; other schemes could start any handler.
                    console.warn("Refusing to open a non-web URL in the external browser", request.url)
                }
                request.action = WebEngineNavigationRequest.IgnoreRequest
                return
            }
        }
        if (!shownInView(target)) {
            refuseSystemHandler(request)
            return
        }
        if (opensExternalLinks)
            console.log("Handling URL navigation normally", request.url)
        request.action = WebEngineNavigationRequest.AcceptRequest
    }
}
