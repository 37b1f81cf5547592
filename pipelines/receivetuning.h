#pragma once

#include <QString>

#include <gst/gst.h>

#include "core/gstref.h"

// How the built-in passthrough description is tuned on this desktop: the sink settings that
// keep every frame under load, and two settings an administrator may give in the environment
// (or as TAMSO_ lines of tamso.ini): TAMSO_GPU_COLOR_CONVERSION and TAMSO_RECEIVE_LATENCY_MS.
// A TAMSO_PIPELINE override is never tuned.
class ReceiveTuning
{
public:
    // On loopback even 0 ms drops no frame; this much is kept for the jitter of a real network.
    static const int latencyFloorMs;
    // The jitter buffer's share of a receive latency; the demultiplexer waits for the rest.
    static const int jitterBufferMaxMs;

    // Reads both settings; values that make no sense are logged and fall back to the default.
    static ReceiveTuning fromEnvironment();

    bool gpuColorConversion() const { return m_gpuColorConversion; }
    // -1 while no receive latency is set: the elements keep their own defaults.
    int demuxLatencyMs() const { return m_demuxLatencyMs; }
    int jitterBufferLatencyMs() const { return m_jitterBufferLatencyMs; }

    // The template's text with the conversion moved to the GPU when that is asked for.
    QString applyToDescription(const QString &text) const;
    // Sets the properties on the parsed pipeline (the description's text stays as it is);
    // false, logged, when an element is missing.
    bool applyToPipeline(GstElement *pipeline) const;

    // The description names only some of its elements; the others are found by their factory.
    static GstObjectRef<GstElement> findByFactory(GstElement *pipeline, const char *factoryName);

private:
    bool m_gpuColorConversion = false;
    int m_demuxLatencyMs = -1;
    int m_jitterBufferLatencyMs = -1;
};
