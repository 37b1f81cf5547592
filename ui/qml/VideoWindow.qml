import QtQuick 2.0
import QtQuick.Layouts 1.12
import VideoElement 1.0

Item {
    objectName: "videowrapper"
    anchors.fill: parent

    GridLayout {
        id: lay
        rows: 1
        columns: rows
        anchors.fill: parent

        VideoElement {
            id: videoElement
            objectName: "videoel"
            Layout.fillHeight: true
            Layout.fillWidth: true
        }
    }
}
