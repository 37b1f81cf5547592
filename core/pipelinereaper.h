#pragma once

#include "core/gstref.h"

// Stops pipelines away from the caller's thread. Stopping waits for the streaming threads,
// and an element that is stuck (a download that never ends, say) can hold that up for as
// long as its server likes: the window and the next source must not wait for it. Each
// pipeline stops on a thread of its own; one that does not stop in time is logged and left
// to finish whenever it can.
class PipelineReaper
{
public:
    // Takes the reference; `name` is for the log.
    static void stop(GstPipelineRef pipeline, const char *name);
    // Pipelines handed over that have not finished stopping yet.
    static int pending();
};
