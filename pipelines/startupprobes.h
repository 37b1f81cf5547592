#pragma once

#include <gst/gst.h>

// One-shot probes for the start-up timeline: the first packet, key frame, decoded frame and
// frame at the sink of the first pipeline that shows a picture. Each removes itself once it
// has fired, so a playing pipeline pays nothing for them.
class StartupProbes
{
public:
    static void install(GstElement *pipeline);

private:
    static GstPadProbeReturn first_buffer_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn first_key_frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
};
