import QtQuick 2.12
import org.freedesktop.gstreamer.GLVideoItem 1.0

GstGLVideoItem {
    id: video
    objectName: "videoItem"
}
