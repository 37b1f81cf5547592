#pragma once

#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "core/gstref.h"

class PipelineManager;

// The bus watch of one pipeline. The GLib thread's callback and the GUI thread share
// it; once detach() has returned, no callback touches the manager or the pipeline
// again, and the watch is gone from the main context.
class BusWatch
{
public:
    // Adds the watch to the default GLib main context; null when the pipeline has no bus.
    static std::shared_ptr<BusWatch> install(GstElement *pipeline, PipelineManager *manager);
    ~BusWatch();

    void detach();

private:
    BusWatch(GstElement *pipeline, PipelineManager *manager);
    static gboolean dispatch(GstBus *bus, GstMessage *message, gpointer data);
    static void release(gpointer data);

    std::mutex m_mutex;
    // Guarded by m_mutex; both null once detached. The pipeline is only compared.
    PipelineManager *m_manager = nullptr;
    Borrowed<GstElement> m_pipeline = nullptr;
    GSourceRef m_source;

    friend gboolean busCallback(GstBus *bus, GstMessage *message, gpointer data);
};
