/*
 * Connects a pipeline's bus to busCallback() through a watch that GLib and the caller own
 * together. install() hands GLib a heap-allocated share, dispatch() unwraps it for each message,
 * and release() deletes it when GLib lets go. detach() takes the mutex that busCallback() holds,
 * so it waits for a message in progress.
 */
#include "pipelines/buswatch.h"

#include <QDebug>

#include "pipelines/buscallback.h"
#include "core/gstref.h"

BusWatch::BusWatch(GstElement *pipeline, PipelineManager *manager)
    : m_manager(manager)
    , m_pipeline(pipeline)
{
}

BusWatch::~BusWatch()
{
    detach();
}

std::shared_ptr<BusWatch> BusWatch::install(GstElement *pipeline, PipelineManager *manager)
{
    const GstObjectRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    if (!bus) {
        qWarning() << "The pipeline has no bus to watch";
        return nullptr;
    }
    std::shared_ptr<BusWatch> watch(new BusWatch(pipeline, manager));
    GSourceRef source(gst_bus_create_watch(bus.get()));
    if (!source) {
        qWarning() << "Could not create a watch on the pipeline's bus";
        return nullptr;
    }
    // The source holds its own share of the watch until GLib destroys it.
    g_source_set_callback(source.get(), G_SOURCE_FUNC(&BusWatch::dispatch), new std::shared_ptr<BusWatch>(watch),
                          &BusWatch::release);
    g_source_attach(source.get(), nullptr);
    watch->m_source = std::move(source);
    return watch;
}

void BusWatch::detach()
{
    // Declared before the locked block to outlive the lock: dropping the last share runs the
    // destructor, which calls detach() and locks the same mutex.
    GSourceRef source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manager = nullptr;
        m_pipeline = nullptr;
        source = std::move(m_source);
    }
    // Destroyed outside the lock: the source's last share of the watch may go with it.
}

gboolean BusWatch::dispatch(GstBus *bus, GstMessage *message, gpointer data)
{
    // GLib keeps the callback data alive during a dispatch, so a plain pointer is enough here.
    auto *watch = data ? static_cast<std::shared_ptr<BusWatch> *>(data)->get() : nullptr;
    return busCallback(bus, message, watch);
}

void BusWatch::release(gpointer data)
{
    delete static_cast<std::shared_ptr<BusWatch> *>(data);
}
