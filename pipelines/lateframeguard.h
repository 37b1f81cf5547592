#pragma once

#include <QString>

#include <atomic>
#include <mutex>

#include <gst/gst.h>

#include "core/gstref.h"
#include "pipelines/latenesspolicy.h"
#include "pipelines/runninglateness.h"

// Watches how late frames reach the video sink "glsink" and switches its late-frame setting
// as LatenessPolicy says: every frame shown while the desktop keeps up or catches up, late
// frames dropped (QoS on, so the decoder skips ahead as well) once it stays behind. Its probe
// runs on the sink's streaming thread; the owner keeps it until the pipeline has stopped.
// A decoder that cannot keep up at all fills the queue before it until the demultiplexer waits
// and the sound runs dry: once one and a half seconds more than the latency wait there, its
// input is skipped up to the next key frame (5 s at most).
class LateFrameGuard
{
public:
    // False, logged, without a sink to watch.
    bool install(GstElement *pipeline);

    // Watches the queue before `decoder` (after install), to skip its input when it fills.
    void watchDecoder(GstElement *decoder);

    // How the sink treats late frames now, for the frame-count log line.
    QString describe() const;

private:
    static GstPadProbeReturn frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    struct InputWatch
    {
        LateFrameGuard *guard;
        GstObjectRef<GstElement> queue;
    };
    static GstPadProbeReturn decoder_input_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static void release_input_watch_cb(gpointer data);
    void onFrame(GstPad *pad, GstBuffer *buffer);
    bool skipInput(GstElement *queue, GstBuffer *buffer);

    RunningLateness m_lateness;
    // Borrowed: the pipeline holds it.
    GstElement *m_sink = nullptr;
    // The decoder's streaming thread only.
    bool m_skipping = false;
    gint64 m_skipStartUs = 0;
    // Frames skipped, and how often a skip began.
    std::atomic<quint64> m_skipped {0};
    std::atomic<quint64> m_skips {0};
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    LatenessPolicy m_policy;
    int m_switches = 0;
};
