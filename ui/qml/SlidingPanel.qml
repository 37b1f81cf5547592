import QtQuick 2.2

// A side panel that slides open to openSize (its width, or its height when vertical) and
// shows one web view, made only when the first page comes.
Rectangle {
    id: panel

    property bool open: false
    // Shown from the first page call on, except while concealed (full screen).
    property bool used: false
    property bool concealed: false
    property real openSize: 0
    property bool vertical: false
    property string loaderObjectName: ""
    property string viewObjectName: ""
    property string label: ""
    property bool opensExternalLinks: false
    property bool ignoreCertificateErrors: false
    // Its name in the log: "qa" or "cc".
    property string kind: ""
    // Whether the toolbar offers the panel: until a call says the page is empty.
    property bool hasPage: true

    property real extent: 0

    // Opened with a page that is not empty.
    signal pageOpened()

    visible: used && !concealed
    clip: true
    state: open ? "open" : "close"

    states: [
        State {
            name: "open"
            PropertyChanges { target: panel; extent: openSize }
        },
        State {
            name: "close"
            PropertyChanges { target: panel; extent: 0 }
        }
    ]
    transitions: Transition {
        NumberAnimation { properties: "extent"; duration: 500; easing.type: Easing.InOutBack }
    }

    Binding on width { when: !panel.vertical; value: panel.extent }
    Binding on height { when: panel.vertical; value: panel.extent }

    // An empty page still shows the panel (a page may come later) but not its button.
    function setPage(value, opened) {
        console.log("Updating " + kind + "Url", value, opened)
        showPage(value)
        hasPage = String(value) !== ""
        used = true
        open = Boolean(opened)
        if (open && hasPage)
            pageOpened()
        console.log("Final state for " + kind + " webview", state)
    }

    function showPage(value) {
        if (String(value) === "" && !loader.item)
            return
        loader.active = true
        loader.item.url = value
    }

    Loader {
        id: loader
        objectName: panel.loaderObjectName
        anchors.fill: parent
        active: false
        // By file, not as an inline type: the web engine's module is then not even
        // loaded until a page comes.
        source: "PanelWebView.qml"
        onLoaded: {
            item.objectName = panel.viewObjectName
            item.label = panel.label
            item.opensExternalLinks = panel.opensExternalLinks
            item.ignoreCertificateErrors = Qt.binding(function() { return panel.ignoreCertificateErrors })
        }
    }
}
