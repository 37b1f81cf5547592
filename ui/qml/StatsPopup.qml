import QtQuick 2.2
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The statistics popup: a grid of label and value cells, each showing one of the texts.
Popup {
    id: popup

    property string title: ""
    property StatisticsTexts texts

    x: 100
    y: 100
    // Wider only when a label needs it.
    width: Math.max(200, grid.implicitWidth + leftPadding + rightPadding)
    height: Math.max(250, grid.implicitHeight + topPadding + bottomPadding)
    modal: true
    focus: true
    // Modal: a click beside it reaches nothing, and leaves it open.
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    padding: 10

    background: Rectangle {
        color: "#ffffff"
        radius: 6
        border.color: "#c8c8c8"
    }

    GridLayout {
        id: grid
        columns: 2
        rowSpacing: 10
        columnSpacing: 10

        // A label cell (bold, 70 wide or as wide as its text) or a value cell (100 wide).
        component Cell: Rectangle {
            property alias text: label.text
            property bool heading: false
            // A row the application has not filled yet takes no room.
            property bool optional: false
            visible: !optional || text !== ""
            // Values as wide as their text too: a total with its rate per minute needs more.
            Layout.preferredWidth: Math.max(heading ? 70 : 100, Math.ceil(label.implicitWidth))
            Layout.preferredHeight: 20
            color: "#ffffff"
            Text {
                id: label
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.pixelSize: 12
                font.bold: parent.heading
                color: "#202124"
            }
        }

        Cell { heading: true; objectName: "popupText"; text: popup.title }
        Button {
            text: "Close"
            Layout.preferredWidth: 100
            Layout.preferredHeight: 20
            onClicked: popup.close()
        }

        Cell { heading: true; text: "Version" }
        Cell { objectName: "statsVersionId"; text: popup.texts.version }

        Cell { heading: true; text: "SHA" }
        Cell { objectName: "statsShaId"; text: popup.texts.sha }

        Cell { heading: true; objectName: "audioDataName"; text: popup.texts.audioDataName }
        Cell { objectName: "statsAudio0Id"; text: popup.texts.audio0 }

        Cell { heading: true; objectName: "videoDataName"; text: popup.texts.videoDataName }
        Cell { objectName: "statsVideo0Id"; text: popup.texts.video0 }

        Cell { heading: true; objectName: "audioRtcpName"; text: popup.texts.audioRtcpName }
        Cell { objectName: "statsAudio1Id"; text: popup.texts.audio1 }

        Cell { heading: true; objectName: "videoRtcpName"; text: popup.texts.videoRtcpName }
        Cell { objectName: "statsVideo1Id"; text: popup.texts.video1 }

        Cell { heading: true; optional: true; text: popup.texts.picture !== "" ? "Picture" : "" }
        Cell { objectName: "statsPictureId"; optional: true; text: popup.texts.picture }

        Cell { heading: true; optional: true; text: popup.texts.frames !== "" ? "Frames" : "" }
        Cell { objectName: "statsFramesId"; optional: true; text: popup.texts.frames }

        Cell { heading: true; optional: true; text: popup.texts.source !== "" ? "Source" : "" }
        Cell { objectName: "statsSourceId"; optional: true; text: popup.texts.source }

        Cell { heading: true; optional: true; text: popup.texts.delivery !== "" ? "Delivery" : "" }
        Cell { objectName: "statsDeliveryId"; optional: true; text: popup.texts.delivery }

        Cell { heading: true; optional: true; text: popup.texts.programme !== "" ? "Programme" : "" }
        Cell { objectName: "statsProgrammeId"; optional: true; text: popup.texts.programme }

        Cell { heading: true; optional: true; text: popup.texts.language !== "" ? "Language" : "" }
        Cell { objectName: "statsLanguageId"; optional: true; text: popup.texts.language }
    }
}
