#pragma once

#include <gst/gst.h>

// Calls back for every element GStreamer creates in this process, on the creating thread,
// before the element is used: also for the ones an element makes for its own use and never
// puts in a bin (an adaptive demuxer's playlist and key downloads), which no bin signal shows.
class ElementCreationWatch
{
public:
    using Callback = void (*)(GstElement *element);
    // Once; later calls do nothing. False when GStreamer offers no such hook.
    static bool install(Callback callback);
};
