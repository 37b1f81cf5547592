#pragma once

#include <gst/gst.h>

// Watch function of every pipeline bus; runs on the GLib main-loop thread. `data` is
// the pipeline's BusWatch. Returns false to end a watch whose pipeline is gone.
gboolean busCallback(GstBus *bus, GstMessage *message, gpointer data);
