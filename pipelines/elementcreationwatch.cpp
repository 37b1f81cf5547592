/*
 * Registers an otherwise empty GstTracer subclass, whose only use is to have GStreamer's hook for
 * new elements call one process-wide function pointer.
 */
#include "pipelines/elementcreationwatch.h"

#include <QDebug>

#include <gst/gsttracer.h>

namespace {
// Set once, before the hook is registered, so the threads that create elements only read it.
ElementCreationWatch::Callback created_callback = nullptr;

struct TamsoCreationTracer
{
    GstTracer parent;
};

struct TamsoCreationTracerClass
{
    GstTracerClass parent_class;
};

GType tamso_creation_tracer_get_type();

G_DEFINE_TYPE(TamsoCreationTracer, tamso_creation_tracer, GST_TYPE_TRACER)

void tamso_creation_tracer_class_init(TamsoCreationTracerClass *)
{
}

void tamso_creation_tracer_init(TamsoCreationTracer *)
{
}

// GStreamer's "element-new" hook.
void element_new_cb(GObject *tracer, GstClockTime time, GstElement *element)
{
    Q_UNUSED(tracer)
    Q_UNUSED(time)
    if (created_callback)
        created_callback(element);
}
} // namespace

bool ElementCreationWatch::install(Callback callback)
{
    // A static's initialiser runs once even when threads call together. A later call gets the
    // first one's result, and its own callback is ignored.
    static const bool installed = [callback]() {
        created_callback = callback;
        // Lives as long as the process: the hook list holds it.
        auto *tracer = static_cast<GstTracer *>(g_object_new(tamso_creation_tracer_get_type(), nullptr));
        if (!tracer) {
            qWarning() << "Cannot watch the elements GStreamer creates";
            return false;
        }
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(element_new_cb));
        return true;
    }();
    return installed;
}
