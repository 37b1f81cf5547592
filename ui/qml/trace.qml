import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Window {
    id: traceWindow
    visible: true
    width: 400
    height: 360
    x: 0
    y: 30
    title: qsTr("Tamso")

    property string target: ""
    property string problem: ""
    // The last datagram's line; the per-port counts of a source of several ports.
    property string lastPacket: ""
    property string portLines: ""
    property string note: ""
    property int packets: 0
    property int packetsLastSecond: 0
    property double lastPacketAt: 0
    property int secondsSinceLast: -1

    function tamso_set_packet(txt) {
        console.log("Packet received", txt)
        lastPacket = String(txt)
        packets += 1
        lastPacketAt = Date.now()
    }

    function tamso_set_trace_target(value) {
        target = String(value)
    }

    function tamso_set_trace_error(value) {
        problem = String(value)
    }

    function tamso_set_trace_ports(value) {
        portLines = String(value)
    }

    function tamso_set_trace_note(value) {
        note = String(value)
    }

    // The statistics switch of the configuration also runs in trace mode; nothing to show.
    function tamso_update_statistics(a0, a1, a2, a3) {
    }

    // Once a second: the rate and the age of the last packet. Trace mode is a tool,
    // its window the only thing running.
    Timer {
        property int counted: 0
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            packetsLastSecond = packets - counted
            counted = packets
            secondsSinceLast = lastPacketAt > 0 ? Math.floor((Date.now() - lastPacketAt) / 1000) : -1
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 100
            color: "grey"

            Label {
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                text: "Packet Tracer Mode" + (target !== "" ? "\n" + target : "")
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 100

            Label {
                id: packetCount
                objectName: "packetCount"
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                // Never "waiting" beside a reason why nothing can come.
                text: problem !== "" ? "Not receiving" : lastPacket !== "" ? lastPacket : "<Waiting for packets>"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "traceSummary"
                anchors.fill: parent
                anchors.margins: 10
                padding: 10
                wrapMode: Text.Wrap
                color: problem !== "" ? "#b00020" : "black"
                text: (problem !== "" ? problem
                    : (portLines !== "" ? portLines : "Packets: " + packets + "   per second: " + packetsLastSecond)
                      + (secondsSinceLast < 0 ? "" : "\nLast packet " + secondsSinceLast + " s ago"))
                      + (note !== "" ? "\n" + note : "")
            }
        }
    }
}
