#pragma once

// The names every pipeline description gives its elements: the window, the bus watch,
// the sound settings and the picture watch find the elements by them.
namespace ElementNames {
// The receiving sources; their element messages mean a time-out.
constexpr const char *videoSource = "udpvideo";
constexpr const char *audioSource = "udpaudio";
// Target of mute and volume.
constexpr const char *volume = "volume";
// The qmlglsink the video element binds.
constexpr const char *videoSink = "glsink";
} // namespace ElementNames
