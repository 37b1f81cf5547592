import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// Shown instead of the player inside a remote-desktop session: what happened, why, and what
// to do, with one way out.
Window {
    id: warning
    visible: true
    width: 520
    height: 250
    x: 0
    y: 30
    color: "white"
    title: qsTr("Tamso")

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font.bold: true
            font.pixelSize: 16
            text: qsTr("The broadcast cannot play in a remote-desktop session.")
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("This viewer runs on a computer you reach through a remote desktop. Shown here, "
                       + "the whole video would travel again over the remote connection: the picture "
                       + "would stutter and the network would carry the broadcast twice.")
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: qsTr("To watch, open the broadcast's link on the computer in front of you, "
                       + "outside the remote session.")
        }

        Item {
            Layout.fillHeight: true
        }

        Button {
            id: closeButton
            Layout.alignment: Qt.AlignRight
            text: qsTr("Close")
            highlighted: true
            focus: true
            onClicked: Qt.quit()
            Keys.onReturnPressed: Qt.quit()
            Keys.onEnterPressed: Qt.quit()
        }
    }
}
