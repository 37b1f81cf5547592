#pragma once

#include "core/gstref.h"

// Stops pipelines so that the caller never waits long. Stopping waits for the streaming
// threads, and an element that is stuck (a download that never ends, say) can hold that
// up for as long as its server likes: the window and the next source must not wait for
// it. Each pipeline stops on a thread of its own; the caller waits a moment, so that a
// pipeline that stops promptly is gone before the caller goes on (at the end of the
// program, before the window's scene goes), and one that does not is logged and left to
// finish whenever it can.
class PipelineReaper
{
public:
    // Takes the reference; `name` is for the log.
    static void stop(GstPipelineRef pipeline, const char *name);
};
