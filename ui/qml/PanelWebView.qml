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

    // When the user last pressed a button on the page. A page's script can call click()
    // on a link, but it cannot press the mouse.
    property double lastUserPress: 0
    readonly property int userGestureMs: 2000

    url: ""

    // A page that writes to its console in a loop makes the engine queue every message
    // for this thread faster than it is drained: each frame gets a small budget instead.
    userScripts: [
        WebEngineScript {
            name: "consoleBudget"
            injectionPoint: WebEngineScript.DocumentCreation
            worldId: WebEngineScript.MainWorld
            runOnSubframes: true
            sourceCode: "(function () {"
                + "var c = window.console, budget = 20, since = Date.now();"
                + "['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'table'].forEach(function (name) {"
                + "  var original = c[name];"
                + "  if (typeof original !== 'function') return;"
                + "  c[name] = function () {"
                + "    var now = Date.now();"
                + "    if (now - since > 60000) { since = now; budget = 20; }"
                + "    if (budget > 0) { --budget; return original.apply(c, arguments); }"
                + "  };"
                + "});"
                + "})();"
        }
    ]

    // Schemes the view shows itself. The engine hands every other one (smb:, custom
    // handlers) to the system, which a page must not be able to trigger. Local files
    // stay out: a link from any web page would otherwise show them, scripts and all.
    function shownInView(target) {
        var scheme = String(target).split(":")[0].toLowerCase()
        return ["http", "https", "about", "data", "blob"].indexOf(scheme) !== -1
    }

    function startedByUser() {
        return Date.now() - lastUserPress <= userGestureMs
    }

    // Sees every press on its way to the page and lets it through.
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.AllButtons
        onPressed: {
            view.lastUserPress = Date.now()
            mouse.accepted = false
        }
    }

    function refuseSystemHandler(request) {
        console.warn("Refusing to hand a URL to the system", request.url)
        request.action = WebEngineNavigationRequest.IgnoreRequest
    }

    onCertificateError: {
        console.warn("Certificate error in " + label + " view", error.url, error.description)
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
                if (!startedByUser()) {
                    console.warn("Refusing to open a link the user did not click", request.url)
                } else if (scheme === "http" || scheme === "https") {
                    console.info("Opening URL in external browser", request.url)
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
