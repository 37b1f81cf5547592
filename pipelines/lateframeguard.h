#pragma once

#include <QString>

#include <mutex>

#include <gst/gst.h>

#include "pipelines/latenesspolicy.h"

// Watches how late frames reach the video sink "glsink" and switches its late-frame setting
// as LatenessPolicy says: every frame shown while the desktop keeps up or catches up, late
// frames dropped (QoS on, so the decoder skips ahead as well) once it stays behind. Its probe
// runs on the sink's streaming thread; the owner keeps it until the pipeline has stopped.
class LateFrameGuard
{
public:
    // False, logged, without a sink to watch.
    bool install(GstElement *pipeline);

    // How the sink treats late frames now, for the frame-count log line.
    QString describe() const;

private:
    static GstPadProbeReturn frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    void onFrame(GstPad *pad, GstBuffer *buffer);
    void onSegment(GstEvent *event);

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    LatenessPolicy m_policy;
    GstSegment m_segment {};
    bool m_haveSegment = false;
    int m_switches = 0;
};
