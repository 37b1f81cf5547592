import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Window {
    visible: true
    width: 400
    height: 200
    x: 0
    y: 30
    title: qsTr("Tamso")

    function tamso_set_packet(txt) {
        console.log("Packet received", txt)
        packetCount.text = txt
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            id: rectangle1
            Layout.fillWidth: true
            Layout.preferredHeight: parent.height / 2
            color: "grey"

            Label {
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                text: "Packet Tracer Mode"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                id: packetCount
                objectName: "packetCount"
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                text: "<Waiting for packets>"
            }
        }
    }
}
