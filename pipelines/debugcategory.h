#pragma once

#include <gst/gst.h>

// The program's own category in GStreamer's debug log, "tamso": GST_DEBUG=tamso:5 shows all
// of it, GST_DEBUG=tamso:1 its errors. The first call registers it (PipelineManager makes
// that call right after gst_init); every call returns the same category, from any thread.
GstDebugCategory *tamsoDebugCategory();
