import QtQuick 2.2
import QtQuick.Controls 2.15

// The volume slider, 0 to 100, in the skin's accent and track colours. The wheel and the
// arrow keys move it in steps of 10.
Slider {
    id: slider

    property string accent: "#2d8cff"
    property string track: "#5a5a5a"

    from: 0
    to: 100
    value: 50
    stepSize: 10
    wheelEnabled: true

    Accessible.name: "Volume"
    Accessible.role: Accessible.Slider

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: slider.track

        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: slider.accent
        }
    }

    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 16
        height: 16
        radius: 8
        color: slider.pressed ? Qt.lighter(slider.accent, 1.2) : "#ffffff"
        border.color: slider.accent
        border.width: slider.visualFocus ? 4 : 2
    }
}
