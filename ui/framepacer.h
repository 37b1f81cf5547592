#pragma once

#include <gst/gst.h>

#include <memory>

#include "core/gstref.h"

// Keeps two frames that reach the video sink within one render cycle from being collapsed
// into one: the sink's item holds a single frame and the scene takes the newest at its next
// sync, so a render loop held up for a moment would never show the older one. A probe on the
// sink's pad waits for each frame's due time itself and then, for at most one frame period,
// for a sync after the previous frame went up. A frame late by more than that goes on at once,
// so a slow scene never makes the picture fall behind.
class FramePacer
{
public:
    explicit FramePacer(GstElement *sink);
    ~FramePacer();

    // Wakes a waiting streaming thread and removes the probe.
    void stop();

    FramePacer(const FramePacer &) = delete;
    FramePacer &operator=(const FramePacer &) = delete;

    // The scene graph synchronised (render thread): the item has taken the newest frame.
    void synchronized();

    struct State;

private:
    static GstPadProbeReturn pace_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static void release_cb(gpointer data);

    std::shared_ptr<State> m_state;
    GstPadProbeGuard m_probe;
};
