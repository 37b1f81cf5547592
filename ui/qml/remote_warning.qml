import QtQuick.Window 2.12
import QtQuick 2.0
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Window {
    visible: true
    width: 500
    height: 200
    x: 0
    y: 30
    title: qsTr("Tamso")

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            id: rectangle1
            Layout.fillWidth: true
            Layout.preferredHeight: parent.height / 2
            color: "white"

            Label {
                anchors.fill: parent
                anchors.margins: 20
                padding: 10
                wrapMode: Text.WordWrap
                text: "The Tamso Multicast App cannot run under remote sessions."
            }
        }
    }
}
